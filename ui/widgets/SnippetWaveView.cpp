/*
 * Shows an audio buffer as a zoomable, scrollable wave and lets the mouse draw, move and resize a
 * time selection, pick other snippets and drag an attack mark. The view is held in source samples
 * and the selection in seconds; xForTime and timeAtX convert between them and pixels. setSource
 * stores the buffer and asks a background task for a mono mix, its summaries and a picture, which
 * one closure swaps in together. On the mouse side, mouseDown picks a drag mode, applyDrag turns
 * pointer positions into times, and callbacks tell the owner. While a drag is held beyond the
 * wave's sides, a timer scrolls the view and applies the last position again.
 */
#include "ui/widgets/SnippetWaveView.h"

#include "ui/look/ZavikLook.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vt
{
namespace
{
constexpr double shortestSnippet = 0.02;      // s kept by a Shift-extend
constexpr float edgeGrab = 6.0f;              // px around a line that grabs it
constexpr float snapDistance = 6.0f;          // px within which a time snaps to a beat
constexpr int drawThreshold = 3;              // px a draw gesture must move before it draws
// About 30 scroll steps a second while a drag is held beyond the wave's sides.
constexpr int edgeScrollMs = 33;
constexpr juce::uint32 labelLingerMs = 3000;
// A playhead that has moved less than this is not worth a repaint.
constexpr double playheadStep = 1.0e-4;       // s
} // namespace

SnippetWaveView::SnippetWaveView (ZavikLook& lookToUse) : look (lookToUse) {}

SnippetWaveView::~SnippetWaveView()
{
    // Stopped before the members that timerCallback reads are destroyed.
    stopTimer();
}

// t runs from 0, the first gradient colour, to 1, the second.
juce::Colour SnippetWaveView::mix (float t) const
{
    return look.gradientColour1.interpolatedWith (look.gradientColour2, t);
}

//==================================================================================================
void SnippetWaveView::setEmptyText (const juce::String& text)
{
    emptyText = text;
    repaint();
}

// The buffer is shared with the background task, so its samples must not change or move while this
// view holds it. A rate of zero or less is taken as 44100, and a null buffer or one without
// channels counts as zero samples.
void SnippetWaveView::setSource (std::shared_ptr<const juce::AudioBuffer<float>> buffer, double sampleRate,
                                 bool resetView)
{
    // The same buffer again (stems arriving beside the recording shown): its overview and picture stand.
    if (buffer == source && (sampleRate > 0.0 ? sampleRate : 44100.0) == rate && ! resetView)
        return;
    // Kept before the members are overwritten: they decide below whether the old overview may stay
    // up and whether anything has to be repainted.
    const int previousSamples = samples;
    const double previousRate = rate, previousStart = viewStartSamples, previousLength = viewLengthSamples;
    source = std::move (buffer);
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    samples = source != nullptr && source->getNumChannels() > 0 ? source->getNumSamples() : 0;
    // Remembered so that mouseDown can assert that the buffer was not reallocated behind this
    // view's back.
    sourceData = samples > 0 ? source->getReadPointer (0) : nullptr;
    // Without a reset the view keeps its place in samples, not seconds, and clampView then fits it
    // to the new length. A view that has no length yet is set to the whole source in any case.
    if (resetView || viewLengthSamples <= 0.0)
    {
        viewStartSamples = 0.0;
        viewLengthSamples = samples;
    }
    clampView();
    // After the view is placed: the wave's picture is drawn with the overview, for the place it will show.
    requestOverview (previousSamples);
    // Everything is drawn from the overview: a source of the same length and rate in the same view (a stem of the
    // same recording) looks exactly as the last one did until its own overview is handed over, which repaints.
    if (samples != previousSamples || rate != previousRate || viewStartSamples != previousStart
        || viewLengthSamples != previousLength)
    {
        overviewWidth = -1;
        repaint();
    }
}

// Call it once source, rate, samples and view are set, because the task gets its layout from them.
// previousSamples is the length before the change and decides whether the overview on show can
// stay until the new one arrives.
void SnippetWaveView::requestOverview (int previousSamples)
{
    // A minute of audio takes tens of milliseconds to summarise, too long for a frame. Meanwhile the overview of a
    // source of the same length still lines up sample for sample; any other would draw the wrong wave.
    if (samples < 2 || samples != previousSamples)
    {
        overview = {};
        summaries.reset();
    }
    // There is nothing to summarise in fewer than two samples, so a request still out for an
    // earlier source is dropped as well.
    if (samples < 2)
    {
        overviews.cancel();
        return;
    }
    // The picture for the layout the view has now, with the new overview's gain; none when the summary wave would
    // not show or the view has no size.
    auto layout = waveLayout (deviceScale());
    // overviewsAsked counts requests, while overviewSerial changes only at the hand-over. In
    // between, the old overview stays current under its old number, and pictures of it are still
    // accepted.
    layout.overviewSerial = ++overviewsAsked;
    const bool drawPicture = layout.scale > 0.0f && layout.width > 0 && layout.height > 0
                             && layout.viewLength / layout.width >= summaryLength;
    // The task holds the buffer by shared pointer and the layout by value, so a setSource in the
    // meantime cannot take the samples away from it.
    overviews.request (
        [buffer = source, layout, drawPicture, this] (const LatestRender::Stop& stop) -> std::function<void()>
        {
            auto built = std::make_shared<Overview> (buildOverview (*buffer, stop));
            // A stopped build is only partly filled; an empty function hands nothing over.
            if (stop())
                return {};
            // A shared copy of its own, because later picture tasks may still be reading these
            // runs when overview is replaced by the next one.
            auto runs = std::make_shared<const std::vector<Summary>> (built->summaries);
            auto drawn = std::make_shared<WavePicture>();
            if (drawPicture)
            {
                // waveLayout filled in the gain of the overview on show. The new gain has to be in
                // the picture's layout too, or it would not match the one prepareWavePicture
                // compares it with after the hand-over.
                auto withGain = layout;
                withGain.gain = built->gain;
                *drawn = renderWavePicture (*runs, withGain, stop);
            }
            // Runs only while the view lives: its LatestRenders go first.
            return [this, built, runs, drawn, serial = layout.overviewSerial]
            {
                overview = std::move (*built);
                summaries = runs;
                overviewSerial = serial;
                picture = std::move (*drawn);
                // Forgets the last layout asked for, which belonged to the old overview, so that
                // requestWavePicture does not turn down the next one as a repeat.
                pictureAsked.reset();
                overviewWidth = -1;
                repaint();
                // The view may have been zoomed, scrolled or resized during the build. This asks
                // for another picture if the one just handed over no longer fits.
                prepareWavePicture();
            };
        },
        true);
}

// paintedScale counts once it is positive; until then JUCE's approximate factor stands in, so that
// a picture can be prepared before the scale is known.
float SnippetWaveView::deviceScale() const
{
    return paintedScale > 0.0f ? paintedScale : juce::Component::getApproximateScaleFactorForComponent (this);
}

// Gathers what a wave picture is drawn from, and by which it is later recognised as still fitting.
// Width and height are component pixels; the device scale travels beside them.
SnippetWaveView::WaveLayout SnippetWaveView::waveLayout (float scale) const
{
    const auto area = waveArea();
    return { area.getWidth(), area.getHeight(), viewStartSamples, viewLengthSamples, rate, overview.gain, scale,
             look.gradientColour1, look.gradientColour2, overviewSerial };
}

void SnippetWaveView::prepareWavePicture()
{
    // The mono mix has another length than the source while the overview is missing or still being
    // built. Below summaryLength samples per pixel a run is wider than a pixel, too coarse for the
    // wave, so no picture is prepared.
    if (summaries == nullptr || overview.mono.size() != (size_t) samples || samplesPerPixel() < (float) summaryLength)
        return;
    const auto layout = waveLayout (deviceScale());
    if (layout.scale > 0.0f && layout.width > 0 && layout.height > 0 && ! (picture.layout == layout))
        requestWavePicture (layout);
}

// Remembers the layout last asked for, so that asking again with the same one does not start the
// drawing over.
void SnippetWaveView::requestWavePicture (const WaveLayout& layout)
{
    if (pictureAsked == layout || summaries == nullptr)
        return;
    pictureAsked = layout;
    wavePictures.request (
        [runs = summaries, layout, this] (const LatestRender::Stop& stop) -> std::function<void()>
        {
            auto drawn = std::make_shared<WavePicture> (renderWavePicture (*runs, layout, stop));
            if (stop())
                return {};
            // Nothing to repaint: what shows was drawn column by column, the same pixels. A picture of an
            // overview replaced meanwhile would only push out the one that came with the new overview.
            return [this, drawn]
            {
                if (drawn->layout.overviewSerial == overviewSerial)
                    picture = std::move (*drawn);
            };
        },
        true);
}

// Averages the channels to mono, then cuts the mix into runs of summaryLength samples and keeps
// the extremes, the sum of squares and the sum of squared steps of each. If stop() turns true it
// returns early with runs missing and the gain not worked out, so the caller must check stop()
// before using the result.
SnippetWaveView::Overview SnippetWaveView::buildOverview (const juce::AudioBuffer<float>& buffer,
                                                          const LatestRender::Stop& stop)
{
    Overview o;
    const int n = buffer.getNumSamples(), channels = buffer.getNumChannels();
    if (n < 2 || channels < 1)
        return o;

    o.mono.assign ((size_t) n, 0.0f);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::add (o.mono.data(), buffer.getReadPointer (ch), n);
    // The mean rather than the sum, so the mix cannot exceed the loudest channel: 0.8 and 0.4 give
    // 0.6.
    juce::FloatVectorOperations::multiply (o.mono.data(), 1.0f / (float) channels, n);

    // Rounded up, because the last run may be shorter than summaryLength.
    o.summaries.reserve ((size_t) ((n + summaryLength - 1) / summaryLength));
    // Carried over from run to run, so the step between the last sample of one run and the first
    // of the next is counted in the later run.
    float previous = o.mono[0];
    for (int first = 0; first < n; first += summaryLength)
    {
        // Asked once every 4096 runs, which keeps the check out of the inner loop yet lets a long
        // build end early.
        if (first % (summaryLength * 4096) == 0 && stop())
            return o;
        const int last = std::min (n, first + summaryLength);
        // The extremes start from the run's own first sample, not from zero, so a run that lies
        // wholly above zero keeps a positive minimum.
        Summary s { o.mono[(size_t) first], o.mono[(size_t) first], 0.0f, 0.0f };
        for (int i = first; i < last; ++i)
        {
            const float v = o.mono[(size_t) i];
            s.minimum = std::min (s.minimum, v);
            s.maximum = std::max (s.maximum, v);
            s.energy += v * v;
            if (i > 0) // the source's first sample has nothing before it
                s.differenceEnergy += (v - previous) * (v - previous);
            previous = v;
        }
        o.peak = std::max ({ o.peak, std::abs (s.minimum), std::abs (s.maximum) });
        o.summaries.push_back (s);
    }
    // Scales the peak to 0.95 of full height, by at most 8 times. A peak of 0.5 gets a gain of
    // 1.9; a peak of 0.05 would need 19, gets 8 and reaches 0.4. Near silence the gain stays 1,
    // which also avoids dividing by almost nothing.
    o.gain = o.peak > 1.0e-6f ? std::min (0.95f / o.peak, 8.0f) : 1.0f;
    return o;
}

// Unlike the source, this audio is mixed and summarised at once, on the calling thread. Null or
// empty audio clears the old mix. While there are parts, selectionChangeArea gives up on partial
// repaints.
void SnippetWaveView::setShapedSnippet (std::shared_ptr<const juce::AudioBuffer<float>> audio,
                                        std::vector<ShapedPart> parts)
{
    shapedAudio = std::move (audio);
    shapedParts = std::move (parts);
    shapedMono.clear();
    shapedExtremes.clear();
    if (shapedAudio != nullptr && shapedAudio->getNumChannels() > 0 && shapedAudio->getNumSamples() > 0)
    {
        const int n = shapedAudio->getNumSamples(), channels = shapedAudio->getNumChannels();
        shapedMono.assign ((size_t) n, 0.0f);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::add (shapedMono.data(), shapedAudio->getReadPointer (ch), n);
        juce::FloatVectorOperations::multiply (shapedMono.data(), 1.0f / (float) channels, n);
        for (int first = 0; first < n; first += summaryLength)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (shapedMono.data() + first,
                                                                           std::min (summaryLength, n - first));
            shapedExtremes.emplace_back (range.getStart(), range.getEnd());
        }
    }
    repaint();
}

// Only the first call has an effect; later ones leave the zoom as the user has set it.
void SnippetWaveView::setCloseUp()
{
    if (closeUp != 0)
        return;
    closeUp = 1;
    zoomToSelection();
}

// A tempo of zero or less means no beats, so nothing snaps. The lower limit of 1 on the
// denominator keeps beatSeconds from dividing by zero.
void SnippetWaveView::setTempo (double bpm, int numerator, int denominator)
{
    bpm = std::max (bpm, 0.0);
    numerator = juce::jlimit (1, 64, numerator);
    denominator = juce::jlimit (1, 64, denominator);
    if (bpm == tempo && numerator == metreNumerator && denominator == metreDenominator)
        return;
    tempo = bpm;
    metreNumerator = numerator;
    metreDenominator = denominator;
    repaint();
}

// Takes the ends in either order. It does not call onRangeChanged, so the owner can answer that
// callback with setSelection without starting a loop.
void SnippetWaveView::setSelection (double a, double b)
{
    const double fromStart = selStart, fromEnd = selEnd;
    selStart = std::min (a, b);
    selEnd = std::max (a, b);
    // A hidden close-up follows the selection, as it will when shown, so that its wave's picture is ready by then.
    if (closeUp != 0 && ! isVisible() && (selStart != fromStart || selEnd != fromEnd))
        zoomToSelection();
    // The editor passes the span again after every drag event, which this view has drawn already.
    if (selStart != fromStart || selEnd != fromEnd)
        repaintSelectionChange (fromStart, fromEnd);
}

void SnippetWaveView::setPreviewPlayhead (bool playing, double seconds)
{
    // While stopped, a change of position alone is ignored. While playing, the distance is
    // measured from the last position accepted, so many tiny steps still add up to a repaint.
    if (playing == previewPlaying && (! playing || std::abs (seconds - previewSeconds) < playheadStep))
        return;
    previewPlaying = playing;
    previewSeconds = seconds;
    repaint();
}

void SnippetWaveView::setVoiceMarks (std::vector<VoiceMark> marks)
{
    // The sizes are compared first because this form of std::equal reads as many elements from
    // voiceMarks as marks has.
    const bool same = marks.size() == voiceMarks.size()
                      && std::equal (marks.begin(), marks.end(), voiceMarks.begin(),
                                     [] (const VoiceMark& a, const VoiceMark& b)
                                     { return a.held == b.held && std::abs (a.seconds - b.seconds) < 1.0e-4f; });
    if (same)
        return;
    voiceMarks = std::move (marks);
    repaint();
}

// Shows the selection with 6 percent of its length on either side. At 44100 Hz a selection from 1
// to 2 s starts the view at 44100 - 2646 = 41454 and makes it 49392 samples long. Near the
// source's ends clampView shifts the view, so the margins become uneven. Without a selection the
// whole source is shown.
void SnippetWaveView::zoomToSelection()
{
    if (! hasSource())
        return;
    if (hasSelection())
    {
        const double length = (selEnd - selStart) * rate;
        viewStartSamples = selStart * rate - 0.06 * length;
        viewLengthSamples = 1.12 * length;
    }
    else
    {
        viewStartSamples = 0.0;
        viewLengthSamples = samples;
    }
    clampView();
    repaint();
    // A hidden view is not painted, so its picture has to be asked for here.
    if (! isVisible())
        prepareWavePicture();
}

void SnippetWaveView::setRegions (std::vector<Region> newRegions, int newSelectedId)
{
    // The selected snippet is drawn from the selection, which repaints itself: a list that differs only in the
    // selected snippet's span, as after every drag event, draws nothing new.
    const auto drawnAlike = [this, newSelectedId] (const Region& a, const Region& b)
    { return a.id == b.id && (a.id == newSelectedId || (a.start == b.start && a.end == b.end)); };
    const bool same = newSelectedId == selectedId
                      && std::equal (newRegions.begin(), newRegions.end(), regions.begin(), regions.end(), drawnAlike);
    // Stored even when nothing is repainted, because hit tests and cursors read the new spans.
    regions = std::move (newRegions);
    selectedId = newSelectedId;
    if (! same)
        repaint();
}

void SnippetWaveView::setAddMode (bool on)
{
    if (on == addMode)
        return;
    addMode = on;
    repaint();
}

// A negative time means there is no mark to grab. onAttackEndMoved is not called from here; it
// reports drags.
void SnippetWaveView::setAttackEnd (double seconds, bool byHand)
{
    if (seconds == attackEndSeconds && byHand == attackEndByHand)
        return;
    attackEndSeconds = seconds;
    attackEndByHand = byHand;
    repaint();
}

// Besides deciding whether the attack mark shows, the bounds limit how far applyDrag lets it move.
void SnippetWaveView::setSnippetBounds (double start, double end)
{
    // Of the bounds only whether they hold a snippet is drawn (the attack mark shows then).
    const bool wasShown = boundsStart < boundsEnd;
    boundsStart = start;
    boundsEnd = end;
    if (wasShown != (boundsStart < boundsEnd))
        repaint();
}

void SnippetWaveView::setAnalysisMarks (bool valid, double onset, double steadyFrom, double steadyTo)
{
    if (valid == marksValid && onset == onsetEnd && steadyFrom == steadyStart && steadyTo == steadyEnd)
        return;
    marksValid = valid;
    onsetEnd = onset;
    steadyStart = steadyFrom;
    steadyEnd = steadyTo;
    repaint();
}

//==================================================================================================
juce::Rectangle<int> SnippetWaveView::waveArea() const
{
    // Never negative, so a component smaller than its margins has an empty wave area, in which no
    // press can land.
    return { areaX, areaY, std::max (0, getWidth() - 24), std::max (0, getHeight() - 78) };
}

// A bar up to 16 px high, 4 px above the bottom edge: in a view 200 px high it covers 180 to 196.
juce::Rectangle<int> SnippetWaveView::overviewStrip() const
{
    const int h = std::max (getHeight(), 0);
    const int sh = std::min (h, 16);
    return { areaX, h - sh - 4, waveArea().getWidth(), sh };
}

// Not limited to the wave area, so a time outside the view gives an x beyond its sides, which
// callers use to tell what is out of sight. With the view starting at sample 44100, 88200 samples
// long, 500 px wide and at 44100 Hz, 2 s lies at areaX + 250.
float SnippetWaveView::xForTime (double seconds) const
{
    return (float) (areaX + (seconds * rate - viewStartSamples) / std::max (viewLengthSamples, 1.0)
                                * waveArea().getWidth());
}

// The inverse of xForTime, but limited to the source. An x beyond the wave's sides may give a time
// outside the view, never one before the start or after the end of the source.
double SnippetWaveView::timeAtX (float x) const
{
    const double s = (x - areaX) / (double) std::max (waveArea().getWidth(), 1) * viewLengthSamples + viewStartSamples;
    return juce::jlimit (0.0, hasSource() ? (double) samples : 1.0, s) / rate;
}

void SnippetWaveView::clampView()
{
    if (! hasSource())
        return;
    // A source shorter than the fewest samples shown is shown whole.
    viewLengthSamples = juce::jlimit ((double) std::min (fewestSamplesShown, samples), (double) samples, viewLengthSamples);
    // Comes after the length, which sets how far right the view may start. In a source of 100000
    // samples, a view 40000 long that starts at 80000 is moved back to 60000.
    viewStartSamples = juce::jlimit (0.0, samples - viewLengthSamples, viewStartSamples);
}

// Keeps the sample under x where it is. Halving a view of 100000 samples around its middle gives
// 50000 samples from 25000 on, and sample 50000 stays in the centre. The start may end up outside
// the source, so call clampView afterwards.
void SnippetWaveView::zoomAround (float x, double factor)
{
    const double f = juce::jlimit (0.0, 1.0, (x - areaX) / (double) std::max (waveArea().getWidth(), 1));
    const double most = hasSource() ? (double) samples : 1.0;
    const double newLength = juce::jlimit (std::min ((double) fewestSamplesShown, most), most, viewLengthSamples * factor);
    // Uses the limited length, not the raw product; otherwise the view would drift sideways when
    // zooming on at either limit.
    viewStartSamples += f * viewLengthSamples - f * newLength;
    viewLengthSamples = newLength;
}

void SnippetWaveView::scrollOverviewTo (float x)
{
    const double f = juce::jlimit (0.0, 1.0, (x - areaX) / (double) std::max (waveArea().getWidth(), 1));
    // Centres the view on the point pressed; near the source's ends clampView takes over.
    viewStartSamples = f * samples - viewLengthSamples / 2.0;
    clampView();
    repaint();
}

// The tempo counts quarter notes and a beat is one note of the metre's denominator: at 120 bpm a
// beat lasts 0.5 s in 4/4 and 0.25 s in 6/8. Zero stands for no tempo.
double SnippetWaveView::beatSeconds() const
{
    return tempo > 0.0 ? 60.0 / tempo * 4.0 / metreDenominator : 0.0;
}

// The distance to the nearest beat is judged in pixels, so zooming in makes snapping finer in
// time. With beats of 0.5 s, 1.02 s snaps to 1.0 s only if those 0.02 s span at most 6 px. A beat
// beyond the source's end is pulled back to the end, which then attracts in its place.
double SnippetWaveView::snapToBeat (double t, bool noSnap) const
{
    if (noSnap || tempo <= 0.0)
        return t;
    const double beat = beatSeconds();
    const double g = juce::jlimit (0.0, samples / rate, std::round (t / beat) * beat);
    return std::abs (xForTime (g) - xForTime (t)) <= snapDistance ? g : t;
}

int SnippetWaveView::selectionEdgeAt (float x) const
{
    if (! hasSelection())
        return 0;
    const float toStart = std::abs (x - xForTime (selStart)), toEnd = std::abs (x - xForTime (selEnd));
    if (std::min (toStart, toEnd) > edgeGrab)
        return 0;
    // At equal distances the end edge wins, so a very short selection is stretched to the right
    // first.
    return toStart < toEnd ? startEdgeDrag : endEdgeDrag;
}

// With fewer than two regions there is no other snippet to pick, whatever the ids say.
std::vector<SnippetWaveView::Region> SnippetWaveView::otherRegions() const
{
    std::vector<Region> others;
    if (regions.size() < 2)
        return others;
    for (const auto& r : regions)
        if (r.id != selectedId && r.end > r.start)
            others.push_back (r);
    return others;
}

// Written out because juce::jlimit asserts that its limits are in order, and in a narrow view
// highest can fall below lowest.
float SnippetWaveView::labelLeft (float wanted, float lowest, float highest)
{
    return wanted < lowest ? lowest : std::min (wanted, highest);
}

// The tab sits just right of the snippet's start. If the start has scrolled off to the left, the
// tab stays at the left side as long as the end is in sight. A snippet out of view gets an empty
// rectangle, which contains no point.
juce::Rectangle<int> SnippetWaveView::regionTabBounds (double start, double end) const
{
    constexpr int tabWidth = 22;
    const float startX = xForTime (start), right = (float) rightEdge();
    if (startX > right || xForTime (end) < (float) areaX)
        return {};
    const float x = labelLeft (startX + 8.0f, (float) areaX, right - (float) tabWidth + 2.0f);
    return { (int) x - 2, 53, tabWidth, 18 };
}

// Tries right of the start line, then right of the end line, then left of the start, and falls
// back to the first place if neither other one has room. With the lines at 100 and 130 and a text
// 40 wide, 108 to 148 would cross the end handle, so the label goes to 138.
float SnippetWaveView::rangeLabelLeft (float startX, float endX, float textWidth, float lowest, float highest)
{
    constexpr float gap = 8.0f, handleHalf = 3.5f, clearance = 2.0f;
    const float x = labelLeft (startX + gap, lowest, highest - textWidth);
    const bool crossesEnd = x < endX + handleHalf + clearance && x + textWidth > endX - handleHalf - clearance;
    if (! crossesEnd)
        return x;
    if (endX + gap + textWidth <= highest)
        return std::max (lowest, endX + gap);
    if (startX - gap - textWidth >= lowest)
        return startX - gap - textWidth;
    return x;
}

// Returns the id of a snippet other than the selected one, or -1. Tabs come before edge lines and
// edge lines before spans, so a tab lying over another snippet can still be pressed.
int SnippetWaveView::snippetAt (juce::Point<float> p) const
{
    const auto others = otherRegions();
    if (others.empty())
        return -1;
    for (const auto& r : others)
        if (regionTabBounds (r.start, r.end).toFloat().contains (p))
            return r.id;

    // Edge lines of every snippet, the selected one where the selection now is.
    int nearestId = -1;
    float nearest = edgeGrab;
    bool found = false;
    for (const auto& r : regions)
    {
        const bool isSelected = r.id == selectedId;
        const double start = isSelected ? selStart : r.start, end = isSelected ? selEnd : r.end;
        if (end <= start)
            continue;
        for (double t : { start, end })
        {
            const float d = std::abs (p.x - xForTime (t));
            // The first hit may lie exactly edgeGrab away; after that only a strictly nearer line
            // replaces it, so ties go to the snippet earlier in the list.
            if (d <= edgeGrab && (! found || d < nearest))
            {
                found = true;
                nearest = d;
                nearestId = r.id;
            }
        }
    }
    if (found)
        return nearestId == selectedId ? -1 : nearestId;

    // Where snippets overlap, the current selection comes first, so pressing inside it moves it
    // rather than switching to another.
    const double t = timeAtX (p.x);
    if (t > selStart && t < selEnd)
        return -1;
    for (const auto& r : others)
        if (t > r.start && t < r.end)
            return r.id;
    return -1;
}

// The grab area is 18 by 22 px around the mark, halfway down the wave. It does not exist while the
// bounds are empty.
bool SnippetWaveView::isOnAttackEndMark (juce::Point<float> p) const
{
    return attackEndSeconds >= 0.0 && boundsStart < boundsEnd
           && std::abs (p.x - xForTime (attackEndSeconds)) <= 9.0f
           && std::abs (p.y - (float) (areaY + waveArea().getHeight() / 2)) <= 11.0f;
}

//==================================================================================================
void SnippetWaveView::notifyRangeChanged()
{
    repaint();
    if (onRangeChanged)
        onRangeChanged (selStart, selEnd);
}

void SnippetWaveView::notifyRangeChanged (double fromStart, double fromEnd)
{
    repaintSelectionChange (fromStart, fromEnd);
    // Called after the members hold the new span: if the owner passes it straight back,
    // setSelection finds no difference and repaints nothing.
    if (onRangeChanged)
        onRangeChanged (selStart, selEnd);
}

void SnippetWaveView::repaintSelectionChange (double fromStart, double fromEnd)
{
    const auto changed = selectionChangeArea (fromStart, fromEnd);
    // An empty list means the change cannot be confined to a few strips, not that nothing changed.
    if (changed.isEmpty())
        repaint();
    for (const auto& area : changed)
        repaint (area);
}

juce::Rectangle<int> SnippetWaveView::labelRow() const
{
    // The range labels (36..50), the letter tabs (53..71) and the drag labels (54..72).
    return { 0, 30, getWidth(), 46 };
}

// The area is one full-height strip per edge, from its old to its new place, plus the label row
// and the overview strip. An edge going from x 100 to 110 dirties 95 to 115. The list is empty
// when either span is empty, in a close-up or with shaped parts.
juce::RectangleList<int> SnippetWaveView::selectionChangeArea (double fromStart, double fromEnd) const
{
    if (! (fromEnd > fromStart) || ! hasSelection() || closeUp != 0 || ! shapedParts.empty())
        return {};
    // The handles reach 3.5 px either side of an edge; a pixel more for the antialiasing.
    constexpr int edgeReach = 5;
    // At a deep zoom an edge can lie far outside the component. Limiting it to just beyond the
    // sides keeps the conversion to int within range.
    const float lowest = -2.0f * edgeReach, highest = (float) (getWidth() + 2 * edgeReach);
    juce::RectangleList<int> area;
    for (const auto& [was, now] : { std::pair { fromStart, selStart }, std::pair { fromEnd, selEnd } })
    {
        const float a = juce::jlimit (lowest, highest, xForTime (was)), b = juce::jlimit (lowest, highest, xForTime (now));
        area.add (juce::Rectangle<int>::leftTopRightBottom ((int) std::floor (std::min (a, b)) - edgeReach, 0,
                                                            (int) std::ceil (std::max (a, b)) + edgeReach, getHeight()));
    }
    area.add (labelRow());
    area.add (overviewStrip().expanded (2));
    area.clipTo (getLocalBounds());
    return area;
}

void SnippetWaveView::mouseDown (const juce::MouseEvent& e)
{
    jassert (source == nullptr || samples == 0 || source->getReadPointer (0) == sourceData);
    if (! hasSource())
    {
        if (onEmptyClick)
            onEmptyClick();
        return;
    }
    mode = noDrag;
    const auto p = e.position;
    if (overviewStrip().toFloat().contains (p))
    {
        mode = overviewDrag;
        scrollOverviewTo (p.x);
        return;
    }
    if (! waveArea().toFloat().contains (p))
        return;
    // A grabbed mark or edge shows its time label at once.
    if (isOnAttackEndMark (p))
    {
        mode = attackEndDrag;
        labels = attackEndLabel;
        repaint (labelRow());
        return;
    }

    const double t = timeAtX (p.x);
    const bool shift = e.mods.isShiftDown();
    if (! addMode && ! shift)
        if (const int id = snippetAt (p); id >= 0 && onSnippetPressed)
            onSnippetPressed (id); // the editor makes it the selection before the steps below read it

    // Shift moves the edge on the pointer's side of the selection's middle and goes on dragging
    // it. With 1 to 2 s selected, a press at 1.4 s sets the start and one at 1.6 s the end. The
    // shortest length applies to this press, not to the drag that follows.
    if (shift && hasSelection())
    {
        if (t < (selStart + selEnd) / 2.0)
        {
            selStart = std::min (selEnd - shortestSnippet, t);
            mode = startEdgeDrag;
            labels = startLabel;
        }
        else
        {
            selEnd = std::max (selStart + shortestSnippet, t);
            mode = endEdgeDrag;
            labels = endLabel;
        }
        notifyRangeChanged();
        return;
    }
    if (! addMode)
    {
        if (const int edge = selectionEdgeAt (p.x); edge != 0)
        {
            mode = edge;
            labels = edge == startEdgeDrag ? startLabel : endLabel;
            repaint (labelRow());
            return;
        }
        if (hasSelection() && t > selStart && t < selEnd)
        {
            mode = moveDrag;
            labels = startLabel | endLabel;
            // Keeps the grabbed point of the selection under the pointer during the move.
            grabOffset = t - selStart;
            return;
        }
    }
    // Stored unsnapped; applyDrag snaps it on each step, so holding Shift during the drag frees
    // both ends.
    anchor = t;
    mode = drawDrag;
    labels = startLabel | endLabel;
    moved = false;
    drawStarted = false;
    // The owner hears of the draw before there is a span. If the pointer never moves far enough,
    // mouseUp reports the draw as abandoned.
    if (addMode && onDrawStarted)
    {
        onDrawStarted();
        drawStarted = true;
    }
}

void SnippetWaveView::mouseDrag (const juce::MouseEvent& e)
{
    if (mode == noDrag || ! hasSource())
        return;
    if (mode == overviewDrag)
    {
        scrollOverviewTo (e.position.x);
        return;
    }
    lastDragX = e.position.x;
    applyDrag (e.position.x, e.getDistanceFromDragStart(), e.mods.isShiftDown());
    // A running timer is left alone, since restarting it on every drag event would put its next
    // tick off.
    if ((lastDragX < (float) areaX || lastDragX > (float) rightEdge()) && ! isTimerRunning())
        startTimer (edgeScrollMs);
}

// Serves both mouseDrag and the edge-scroll timer. It works from the pointer's x and the view as
// it is now, so the same x gives a new time once the view has scrolled.
void SnippetWaveView::applyDrag (float x, int distance, bool noSnap)
{
    const double fromStart = selStart, fromEnd = selEnd;
    const double c = snapToBeat (timeAtX (x), noSnap);
    const double d = samples / rate;
    switch (mode)
    {
        case drawDrag:
        {
            // Up to here a press leaves the old selection untouched. Once moved is set, coming
            // back close to the anchor still draws.
            if (! moved && distance < drawThreshold)
                return;
            moved = true;
            const double a = snapToBeat (anchor, noSnap);
            selStart = std::min (a, c);
            selEnd = std::max (a, c);
            break;
        }
        case moveDrag:
        {
            const double length = selEnd - selStart;
            const double s = timeAtX (x) - grabOffset;
            double snapped = snapToBeat (s, noSnap);
            if (snapped != s)
            {
                // A snapped move steps back whole beats rather than run past the source's end.
                const double beat = beatSeconds();
                // With beats of 0.5 s in a source of 10.2 s, a selection 1 s long that snaps to
                // 9.5 would end at 10.5, so it steps back to 9.0. The tiny allowance keeps
                // rounding from pushing back a selection that ends exactly at the source's end.
                while (d + 1.0e-9 < snapped + length && snapped - beat >= 0.0)
                    snapped -= beat;
            }
            // Catches what the beat steps leave over, and unsnapped moves too. The selection keeps
            // its length and stops at either end of the source.
            selStart = snapped < 0.0 ? 0.0 : std::min (snapped, std::max (d - length, 0.0));
            selEnd = selStart + length;
            break;
        }
        case startEdgeDrag:
            // Dragged past the other edge, the two swap roles: with 1 to 2 s selected, pulling the
            // start to 2.3 s leaves 2 to 2.3 s and goes on as a drag of the end. So selStart never
            // exceeds selEnd.
            if (c > selEnd)
            {
                selStart = selEnd;
                selEnd = c;
                mode = endEdgeDrag;
            }
            else
                selStart = c;
            break;
        case endEdgeDrag:
            if (c < selStart)
            {
                selEnd = selStart;
                selStart = c;
                mode = startEdgeDrag;
            }
            else
                selEnd = c;
            break;
        case attackEndDrag:
        {
            const double lo = boundsStart, e = boundsEnd;
            // Leaves 0.5 s, or half of a snippet shorter than 1 s, after the attack. Bounds of 1
            // to 3 s let the mark go up to 2.5 s, bounds of 1 to 1.4 s up to 1.2 s.
            const double hi = std::max (lo, e - std::min ((e - lo) / 2.0, 0.5));
            attackEndSeconds = c < lo ? lo : std::min (hi, c);
            attackEndByHand = true;
            repaint();
            if (onAttackEndMoved)
                onAttackEndMoved (attackEndSeconds);
            // The selection has not changed, so onRangeChanged is not called.
            return;
        }
        default:
            return;
    }
    notifyRangeChanged (fromStart, fromEnd);
}

// Scrolls faster the further out the pointer is held, by a quarter of that distance per tick: 40
// px outside moves the view 10 px, and from 60 px on it moves 15. The timer stops itself once the
// pointer is back or the drag is over.
void SnippetWaveView::timerCallback()
{
    float dx = 0.0f;
    if (mode != noDrag && mode != overviewDrag)
    {
        if (lastDragX > (float) rightEdge())
            dx = lastDragX - (float) rightEdge();
        else if (lastDragX < (float) areaX)
            dx = lastDragX - (float) areaX;
    }
    if (dx == 0.0f)
    {
        stopTimer();
        return;
    }
    viewStartSamples += juce::jlimit (-60.0f, 60.0f, dx) / (double) std::max (waveArea().getWidth(), 1)
                        * viewLengthSamples * 0.25;
    clampView();
    repaint();
    // The pointer may be at rest, so no real distance is at hand; 100 is simply well above
    // drawThreshold.
    applyDrag (lastDragX, 100, juce::ModifierKeys::currentModifiers.isShiftDown());
}

void SnippetWaveView::mouseUp (const juce::MouseEvent&)
{
    stopTimer();
    if (mode == drawDrag && drawStarted && ! moved && onDrawAbandoned)
        onDrawAbandoned();
    drawStarted = false;
    // Of the drag only its time labels are drawn, and they linger a while.
    if (mode != noDrag && mode != overviewDrag)
    {
        labelExpiry = juce::Time::getMillisecondCounter() + labelLingerMs;
        // Fires 30 ms after the labels expire, so that this repaint finds them out of date. The
        // view may be gone by then, hence the SafePointer.
        juce::Timer::callAfterDelay ((int) labelLingerMs + 30, [safe = juce::Component::SafePointer<SnippetWaveView> (this)]
                                     {
                                         if (safe != nullptr)
                                             safe->repaint (safe->labelRow());
                                     });
        repaint (labelRow());
    }
    mode = noDrag;
}

void SnippetWaveView::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! hasSource() || ! waveArea().toFloat().contains (e.position))
        return;
    if (isOnAttackEndMark (e.position))
    {
        if (onAttackEndReset)
            onAttackEndReset();
        return;
    }
    // With at most one snippet a double click clears the selection; with more it is passed on as a
    // click on a snippet.
    if (regions.size() < 2)
    {
        selStart = selEnd = 0.0;
        notifyRangeChanged();
        return;
    }
    int id = snippetAt (e.position);
    // snippetAt does not report the selected snippet, and the press before this double click may
    // just have selected the one under the pointer.
    if (id < 0 && hasSelection())
    {
        const double t = timeAtX (e.position.x);
        if (t > selStart && t < selEnd)
            id = selectedId;
    }
    if (id >= 0 && onSnippetDoubleClicked)
        onSnippetDoubleClicked (id);
}

void SnippetWaveView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! hasSource())
        return;
    // The stronger axis decides, so a slightly slanted sideways swipe scrolls instead of zooming.
    if (std::abs (wheel.deltaX) > std::abs (wheel.deltaY))
        viewStartSamples -= wheel.deltaX * viewLengthSamples * 0.5;
    else if (e.mods.isShiftDown())
        viewStartSamples -= wheel.deltaY * viewLengthSamples * 0.5;
    else
        zoomAround (e.position.x, std::exp (-1.8 * wheel.deltaY));
    clampView();
    repaint();
}

// X11 delivers no pinch; the wheel zooms there. Kept for the platforms that do.
void SnippetWaveView::mouseMagnify (const juce::MouseEvent& e, float scaleFactor)
{
    // Written this way round, the test also turns away a factor that is not a number.
    if (! hasSource() || ! (scaleFactor > 0.0f))
        return;
    // Spreading the fingers gives a factor above 1 and must shorten the view, hence the inverse.
    zoomAround (e.position.x, 1.0 / scaleFactor);
    clampView();
    repaint();
}

// Uses the same hit tests as mouseDown, so a change to what a press grabs has to be made here too.
juce::MouseCursor::StandardCursorType SnippetWaveView::cursorFor (juce::Point<float> p, bool shift) const
{
    using C = juce::MouseCursor;
    if (! hasSource())
        return C::NormalCursor;
    if (overviewStrip().toFloat().contains (p))
        return C::DraggingHandCursor;
    if (! waveArea().toFloat().contains (p))
        return C::NormalCursor;
    if (addMode)
        return C::IBeamCursor;
    const double t = timeAtX (p.x);
    if (shift && hasSelection())
        return t < (selStart + selEnd) / 2.0 ? C::LeftEdgeResizeCursor : C::RightEdgeResizeCursor;
    if (isOnAttackEndMark (p) || selectionEdgeAt (p.x) != 0)
        return C::LeftRightResizeCursor;
    if (const int id = snippetAt (p); id >= 0)
    {
        for (const auto& r : regions)
            if (r.id == id)
                return std::abs (p.x - xForTime (r.start)) <= edgeGrab || std::abs (p.x - xForTime (r.end)) <= edgeGrab
                           ? C::LeftRightResizeCursor
                           : C::DraggingHandCursor;
    }
    return hasSelection() && t > selStart && t < selEnd ? C::DraggingHandCursor : C::IBeamCursor;
}

void SnippetWaveView::updateCursor (const juce::MouseEvent& e)
{
    setMouseCursor (cursorFor (e.position, e.mods.isShiftDown()));
}

void SnippetWaveView::mouseMove (const juce::MouseEvent& e)
{
    updateCursor (e);
}

// Shift changes what a press would do, so the cursor must follow the key even while the mouse
// rests.
void SnippetWaveView::modifierKeysChanged (const juce::ModifierKeys& mods)
{
    const auto p = getMouseXYRelative();
    if (getLocalBounds().contains (p))
        setMouseCursor (cursorFor (p.toFloat(), mods.isShiftDown()));
}

void SnippetWaveView::resized()
{
    overviewWidth = -1;
    // The view is held in samples, so a new size shows the same stretch of sound at another scale.
    clampView();
}
} // namespace vt
