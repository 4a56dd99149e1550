// The editor's own painting and the stage backdrop.
#include "core/VizidazoziProcessor.h"
#include "editor/FilterResponse.h"
#include "editor/VizidazoziEditor.h"

#include <VtResources.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace
{
using Rect = juce::Rectangle<float>;

// Colours are written alpha first, so the leading ff makes each of these opaque. headerInk fills
// the header strip, ends the backdrop's radial gradient and paints the hub of the gear, so
// changing it shows in all three places.
constexpr juce::uint32 headerInk = 0xff07060c;
constexpr juce::uint32 mutedInk = 0xff6d6684;
constexpr juce::uint32 errorInk = 0xffc4561a;
constexpr juce::uint32 lampOrange = 0xffff8c2e;
constexpr juce::uint32 bandLabelInk = 0xffb9b3cb;
constexpr float sourceTextHeight = 12.5f;
constexpr int sourceMessageLines = 6;
// Serves both as the top of the LFO title and as the lower end of sourceTextArea, so moving the
// title also resizes that area.
constexpr float lfoTitleTop = 754.0f;
// Text in the SOURCE box ends above the raised panel's lower edge (742 on the deck, softened over 4.5 px).
constexpr float sourceTextBottom = 734.0f;
// The strip runs from 854 to 939, just under the line at 852 that tops the lower band and 3 px
// above the labels at 942.
constexpr float curveStripY = 854.0f, curveStripHeight = 85.0f;
// 16 px stand for 15 dB, so a change of 30 dB spans 32 px.
constexpr float curvePixelsPerDb = 16.0f / 15.0f;
constexpr float knobWellCorner = 14.0f;

// The title is nudged down only when it is set in the display face, whose metrics sit higher.
const juce::String& displayFaceFamily()
{
    static const juce::String family = []
    {
        // The lambda runs on the first call only and the name is kept afterwards. If the face
        // cannot be created the name is empty, which leaves a title set in any named face without
        // the nudge.
        auto face = juce::Typeface::createSystemTypefaceFor (VtResources::DisplayFace_otf,
                                                             (size_t) VtResources::DisplayFace_otfSize);
        return face != nullptr ? face->getName() : juce::String();
    }();
    return family;
}

// Draws in whatever colour the caller has set and returns the number of lines laid out. A maxLines
// of 0 is an ordinary input: sourceMessageLinesFrom gives it when no line fits, and nothing is
// drawn.
int drawWrapped (juce::Graphics& g, const juce::String& text, const juce::Font& font, float y, int maxLines)
{
    if (maxLines < 1)
        return 0;
    const auto& column = VizidazoziEditor::leftColumn;
    auto block =
        VizidazoziEditor::layoutTextBlock (text, font, (float) column.getX(), y, (float) column.getWidth(), maxLines);
    block.glyphs.draw (g);
    return block.lines;
}

// Both points share x 0, so the colour changes with y alone. Above topY and below bottomY the end
// colours simply continue, which lets a caller fill a shape taller than the gradient.
juce::ColourGradient vertical (juce::uint32 top, float topY, juce::uint32 bottom, float bottomY)
{
    return { juce::Colour (top), 0.0f, topY, juce::Colour (bottom), 0.0f, bottomY, false };
}
} // namespace

void VizidazoziEditor::paint (juce::Graphics& g)
{
    // The static layers come from one cached picture; what changes is drawn over it, in the order it always was
    // (none of the live parts overlaps a static part drawn after it).
    paintCachedLayers (g);
    paintSourceTexts (g);
    paintKnobWell (g);
    if (filterDisplay.started)
        paintFilterCurve (g);
    paintLimitLamp (g);
}

// Redraws the cached picture only when its pixel size or the deck count has changed. A change to
// anything else that paintStaticLayers reads, such as a key's position, does not by itself cause a
// new picture here. The returned reference is to the member, so its content changes with the next
// redraw.
const juce::Image& VizidazoziEditor::staticLayersAt (float physicalScale)
{
    // Outside 0.25 to 4 the picture keeps the size of the nearer limit, and paintCachedLayers then
    // stretches or shrinks it to fit.
    const float scale = std::clamp (physicalScale, 0.25f, 4.0f);
    const int w = juce::roundToInt ((float) canvasWidth * scale), h = juce::roundToInt ((float) canvasHeight * scale);
    if (! staticLayers.isValid() || staticLayers.getWidth() != w || staticLayers.getHeight() != h
        || staticLayersDeck != deckRenderCount)
    {
        // Opaque, so that copying it (into a repaint, a view's frame or backdrop piece) copies rows, not blends.
        staticLayers = juce::Image (juce::Image::RGB, w, h, true);
        juce::Graphics layers (staticLayers);
        // The factors come from the rounded pixel size, not from scale, so the canvas fills the
        // picture to its last row and column. A side of 999 at 1.25 gives 1248.75, rounded to 1249
        // pixels, and a factor of about 1.25025.
        layers.addTransform (juce::AffineTransform::scale ((float) w / (float) canvasWidth, (float) h / (float) canvasHeight));
        // The transform just added is also what paintDeck reads as its physical scale, so the deck
        // is asked for at this picture's resolution.
        paintStaticLayers (layers);
        staticLayersDeck = deckRenderCount;
        ++staticLayersRenderCount;
    }
    return staticLayers;
}

void VizidazoziEditor::paintCachedLayers (juce::Graphics& g)
{
    // Comes before the clip test, so the cache is brought up to date even when nothing will be
    // drawn. The size is read from the member afterwards because this call may have replaced the
    // image.
    staticLayersAt (g.getInternalContext().getPhysicalPixelScaleFactor());
    const int w = staticLayers.getWidth(), h = staticLayers.getHeight();
    if (g.isClipEmpty())
        return;
    // One image pixel per device pixel, so the picture is copied, not resampled.
    const juce::Graphics::ScopedSaveState saved (g);
    // Images are drawn with the context's current opacity, so one left over from earlier painting
    // would make the layers translucent.
    g.setOpacity (1.0f);
    g.addTransform (juce::AffineTransform::scale ((float) canvasWidth / (float) w, (float) canvasHeight / (float) h));
    g.drawImageAt (staticLayers, 0, 0);
}

// Paints in canvas coordinates from back to front. The order matters where areas overlap: the
// backdrop reaches down to 496 while the deck picture starts at 430, so the deck must come later,
// and the section labels must follow the deck they stand on.
void VizidazoziEditor::paintStaticLayers (juce::Graphics& g)
{
    // The editor is opaque: black under anything drawn with soft edges (the deck's resampled rim).
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colour (headerInk));
    g.fillRect (headerArea);

    if (logo.isValid())
    {
        g.setOpacity (1.0f);
        // The logo is always 150 px wide, its height follows its proportions, and it is centred on
        // y 28, the middle of the 56 px header row. A 600 by 120 logo becomes 30 px high with its
        // top at 13.
        const float h = 150.0f * (float) logo.getHeight() / (float) logo.getWidth();
        g.drawImage (logo, Rect (22.0f, 28.0f - h / 2.0f, 150.0f, h), juce::RectanglePlacement::stretchToFit);
    }

    g.setGradientFill ({ look.gradientColour1, 190.0f, 0.0f, look.gradientColour2, 390.0f, 0.0f, false });
    g.setFont (titleFont);
    const float titleDrop = titleFont.getTypefaceName() == displayFaceFamily() ? 2.5f : 0.0f;
    g.drawText ("VIZIDAZOZI", Rect (190.0f, titleDrop, 300.0f, 56.0f), juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0xff8f86a8));
    g.setFont (look.regularFont (12.0f));
    // The box starts 234 px left of the gear key and is 220 wide, so the right-aligned version
    // ends 14 px before the key.
    g.drawText (juce::String ("v") + JucePlugin_VersionString, gearKey.getX() - 234, 0, 220, 56,
                juce::Justification::centredRight, true);

    const juce::Rectangle<int> backdrop { 0, 56, canvasWidth, 440 };
    // Radial: the first point is the centre and the distance to the second is the radius, here 560
    // px, beyond which the header colour continues.
    g.setGradientFill ({ juce::Colour (0xff1a0f2e), 640.0f, 320.0f, juce::Colour (headerInk), 1200.0f, 320.0f, true });
    g.fillRect (backdrop);
    g.setColour (juce::Colour (0xff1d1830));
    g.fillRect (0, 56, canvasWidth, 1);

    // An empty offset means that this context already uses canvas coordinates; DeckCurve passes
    // its own position instead.
    paintDeck (g, {});
    paintKnobWellPlate (g);

    g.setColour (juce::Colour (0xff655e7c));
    g.setFont (look.mediumFont (12.0f).withExtraKerningFactor (0.2f));
    g.drawText ("SOURCE", 34, 506, 360, 16, juce::Justification::centredLeft, true);
    g.drawText ("RESYNTHESIS", 420, 506, 440, 16, juce::Justification::centredLeft, true);
    g.drawText ("MOVEMENT AND PITCH", 890, 506, 360, 16, juce::Justification::centredLeft, true);
    g.drawText ("LFO", 34, (int) lfoTitleTop, 120, 16, juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0xff5a536f));
    g.setFont (look.mediumFont (11.0f).withExtraKerningFactor (0.14f));
    g.drawText ("ROOT", rootKey.getX(), rootKey.getY() - 18, rootKey.getWidth(), 15, juce::Justification::centred,
                true);

    g.setGradientFill (vertical (0xff2b2833, 852.0f, 0xff17151d, 1080.0f));
    g.fillRect (0, 852, canvasWidth, 228);
    g.setColour (juce::Colour (0xff4a4558));
    g.fillRect (0, 852, canvasWidth, 1);

    g.setColour (juce::Colour (bandLabelInk));
    g.setFont (look.mediumFont (11.0f).withExtraKerningFactor (0.14f));
    // The label is placed from the first EQ knob and the output meter, so both must exist and have
    // their bounds before the layers are painted.
    const auto& bass = *eqKnobs[0];
    g.drawText ("OUTPUT EQ", outputMeter.getX(), bass.getY(), bass.getX() - outputMeter.getX(), bass.getHeight() - 17,
                juce::Justification::centredLeft, true);
    drawSideLabel (g, "FILTER", 875);
    drawSideLabel (g, "AMPLITUDE", 975);
    // Each of these labels is centred over the span from the left edge of its first key to the
    // right edge of its last, so it follows the keys when they move.
    drawCentredLabel (g, "FILTER", filterOnKey.getX(), filterOnKey.getRight(), 942);
    drawCentredLabel (g, "TYPE", filterTypeKeys.front().getX(), filterTypeKeys.back().getRight(), 942);
    drawCentredLabel (g, "SLOPE", filterSlopeKeys.front().getX(), filterSlopeKeys.back().getRight(), 942);
    drawCentredLabel (g, "VOICES", leftColumn.getX() + 320, leftColumn.getX() + 392, 942);
}

// The caption gives way to the separation bar while that is visible, and the message then moves up
// beneath the bar. Otherwise the message starts under the caption, at a height that
// sourceMessageTop finds by laying the caption out as it is drawn here.
void VizidazoziEditor::paintSourceTexts (juce::Graphics& g) const
{
    const auto font = look.regularFont (sourceTextHeight);
    const float y = sourceMessageTop();
    if (! separationBar.isVisible())
    {
        g.setColour (juce::Colour (mutedInk));
        drawWrapped (g, recordingCaption(), font, (float) (playAllKey.getBottom() + 10), sourceCaptionLines());
    }

    const auto message = sourceMessage();
    g.setColour (juce::Colour (message.isError ? errorInk : mutedInk));
    drawWrapped (g, message.text, font, y, sourceMessageLinesFrom (y));
}

float VizidazoziEditor::sourceMessageTop() const
{
    if (separationBar.isVisible())
        return (float) separationBar.getBottom() + 4.0f;
    const int top = playAllKey.getBottom() + 10;
    // The text, font, width and line limit must match the caption drawn in paintSourceTexts. If
    // they differ, the line count can differ too, and the message would overlap the caption or
    // leave a hole. With the key's bottom at 600 and two lines, the message starts at 610 + 36 +
    // captionGap.
    const auto caption = layoutTextBlock (recordingCaption(), look.regularFont (sourceTextHeight), (float) leftColumn.getX(),
                                          (float) top, (float) leftColumn.getWidth(), sourceCaptionLines());
    return (float) (top + 18 * caption.lines + captionGap);
}

int VizidazoziEditor::sourceCaptionLines() const
{
    // Under a caption of two lines and the tempo row, a message would have room for one line only: the caption
    // gives up its second line (ending in an ellipsis) while a message shows.
    const bool messageShown = messageLine.isNotEmpty() || separationStatus.text.isNotEmpty();
    return messageShown && bpmSourceLabel.isVisible() ? 1 : 2;
}

juce::Rectangle<int> VizidazoziEditor::sourceTextArea() const
{
    const int top = playAllKey.getBottom();
    // Spans the whole left column from the PLAY ALL key's bottom to the LFO title, 20 px deeper
    // than the lowest edge allowed for text.
    return { leftColumn.getX(), top, leftColumn.getWidth(), (int) lfoTitleTop - top };
}

int VizidazoziEditor::sourceMessageLinesFrom (float top)
{
    // Lines keep inside the SOURCE panel, clear of its edge; the last one that fits ends with an ellipsis.
    return juce::jlimit (0, sourceMessageLines, (int) std::floor ((sourceTextBottom - top) / 18.0f));
}

// Splits the column left of the knobs into the status box above and the second line's box below.
// The status takes up to 48 px first, then the gap, and the lower box gets the rest. A well 124 px
// high leaves 100 px of room: 48, 4 and 48. At 60 px high the room is 36, all of it goes to the
// status, and the lower box has no height.
std::array<juce::Rectangle<float>, 2> VizidazoziEditor::statusBoxes() const
{
    const auto w = knobWell.toFloat();
    // The status column ends 12 px before the leftmost knob of the well.
    const float knobEdge = (float) phaseKnob->getX() - 12.0f;
    // When the knobs come closer than the 16 px margin, the column sits at the knob edge with zero
    // width instead of reaching under the knobs or getting a negative width.
    const float columnX = std::min (knobEdge, w.getX() + 16.0f);
    const float columnWidth = std::max (0.0f, knobEdge - (w.getX() + 16.0f));
    const float top = w.getY() + 12.0f, room = w.getHeight() - 24.0f;
    const float statusHeight = std::min (48.0f, room);
    const float gap = std::min (4.0f, room - statusHeight);
    return { Rect (columnX, top, columnWidth, statusHeight),
             Rect (columnX, top + statusHeight + gap, columnWidth, room - statusHeight - gap) };
}

juce::Rectangle<int> VizidazoziEditor::statusTextArea() const
{
    // The glyphs' edges may reach a little past their boxes; the knobs lie 12 px further.
    constexpr int glyphMargin = 4;
    const auto boxes = statusBoxes();
    // A lower box without height is empty and leaves the union unchanged, so the area still covers
    // the status box.
    return boxes[0].getUnion (boxes[1]).getSmallestIntegerContainer().expanded (glyphMargin);
}

VizidazoziEditor::TextBlock VizidazoziEditor::statusTextBlock (const juce::String& text, juce::Rectangle<float> box) const
{
    constexpr float lineHeight = 15.0f;
    // A full status box of 48 px holds 3 lines of 15 px, one of 36 px holds 2, and a box lower
    // than 15 px holds none.
    const int lines = juce::jlimit (0, 3, (int) std::floor (box.getHeight() / lineHeight));
    return layoutKeepingUnits (text, look.regularFont (sourceTextHeight), box, lineHeight, lines, 0.85f);
}

// The bright shape lies 1 px lower than the dark one painted over it, so only a thin light edge
// stays visible along the bottom. The border is inset by half a pixel to keep its 1 px stroke
// inside the well.
void VizidazoziEditor::paintKnobWellPlate (juce::Graphics& g)
{
    const auto w = knobWell.toFloat();
    g.setColour (juce::Colour (0xe6ffffff));
    g.fillRoundedRectangle (w.translated (0.0f, 1.0f), knobWellCorner);
    g.setGradientFill (vertical (0xff140c26, w.getY(), 0xff07040f, w.getBottom()));
    g.fillRoundedRectangle (w, knobWellCorner);
    g.setColour (juce::Colour (0x80000000));
    g.drawRoundedRectangle (w.reduced (0.5f), knobWellCorner, 1.0f);
}

// Keeps one layout per status text, 0 for the status and 1 for the line below, so that a repaint
// with the same text and box does not lay it out again. Only text and box are compared, so a
// change of font alone keeps the old layout. The reference holds the new content once the same
// slot is laid out again.
const VizidazoziEditor::TextBlock& VizidazoziEditor::statusLayout (size_t which, const juce::String& text,
                                                                   juce::Rectangle<float> box) const
{
    auto& laidOut = statusLayouts[which];
    if (laidOut.text != text || laidOut.box != box)
        laidOut = { text, box, statusTextBlock (text, box) };
    return laidOut.block;
}

// The texts are drawn before the glass, so its sheen and shading lie over them as well.
void VizidazoziEditor::paintKnobWell (juce::Graphics& g) const
{
    // The plate beneath is in the static layers.
    const auto boxes = statusBoxes();
    g.setColour (juce::Colour (shownStatusWarning ? lampOrange : 0xffefe8ff));
    statusLayout (0, shownStatus, boxes[0]).glyphs.draw (g);
    g.setColour (juce::Colour (0xff9d93ba));
    statusLayout (1, statusLine, boxes[1]).glyphs.draw (g);

    const juce::Graphics::ScopedSaveState saved (g);
    // The glass is painted in a rectangle starting at 0, 0, so the origin moves to the well for
    // the call and returns with the saved state.
    g.setOrigin (knobWell.getPosition());
    knobWellGlass.draw (g, knobWell.getWidth(), knobWell.getHeight(), false,
                        [] (juce::Graphics& glass) { paintKnobWellGlass (glass, knobWell.withZeroOrigin().toFloat()); });
}

// Lays four effects over each other inside the rounded outline: darkened corners, a light fade
// from the top, a curved reflection and the rims. The clip is needed because the first two fill
// the plain rectangle and would otherwise colour the area outside the rounded corners.
void VizidazoziEditor::paintKnobWellGlass (juce::Graphics& g, juce::Rectangle<float> w)
{
    juce::Path well;
    well.addRoundedRectangle (w, knobWellCorner);
    const juce::Graphics::ScopedSaveState glass (g);
    g.reduceClipRegion (well);

    // The radius reaches from the centre to a corner, and the added stop keeps the inner 70
    // percent clear. In a well of 300 by 400 the radius is 250, so darkening starts 175 px from
    // the centre.
    juce::ColourGradient vignette (juce::Colour (0x00000000), w.getCentreX(), w.getCentreY(), juce::Colour (0x47000000),
                                   w.getX(), w.getY(), true);
    vignette.addColour (0.7, juce::Colour (0x00000000));
    g.setGradientFill (vignette);
    g.fillRect (w);

    g.setGradientFill (vertical (0x1affffff, w.getY(), 0x00ffffff, w.getY() + 0.45f * w.getHeight()));
    g.fillRect (w);

    // Turns fractions of the well's width and height into points, so the reflection keeps its
    // shape at every well size.
    auto at = [&w] (float fx, float fy)
    {
        return juce::Point<float> (w.getX() + fx * w.getWidth(), w.getY() + fy * w.getHeight());
    };
    juce::Path reflection;
    // A curved band: the outer edge climbs from the left side to the top, the inner edge returns
    // to the left side higher up, and closing the path joins them along that side.
    reflection.startNewSubPath (at (0.0f, 0.78f));
    reflection.quadraticTo (at (0.16f, 0.22f), at (0.46f, 0.0f));
    reflection.lineTo (at (0.3f, 0.0f));
    reflection.quadraticTo (at (0.08f, 0.14f), at (0.0f, 0.48f));
    reflection.closeSubPath();
    g.setGradientFill (
        { juce::Colour (0x18ffffff), at (0.0f, 0.0f), juce::Colour (0x00ffffff), at (0.32f, 0.7f), false });
    g.fillPath (reflection);

    const float middle = w.getCentreY();
    // The same outline is stroked twice, light in the upper half and dark in the lower. Both
    // gradients are fully transparent at the middle, so no seam shows where the halves meet.
    const std::pair<Rect, juce::ColourGradient> rims[] = {
        { w.withBottom (middle), vertical (0x3dffffff, w.getY(), 0x00ffffff, middle) },
        { w.withTop (middle), vertical (0x00000000, middle, 0x66000000, w.getBottom()) },
    };
    for (const auto& [half, fill] : rims)
    {
        // Restores the clip after each half. Without it the lower half would be intersected with
        // the upper one and nothing of it would be drawn.
        const juce::Graphics::ScopedSaveState rim (g);
        g.reduceClipRegion (half.toNearestInt());
        g.setGradientFill (fill);
        g.drawRoundedRectangle (w.reduced (1.5f), knobWellCorner - 1.5f, 1.0f);
    }
}

juce::Rectangle<int> VizidazoziEditor::filterCurveArea() const
{
    // The area follows the keys beneath it, from the left edge of the filter's on key to the right
    // edge of the second slope key.
    const int x = filterOnKey.getX();
    return { x, (int) curveStripY, filterSlopeKeys[1].getRight() - x, (int) curveStripHeight };
}

// Turns the displayed filter values into curve points, then draws them twice: as a faint filled
// area and as a line on top. It reads filterDisplay only, which is why paint waits for
// filterDisplay.started.
void VizidazoziEditor::paintFilterCurve (juce::Graphics& g) const
{
    const auto strip = filterCurveArea().toFloat();
    vt::FilterCurveInput input;
    input.strip = strip;
    input.zeroDbY = (float) filterOnKey.getY() - 3.0f;
    input.pixelsPerDb = curvePixelsPerDb;
    input.filterType = filterDisplay.type;
    input.slope24 = filterDisplay.slope24;
    input.resonance = filterDisplay.resonance;
    // The display keeps the cutoff as a base 2 logarithm, so a value of 10 becomes 1024 Hz and
    // each further 1 doubles it.
    input.cutoffHz = std::exp2 ((double) filterDisplay.log2Cutoff);

    juce::Path curve;
    bool first = true;
    for (const auto& p : vt::filterCurvePoints (input))
    {
        // True for the first point only, which opens the path; the others are joined to it by
        // lines.
        if (std::exchange (first, false))
            curve.startNewSubPath (p);
        else
            curve.lineTo (p);
    }
    // The fill is a copy, so the curve itself stays open and its stroke gets no sides or bottom.
    // The copy is closed 4 px below the strip, where the clip hides its lower edge.
    auto fill = curve;
    fill.lineTo (strip.getRight(), strip.getBottom() + 4.0f);
    fill.lineTo (strip.getX(), strip.getBottom() + 4.0f);
    fill.closeSubPath();

    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (strip.getSmallestIntegerContainer());
    // A filter that is off still shows at 35 percent, and onAmount raises this linearly to full
    // opacity. The area beneath gets 0.235 of that, so about 0.08 when off.
    const float opacity = 0.35f + 0.65f * filterDisplay.onAmount;
    auto gradient = look.gradientFill (strip);
    gradient.multiplyOpacity (0.235f * opacity);
    g.setGradientFill (gradient);
    g.fillPath (fill);
    // Fetched again because multiplyOpacity changed the first gradient in place; reusing it would
    // dim the line by the area's factor as well.
    gradient = look.gradientFill (strip);
    gradient.multiplyOpacity (opacity);
    g.setGradientFill (gradient);
    g.strokePath (curve, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Rectangle<int> VizidazoziEditor::limitLampArea() const
{
    // The lamp hangs under the eighth amplitude knob, so that array must hold at least eight knobs
    // with their bounds set.
    const auto& volume = *amplitudeKnobs[7];
    return { volume.getX() - 4, volume.getBottom() + 4, volume.getWidth() + 8, 14 };
}

void VizidazoziEditor::paintLimitLamp (juce::Graphics& g) const
{
    const auto row = limitLampArea().toFloat();
    const auto font = look.mediumFont (9.5f).withExtraKerningFactor (0.14f);
    const float textWidth = font.getStringWidthFloat ("LIMIT");
    // Dot and text are centred as one group: the text starts 11 px after the dot's left edge,
    // which leaves 5 px between them. With a row of 60 px and text of 29 px, the group is 40 px
    // wide and starts 10 px in. The glow adds 3 px around the dot, 12 px in all, and so stays
    // inside the 14 px row.
    const Rect dot (row.getX() + row.getWidth() / 2.0f - (textWidth + 11.0f) / 2.0f, row.getCentreY() - 3.0f, 6.0f,
                    6.0f);
    if (limitLampOn)
    {
        g.setColour (juce::Colour (0x59ff8c2e));
        g.fillEllipse (dot.expanded (3.0f));
        g.setColour (juce::Colour (lampOrange));
        g.fillEllipse (dot);
        // The last colour set in either branch is also the one the LIMIT text is drawn in.
        g.setColour (juce::Colour (lampOrange));
    }
    else
    {
        g.setColour (juce::Colour (0x73000000));
        g.fillEllipse (dot);
        g.setColour (juce::Colour (0x4cb9b3cb));
        g.drawEllipse (dot, 1.0f);
        g.setColour (juce::Colour (0x73b9b3cb));
    }
    g.setFont (font);
    g.drawText ("LIMIT", Rect (dot.getX() + 11.0f, row.getY(), textWidth + 2.0f, row.getHeight()),
                juce::Justification::centredLeft, true);
}

//==================================================================================================
// Stage backdrop

vt::GlowScene VizidazoziEditor::renderDeckImage() const
{
    vt::GlowScene scene;
    scene.outline = deckOutline (852.0f);
    // Must agree with the rectangle in paintDeck, which stretches the finished picture over the
    // same 422 px from 430 to 852.
    scene.area = { 0, 430, canvasWidth, 422 };
    scene.topColour = juce::Colour (0xfff0f0f4);
    scene.bottomColour = juce::Colour (0xffd8d8df);
    scene.colourEndY = 852.0f;
    scene.gain = 1.0f;
    scene.rimHeight = 12.0f;
    scene.rimRise = 1.5f;
    scene.rimFall = 17.0f;
    scene.floorDepth = 22.0f;
    scene.floorFall = 17.0f;
    scene.plateauWeight = 18.0f;
    scene.plateauBlur = 30.0f;
    scene.occlusionBlur = 15.0f;
    scene.shadowStrength = 0.75f;
    scene.floorY = 852.0f;

    // The three section panels reach down to 16 px under their lowest key.
    scene.shapes.push_back ({ { 18.0f, 494.0f, 390.0f, 248.0f }, 30.0f, false, 8.0f, 4.5f });
    // The panel's top is 494, so subtracting 478 puts its lower edge 16 px under the key: a key
    // ending at 700 gives a height of 222 and an edge at 716.
    scene.shapes.push_back (
        { { 404.0f, 494.0f, 472.0f, (float) (makeKey.getBottom() - 478) }, 30.0f, false, 8.0f, 4.5f });
    scene.shapes.push_back (
        { { 1076.0f, 494.0f, 188.0f, (float) (rootUpKey.getBottom() - 478) }, 30.0f, false, 8.0f, 4.5f });

    const auto knob = movementKnob->getBounds();
    const int radius = knob.getWidth() / 2 + 4;
    // Half the width is used for both axes, so the circle is centred in the square at the top of
    // the knob's bounds even when the component is taller. A knob 60 px wide gets a radius of 34.
    const int cx = knob.getX() + knob.getWidth() / 2, cy = knob.getY() + knob.getWidth() / 2;
    scene.shapes.push_back (
        { juce::Rectangle<int> (cx - radius, cy - radius, 2 * radius, 2 * radius).toFloat(), 0.0f, true, 12.0f, 5.0f });

    const auto ring = makeArea.expanded (7);
    // Keeps the size from going below zero if makeArea has a negative one.
    scene.shapes.push_back ({ ring.withSize (std::max (0, ring.getWidth()), std::max (0, ring.getHeight())).toFloat(),
                              20.0f, false, -4.0f, 1.5f });
    return scene;
}

// Draws the deck for any context whose origin lies at offset on the canvas. A component at y 480
// places the picture's top at -50, so its part lines up with the deck in the static layers.
void VizidazoziEditor::paintDeck (juce::Graphics& g, juce::Point<int> offset)
{
    // Unlike the static layers, the deck is never made below scale 1; a smaller editor shrinks the
    // picture while drawing.
    const float scale = std::clamp (g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f, 4.0f);
    // Compared with a relative tolerance, so that rounding noise in the context's scale does not
    // start a new render.
    const bool sameScale =
        std::abs (scale - deckImageScale) <=
        std::numeric_limits<float>::epsilon() * std::max (std::abs (scale), std::abs (deckImageScale));
    // Asked for before the clip test, so the render starts even if this call has nothing to draw.
    if (! deckImage.isValid() || ! sameScale || deckImageLayout != deckLayout)
        requestDeckRender (scale);
    if (g.isClipEmpty())
        return;
    const Rect area ((float) -offset.x, 430.0f - (float) offset.y, 1280.0f, 422.0f);
    if (deckImage.isValid())
    {
        // The last picture, at whatever scale it was made, until the one asked for arrives.
        g.setOpacity (1.0f);
        g.drawImage (deckImage, area, juce::RectanglePlacement::stretchToFit);
        return;
    }
    // Before the first picture exists, the outline is filled with a plain gradient between the
    // deck's own colours, without the modelled edges.
    const auto scene = renderDeckImage();
    g.setGradientFill (vertical (scene.topColour.getARGB(), area.getY(), scene.bottomColour.getARGB(),
                                 scene.colourEndY - (float) offset.y));
    g.fillPath (scene.outline, juce::AffineTransform::translation ((float) -offset.x, (float) -offset.y));
}

void VizidazoziEditor::requestDeckRender (float scale)
{
    // paintDeck asks again on every paint until the picture arrives, so a request equal to the
    // outstanding one is dropped here.
    if (deckRequest.has_value() && deckRequest->scale == scale && deckRequest->layout == deckLayout)
        return;
    deckRequest = DeckRequest { scale, deckLayout };
    // The scene is built now and captured by value, so the job needs no component bounds while it
    // renders. It returns a function that hands the image to deckRendered together with the
    // request it was made for.
    deckRenders.request (
        [this, scene = renderDeckImage(), request = *deckRequest] (const vt::LatestRender::Stop&) -> std::function<void()>
        {
            auto image = vt::renderGlowImage (scene, request.scale);
            return [this, image, request] { deckRendered (image, request); };
        },
        true);
}

void VizidazoziEditor::deckRendered (const juce::Image& image, const DeckRequest& request)
{
    // Cleared first, so that the next paint is free to ask again. Scale and layout are taken from
    // the request, not from the present state: if the layout has changed meanwhile, paintDeck sees
    // the difference and requests another picture.
    deckRequest.reset();
    deckImage = image;
    deckImageScale = request.scale;
    deckImageLayout = request.layout;
    ++deckRenderCount; // the cached static layers, which hold the deck, follow this count
    repaint (deckCurveArea.getUnion (deckArea));
}

void VizidazoziEditor::DeckCurve::paint (juce::Graphics& g)
{
    // Both shapes are defined on the canvas, so the component's position is taken off. The dark
    // outline sits 2 px higher than the deck painted over it and remains as a thin shadow along
    // the deck's upper edge.
    const auto position = getPosition();
    g.setColour (juce::Colour (0x59000000));
    g.fillPath (deckOutline (504.0f),
                juce::AffineTransform::translation ((float) -position.x, (float) -position.y - 2.0f));
    editor.paintDeck (g, position);
}

void VizidazoziEditor::StageGlass::paint (juce::Graphics& g)
{
    // Visible, opaque views in selfGlazed are cut out of the clip, so this sheen is not laid over
    // them. Their bounds are made relative to the glass by subtracting its position, which
    // requires both to share a parent.
    for (auto* view : selfGlazed)
        if (view->isVisible() && view->isOpaque())
            g.excludeClipRegion (view->getBounds() - getPosition());
    if (! g.isClipEmpty())
        paintSheen (g, (float) getWidth(), (float) getHeight());
}

void VizidazoziEditor::StageGlass::paintSheen (juce::Graphics& g, float w, float h)
{
    // Below 0.38 h the sheen is fully transparent: filling there would cost every stage frame for nothing.
    g.setGradientFill (vertical (0x0effffff, 0.0f, 0x00ffffff, 0.38f * h));
    // Rounded up, plus one row, so the fade's fractional end is covered: a height of 440 ends at
    // 167.2 and fills 169 rows.
    g.fillRect (0.0f, 0.0f, w, std::ceil (0.38f * h) + 1.0f);

    juce::Path reflection;
    reflection.startNewSubPath (0.0f, 0.62f * h);
    reflection.quadraticTo (0.22f * w, 0.18f * h, 0.58f * w, 0.0f);
    reflection.lineTo (0.4f * w, 0.0f);
    reflection.quadraticTo (0.12f * w, 0.12f * h, 0.0f, 0.4f * h);
    reflection.closeSubPath();
    g.setGradientFill ({ juce::Colour (0x09ffffff), 0.0f, 0.0f, juce::Colour (0x00ffffff), 0.5f * w, 0.5f * h, false });
    g.fillPath (reflection);

    g.setColour (juce::Colour (0x17ffffff));
    g.fillRect (0.0f, 0.0f, w, 1.0f);
}

void VizidazoziEditor::StagePlate::paint (juce::Graphics& g)
{
    // Laid out in canvas coordinates, like the keys the plate sits behind.
    g.addTransform (juce::AffineTransform::translation ((float) -getX(), (float) -getY()));

    const auto sourceKey = editor.viewKeys[0].getBounds(), key3d = editor.dimensionKeys[1].getBounds();
    // An empty key is left out, so the plate surrounds just the other one instead of stretching
    // towards the empty key's position.
    const auto keys = sourceKey.isEmpty() ? key3d : key3d.isEmpty() ? sourceKey : sourceKey.getUnion (key3d);
    const auto plate = keys.expanded (4, 3).toFloat();
    g.setColour (juce::Colour (0xcc0a0814));
    g.fillRoundedRectangle (plate, 10.0f);
    g.setColour (juce::Colour (0xff2a2340));
    g.drawRoundedRectangle (plate.reduced (0.5f), 10.0f, 1.0f);

    g.setColour (juce::Colour (0xff3a3150));
    g.fillRect (
        Rect ((float) editor.dimensionKeys[0].getX() - 8.0f, plate.getY() + 7.0f, 1.0f, plate.getHeight() - 14.0f));

    const auto caption = editor.stageCaption();
    const auto font = editor.look.mediumFont (12.0f).withExtraKerningFactor (0.14f);
    // Limits a long caption so that it stays clear of the keys. With the plate at 900 the room is
    // 860, so the caption's box, starting at 16, ends at 876 at the latest. A text 100 px wide
    // gets a box of 116, 8 px on either side.
    const float room = plate.getX() - 40.0f;
    g.setColour (juce::Colour (0x8c07060c));
    g.fillRoundedRectangle (
        Rect (16.0f, 71.0f, std::min (font.getStringWidthFloat (caption) + 16.0f, room), (float) getHeight() - 10.0f),
        7.0f);
    g.setColour (juce::Colour (0xffcbbcf0));
    g.setFont (font);
    g.drawText (caption, Rect (24.0f, 66.0f, room, 36.0f), juce::Justification::centredLeft, true);
}

void VizidazoziEditor::GearKey::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto b =
        Rect (1.0f, 1.0f, std::max (0.0f, (float) getWidth() - 2.0f), std::max (0.0f, (float) getHeight() - 2.0f));
    if (highlighted || down)
    {
        g.setColour (juce::Colours::white.withAlpha (down ? 0.1f : 0.06f));
        g.fillRoundedRectangle (b, 8.0f);
    }
    g.setColour (highlighted ? look.gradientColourAt (0.5f) : juce::Colour (0xff3a3150));
    g.drawRoundedRectangle (b.reduced (0.5f), 8.0f, 1.0f);

    const juce::Point<float> c (b.getWidth() / 2.0f + 1.0f, b.getHeight() / 2.0f + 1.0f);
    // All parts scale with the key's height: 30 px inside the margins gives a radius of 9 to the
    // tips of the teeth and a body of about 6.5.
    const float radius = 0.3f * b.getHeight(), body = 0.72f * radius;
    juce::Path cog;
    cog.addEllipse (Rect (2.0f * body, 2.0f * body).withCentre (c));
    for (int k = 0; k < 8; ++k)
    {
        juce::Path tooth;
        // Each tooth is built pointing up and then turned about the centre in steps of 45 degrees.
        // Its inner end, at half the radius, lies within the body's 0.72, so no gap opens between
        // them.
        tooth.addRoundedRectangle (c.x - 0.2f * radius, c.y - radius, 0.4f * radius, 0.5f * radius, 1.0f);
        cog.addPath (tooth,
                     juce::AffineTransform::rotation ((float) k * juce::MathConstants<float>::pi / 4.0f, c.x, c.y));
    }
    g.setColour (highlighted ? juce::Colours::white : juce::Colour (0xffcbbcf0));
    g.fillPath (cog);
    // The hub is painted in the header's colour and not cut out, so it looks like a hole only on
    // that background.
    g.setColour (juce::Colour (headerInk));
    const float hub = 0.45f * body;
    g.fillEllipse (Rect (2.0f * hub, 2.0f * hub).withCentre (c));
}
