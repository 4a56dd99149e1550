// Painting of the snippet waveform view. Everything is read from the model; only the overview strip's
// column cache changes here.
#include "ui/look/ZavikLook.h"
#include "ui/widgets/SnippetWaveView.h"
#include "ui/widgets/WidgetDrawing.h"

#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
const juce::Colour ink { 0xff07060c };
const juce::Colour textGrey { 0xff8f86a8 };
const juce::Colour deepViolet { 0xff1d1830 };
const juce::Colour pale { 0xffe9e2ff };
const juce::Colour stripGround { 0xff120d1f };

constexpr float outsideAlpha = 0.38f;
constexpr int gridDoublingLimit = 1048576;
constexpr float lineGap = 6.0f;     // px between drawn bar or beat lines
constexpr float numberGap = 24.0f;  // px between numbered bars

constexpr double densePath = 1.0;   // samples a pixel from which a path gives way to column bands

// Joins the samples first to last, both included, with straight segments. Callers rule out last <
// first beforehand. The reserve counts three floats a point: the element's marker, x and y.
juce::Path samplePath (int first, int last, const std::function<juce::Point<float> (int)>& pointOf)
{
    juce::Path path;
    path.preallocateSpace (3 * (last - first + 1));
    for (int j = first; j <= last; ++j)
        if (j == first)
            path.startNewSubPath (pointOf (j));
        else
            path.lineTo (pointOf (j));
    return path;
}

// A stroked line through thousands of samples costs the message thread far more than a tick, and where
// several samples share a pixel column it covers exactly the span between their extremes (widened by half
// the line). So dense stretches are drawn as one such band per column; rangeOf (i) gives the samples
// reaching column i, the one before and after included, so that the joining segments are covered too.
std::vector<juce::Range<float>> columnExtremes (int width, const float* values,
                                                const std::function<std::pair<int, int> (int)>& rangeOf)
{
    // The pair from rangeOf includes both ends, hence the + 1 in the count, and it must lie within
    // `values`, because it is used as an index unchecked.
    std::vector<juce::Range<float>> columns ((size_t) std::max (width, 0));
    for (int i = 0; i < width; ++i)
        if (const auto [from, to] = rangeOf (i); to >= from)
            columns[(size_t) i] = juce::FloatVectorOperations::findMinAndMax (values + from, to - from + 1);
        else
            columns[(size_t) i] = { 1.0f, -1.0f }; // no sample: nothing drawn
    return columns;
}

// Positive values go up from cy, at `scale` pixels per unit, and `grow` widens the band at both
// ends the way half a line's thickness would; without it a flat stretch would have no height. With
// cy 100, scale 50 and grow 0.7, a range of -0.2 to 0.4 is filled from 79.3 to 110.7.
void fillColumnBands (juce::Graphics& g, const std::vector<juce::Range<float>>& columns, float left, float cy,
                      float scale, float grow)
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (const auto c = columns[i]; c.getEnd() >= c.getStart())
        {
            const float top = cy - c.getEnd() * scale, bottom = cy - c.getStart() * scale;
            g.fillRect (left + (float) i, top - grow, 1.0f, bottom - top + 2.0f * grow);
        }
}
} // namespace

//==================================================================================================
float SnippetWaveView::brightnessFor (double energy, double differenceEnergy, double sampleRate)
{
    // Silence has no frequency to speak of, and the ratio below would divide by next to nothing.
    if (energy <= 1.0e-12)
        return 0.0f;
    // A sine whose first differences carry r times its energy has the frequency below.
    const double r = juce::jlimit (0.0, 4.0, differenceEnergy / energy);
    // For a sine that advances by w per sample the ratio is 2 - 2 cos w, which gives w = acos (1 -
    // r / 2); the clamp to 0..4 keeps the argument within acos's domain. At 48000 Hz, r = 2 means
    // a quarter turn per sample, 12000 Hz.
    const double f = sampleRate / juce::MathConstants<double>::twoPi * std::acos (1.0 - r / 2.0);
    // The place on a logarithmic scale from 150 Hz (0) to 6000 Hz (1), clamped below. About 949
    // Hz, the geometric middle, gives 0.5.
    const double b = (std::log2 (std::max (f, 1.0)) - std::log2 (150.0)) / (std::log2 (6000.0) - std::log2 (150.0));
    return (float) juce::jlimit (0.0, 1.0, b);
}

// The table rises, so the first step that fits is the finest one. 800 px leave room for 10 ticks:
// over 3 s a step of 0.2 would need 15 and 0.5 needs 6, so 0.5 is taken. A view too long for the
// whole table keeps 10 s, and its ticks then stand closer than 80 px.
SnippetWaveView::RulerStep SnippetWaveView::rulerStep (int areaWidth, double viewSeconds)
{
    static constexpr double steps[] = { 0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10 };
    double u = 10.0;
    for (double s : steps)
        if (areaWidth / 80.0 >= viewSeconds / s) // ticks at least 80 px apart
        {
            u = s;
            break;
        }
    // Just enough decimals to write the step exactly: one for 0.5, four for 0.0005. With fewer,
    // neighbouring ticks could show the same time.
    const int decimals = u >= 1.0 ? 0 : u >= 0.1 ? 1 : u >= 0.01 ? 2 : u >= 0.001 ? 3 : 4;
    return { u, decimals };
}

// Numbers start from the line spacing and double from there, so barsPerNumber is a multiple of
// barsPerLine and a number has a drawn line to stand beside; barNumbers relies on this. At 2 px a
// bar, lines come every 4 bars (8 px) and numbers every 16 (32 px).
SnippetWaveView::GridThinning SnippetWaveView::gridThinning (double barPixels)
{
    GridThinning t;
    // The limit ends the doubling when a bar is zero or almost zero pixels wide, where the product
    // would not reach the gap.
    while (t.barsPerLine * barPixels < lineGap && t.barsPerLine < gridDoublingLimit)
        t.barsPerLine *= 2;
    t.barsPerNumber = t.barsPerLine;
    while (t.barsPerNumber * barPixels < numberGap && t.barsPerNumber < gridDoublingLimit)
        t.barsPerNumber *= 2;
    return t;
}

// The overlay shows only while each shaped part still starts where some snippet starts now. Once a
// snippet's start has moved away from the shaped sound, the overlay disappears as a whole rather
// than being drawn in the wrong place.
bool SnippetWaveView::shapeOverlayShown() const
{
    if (! hasSelection() || shapedMono.empty() || shapedParts.empty())
        return false;
    auto startsASnippet = [this] (double sourceStart)
    {
        // Seconds are turned into samples for the comparison, and a sample and a half of
        // difference is let through for rounding.
        auto near = [&] (double start) { return std::abs ((sourceStart - start) * rate) <= 1.5; };
        if (regions.empty())
            return near (selStart);
        // For the selected snippet selStart counts as its start, not its entry in `regions`.
        for (const auto& r : regions)
            if (near (r.id == selectedId ? selStart : r.start))
                return true;
        return false;
    };
    return std::all_of (shapedParts.begin(), shapedParts.end(),
                        [&] (const ShapedPart& p) { return startsASnippet (p.sourceStart); });
}

// Three decimals below ten seconds, two from there: 1.2 reads 1.200 s and 12.5 reads 12.50 s. The
// unrounded value decides, so 9.9996 reads 10.000 s.
juce::String SnippetWaveView::timeText (double seconds)
{
    return juce::String (seconds, seconds < 10.0 ? 3 : 2) + " s";
}

namespace
{
constexpr float rangeLabelTop = 36.0f, rangeLabelHeight = 14.0f, longestRangeLabel = 260.0f;
const char* const closeUpPrompt = "PRESS MAKE TO SEE WHAT VIZIDAZOZI FINDS IN THIS SNIPPET";

juce::String rangeText (double start, double end)
{
    return SnippetWaveView::timeText (start) + " to " + SnippetWaveView::timeText (end) + "   ("
           + SnippetWaveView::timeText (end - start) + ")";
}
} // namespace

// The box of one range on its own, with no regard to other labels. rangeLabelBoxes uses the same
// width rule but places all ranges in view together.
juce::Rectangle<float> SnippetWaveView::rangeLabelBox (double start, double end) const
{
    const float width = std::min (longestRangeLabel, look.regularFont (11.5f).getStringWidthFloat (rangeText (start, end)) + 1.0f);
    const float x = rangeLabelLeft (xForTime (start), xForTime (end), width, (float) areaX, (float) rightEdge());
    return { x, rangeLabelTop, width, rangeLabelHeight };
}

// Places the labels in the order given, so earlier ones have first pick. Each tries three spots in
// turn: after its start, after its end, before its start. A label that finds none gets an empty
// entry, so result i still belongs to wants[i]. With start 100, end 200 and width 120, the first
// spot would run into the end handle, and the label goes to 208 if that is free.
std::vector<std::optional<float>> SnippetWaveView::placeRangeLabels (const std::vector<RangeLabelWant>& wants,
                                                                     float lowest, float highest, bool firstKept)
{
    constexpr float gap = 8.0f, handleHalf = 3.5f, clearance = 2.0f, labelGap = 10.0f;
    std::vector<std::optional<float>> lefts;
    std::vector<std::pair<float, float>> placed; // spans of the labels placed so far
    const auto clear = [&] (float x, float width)
    {
        if (x < lowest || x + width > highest)
            return false;
        // The handles of all ranges are avoided, including the label's own and those of ranges
        // whose label finds no place. Each handle blocks 5.5 px to either side of its edge.
        for (const auto& want : wants)
            for (const float h : { want.startX, want.endX })
                if (x < h + handleHalf + clearance && x + width > h - handleHalf - clearance)
                    return false;
        for (const auto& [a, b] : placed)
            if (x < b + labelGap && x + width > a - labelGap)
                return false;
        return true;
    };
    for (size_t i = 0; i < wants.size(); ++i)
    {
        const auto& want = wants[i];
        std::optional<float> left;
        // After the start, kept in view when the start lies out of it on the left.
        const float afterStart = labelLeft (want.startX + gap, lowest, highest - want.width);
        for (const float x : { afterStart, want.endX + gap, want.startX - gap - want.width })
            if (clear (x, want.width))
            {
                left = x;
                break;
            }
        // Only the first entry can be forced into view, even across handles. It is still recorded
        // in `placed`, so the labels after it keep clear of it.
        if (! left && i == 0 && firstKept)
            left = rangeLabelLeft (want.startX, want.endX, want.width, lowest, highest);
        if (left)
            placed.emplace_back (*left, *left + want.width);
        lefts.push_back (left);
    }
    return lefts;
}

std::vector<std::pair<int, juce::Rectangle<float>>> SnippetWaveView::rangeLabelBoxes() const
{
    std::vector<Region> shown;
    const auto inView = [this] (double start, double end)
    {
        // A range that just touches a side of the area counts as in view; an empty or reversed one
        // does not.
        return end > start && xForTime (end) >= (float) areaX && xForTime (start) <= (float) rightEdge();
    };
    // The selected snippet must come first: placeRangeLabels gives the first entry first pick and,
    // with firstKept, a certain place. The flag passed below repeats this same condition, so it is
    // not set when another snippet is at index 0.
    if (hasSelection() && inView (selStart, selEnd))
        shown.push_back ({ selStart, selEnd, selectedId });
    for (const auto& r : otherRegions())
        if (inView (r.start, r.end))
            shown.push_back (r);

    std::vector<RangeLabelWant> wants;
    const auto font = look.regularFont (11.5f);
    for (const auto& r : shown)
        wants.push_back ({ xForTime (r.start), xForTime (r.end),
                           std::min (longestRangeLabel, font.getStringWidthFloat (rangeText (r.start, r.end)) + 1.0f) });
    // The selected snippet's label is kept while it is in view, where there is room or not.
    const auto lefts = placeRangeLabels (wants, (float) areaX, (float) rightEdge(), hasSelection() && inView (selStart, selEnd));

    std::vector<std::pair<int, juce::Rectangle<float>>> boxes;
    // Labels without a place are left out, so a box's index no longer tells its snippet. The id
    // goes with the box, and paintRegion finds its label by that.
    for (size_t i = 0; i < shown.size(); ++i)
        if (const auto& left = lefts[i])
            boxes.emplace_back (shown[i].id, juce::Rectangle<float> (*left, rangeLabelTop, wants[i].width, rangeLabelHeight));
    return boxes;
}

// Two passes over the labels sorted by x. The first goes rightwards, centring each label on its x
// and pushing it past the one before; the second comes back from the right and pulls in whatever
// ran beyond `highest`. Where the room is too small for all, the final clamp to `lowest` wins and
// labels may overlap. The result is in the order of the input, not the sorted one.
std::vector<float> SnippetWaveView::placeTimeLabels (const std::vector<TagPlace>& centred, float lowest, float highest)
{
    std::vector<size_t> order (centred.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The sort is stable, so labels that ask for the same x keep the order in which they were
    // passed.
    std::stable_sort (order.begin(), order.end(), [&] (size_t a, size_t b) { return centred[a].x < centred[b].x; });

    std::vector<float> lefts (centred.size(), 0.0f);
    // The plate reaches tagPadding beyond its text on both sides, so two texts need two paddings
    // and the gap between them.
    constexpr float apart = 2.0f * tagPadding + tagGap;
    float previousEnd = -1.0e9f;
    for (const auto i : order)
    {
        const float wanted = labelLeft (centred[i].x - centred[i].textWidth / 2.0f, lowest, highest - centred[i].textWidth);
        lefts[i] = std::max (wanted, previousEnd + apart);
        previousEnd = lefts[i] + centred[i].textWidth;
    }
    // Back from the right edge, then never past the left one.
    float nextStart = highest + apart;
    // nextStart begins one spacing beyond `highest`, so that taking the spacing off again lets the
    // rightmost text end exactly there.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
    {
        lefts[*it] = std::min (lefts[*it], nextStart - apart - centred[*it].textWidth);
        nextStart = lefts[*it];
    }
    for (auto& left : lefts)
        left = std::max (left, lowest);
    return lefts;
}

// An empty rectangle when no prompt is shown, which barNumbers can test against without asking
// why. The font here must stay the one paintCloseUpCaptions sets, or the plate no longer fits the
// words.
juce::Rectangle<float> SnippetWaveView::closeUpPromptPlate() const
{
    if (closeUp == 0 || marksValid || ! hasSelection())
        return {};
    const auto area = waveArea();
    const float width = look.mediumFont (11.0f).withExtraKerningFactor (0.1f).getStringWidthFloat (closeUpPrompt) + 2.0f;
    const float centre = (float) areaX + (float) area.getWidth() / 2.0f;
    return juce::Rectangle<float> (centre - width / 2.0f, (float) area.getHeight() + 12.0f, width, 22.0f)
        .expanded (tagPadding, 0.0f);
}

// Tries the caption centred over the stretch at y 40, then on the row at y 64, and on that lower
// row slides it right and then left past whatever it covers. The first free place that fits is
// returned.
juce::Rectangle<float> SnippetWaveView::steadyCaptionBox (float a, float b, float textWidth,
                                                          const std::vector<juce::Rectangle<float>>& taken, float right)
{
    constexpr float aboveTop = 40.0f, belowTop = 64.0f, height = 14.0f, clearance = 3.0f;
    // A stretch under 100 px is treated as 100 px long from its start, so the caption leans to the
    // right of a: from 200 to 240 the centre is 250, not 220.
    const float centre = a + std::max (b - a, 100.0f) / 2.0f;
    juce::Rectangle<float> box (centre - textWidth / 2.0f, aboveTop, textWidth, height);
    const auto covers = [&taken] (juce::Rectangle<float> r)
    {
        for (const auto& t : taken)
            if (t.intersects (r))
                return &t;
        return static_cast<const juce::Rectangle<float>*> (nullptr);
    };
    if (covers (box) != nullptr)
        box.setY (belowTop);
    // Each step moves the box past one rectangle it covers, right or else left; there are only a few of them.
    const auto moved = [&] (bool rightwards)
    {
        auto b = box;
        // The box moves one way only and so does not meet a rectangle again once past it; one
        // round for each rectangle and one to find it free are enough.
        for (size_t step = 0; step <= taken.size(); ++step)
        {
            const auto* hit = covers (b);
            if (hit == nullptr)
                break;
            b.setX (rightwards ? hit->getRight() + clearance : hit->getX() - clearance - textWidth);
        }
        return b;
    };
    if (const auto b = moved (true); b.getRight() <= right && covers (b) == nullptr)
        return b;
    if (const auto b = moved (false); b.getX() >= 0.0f && covers (b) == nullptr)
        return b;
    // With no free place the caption ends at `right`, over whatever is there, so that it is still
    // drawn.
    return box.withX (std::max (0.0f, right - textWidth));
}

float SnippetWaveView::samplesPerPixel() const
{
    const int w = waveArea().getWidth();
    // A width of 0 or 1 counts as 1, which avoids a division by zero before the view has a size.
    // paintSummaryColumns follows the same rule, so both agree on what a column holds.
    return (float) (viewLengthSamples / (w < 2 ? 1 : w));
}

//==================================================================================================
void SnippetWaveView::drawGridLine (juce::Graphics& g, float x, float whiteAlpha, float blackAlpha) const
{
    const auto h = (float) waveArea().getHeight();
    // A light line with a dark one right beside it, so that it shows over the bright wave as well
    // as over the dark ground.
    g.setColour (juce::Colours::white.withAlpha (whiteAlpha));
    g.fillRect (x - 0.5f, (float) areaY, 1.0f, h);
    g.setColour (juce::Colours::black.withAlpha (blackAlpha));
    g.fillRect (x + 0.5f, (float) areaY, 1.0f, h);
}

// Measures with the font already set in g, so callers set it first, and to the font they used for
// placing. A negative maxTextWidth means no limit; a smaller one than the text needs shortens it
// with an ellipsis, and under 1 px neither plate nor text is drawn.
void SnippetWaveView::drawTagLabel (juce::Graphics& g, const juce::String& text, float x, float y,
                                    juce::Colour colour, float maxTextWidth) const
{
    float tw = g.getCurrentFont().getStringWidthFloat (text);
    if (maxTextWidth >= 0.0f && maxTextWidth < tw)
        tw = maxTextWidth;
    if (tw < 1.0f)
        return;
    g.setColour (ink.withAlpha (0.7f));
    g.fillRoundedRectangle (x - tagPadding, y - 2.0f, tw + 2.0f * tagPadding, 18.0f, 5.0f);
    g.setColour (colour);
    g.drawText (text, juce::Rectangle<float> (x, y, tw + 2.0f, 14.0f), juce::Justification::centredLeft, true);
}

// Goes from left to right in the order given, so the tags should be passed by rising x. A tag that
// would start on the one before is pushed right, and its text is cut to what remains before
// `right`. That may be zero, which drawTagLabel skips. Unlike placeTimeLabels, nothing is moved
// back to the left.
std::vector<SnippetWaveView::TagPlace> SnippetWaveView::placeTags (const std::vector<TagPlace>& wanted, float right)
{
    std::vector<TagPlace> placed;
    float previousEnd = -1.0e9f;
    for (const auto& tag : wanted)
    {
        TagPlace p;
        p.x = std::max (tag.x, previousEnd + 2.0f * tagPadding + tagGap);
        p.textWidth = juce::jlimit (0.0f, tag.textWidth, right - tagPadding - p.x);
        previousEnd = p.x + p.textWidth;
        placed.push_back (p);
    }
    return placed;
}

//==================================================================================================
void SnippetWaveView::paint (juce::Graphics& g)
{
    // The calls run from back to front: range tints under the wave, the overlay and the grid over
    // it, then handles, captions, marks and the playhead. Moving a call changes what covers what.
    backdrop.paint (g);
    if (! hasSource())
    {
        g.setColour (textGrey);
        g.setFont (look.regularFont (16.0f));
        g.drawFittedText (emptyText, 40, 40, std::max (0, getWidth() - 80), std::max (0, getHeight() - 80),
                          juce::Justification::centred, 3);
        return;
    }
    // The caller must pass a new source before the old buffer goes.
    jassert (source->getNumSamples() == samples && source->getReadPointer (0) == sourceData);

    const auto area = waveArea();
    const auto areaF = area.toFloat();
    const int cy = areaY + area.getHeight() / 2;
    const auto g1 = look.gradientColour1, g2 = look.gradientColour2;

    g.setColour (deepViolet);
    g.fillRect ((float) areaX, (float) cy, areaF.getWidth(), 1.0f);

    auto span = [&] (double a, double b)
    {
        return juce::Rectangle<float>::leftTopRightBottom (xForTime (a), (float) areaY, xForTime (b), areaF.getBottom())
            .getIntersection (areaF);
    };
    const auto others = otherRegions();
    g.setColour (mix (0.35f).withAlpha (0.05f));
    for (const auto& r : others)
        g.fillRect (span (r.start, r.end));
    if (hasSelection())
    {
        g.setColour (mix (0.35f).withAlpha (0.09f));
        g.fillRect (span (selStart, selEnd));
    }
    if (closeUp != 0 && marksValid && hasSelection() && onsetEnd > 0.0)
    {
        const float x0 = xForTime (selStart), x1 = xForTime (selStart + onsetEnd);
        // The gradient is tied to the true start and end of the attack and only the rectangle is
        // cut to the area, so the fade keeps its place when part of it is scrolled out of view.
        g.setGradientFill (juce::ColourGradient (g2.withAlpha (0.22f), x0, 0.0f, g2.withAlpha (0.04f), x1, 0.0f, false));
        g.fillRect (juce::Rectangle<float> (x0, (float) areaY, x1 - x0, areaF.getHeight()).getIntersection (areaF));
    }

    const bool overviewShown = overview.mono.size() == (size_t) samples; // else no wave until it arrives
    // From summaryLength samples a pixel a column spans at least one summary's worth of samples,
    // so the summaries give enough detail; closer in, the single samples are read.
    if (overviewShown && samplesPerPixel() >= (float) summaryLength)
        paintSummaryWave (g);
    else if (overviewShown)
        paintSampleWave (g);
    if (shapeOverlayShown())
        paintShapeOverlay (g);
    if (tempo > 0.0)
        paintGrid (g);

    // Worked out once for all ranges, since each label's place depends on the others. The selected
    // region is painted last, so its edges lie over those of its neighbours.
    const auto labelBoxes = rangeLabelBoxes();
    for (const auto& r : others)
        paintRegion (g, r.start, r.end, r.id, false, labelBoxes);
    if (hasSelection())
        paintRegion (g, selStart, selEnd, selectedId, true, labelBoxes);
    if (closeUp != 0 && hasSelection())
        paintCloseUpCaptions (g);
    paintAttackEndMark (g);
    paintDragLabels (g);
    paintVoicesAndPlayhead (g);
    paintRuler (g);
    paintOverview (g);
}

// Copies the wave from two finished pictures, one all in the inside look and one all in the
// outside look, and chooses between them by clipping. A moving selection therefore changes the
// clip and leaves the pictures usable. If the picture at hand belongs to another layout, a new one
// is requested and the columns are drawn directly this time, so the wave does not vanish while
// waiting.
void SnippetWaveView::paintSummaryWave (juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    paintedScale = scale;
    const auto layout = waveLayout (scale);
    const auto area = waveArea();
    if (! (picture.layout == layout) || ! picture.inside.isValid())
    {
        ++columnPaints;
        requestWavePicture (layout);
        paintSummaryColumns (g, overview.summaries, layout, area.getPosition().toFloat(),
                             [this] (float x) { return insideAt (x); });
        return;
    }
    // Each column from the picture it belongs to, clipped along device pixels (the wave's corner lies on one). Where
    // a snippet's edge falls inside a device pixel (at 1.5, every other column), that pixel is drawn as columns,
    // so that the edge blends as it always did.
    juce::Path inside, outside, seams;
    // Moves a column's edge to the device pixel border below or above it and returns it in the
    // view's units. The 0.001 keeps rounding errors from carrying an exact border to the next
    // pixel. At scale 1.5, x = 3 lies at 4.5 and gives 2.667 or 3.333; x = 4 lies at 6 and gives 4
    // both ways.
    const auto deviceEdge = [scale] (int x, bool up)
    { return (float) (up ? std::ceil ((float) x * scale - 0.001f) : std::floor ((float) x * scale + 0.001f)) / scale; };
    const float top = (float) areaY, bottom = (float) (areaY + layout.height);
    bool previous = insideAt ((float) areaX);
    float runLeft = deviceEdge (areaX, false);
    std::vector<int> seamColumns;
    // Goes one step beyond the last column, so that the final run is closed by the same code as
    // the others.
    for (int i = 1; i <= layout.width; ++i)
    {
        const bool last = i == layout.width;
        const bool in = ! last && insideAt ((float) (areaX + i));
        if (! last && in == previous)
            continue;
        const float left = deviceEdge (areaX + i, false), right = deviceEdge (areaX + i, true);
        (previous ? inside : outside).addRectangle (runLeft, top, (last ? right : left) - runLeft, bottom - top);
        // Only an edge inside a device pixel gets here. The run before ends at that pixel's left
        // and the next begins at its right, so the pixel would stay empty; it is noted with the
        // columns on both sides of the change, to be drawn from the summaries.
        if (! last && right > left)
        {
            seams.addRectangle (left, top, right - left, bottom - top);
            seamColumns.push_back (i - 1);
            seamColumns.push_back (i);
        }
        runLeft = right;
        previous = in;
    }
    // Placed to the nearest device pixel: a corner between device pixels (scale 0.85) moves the wave by a fraction
    // of a pixel rather than blurring it.
    const auto place = juce::AffineTransform::scale (1.0f / scale).translated ((float) areaX, (float) areaY);
    for (const auto& [columns, image] : { std::pair { &inside, &picture.inside }, std::pair { &outside, &picture.outside } })
    {
        if (columns->isEmpty())
            continue;
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (*columns);
        g.setOpacity (1.0f);
        // Low quality takes the nearest source pixel, so the picture is copied without smoothing
        // between neighbours.
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.drawImageTransformed (*image, place);
    }
    if (! seams.isEmpty())
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (seams);
        for (int column : seamColumns)
            paintSummaryColumns (g, overview.summaries, layout, area.getPosition().toFloat(),
                                 [this] (float x) { return insideAt (x); }, { column, column + 1 });
    }
}

// Draws the same columns twice from the runs and layout passed in, with a constant answer for
// inside, so the pictures hold no selection. `stop` is asked before each of the two. A picture
// that was stopped or has no content comes back without valid images, which paintSummaryWave
// treats as having none.
SnippetWaveView::WavePicture SnippetWaveView::renderWavePicture (const std::vector<Summary>& runs,
                                                                  const WaveLayout& layout, const LatestRender::Stop& stop)
{
    WavePicture drawn;
    // Rounded up, so that a partly covered last device pixel still gets a place: 101 units at
    // scale 1.5 are 151.5 and make 152 px.
    const int w = (int) std::ceil ((float) layout.width * layout.scale),
              h = (int) std::ceil ((float) layout.height * layout.scale);
    if (runs.empty() || w <= 0 || h <= 0)
        return drawn;
    for (bool in : { true, false })
    {
        if (stop())
            return {};
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (layout.scale));
        paintSummaryColumns (g, runs, layout, {}, [in] (float) { return in; });
        (in ? drawn.inside : drawn.outside) = image;
    }
    drawn.layout = layout;
    return drawn;
}

// Without a selection everything counts as inside, so nothing is dimmed. paintSummaryWave asks
// this at the left edge of each column, the same x that paintSummaryColumns passes; the two must
// agree, or the clipped pictures and the directly drawn columns would change look at different
// places.
bool SnippetWaveView::insideAt (float x) const
{
    return ! hasSelection() || (x >= xForTime (selStart) && x <= xForTime (selEnd)) || insideRegionSpan (x);
}

// Draws each column as two bars: a faint one from the lowest to the highest value and a stronger
// one whose height follows the rms. The layout's units start at `origin`, which is the wave's
// corner in the view and zero in a picture.
void SnippetWaveView::paintSummaryColumns (juce::Graphics& g, const std::vector<Summary>& runs,
                                           const WaveLayout& layout, juce::Point<float> origin,
                                           const std::function<bool (float x)>& insideAtX, juce::Range<int> columns)
{
    const int W = layout.width, count = (int) runs.size();
    if (count == 0)
        return;
    const float cy = origin.y + (float) (layout.height / 2), half = (float) layout.height / 2.0f - 2.0f;
    const double L = layout.viewLength / (W < 2 ? 1 : W);
    const float gain = layout.gain;
    // An empty range stands for all columns; the seam repair passes one column at a time.
    const auto shown = columns.isEmpty() ? juce::Range<int> (0, W) : columns.getIntersectionWith ({ 0, W });
    for (int i = shown.getStart(); i < shown.getEnd(); ++i)
    {
        const double from = i * L + layout.viewStart;
        const int first = juce::jlimit (0, count - 1, (int) std::floor (from / summaryLength));
        // A column takes in each summary it touches: one that spans 2.5 to 3.7 summaries reads
        // numbers 2 and 3. At least one is read, even where a column beyond the end was clamped to
        // the last summary.
        const int last = std::max (first + 1, std::min (count, (int) std::ceil ((from + L) / summaryLength)));
        float lo = 1.0f, hi = -1.0f;
        double energy = 0.0, difference = 0.0;
        for (int s = first; s < last; ++s)
        {
            const auto& sum = runs[(size_t) s];
            lo = std::min (lo, sum.minimum);
            hi = std::max (hi, sum.maximum);
            energy += sum.energy;
            difference += sum.differenceEnergy;
        }
        const double rms = std::sqrt (energy / ((last - first) * summaryLength));
        const float x = origin.x + (float) i;
        const bool inside = insideAtX (x);
        const float k = inside ? 1.0f : outsideAlpha;
        const auto c = layout.colour1.interpolatedWith (layout.colour2, brightnessFor (energy, difference, layout.rate));

        // The extra pixel at the bottom leaves a thin line where the sound is silent and both
        // extremes are 0.
        const float top = cy - gain * hi * half, bottom = cy - gain * lo * half + 1.0f;
        if (bottom - top > 0.0f)
        {
            g.setColour (c.withAlpha (0.42f * k));
            g.fillRect (x, top, 1.0f, bottom - top);
        }
        // The inner bar reaches 1.35 times the rms, but not past the peak. At gain 1, a peak of
        // 0.5 with an rms of 0.2 gives 0.27; an rms of 0.45 would give 0.61 and is held at 0.5.
        const float m = (float) std::min ((double) std::max (std::abs (lo), std::abs (hi)) * gain, rms * 1.35 * gain);
        if (2.0f * m * half + 1.0f > 0.0f)
        {
            g.setColour ((inside ? drawing::brighter (c, 0.25f) : c).withAlpha (0.95f * k));
            g.fillRect (x, cy - m * half, 1.0f, 2.0f * m * half + 1.0f);
        }
    }
}

bool SnippetWaveView::insideRegionSpan (float x) const
{
    // The selected snippet's entry is passed over because insideAt tests selStart and selEnd for
    // it.
    for (const auto& r : regions)
        if (r.id != selectedId && r.end > r.start && x >= xForTime (r.start) && x <= xForTime (r.end))
            return true;
    return false;
}

void SnippetWaveView::paintSampleWave (juce::Graphics& g) const
{
    const auto area = waveArea();
    const float cy = (float) (areaY + area.getHeight() / 2), half = (float) area.getHeight() / 2.0f - 2.0f;
    const double L = samplesPerPixel();
    // One sample more than the view needs on either side, where there is one, so that the line
    // runs on to the borders; the clip cuts off the rest.
    const int first = std::max (0, (int) std::floor (viewStartSamples) - 1);
    const int last = std::min (samples - 1, (int) std::ceil (viewStartSamples + viewLengthSamples) + 1);
    if (last < first)
        return;

    // One colour for the whole visible stretch, from the summed energies of the summaries it
    // touches, unlike the colour per column of the summary wave.
    double energy = 0.0, difference = 0.0;
    for (int s = first / summaryLength; s <= last / summaryLength && s < (int) overview.summaries.size(); ++s)
    {
        energy += overview.summaries[(size_t) s].energy;
        difference += overview.summaries[(size_t) s].differenceEnergy;
    }
    const auto c = drawing::brighter (mix (brightnessFor (energy, difference, rate)), 0.3f);

    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (area);
    auto xOf = [&] (int j) { return (float) ((j - viewStartSamples) / L + areaX); };
    auto yOf = [&] (int j) { return cy - overview.mono[(size_t) j] * overview.gain * half; };
    if (L >= densePath)
    {
        const auto columns = columnExtremes (area.getWidth(), overview.mono.data(), [&] (int i)
        {
            // Rounded outwards and including both ends, so neighbouring columns share samples and
            // their bands join up. At 2 samples a pixel and a view start of 0.5, column 3 spans
            // 6.5 to 8.5 and reads samples 6 to 9.
            return std::pair { std::max (first, (int) std::floor (i * L + viewStartSamples)),
                               std::min (last, (int) std::ceil ((i + 1) * L + viewStartSamples)) };
        });
        g.setColour (c.withAlpha ((juce::uint8) 0x40));
        // The 2.0 here and the 0.7 below are half the 4.0 and 1.4 px strokes of the path further
        // down, so the line keeps its thickness where the drawing changes from path to bands.
        // Changing one means changing the other.
        fillColumnBands (g, columns, (float) areaX, cy, overview.gain * half, 2.0f);
        g.setColour (c);
        fillColumnBands (g, columns, (float) areaX, cy, overview.gain * half, 0.7f);
        return;
    }
    const auto path = samplePath (first, last, [&] (int j) { return juce::Point<float> (xOf (j), yOf (j)); });
    const auto stroke = [] (float w) { return juce::PathStrokeType (w, juce::PathStrokeType::curved, juce::PathStrokeType::rounded); };
    g.setColour (c.withAlpha ((juce::uint8) 0x40));
    g.strokePath (path, stroke (4.0f));
    g.setColour (c);
    g.strokePath (path, stroke (1.4f));
    // Samples are then more than 4 px apart, so the 4 px dots stay separate.
    if (L < 0.25)
    {
        g.setColour (juce::Colours::white);
        for (int j = first; j <= last; ++j)
            g.fillEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre ({ xOf (j), yOf (j) }));
    }
}

void SnippetWaveView::paintShapeOverlay (juce::Graphics& g) const
{
    const auto area = waveArea();
    const float cy = (float) (areaY + area.getHeight() / 2), half = (float) area.getHeight() / 2.0f - 2.0f;
    const double L = samplesPerPixel();
    const int shapedLength = (int) shapedMono.size();

    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (area);
    g.setColour (juce::Colours::white.withAlpha (0.5f));
    for (const auto& part : shapedParts)
    {
        // q0 and q1 bound the part within shapedMono, q1 excluded. The sum is made in 64 bits, so
        // a large length cannot overflow before it is cut to the buffer.
        const int q0 = juce::jlimit (0, shapedLength, part.shapedStart);
        const int q1 = (int) std::min ((juce::int64) shapedLength, (juce::int64) part.shapedStart + part.length);
        if (q1 <= q0)
            continue;
        // `ratio` is how many source samples one shaped sample covers: with ratio 2 and a source
        // start at sample 1000, the part's shaped sample 50 is drawn over source sample 1100. The
        // lower bound keeps the way back, which divides by r, from dividing by zero.
        const double r = std::max (part.ratio, 0.001);
        const double s0 = part.sourceStart * rate;
        if (L >= summaryLength)
        {
            for (int i = 0; i < area.getWidth(); ++i)
            {
                const double a = (i * L + viewStartSamples - s0) / r + q0;
                const double b = ((i + 1) * L + viewStartSamples - s0) / r + q0;
                const int from = std::max (q0, (int) std::floor (a)), to = std::min (q1, (int) std::ceil (b));
                if (to <= from)
                    continue;
                float lo = 1.0f, hi = -1.0f;
                // shapedExtremes holds one lowest and highest value per summaryLength shaped
                // samples, and whole entries are read, so a band may include samples just outside
                // its column. `to` is excluded, hence the to - 1.
                for (int run = from / summaryLength; run <= (to - 1) / summaryLength; ++run)
                {
                    lo = std::min (lo, shapedExtremes[(size_t) run].first);
                    hi = std::max (hi, shapedExtremes[(size_t) run].second);
                }
                // Uses the overview's gain, as the source wave does, so that the heights of the
                // two can be compared.
                const float top = cy - overview.gain * hi * half, bottom = cy - overview.gain * lo * half + 1.0f;
                if (bottom > top)
                    g.fillRect ((float) (areaX + i), top, 1.0f, bottom - top);
            }
        }
        else
        {
            const int from = std::max (q0, (int) std::floor ((viewStartSamples - s0) / r + q0) - 1);
            // Here `to` is the last sample included, unlike in the branch above, and one extra
            // sample on either side carries the line past the view's borders.
            const int to = std::min (q1 - 1, (int) std::ceil ((viewStartSamples + viewLengthSamples - s0) / r + q0) + 1);
            if (to < from)
                continue;
            // L / r is the number of shaped samples a pixel: 0.8 source samples at ratio 0.5 are
            // 1.6 shaped ones, so the overlay may need bands where the wave itself is still a
            // path.
            if (L / r >= densePath)
            {
                const auto columns = columnExtremes (area.getWidth(), shapedMono.data(), [&] (int i)
                {
                    return std::pair { std::max (from, (int) std::floor ((i * L + viewStartSamples - s0) / r + q0)),
                                       std::min (to, (int) std::ceil (((i + 1) * L + viewStartSamples - s0) / r + q0)) };
                });
                fillColumnBands (g, columns, (float) areaX, cy, overview.gain * half, 0.8f);
                continue;
            }
            const auto path = samplePath (from, to, [&] (int k)
            {
                return juce::Point<float> ((float) (((k - q0) * r + s0 - viewStartSamples) / L + areaX),
                                           cy - shapedMono[(size_t) k] * overview.gain * half);
            });
            g.strokePath (path, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }
}

// k counts beats from time zero, and beats that begin a bar are left out because the bar lines
// cover them. With a beat of 0.5 s and four to the bar, 0.9 to 3.1 gives 1.0, 1.5, 2.5 and 3.0.
std::vector<double> SnippetWaveView::beatLineTimes (double from, double to, double beat, int beatsPerBar)
{
    std::vector<double> times;
    // Written as a negation so that a NaN beat is turned away too, along with zero and negative
    // ones.
    if (! (beat > 0.0) || beatsPerBar < 1)
        return times;
    // The small tolerance keeps a beat that lies exactly on `from` or `to` when rounding has put
    // it just outside.
    for (auto k = (juce::int64) std::ceil (from / beat - 1.0e-9); (double) k * beat <= to + 1.0e-9; ++k)
        if (k % beatsPerBar != 0)
            times.push_back ((double) k * beat);
    return times;
}

void SnippetWaveView::paintGrid (juce::Graphics& g) const
{
    const auto area = waveArea();
    const double beat = beatSeconds(), bar = metreNumerator * beat;
    // Pixels per second: 88200 samples at 44100 Hz across 800 px give 400.
    const double pps = rate / std::max (viewLengthSamples, 1.0) * area.getWidth();
    const double viewFrom = viewStartSamples / rate, viewTo = (viewStartSamples + viewLengthSamples) / rate;

    if (beatLinesShown (beat * pps))
        for (const double t : beatLineTimes (viewFrom, viewTo, beat, metreNumerator))
            drawGridLine (g, xForTime (t), 0.13f, 0.18f);

    const auto thin = gridThinning (bar * pps);
    const double step = thin.barsPerLine * bar;
    // The number of a bar at the view's right end would stand past the area.
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (area);
    // m counts in steps from time zero, not from the view's left side, so scrolling does not make
    // the thinned lines jump to other bars.
    for (auto m = (juce::int64) std::ceil (viewFrom / step - 1.0e-9); m * step <= viewTo + 1.0e-9; ++m)
        drawGridLine (g, xForTime (m * step), 0.42f, 0.38f);
    const auto font = look.mediumFont (9.5f);
    g.setFont (font);
    g.setColour (juce::Colours::white.withAlpha (0.75f));
    for (const auto& [text, box] : barNumbers())
        g.drawText (text, box, juce::Justification::centredLeft, false);
}

// Steps through the same bar lines as paintGrid, and the two loops must stay alike for a number to
// stand beside its line. The tempo is checked here as well, since paint's own check does not cover
// a call from elsewhere.
std::vector<std::pair<juce::String, juce::Rectangle<float>>> SnippetWaveView::barNumbers() const
{
    std::vector<std::pair<juce::String, juce::Rectangle<float>>> numbers;
    const double beat = beatSeconds(), bar = metreNumerator * beat;
    if (! (tempo > 0.0) || ! (bar > 0.0))
        return numbers;
    const auto area = waveArea();
    const double pps = rate / std::max (viewLengthSamples, 1.0) * area.getWidth();
    const double viewFrom = viewStartSamples / rate, viewTo = (viewStartSamples + viewLengthSamples) / rate;
    const auto thin = gridThinning (bar * pps);
    const double step = thin.barsPerLine * bar;
    const auto font = look.mediumFont (9.5f);
    const auto prompt = closeUpPromptPlate();
    for (auto m = (juce::int64) std::ceil (viewFrom / step - 1.0e-9); m * step <= viewTo + 1.0e-9; ++m)
    {
        // barIndex counts from 0 and the text from 1, so time zero is bar 1. With a line every 4
        // bars and a number every 8, m = 2 is index 8 and reads 9, while m = 1 gets no number.
        const auto barIndex = thin.barsPerLine * m;
        if (barIndex % thin.barsPerNumber != 0)
            continue;
        const juce::String text (barIndex + 1);
        const juce::Rectangle<float> box (xForTime (m * step) + 6.0f, (float) (areaY + area.getHeight() - 13),
                                          font.getStringWidthFloat (text) + 4.0f, 12.0f);
        // Under the close-up's prompt a number would run through its words.
        if (! box.intersects (prompt))
            numbers.emplace_back (text, box);
    }
    return numbers;
}

void SnippetWaveView::paintRegion (juce::Graphics& g, double start, double end, int id, bool selected,
                                   const std::vector<std::pair<int, juce::Rectangle<float>>>& labelBoxes) const
{
    const auto area = waveArea();
    const auto right = (float) rightEdge(), H = (float) area.getHeight();
    const float u = selected ? 0.85f : 0.6f;
    for (const auto& [t, tint] : { std::pair { start, look.gradientColour1 }, std::pair { end, look.gradientColour2 } })
    {
        const float x = xForTime (t);
        // An edge up to 2 px outside the area is still drawn, so its handle does not vanish just
        // as it reaches the border.
        if (x < (float) areaX - 2.0f || x > right + 2.0f)
            continue;
        g.setColour (juce::Colours::white.withAlpha (u));
        g.fillRect (x - 0.75f, (float) areaY, 1.5f, H);
        g.setColour (tint);
        g.fillRoundedRectangle (x - 3.5f, 32.0f, 7.0f, 14.0f, 3.0f);
        g.fillRoundedRectangle (x - 3.5f, (float) areaY + H - 12.0f, 7.0f, 14.0f, 3.0f);
    }

    for (const auto& [labelId, box] : labelBoxes)
        if (labelId == id)
        {
            g.setFont (look.regularFont (11.5f));
            g.setColour (pale.withAlpha (u));
            g.drawText (rangeText (start, end), box, juce::Justification::centredLeft, true);
        }

    const auto tab = regionTabBounds (start, end).toFloat();
    // A single snippet needs no letter, so tabs appear from two on. closeUpTakenBoxes applies the
    // same test to keep the caption off them.
    if (regions.size() >= 2 && ! tab.isEmpty())
    {
        if (selected)
        {
            g.setGradientFill (look.gradientFill (tab));
            g.fillRoundedRectangle (tab, 5.0f);
        }
        else
        {
            g.setColour (ink.withAlpha (0.75f));
            g.fillRoundedRectangle (tab, 5.0f);
            g.setColour (pale.withAlpha (0.35f));
            g.drawRoundedRectangle (tab.withSize (std::max (0.0f, tab.getWidth() - 1.0f), std::max (0.0f, tab.getHeight() - 1.0f))
                                        .translated (0.5f, 0.5f),
                                    5.0f, 1.0f);
        }
        g.setColour (juce::Colours::white);
        drawing::drawBoldText (g, look.mediumFont (13.0f), juce::String::charToString ((juce::juce_wchar) ('A' + id)), tab,
                               juce::Justification::centred);
    }
}

// Lists what the steady caption has to keep clear of: the upper handles, the edge lines, the tabs
// and the range labels. The handle's place and size repeat those in paintRegion, so a change there
// needs the same change here.
std::vector<juce::Rectangle<float>> SnippetWaveView::closeUpTakenBoxes() const
{
    std::vector<juce::Rectangle<float>> taken;
    const auto add = [&] (double start, double end)
    {
        if (end <= start || xForTime (end) < (float) areaX || xForTime (start) > (float) rightEdge())
            return;
        // The edge's line runs down the whole wave under its handle tops.
        for (const double t : { start, end })
        {
            taken.push_back ({ xForTime (t) - 3.5f, 32.0f, 7.0f, 14.0f });
            // 3 px wide for a line drawn 1.5 px wide, which leaves a little room on both sides.
            taken.push_back ({ xForTime (t) - 1.5f, (float) areaY, 3.0f, (float) waveArea().getHeight() });
        }
        if (regions.size() >= 2)
            if (const auto tab = regionTabBounds (start, end).toFloat(); ! tab.isEmpty())
                taken.push_back (tab);
    };
    for (const auto& r : otherRegions())
        add (r.start, r.end);
    add (selStart, selEnd);
    for (const auto& label : rangeLabelBoxes())
        taken.push_back (label.second);
    return taken;
}

void SnippetWaveView::paintCloseUpCaptions (juce::Graphics& g) const
{
    const auto area = waveArea();
    const float H = (float) area.getHeight();
    g.setFont (look.mediumFont (11.0f).withExtraKerningFactor (0.1f));
    if (! marksValid)
    {
        // On a plate of its own, so the bar lines and numbers of the grid do not run through it.
        const auto plate = closeUpPromptPlate();
        g.setColour (ink.withAlpha (0.92f));
        g.fillRoundedRectangle (plate.reduced (0.0f, 2.0f), 5.0f);
        g.setColour (textGrey);
        g.drawText (closeUpPrompt, juce::Rectangle<float> ((float) areaX, H + 12.0f, (float) area.getWidth(), 22.0f),
                    juce::Justification::centred, true);
        return;
    }
    const auto& font = g.getCurrentFont();
    const auto right = (float) rightEdge();
    if (onsetEnd > 0.0)
    {
        const juce::String attack = "ATTACK " + timeText (onsetEnd), loop = "THE LOOP IS MADE FROM HERE";
        // After a short attack the second tag asks for a place within the first: with 10 px of
        // attack they want to start 12 and 18 px after the snippet's start. placeTags pushes the
        // second one along and shortens it if it then meets the right side.
        const auto places = placeTags ({ { xForTime (selStart) + 12.0f, font.getStringWidthFloat (attack) },
                                         { xForTime (selStart + onsetEnd) + 8.0f, font.getStringWidthFloat (loop) } },
                                       right);
        drawTagLabel (g, attack, places[0].x, H + 4.0f, drawing::brighter (look.gradientColour2, 0.7f),
                      places[0].textWidth);
        drawTagLabel (g, loop, places[1].x, H + 4.0f, pale, places[1].textWidth);
    }
    else
    {
        const juce::String none = "NO ATTACK FOUND: THE WHOLE SNIPPET MAKES THE LOOP";
        const auto place = placeTags ({ { xForTime (selStart) + 12.0f, font.getStringWidthFloat (none) } }, right)[0];
        drawTagLabel (g, none, place.x, H + 4.0f, pale, place.textWidth);
    }
    if (steadyStart < steadyEnd)
    {
        // The steady times, like onsetEnd, count from the snippet's start and need selStart added;
        // attackEndSeconds is already a time in the source.
        const float a = xForTime (selStart + steadyStart), b = xForTime (selStart + steadyEnd);
        g.setColour (drawing::brighter (look.gradientColour1, 0.6f));
        g.fillRect (a, 58.0f, b - a, 1.5f);
        g.fillRect (a, 54.0f, 1.5f, 9.0f);
        g.fillRect (b - 1.5f, 54.0f, 1.5f, 9.0f);
        // The steadiest stretch is what the attack is measured against; the loop is made from everything
        // after the attack, so the caption does not call it the loop's part.
        const juce::String caption = "STEADIEST PART";
        g.drawText (caption, steadyCaptionBox (a, b, font.getStringWidthFloat (caption) + 2.0f, closeUpTakenBoxes(), right),
                    juce::Justification::centred, true);
    }
}

void SnippetWaveView::paintAttackEndMark (juce::Graphics& g) const
{
    const float f = xForTime (attackEndSeconds);
    // Stated as what must hold and then negated, so a position that is NaN is skipped as well. The
    // 8 px allowed on the right are half the diamond's width.
    if (! (boundsStart < boundsEnd && attackEndSeconds >= 0.0 && f >= 4.0f && f <= (float) rightEdge() + 8.0f))
        return;
    const auto area = waveArea();
    const float H = (float) area.getHeight(), cy = (float) (areaY + area.getHeight() / 2);
    const auto m = drawing::brighter (look.gradientColour2, 0.25f);
    const auto colour = m.withAlpha (attackEndByHand ? 0.95f : 0.7f);
    g.setColour (colour);
    // A solid line marks an end set by hand, dashes of 5 px in every 8 one that was not. The last
    // dash is cut at the bottom of the area: at a height of 100 it starts at 96 and is 4 px long.
    if (attackEndByHand)
        g.fillRect (f - 1.0f, (float) areaY, 2.0f, H);
    else
        for (float y = (float) areaY; y < (float) areaY + H; y += 8.0f)
            g.fillRect (f - 0.75f, y, 1.5f, std::min (5.0f, (float) areaY + H - y));

    juce::Path diamond;
    diamond.startNewSubPath (f, cy - 8.0f);
    diamond.lineTo (f + 8.0f, cy);
    diamond.lineTo (f, cy + 8.0f);
    diamond.lineTo (f - 8.0f, cy);
    diamond.closeSubPath();
    g.setColour (ink.withAlpha (0.8f));
    // Stroked before the fill, which covers the inner half, so that about 1.5 px remain as a dark
    // rim against the wave.
    g.strokePath (diamond, juce::PathStrokeType (3.0f, juce::PathStrokeType::mitered));
    g.setColour (colour);
    g.fillPath (diamond);
    g.setColour (juce::Colours::white.withAlpha (0.9f));
    g.strokePath (diamond, juce::PathStrokeType (1.0f));

    g.setFont (look.mediumFont (10.5f).withExtraKerningFactor (0.1f));
    drawTagLabel (g, attackEndByHand ? juce::String ("ATTACK END") : juce::String (juce::CharPointer_UTF8 ("ATTACK END  \xc2\xb7  AUTO")),
                  f + 16.0f, cy - 7.0f, drawing::brighter (m, 0.5f));
}

void SnippetWaveView::paintDragLabels (juce::Graphics& g) const
{
    const bool dragging = mode == drawDrag || mode == moveDrag || mode == startEdgeDrag || mode == endEdgeDrag
                          || mode == attackEndDrag;
    // The labels show during a drag that changes a time and stay until labelExpiry; they go with
    // the first repaint after it.
    if (! hasSelection() || labels == 0 || ! (dragging || juce::Time::getMillisecondCounter() < labelExpiry))
        return;
    g.setFont (look.mediumFont (10.5f).withExtraKerningFactor (0.05f));
    for (const auto& label : timeLabels())
        drawTagLabel (g, label.text, label.x, 56.0f, label.attackEnd ? drawing::brighter (look.gradientColour2, 0.75f)
                                                                      : juce::Colours::white);
}

// `shown` and `centred` grow together, and placeTimeLabels answers in the order of its input, so
// one index serves all three lists. The font must be the one paintDragLabels sets, or the widths
// measured here do not match the text drawn.
std::vector<SnippetWaveView::TimeLabel> SnippetWaveView::timeLabels() const
{
    const auto right = (float) rightEdge();
    const auto font = look.mediumFont (10.5f).withExtraKerningFactor (0.05f);
    std::vector<TimeLabel> shown;
    std::vector<TagPlace> centred;
    const auto add = [&] (double seconds, bool attackEnd)
    {
        const float px = xForTime (seconds);
        // A time scrolled out of view gets no label, rather than one held at the border that would
        // point to the wrong place.
        if (px < (float) areaX - 2.0f || px > right + 2.0f)
            return;
        const auto text = juce::String (seconds, 2) + " s";
        shown.push_back ({ text, 0.0f, attackEnd });
        centred.push_back ({ px, font.getStringWidthFloat (text) });
    };
    if ((labels & startLabel) != 0)
        add (selStart, false);
    if ((labels & endLabel) != 0)
        add (selEnd, false);
    if ((labels & attackEndLabel) != 0 && attackEndSeconds >= 0.0)
        add (attackEndSeconds, true);
    // The edges of a short snippet ask for nearly the same place; their labels stand side by side.
    const auto lefts = placeTimeLabels (centred, 18.0f, right - 8.0f);
    for (size_t i = 0; i < shown.size(); ++i)
        shown[i].x = lefts[i];
    return shown;
}

void SnippetWaveView::paintVoicesAndPlayhead (juce::Graphics& g) const
{
    const auto H = (float) waveArea().getHeight();
    const auto g2 = look.gradientColour2;
    for (const auto& mark : voiceMarks)
    {
        const float x = xForTime (mark.seconds);
        if (x < (float) areaX || x > (float) rightEdge())
            continue;
        // A voice that is no longer held keeps its mark at under half the strength. The three bars
        // of each mark go from wide and faint to narrow and bright, which makes a glow around the
        // line.
        const float k = mark.held ? 1.0f : 0.45f;
        g.setColour (g2.withAlpha (0.12f * k));
        g.fillRect (x - 4.0f, (float) areaY, 8.0f, H);
        g.setColour (drawing::brighter (g2, 0.6f).withAlpha (0.35f * k));
        g.fillRect (x - 1.5f, (float) areaY, 3.0f, H);
        g.setColour (juce::Colours::white.withAlpha (0.95f * k));
        g.fillRect (x - 0.6f, (float) areaY, 1.2f, H);
        g.fillEllipse (x - 3.0f, 31.0f, 6.0f, 6.0f);
    }
    if (previewPlaying)
    {
        const float p = xForTime (previewSeconds);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x2e));
        g.fillRect (p - 3.0f, (float) areaY, 6.0f, H);
        g.setColour (juce::Colours::white);
        g.fillRect (p - 0.75f, (float) areaY, 1.5f, H);
    }
}

void SnippetWaveView::paintRuler (juce::Graphics& g) const
{
    const auto area = waveArea();
    const float bottom = (float) (areaY + area.getHeight());
    const double from = viewStartSamples / rate, to = (viewStartSamples + viewLengthSamples) / rate;
    const auto step = rulerStep (area.getWidth(), to - from);
    g.setFont (look.regularFont (10.5f));
    const auto tick = drawing::brighter (deepViolet, 0.6f);
    // Each time is k times the step rather than a running sum, so rounding errors do not build up.
    // A view of 1.3 to 4.3 s on 800 px has a step of 0.5, and k runs from 3 to 8, giving 1.5 to
    // 4.0 s.
    for (auto k = (juce::int64) std::ceil (from / step.step); k * step.step <= to + 1.0e-9; ++k)
    {
        const double t = k * step.step;
        const float x = xForTime (t);
        g.setColour (tick);
        g.fillRect (x, bottom + 1.0f, 1.0f, 4.0f);
        g.setColour (textGrey);
        g.drawText (juce::String (t, step.decimals) + " s", juce::Rectangle<float> (x - 40.0f, bottom + 5.0f, 80.0f, 12.0f),
                    juce::Justification::centred, true);
    }
}

void SnippetWaveView::paintOverview (juce::Graphics& g)
{
    const auto strip = overviewStrip();
    const int W = strip.getWidth(), sh = strip.getHeight(), y0 = strip.getY();
    const int n = (int) overview.summaries.size();
    // The columns are kept until the width changes, and nothing else is compared. Code that
    // replaces the overview must therefore also set overviewWidth to another value, or the strip
    // goes on showing the old sound.
    if (W != overviewWidth)
    {
        overviewColumns.assign ((size_t) std::max (W, 0), 0.0f);
        for (int i = 0; i < W; ++i)
        {
            const int first = std::min (n, (int) std::floor ((double) i / W * n));
            // At least one summary a column while there are any, so a short sound leaves no gaps:
            // with 10 summaries on 100 px, column 57 reads number 5. Without summaries the column
            // stays at 0.
            const int last = std::min (n, std::max (first + 1, (int) std::floor ((double) (i + 1) / W * n)));
            float v = 0.0f;
            for (int s = first; s < last; ++s)
            {
                const auto& sum = overview.summaries[(size_t) s];
                v = std::max ({ v, std::abs (sum.minimum), std::abs (sum.maximum) });
            }
            overviewColumns[(size_t) i] = v * overview.gain;
        }
        overviewWidth = W;
    }

    g.setColour (stripGround);
    g.fillRoundedRectangle (strip.toFloat(), 4.0f);
    g.setColour (mix (0.3f).withAlpha ((juce::uint8) 0x8c));
    const float c = (float) (y0 + sh / 2);
    for (int i = 0; i < W; ++i)
    {
        const float e = ((float) sh / 2.0f - 1.0f) * overviewColumns[(size_t) i];
        g.fillRect ((float) (areaX + i), c - e, 1.0f, 2.0f * e + 1.0f);
    }
    // Maps the whole source onto the strip, whereas xForTime follows the current view and would be
    // wrong here.
    auto xOf = [&] (double sample) { return (float) (areaX + sample / samples * W); };
    if (hasSelection())
    {
        const float a = xOf (selStart * rate);
        g.setColour (look.gradientColour2.withAlpha ((juce::uint8) 0x59));
        // The least widths, 1.5 px here and 4 px for the view's frame below, keep both visible
        // when they cover a tiny share of a long source.
        g.fillRect (a, (float) y0, std::max (1.5f, xOf (selEnd * rate) - a), (float) sh);
    }
    const float v0 = xOf (viewStartSamples);
    const auto window = juce::Rectangle<float> (v0, (float) y0, std::max (4.0f, xOf (viewStartSamples + viewLengthSamples) - v0), (float) sh);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
    g.fillRoundedRectangle (window, 3.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xbf));
    g.drawRoundedRectangle (window, 3.0f, 1.0f);
}
} // namespace vt
