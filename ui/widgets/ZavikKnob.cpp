/*
 * Ties one plug-in parameter to a slider drawn as a round knob or, after useHorizontalBar, as a
 * bar with a thumb. A drag changes the inner face, whose attachment passes the value to the
 * parameter; typed numbers and resets go to the parameter first and come back to the face through
 * the same attachment. Painting reads the position from the face and the captions, colours and
 * modulation from the owning knob. resized() turns layoutFor's result into child bounds and the
 * drag extent, so it must run again whenever something layoutFor depends on changes. Typed text
 * passes parseEntry, then entryToValue, before it can reach the parameter.
 */
#include "ui/widgets/ZavikKnob.h"

#include "ui/look/ZavikLook.h"
#include "ui/widgets/WidgetDrawing.h"

namespace vt
{
namespace
{
constexpr float disabledAlpha = 0.38f;
// A share of the whole travel: on the 270 degree knob, 0.0005 is about 0.14 degrees, too little to
// see.
constexpr float modulationThreshold = 5.0e-4f;
constexpr float pi = juce::MathConstants<float>::pi;
const juce::Colour warningOrange { 0xffff8c2e };
const juce::Colour valueTextColour { 0xfff4ecff };

juce::Point<float> onCircle (juce::Point<float> centre, float radius, float angle)
{
    // Angle 0 points up and positive angles run clockwise, the convention of JUCE's arcs. y grows
    // downwards, hence the minus: an angle of pi / 2 gives the point straight to the right of the
    // centre.
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

juce::Path arcPath (juce::Point<float> centre, float radius, float from, float to)
{
    juce::Path p;
    // The ends are sorted so that callers may pass them in either order: a bipolar value left of
    // centre, or a negative modulation amount, ends at a smaller angle than it starts.
    p.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, std::min (from, to), std::max (from, to), true);
    return p;
}

juce::ColourGradient withStopAlpha (juce::ColourGradient gradient, float factor)
{
    // Works on its own copy, so paintKnob can still fill the arc with the full-strength gradient
    // after using the faint one.
    for (int i = 0; i < gradient.getNumColours(); ++i)
        gradient.setColour (i, gradient.getColour (i).withMultipliedAlpha (factor));
    return gradient;
}

juce::Rectangle<float> circle (juce::Point<float> centre, float radius)
{
    return juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre);
}

const juce::PathStrokeType roundStroke (float thickness)
{
    // The rounded caps reach half the thickness past each end of the path, so even a very short
    // arc shows as a dot.
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}
} // namespace

//==================================================================================================
ZavikKnob::ZavikKnob (ZavikLook& lookToUse, juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId,
                      const juce::String& captionText, const juce::String& tooltip, int styleIn, bool bipolarIn,
                      bool largeIn)
    : badge (*this), face (*this), look (lookToUse), caption (captionText), style (styleIn), bipolar (bipolarIn),
      large (largeIn)
{
    badge.setMouseCursor (juce::MouseCursor::PointingHandCursor);

    face.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    face.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    face.setTooltip (tooltip);
    face.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    addAndMakeVisible (face);

    // Null when the tree has no such id. The face then runs over the range member as it stands,
    // without an attachment, and text entry and Alt-click do nothing.
    parameter = tree.getParameter (parameterId);
    if (parameter != nullptr)
        range = parameter->getNormalisableRange();
    else
        face.setRange (range.start, range.end, range.interval);

    // Pixels of mouse travel for the full range. This holds until the first resized(), which takes
    // the extent from layoutFor.
    dragExtent = large ? 320 : 220;
    face.setMouseDragSensitivity (dragExtent);

    if (parameter != nullptr)
        attachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, face);

    face.onValueChange = [this] { face.repaint(); };

    entryField.setJustification (juce::Justification::centred);
    // The filter works on characters, not on their order, so something like "1-2" can still be
    // typed; parseEntry has to reject it.
    entryField.setInputRestrictions (8, "0123456789.-+");
    entryField.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xf0100a1e));
    entryField.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    entryField.setColour (juce::TextEditor::highlightColourId, mix (0.5f).withAlpha (0.5f));
    entryField.setColour (juce::TextEditor::outlineColourId, mix (0.5f));
    entryField.setColour (juce::TextEditor::focusedOutlineColourId, mix (0.5f));
    entryField.setColour (juce::CaretComponent::caretColourId, juce::Colours::white);
    // The three ways out differ. Return commits and keeps the field open when the text is invalid;
    // Escape closes without committing; losing focus commits valid text and closes either way, so
    // no field is left open behind the user.
    entryField.onReturnKey = [this] { finishTextEntry (true, false); };
    entryField.onEscapeKey = [this] { finishTextEntry (false, true); };
    entryField.onFocusLost = [this] { finishTextEntry (true, true); };
    addChildComponent (entryField);

    addChildComponent (badge);
}

ZavikKnob::~ZavikKnob()
{
    // The attachment listens to the face, so it has to detach while the face is still alive,
    // whatever order the members are declared in.
    attachment.reset();
}

juce::Colour ZavikKnob::mix (float t) const
{
    return look.gradientColour1.interpolatedWith (look.gradientColour2, t);
}

void ZavikKnob::useHorizontalBar()
{
    // Must be set before the resized() at the end, which picks the bar's layout and drag extent by
    // it.
    barMode = true;
    face.setSliderStyle (juce::Slider::LinearHorizontal);
    // Without snapping, a press leaves the thumb where it is and the drag is measured relative to
    // the press, as on the knob.
    face.setSliderSnapsToMousePosition (false);
    face.setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    // Replaces the handler set in the constructor. The attachment listens separately, so the
    // parameter link is not affected.
    face.onValueChange = [this]
    {
        face.repaint();
        repaint(); // the caption shows the value
    };
    resized();
}

//==================================================================================================
ZavikKnob::Layout ZavikKnob::layoutFor (int w, int h, bool large, bool barMode)
{
    // d is the height kept for the caption under the face; k nudges the small size's badge.
    const int k = large ? 0 : 2;
    const int d = large ? 21 : 18;
    Layout l;
    if (barMode)
    {
        // For a small bar of 120 x 40 the face is 120 x 22, the drag extent 106, the entry field
        // is centred on (60, 11) and the badge stands at (104, 25), in the caption row and clear
        // of the face.
        l.face = { 0, 0, w, std::max (0, h - d) };
        // paintBar moves the thumb's centre from 7 to width - 7, so the travel is width - 14; with
        // the same extent the thumb keeps pace with the pointer. Change both together. The floor
        // of 1 keeps the extent usable as a divisor.
        l.dragExtent = std::max (1, l.face.getWidth() - 14);
        l.entry = juce::Rectangle<int> (56, 22).withCentre (l.face.getCentre());
        l.entryFontHeight = 13.0f;
        l.badge = { w - 16, h - 17 + k, 16, 16 };
        return l;
    }

    // A square face above the caption, as large as the width allows; too low a component gets an
    // empty one. Small, 70 x 80: s = 63, so the face is 63 x 63 at x = 3.
    const int s = h >= d ? h - (large ? 20 : 17) : 0;
    const int side = std::min (s, w);
    l.face = { (w - side) / 2, 0, side, side };
    l.dragExtent = large ? 320 : 220;
    l.entry = juce::Rectangle<int> (std::max (44, (int) ((float) side * 0.7f)), large ? 34 : 22)
                  .withCentre (l.face.getCentre());
    l.entryFontHeight = large ? 24.0f : 13.0f;
    const int e = large ? 20 : 16;
    // The badge sits up and to the right of the face's centre, r away on each axis. In the 70 x 80
    // case r is 23.3, which gives x = 57 + 2 - 10 = 49 and y = 8 + 2 - 10 = 0. The min keeps it
    // inside the right edge.
    const float r = (float) l.face.getWidth() * 0.5f * 0.74f;
    const int x = std::min (w - e, (int) ((float) l.face.getWidth() / 2.0f + (float) l.face.getX() + r) + k - 10);
    const int y = std::max (0, (int) ((float) l.face.getHeight() / 2.0f + (float) l.face.getY() - r) + k - 10);
    l.badge = { x, y, e, e };
    return l;
}

std::optional<double> ZavikKnob::parseEntry (const juce::String& typed)
{
    // The whole text is checked first because getDoubleValue stops quietly at what it can't read:
    // "1-2" would come back as 1. A sign is accepted at the front only, so "-3.5" and ".5" pass,
    // while "3-", "1.2.3", "." and empty text give nullopt.
    const auto t = typed.trim();
    bool digit = false;
    int points = 0;
    for (int i = 0; i < t.length(); ++i)
    {
        const auto c = t[i];
        if (juce::CharacterFunctions::isDigit (c))
            digit = true;
        else if (c == '.')
            ++points;
        else if ((c == '+' || c == '-') && i == 0)
            continue;
        else
            return {};
    }
    if (! digit || points > 1)
        return {};
    return t.getDoubleValue();
}

std::optional<float> ZavikKnob::entryToValue (const juce::String& typed, const juce::NormalisableRange<float>& range,
                                              const std::function<std::optional<float> (double)>& textToValue)
{
    const auto n = parseEntry (typed);
    if (! n)
        return {};
    // A textToValue function, when set, decides by itself which numbers are acceptable. Without
    // one, a number outside the range is refused, not clamped. The margin covers the rounding of
    // float bounds: 0.1f is slightly more than 0.1, so typing exactly 0.1 at such a lower bound
    // would otherwise fail.
    std::optional<float> v;
    if (textToValue)
        v = textToValue (*n);
    else if (*n >= (double) range.start - 1.0e-6 && *n <= (double) range.end + 1.0e-6)
        v = (float) *n;
    if (! v)
        return {};
    // The clamp takes back what the margin or textToValue let past the ends; snapping then puts
    // the value on the interval, so 3.3 in steps of 0.5 from 0 becomes 3.5.
    return range.snapToLegalValue (juce::jlimit (range.start, range.end, *v));
}

juce::String ZavikKnob::withUnit (const juce::String& t, const juce::String& u)
{
    // "cents" is shortened to "c". Other units are added unless the text already ends with them,
    // "%" without a space: "50%", but "3 dB".
    if (u == "cents")
        return t + " c";
    if (u.isNotEmpty() && ! t.endsWith (u))
        return u == "%" ? t + u : t + " " + u;
    return t;
}

juce::String ZavikKnob::editText (float value, float interval)
{
    // No unit is added, since parseEntry refuses letters. Steps of 1 or more show a whole number;
    // finer or continuous ranges (interval 0) get two decimals with trailing zeros dropped, so
    // 0.50 becomes "0.5" and 3.00 becomes "3".
    if (interval >= 1.0f)
        return juce::String (juce::roundToInt (value));
    auto text = juce::String (value, 2);
    // Zeros may be trimmed only behind a decimal point; otherwise "100" would turn into "1".
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text;
}

double ZavikKnob::fineDragProportion (double anchorProportion, juce::Point<float> a, juce::Point<float> p,
                                      bool barMode, int extent, bool shift)
{
    // On a bar only sideways movement counts; on a knob right and up both raise the value. With an
    // extent of 220, 22 px right and 22 px up add 44 / 220 = 0.2, or 0.05 with Shift.
    const double delta = barMode ? p.x - a.x : (p.x - a.x) + (a.y - p.y);
    return juce::jlimit (0.0, 1.0, anchorProportion + delta / ((double) std::max (extent, 1) * (shift ? 4.0 : 1.0)));
}

float ZavikKnob::angleFor (double p)
{
    // Proportion 0 lies at -135 degrees (lower left), 0.5 at the top and 1 at +135 degrees, which
    // leaves a 90 degree gap at the bottom.
    return (float) p * 1.5f * pi - 0.75f * pi;
}

float ZavikKnob::valueTextHeight (float diameter, bool large, int characters)
{
    if (large)
        return 0.17f * diameter;
    // Longer texts get smaller letters: at a diameter of 60, five characters are 12 high and six
    // are 10.2. The limits keep small knobs legible.
    return juce::jlimit (9.5f, 15.0f, (characters < 6 ? 0.2f : 0.17f) * diameter);
}

//==================================================================================================
juce::String ZavikKnob::valueText() const
{
    // The first source that applies wins: the dashes when disabled, then a non-empty text from
    // valueToText, then the parameter's own text with its unit. Without a parameter the result is
    // empty.
    if (! isEnabled())
        return "--";
    if (valueToText)
        if (auto text = valueToText(); text.isNotEmpty())
            return text;
    if (parameter != nullptr)
        return withUnit (parameter->getCurrentValueAsText(), parameter->getLabel());
    return {};
}

double ZavikKnob::proportion()
{
    // Goes through the slider's own mapping, skew included, so the arc, the thumb and the fine
    // drag agree on where a value lies.
    return face.valueToProportionOfLength (face.getValue());
}

void ZavikKnob::setParameterAsGesture (float normalised)
{
    // The begin and end calls make the host see one complete edit, which it needs to record
    // automation. There is no null check here: callers must make sure that parameter exists, and
    // the value must be normalised to 0..1.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}

void ZavikKnob::resetToDefault()
{
    // getDefaultValue is already normalised, so no conversion is needed.
    setParameterAsGesture (parameter->getDefaultValue());
}

void ZavikKnob::openEntry()
{
    if (! isEnabled() || parameter == nullptr)
        return;
    juce::String text;
    if (valueToEditText)
        text = valueToEditText();
    // Also taken when valueToEditText is set but returns nothing.
    if (text.isEmpty())
        text = editText (parameter->convertFrom0to1 (parameter->getValue()), range.interval);
    entryField.setText (text, false);
    // Set at each opening because a refused entry may have left the outline orange, and because
    // the look's gradient colours may have changed since the constructor.
    entryField.setColour (juce::TextEditor::outlineColourId, mix (0.5f));
    entryField.setColour (juce::TextEditor::focusedOutlineColourId, mix (0.5f));
    // The field must be visible before it can take the keyboard focus.
    entryField.setVisible (true);
    entryField.grabKeyboardFocus();
    entryField.selectAll();
}

void ZavikKnob::finishTextEntry (bool commit, bool closeWhenInvalid)
{
    // Hiding the focused field makes it lose focus, and onFocusLost leads back here. closing stops
    // that nested call; otherwise Escape could end up committing the text it was meant to discard.
    if (! entryField.isVisible() || closing)
        return;
    if (commit)
    {
        // Without a parameter there is no value, so setParameterAsGesture below is not reached
        // with a null pointer.
        const auto value = parameter != nullptr ? entryToValue (entryField.getText(), range, textToValue)
                                                : std::optional<float>();
        if (value)
            setParameterAsGesture (parameter->convertTo0to1 (*value));
        else if (! closeWhenInvalid)
        {
            // Return on invalid text: the field stays open with the text intact for correction.
            // Both outline colours are set because the editor uses a different one while focused.
            entryField.setColour (juce::TextEditor::outlineColourId, warningOrange);
            entryField.setColour (juce::TextEditor::focusedOutlineColourId, warningOrange);
            entryField.repaint();
            return;
        }
    }
    closing = true;
    entryField.setVisible (false);
    // paintKnob leaves out the value text while the field is visible, so the face has to be drawn
    // again once it is gone.
    face.repaint();
    closing = false;
}

bool ZavikKnob::setModulation (int count, bool allMuted, float amount)
{
    // Against the amount last repainted, so a slow drift adds up to a repaint.
    const bool changed = count != routeCount || allMuted != routesMuted
                         || std::abs (amount - repaintedAmount) > modulationThreshold;
    // The newest state is kept even when the change is too small to repaint, so a repaint for
    // another reason shows the exact amount. Amounts of 0.0003 and then 0.0006 after a repaint at
    // 0 repaint on the second call.
    routeCount = count;
    routesMuted = allMuted;
    modulationAmount = amount;
    badge.setVisible (count > 0);
    if (changed)
    {
        repaintedAmount = amount;
        badge.repaint();
        face.repaint();
    }
    return changed;
}

void ZavikKnob::enablementChanged()
{
    repaint();
    face.repaint();
}

void ZavikKnob::resized()
{
    const auto l = layoutFor (getWidth(), getHeight(), large, barMode);
    face.setBounds (l.face);
    // Kept as well as passed to the slider: the slider uses it for ordinary drags,
    // fineDragProportion for Shift drags, and both must run at the same scale.
    dragExtent = l.dragExtent;
    face.setMouseDragSensitivity (dragExtent);
    entryField.setBounds (l.entry);
    // Changes the font of text already in the field too, so resizing during an entry doesn't leave
    // the old size.
    entryField.applyFontToAllText (look.mediumFont (l.entryFontHeight));
    badge.setBounds (l.badge);
    // A knob's badge overlaps the face and must lie in front of it to be seen and clicked. A bar's
    // badge lies below the face.
    if (! barMode)
        badge.toFront (false);
}

void ZavikKnob::paint (juce::Graphics& g)
{
    const float f = isEnabled() ? 1.0f : disabledAlpha;
    const auto colour = style == 0 ? juce::Colour (0xff5a536f) : style == 1 ? juce::Colour (0xffb9addb)
                                                                            : juce::Colour (0xffb9b3cb);
    g.setColour (colour.withMultipliedAlpha (f));
    g.setFont (look.mediumFont (large ? 12.5f : 11.0f).withExtraKerningFactor (0.14f));
    // A bar's face has no value text, so the caption shows the value while the bar is hovered,
    // dragged or being typed into.
    auto text = caption;
    if (barMode && isEnabled() && (face.isMouseOver() || face.isDragging() || entryField.isVisible()))
        text << "  " << valueText();
    const int c = std::min (getHeight(), large ? 18 : 15);
    g.drawText (text, juce::Rectangle<int> (0, getHeight() - c - captionLift, getWidth(), c),
                juce::Justification::centred, true);
}

//==================================================================================================
ZavikKnob::Face::Face (ZavikKnob& owner) : knob (&owner) {}

void ZavikKnob::Face::mouseEnter (const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter (e);
    if (knob->onHover)
        knob->onHover (true);
    // The owner draws the caption, and on a bar the caption depends on whether the mouse is over
    // the face.
    if (knob->barMode)
        knob->repaint();
}

void ZavikKnob::Face::mouseExit (const juce::MouseEvent& e)
{
    juce::Slider::mouseExit (e); // closes the value pop-up
    if (knob->onHover)
        knob->onHover (false);
    if (knob->barMode)
        knob->repaint();
}

void ZavikKnob::Face::mouseDown (const juce::MouseEvent& e)
{
    // Returns before the slider sees the press, so a right click can't start a drag or change the
    // value.
    if (e.mods.isRightButtonDown())
    {
        if (knob->onRightClick && knob->isEnabled())
            knob->onRightClick();
        return;
    }
    if (e.mods.isAltDown())
    {
        // resetToDefault needs a parameter. An onAltClick handler replaces the reset instead of
        // adding to it.
        if (knob->parameter != nullptr)
        {
            if (knob->onAltClick)
                knob->onAltClick();
            else
                knob->resetToDefault();
        }
        return;
    }
    juce::Slider::mouseDown (e);
    // Fine drags are anchored at this point, so it has to be current from the first movement on.
    lastMouse = e.position;
}

void ZavikKnob::Face::mouseDrag (const juce::MouseEvent& e)
{
    // Presses with these modifiers were not passed to the slider in mouseDown, so their movements
    // must not reach it either.
    if (e.mods.isRightButtonDown() || e.mods.isAltDown())
        return;
    const bool shift = e.mods.isShiftDown();
    // Once Shift has been used, the rest of the drag stays in this branch even after it is
    // released: the slider's own drag measures from the original press and would jump.
    if ((shift || fineDrag) && dragging && knob->isEnabled() && knob->range.end > knob->range.start)
    {
        // Re-anchoring at every Shift change keeps the value from jumping when the scale changes.
        if (! fineDrag || shift != fineShift)
        {
            fineDrag = true;
            fineShift = shift;
            // The anchor is the previous mouse position, so the movement of this very event still
            // counts. With an extent of 220, 44 px add 0.2, the next 44 px with Shift add 0.05,
            // and after its release full speed goes on from there.
            anchor = lastMouse;
            anchorProportion = knob->proportion();
        }
        const auto p = fineDragProportion (anchorProportion, anchor, e.position, knob->barMode, knob->dragExtent, shift);
        const auto v = juce::jlimit (getMinimum(), getMaximum(), proportionOfLengthToValue (p));
        // The synchronous notification lets the attachment pass the value on within this event, as
        // part of the drag the slider began in mouseDown.
        setValue (snapValue (v, absoluteDrag), juce::sendNotificationSync);
    }
    else if (knob->isEnabled())
    {
        juce::Slider::mouseDrag (e);
    }
    lastMouse = e.position;
}

void ZavikKnob::Face::mouseUp (const juce::MouseEvent& e)
{
    fineDrag = false;
    juce::Slider::mouseUp (e);
    // The caption may have to drop the value now that the drag is over.
    if (knob->barMode)
        knob->repaint();
}

void ZavikKnob::Face::mouseDoubleClick (const juce::MouseEvent&)
{
    // The base class is left out on purpose of behaviour: its double click would set the default
    // value that the attachment registers, while here it opens the text field.
    knob->openEntry();
}

void ZavikKnob::Face::startedDragging()
{
    // Set by the slider's own notification, so mouseDrag takes the fine path only during a drag
    // that really began.
    dragging = true;
    lastMouse = getMouseXYRelative().toFloat();
}

void ZavikKnob::Face::stoppedDragging()
{
    dragging = false;
    fineDrag = false;
}

void ZavikKnob::Face::paint (juce::Graphics& g)
{
    if (knob->barMode)
        paintBar (g);
    else
        paintKnob (g);
}

ZavikKnob::FaceGeometry ZavikKnob::faceGeometry (int width, int height, bool large)
{
    FaceGeometry f;
    // Leaves a margin of 2 px around the body for its edge and shadow; the clamps keep a tiny face
    // from getting a negative size.
    const float a = std::max (0.0f, (float) height - 4.0f), b = std::max (0.0f, (float) width - 4.0f);
    f.diameter = std::min (a, b);
    f.radius = f.diameter / 2.0f;
    f.centre = { b / 2.0f + 2.0f, a / 2.0f + 2.0f };
    f.capRadius = (large ? 0.93f : 0.9f) * f.radius;
    // The ring lies inside the cap. For a small 63 x 63 face: diameter 59, cap radius 26.55, ring
    // radius 22.3, thickness 2.36. The fixed parts and the live arc both take their numbers from
    // here, which keeps the arc on its track.
    f.ringRadius = 0.84f * f.capRadius;
    f.ringThickness = large ? std::max (3.0f, 0.026f * f.diameter) : std::max (2.2f, 0.04f * f.diameter);
    return f;
}

void ZavikKnob::paintFixedParts (juce::Graphics& g, const FixedLook& look)
{
    // Draw nothing here that depends on anything outside FixedLook: paintKnob compares that struct
    // to decide whether the stored picture still holds, so other inputs would leave it stale.
    const auto geometry = faceGeometry (look.width, look.height, look.large);
    const float f = look.alpha, R = geometry.radius, Rc = geometry.capRadius;
    const auto c = geometry.centre;
    const auto g1 = look.colour1, g2 = look.colour2;
    // Shadow and body.
    const bool light = look.style == lightStyle;
    g.setColour (juce::Colours::black.withAlpha ((light ? 0.18f : 0.35f) * f));
    g.fillEllipse (circle (c.translated (0.0f, 1.5f), R));
    g.setGradientFill (juce::ColourGradient (juce::Colour (light ? 0xfffafafc : 0xff5a5468), c.x, c.y - R,
                                             juce::Colour (light ? 0xffbcbcc6 : 0xff1c1924), c.x, c.y + R, false));
    // Has to follow setGradientFill, as setting a new fill replaces the opacity.
    g.setOpacity (f);
    g.fillEllipse (circle (c, R));

    // Cap.
    juce::ColourGradient cap (g1.interpolatedWith (juce::Colour (0xff1a1030), 0.72f), c.x - 0.35f * Rc, c.y - 0.45f * Rc,
                              juce::Colour (0xff07040e), c.x + 0.6f * Rc, c.y + 0.8f * Rc, true);
    cap.addColour (0.55, g1.interpolatedWith (juce::Colour (0xff0c0718), 0.86f));
    g.setGradientFill (cap);
    g.setOpacity (f);
    g.fillEllipse (circle (c, Rc));
    g.setOpacity (1.0f);
    g.setColour (juce::Colours::white.withAlpha (0.1f * f));
    g.drawEllipse (circle (c, Rc).reduced (0.5f), 1.0f);

    {
        // The glow and the edge shade are clipped to the cap; the scope ends the clip before the
        // rim is drawn.
        juce::Graphics::ScopedSaveState save (g);
        juce::Path capPath;
        capPath.addEllipse (circle (c, Rc));
        g.reduceClipRegion (capPath);
        const juce::Point<float> glowAt (c.x + 0.32f * Rc, c.y + 0.46f * Rc);
        g.setGradientFill (juce::ColourGradient (g2.withAlpha (0.3f * f), glowAt, g2.withAlpha (0.0f),
                                                 glowAt.translated (0.62f * Rc, 0.0f), true));
        g.fillEllipse (circle (c, Rc));
        juce::ColourGradient shade (juce::Colours::transparentBlack, c, juce::Colours::black.withAlpha (0.5f * f),
                                    c.translated (Rc, 0.0f), true);
        // Stays clear out to 76% of the radius, then darkens towards the edge, which makes the cap
        // look domed.
        shade.addColour (0.76, juce::Colours::transparentBlack);
        g.setGradientFill (shade);
        g.fillEllipse (circle (c, Rc));
    }

    // Rim highlights and gloss.
    const float rimRadius = Rc - std::max (1.0f, 0.035f * Rc);
    const float rimThickness = std::max (1.0f, 0.03f * Rc);
    // Three arcs around the same upper-left angle, each shorter and brighter than the last, fade
    // the highlight towards its ends. Where all three overlap on an enabled knob the white adds up
    // to about 0.43.
    const float halfWidths[] = { 0.775f, 0.465f, 0.2325f }, alphas[] = { 0.1f, 0.16f, 0.24f };
    for (int i = 0; i < 3; ++i)
    {
        g.setColour (juce::Colours::white.withAlpha (alphas[i] * f));
        g.strokePath (arcPath (c, rimRadius, -0.975f - halfWidths[i], -0.975f + halfWidths[i]), roundStroke (rimThickness));
    }
    {
        const auto glossAt = onCircle (c, 0.6f * Rc, -0.82f);
        juce::Graphics::ScopedSaveState save (g);
        // Turning by the same angle that placed the spot lays the flat ellipses along the rim. The
        // saved state undoes the turn before the track is drawn.
        g.addTransform (juce::AffineTransform::rotation (-0.82f, glossAt.x, glossAt.y));
        g.setColour (juce::Colours::white.withAlpha (0.1f * f));
        g.fillEllipse (juce::Rectangle<float> (0.48f * Rc, 0.18f * Rc).withCentre (glossAt));
        g.setColour (juce::Colours::white.withAlpha (0.55f * f));
        g.fillEllipse (juce::Rectangle<float> (0.3f * Rc, 0.09f * Rc).withCentre (glossAt));
    }

    // The value ring's track.
    g.setColour (juce::Colours::white.withAlpha (0.1f * f));
    g.strokePath (arcPath (c, geometry.ringRadius, -0.75f * pi, 0.75f * pi), roundStroke (0.7f * geometry.ringThickness));
}

void ZavikKnob::Face::paintKnob (juce::Graphics& g)
{
    auto& k = *knob;
    const float f = k.isEnabled() ? 1.0f : disabledAlpha;
    const auto g1 = k.look.gradientColour1, g2 = k.look.gradientColour2;
    const FixedLook fixed { getWidth(), getHeight(), f, g1, g2, k.style, k.large };
    if (cacheFixedParts)
    {
        // Asks for a new picture when size, alpha, colours, style or largeness differ from the
        // last paint; a change of value or modulation alone doesn't. fixedLook must be updated
        // afterwards, or each paint would ask again.
        fixedLayer.draw (g, getWidth(), getHeight(), ! (fixed == fixedLook),
                         [&fixed] (juce::Graphics& layer) { paintFixedParts (layer, fixed); });
        fixedLook = fixed;
    }
    else
    {
        paintFixedParts (g, fixed);
    }

    const auto geometry = faceGeometry (getWidth(), getHeight(), k.large);
    const auto c = geometry.centre;
    const float D = geometry.diameter, Rc = geometry.capRadius;
    // Value arc.
    const float Rr = geometry.ringRadius, t = geometry.ringThickness;
    const double p = k.proportion();
    const float angle = angleFor (p);

    // A bipolar value grows from the top in either direction, others from the lower left end.
    const float origin = k.bipolar ? 0.0f : -0.75f * pi;
    // Near the origin the round caps would leave a blob where there is no value to show.
    if (std::abs (angle - origin) > 0.01f)
    {
        const auto arc = arcPath (c, Rr, origin, angle);
        const juce::ColourGradient arcFill (g1.withMultipliedAlpha (f), c.x - Rr, c.y + Rr,
                                            g2.withMultipliedAlpha (f), c.x + Rr, c.y - Rr, false);
        g.setGradientFill (withStopAlpha (arcFill, 0.12f));
        // The faint strokes pile up towards the arc, to about 0.32 at 0.12 each, and give a soft
        // glow under the solid arc.
        for (float w : { 3.7f, 2.8f, 1.9f })
            g.strokePath (arc, roundStroke (w * t));
        g.setGradientFill (arcFill);
        g.strokePath (arc, roundStroke (t));
    }

    if (k.modulationShown())
    {
        // The marker shows where modulation takes the value, held to the travel: 0.9 with an
        // amount of 0.3 stops at 1.
        const double q = juce::jlimit (0.0, 1.0, p + (double) k.modulationAmount);
        const float qAngle = angleFor (q);
        g.setColour (juce::Colours::white.withAlpha (0.55f * f));
        g.strokePath (arcPath (c, Rr, angle, qAngle), roundStroke (0.55f * t));
        const auto at = onCircle (c, Rr, qAngle);
        g.setColour (drawing::brighter (g2, 0.5f).withAlpha (0.45f * f));
        g.fillEllipse (circle (at, 1.5f * t));
        g.setColour (juce::Colours::white.withAlpha (f));
        g.drawEllipse (circle (at, 0.9f * t), std::max (1.0f, 0.35f * t));
    }

    // Drawn after the modulation marks so that the value's own dot stays on top when they meet.
    g.setColour (juce::Colours::white.withAlpha (f));
    g.fillEllipse (circle (onCircle (c, Rr, angle), 0.75f * t));

    // The field's background is slightly translucent, so a value text under it would show through.
    if (k.entryField.isVisible())
        return;
    const auto text = k.valueText();
    const float s = valueTextHeight (D, k.large, text.length());
    const auto sub = k.valueSubText && k.isEnabled() ? k.valueSubText() : juce::String();
    // Makes room for the smaller second line: with s = 12 the value moves up by about 3.8 px.
    const float y = sub.isNotEmpty() ? c.y - 0.42f * s * 0.75f : c.y;
    g.setColour (valueTextColour.withAlpha (f));
    g.setFont (k.look.mediumFont (s));
    g.drawFittedText (text, juce::roundToInt (c.x - 0.8f * Rc), juce::roundToInt (y - 0.75f * s),
                      juce::roundToInt (1.6f * Rc), juce::roundToInt (1.5f * s), juce::Justification::centred, 1, 0.7f);
    if (sub.isNotEmpty())
    {
        g.setColour (valueTextColour.withAlpha (0.55f * f));
        g.setFont (k.look.mediumFont (0.42f * s).withExtraKerningFactor (0.06f));
        g.drawFittedText (sub, juce::roundToInt (c.x - 0.7f * Rc), juce::roundToInt (y + 0.55f * s),
                          juce::roundToInt (1.4f * Rc), juce::roundToInt (0.63f * s), juce::Justification::centred, 1,
                          0.8f);
    }
}

void ZavikKnob::Face::paintBar (juce::Graphics& g)
{
    auto& k = *knob;
    const float f = k.isEnabled() ? 1.0f : disabledAlpha;
    const auto g1 = k.look.gradientColour1, g2 = k.look.gradientColour2;
    // The track is 12 px high and centred; the thumb reaches 5 px beyond it on both sides, so it
    // needs a face 22 px high to show whole.
    const float W = (float) getWidth(), y0 = (float) getHeight() / 2.0f - 6.0f;

    g.setColour (juce::Colours::black.withAlpha (0.35f * f));
    g.fillRoundedRectangle (0.0f, y0 + 1.5f, W, 12.0f, 6.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1a1622), 0.0f, y0, juce::Colour (0xff2c2735), 0.0f,
                                             y0 + 12.0f, false));
    g.setOpacity (f);
    g.fillRoundedRectangle (0.0f, y0, W, 12.0f, 6.0f);
    g.setOpacity (1.0f);
    g.setColour (juce::Colour (0xff57506a).withAlpha (f));
    g.drawRoundedRectangle (0.5f, y0 + 0.5f, std::max (0.0f, W - 1.0f), 11.0f, 6.0f, 1.0f);

    const double p = k.proportion();
    // The 7 px inset keeps the 13 px thumb inside the face at both ends. With W = 120 the centre
    // runs from 7 to 113, a travel of 106 that matches layoutFor's drag extent.
    const float x = (float) p * (W - 14.0f) + 7.0f;
    if (k.modulationShown())
    {
        // The same mapping as the thumb's, so with an amount of 0 the marker lies exactly behind
        // it.
        const float mx = (float) juce::jlimit (0.0, 1.0, p + (double) k.modulationAmount) * (W - 14.0f) + 7.0f;
        g.setColour (juce::Colours::white.withAlpha (0.55f * f));
        g.drawLine (x, y0 + 5.0f, mx, y0 + 5.0f, 2.0f);
        g.setColour (drawing::brighter (g2, 0.5f).withAlpha (0.45f * f));
        g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre ({ mx, y0 + 6.0f }));
        g.setColour (juce::Colours::white.withAlpha (f));
        g.drawEllipse (juce::Rectangle<float> (5.4f, 5.4f).withCentre ({ mx, y0 + 6.0f }), 1.0f);
    }

    const juce::Rectangle<float> thumb (x - 6.5f, y0 - 5.0f, 13.0f, 22.0f);
    g.setColour (juce::Colours::black.withAlpha (0.45f * f));
    g.fillRoundedRectangle (thumb.translated (0.0f, 1.5f), 5.0f);
    g.setGradientFill (juce::ColourGradient (g1, thumb.getBottomLeft(), g2, thumb.getTopRight(), false));
    g.setOpacity (f);
    g.fillRoundedRectangle (thumb, 5.0f);
    g.setOpacity (1.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.45f * f), 0.0f, thumb.getY(),
                                             juce::Colours::white.withAlpha (0.0f), 0.0f, thumb.getY() + 11.0f, false));
    g.fillRoundedRectangle (thumb.getX() + 1.0f, thumb.getY() + 1.0f, 11.0f, 20.0f, 4.0f);
}

//==================================================================================================
void ZavikKnob::Badge::mouseDown (const juce::MouseEvent&)
{
    if (knob->onBadgeClick)
        knob->onBadgeClick();
}

void ZavikKnob::Badge::paint (juce::Graphics& g)
{
    const auto& k = *knob;
    // Two pixels are held back so that the disc and its shadow, one pixel lower, both fit.
    const float d = std::max (0.0f, (float) getWidth() - 2.0f), e = std::max (0.0f, (float) getHeight() - 2.0f);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillEllipse (1.0f, 2.0f, d, e);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff140c26), 0.0f, 1.0f, juce::Colour (0xff07040f), 0.0f,
                                             1.0f + e, false));
    g.fillEllipse (1.0f, 1.0f, d, e);
    // When the routes are muted the ring and number turn grey, but the count stays readable.
    if (k.routesMuted)
        g.setColour (juce::Colour (0xff6d6684));
    else
        g.setGradientFill (juce::ColourGradient (k.look.gradientColour1, 1.0f, e + 1.0f, k.look.gradientColour2,
                                                 d + 1.0f, 1.0f, false));
    g.drawEllipse (1.75f, 1.75f, std::max (0.0f, d - 1.5f), std::max (0.0f, e - 1.5f), 1.5f);
    g.setColour (k.routesMuted ? juce::Colour (0xff8f86a8) : juce::Colours::white);
    g.setFont (k.look.mediumFont (0.62f * e));
    g.drawText (juce::String (k.routeCount), juce::Rectangle<float> (1.0f, 1.0f, d, e).toNearestInt(),
                juce::Justification::centred, false);
}
} // namespace vt
