/*
 * Turns an audio buffer into a grid of band levels by time slice and draws it as a turnable stack
 * of ridges, the nearer ones hiding those behind. Setters and mouse handlers change state and mark
 * the analysis or the render as outdated; askForPictures turns those marks into background
 * requests, analysis first, since a render draws from a finished analysis. A finished render comes
 * back through adopt, which swaps the shown picture and repaints. paint draws the newest picture
 * handed over and strokes the playhead and voice marks over it with that picture's own geometry.
 * Inside a render, fit must run before any point is mapped to the screen, and the nearest-first
 * pass must record what is hidden before the far-to-near pass paints.
 */
#include "ui/views/SpectrumLandscapeView.h"
#include "ui/views/ViewCaptions.h"
#include <juce_dsp/juce_dsp.h>
#include <cmath>

namespace vt
{
namespace
{
constexpr double lowestHz = 40.0;
constexpr double highestHz = 16000.0;
constexpr double topShareOfRate = 0.47;
constexpr double secondsPerSlice = 0.02;
// The loudest level maps to 1, and levels this many dB or more below it map to 0.
constexpr float shownRangeDb = 75.0f;
constexpr float ridgeHeight = 0.4f;
// Must stay well above the model's reach, or the divisor in project could hit zero: a point lies
// at most about 1.19 from the middle, so the divisor stays above 1.4.
constexpr float eyeDistance = 2.6f;
// In radians. Within this limit the cosine of the turn stays positive, which makes slice 0 the
// nearest.
constexpr float maxTurn = 0.7f;
constexpr float lowElevation = 0.12f, highElevation = 1.0f, restElevation = 0.42f;
constexpr float dragRate = 0.004f;
constexpr float maxZoom = 8.0f;
// Means "nothing here" in tables of y values. Screen y grows downwards, so a huge value loses
// against real edges in a min, and its negative does so in a max.
constexpr float noEdge = 1e9f;
constexpr double defaultRate = 44100.0;
// The reduced picture draws no more slices than this, evenly spaced: the renderer's cost per path, not per
// pixel, is most of what is left at half resolution, and 200 slices lie closer than a picture pixel there.
constexpr int gestureSlices = 70;

// The ground shading runs from the stage's middle, 60 % down, to 15/16 of its width.
constexpr float groundStartX = 0.5f, groundEndX = 0.9375f, groundY = 0.6f;
// Both ground colours are opaque, because filling a slice's ground is what hides the farther
// ridges painted before it.
const juce::Colour groundNear { 0xff1a0f2e };
const juce::Colour groundFar { 0xff07060c };

} // namespace

SpectrumLandscapeView::SpectrumLandscapeView (DesignSystem& l) : look (l)
{
    settle.settled = [this] { endGesture(); };
}
SpectrumLandscapeView::~SpectrumLandscapeView() = default;

// One sample is not enough: analyseSource turns away fewer than two samples or no channels, and
// this test has to agree with it.
bool SpectrumLandscapeView::hasSource() const
{
    return source != nullptr && source->getNumSamples() > 1 && source->getNumChannels() > 0;
}

// Leaves out the camera (turn, elevation, zoom, pan) and both scales on purpose: pictures
// differing just in those show the same thing. The analysis is compared by pointer, so a new
// analysis of the same samples counts as new content.
bool LandscapePicture::sameContent (const LandscapePicture& o) const
{
    return analysis == o.analysis && width == o.width && height == o.height && closeUp == o.closeUp
           && marksValid == o.marksValid && onsetEnd == o.onsetEnd && selStart == o.selStart && selEnd == o.selEnd
           && colour1 == o.colour1 && colour2 == o.colour2 && stageArea == o.stageArea;
}

double SpectrumLandscapeView::bandTopHz (double rate)
{
    // The cap decides for rates above about 34 kHz: 44100 Hz would give 20727 and yields 16000,
    // while 22050 Hz yields about 10364.
    return std::min (topShareOfRate * rate, highestHz);
}

int SpectrumLandscapeView::slicesFor (double shownSeconds)
{
    // Before the limits, 3.01 s gives 150 slices. Adding 0.0 makes both limits doubles, so that
    // jlimit can deduce one type for its three arguments.
    return (int) juce::jlimit (0.0 + minSlices, 0.0 + maxSlices, std::floor (shownSeconds / secondsPerSlice));
}

//==================================================================================================
void SpectrumLandscapeView::setEmptyText (const juce::String& text)
{
    if (text == emptyText)
        return;
    emptyText = text;
    repaint();
}

void SpectrumLandscapeView::setSource (std::shared_ptr<const juce::AudioBuffer<float>> buffer, double rate)
{
    // The same buffer again (stems arriving beside the recording shown): its analysis and picture stand.
    if (buffer == source && (rate > 0.0 ? rate : defaultRate) == sampleRate)
        return;
    // A rate of zero or less falls back to the default, here and in the test above, so passing 0
    // again for the same buffer counts as no change.
    source = std::move (buffer);
    sampleRate = rate > 0.0 ? rate : defaultRate;
    needsAnalysis = true;
    if (! hasSource())
    {
        // Nothing of the last source may show again should a source come back before its own picture.
        analyses.cancel();
        // Clearing anyRequested below also sends the next request through paint, which learns the
        // device scale first.
        renders.cancel();
        analysis = nullptr;
        shown = nullptr;
        anyRequested = false;
        liveRidges.clear();
        liveRidgeBytes = 0;
    }
    picturesChanged();
}

void SpectrumLandscapeView::setCloseUp()
{
    if (closeUp)
        return;
    closeUp = true;
    // The close-up analyses just the selection, if there is one, with one frame per slice instead
    // of three, so the present levels cannot be reused.
    needsAnalysis = true;
    repaint();
}

void SpectrumLandscapeView::setSelection (double start, double end)
{
    // Either end may come first. In the close-up the selection decides which samples are analysed;
    // otherwise it just fades the slices outside it, and a new render is enough.
    const auto lo = std::min (start, end), hi = std::max (start, end);
    if (lo == selStart && hi == selEnd)
        return;
    selStart = lo;
    selEnd = hi;
    (closeUp ? needsAnalysis : needsRender) = true;
    repaint();
}

void SpectrumLandscapeView::setPreviewPlayhead (bool isPlaying, double seconds)
{
    // While stopped, the time is ignored. While playing, it is compared with the last time stored,
    // so steps below a millisecond add up until they pass the limit.
    if (isPlaying == playing && (! isPlaying || std::abs (seconds - playheadSeconds) < 0.001))
        return;
    playing = isPlaying;
    playheadSeconds = seconds;
    repaint();
}

void SpectrumLandscapeView::setVoiceMarks (std::vector<VoiceMark> marks)
{
    // The sizes must be compared first: std::equal with three iterators reads as many elements
    // from voiceMarks as marks holds.
    const bool same = marks.size() == voiceMarks.size()
                      && std::equal (marks.begin(), marks.end(), voiceMarks.begin(), [] (const auto& a, const auto& b) {
                             return a.held == b.held && std::abs (a.seconds - b.seconds) < 0.0001f;
                         });
    if (same)
        return;
    voiceMarks = std::move (marks);
    repaint();
}

void SpectrumLandscapeView::setOnsetMark (bool valid, double endSeconds)
{
    if (valid == marksValid && endSeconds == onsetEnd)
        return;
    marksValid = valid;
    // Counted from the start of the shown span, as ridgeColour and render use it, and not from the
    // start of the source.
    onsetEnd = endSeconds;
    needsRender = true;
    repaint();
}

void SpectrumLandscapeView::setStageArea (juce::Rectangle<float> stageInView)
{
    if (stageInView == stageArea)
        return;
    stageArea = stageInView;
    needsRender = true;
    repaint();
}

//==================================================================================================
void SpectrumLandscapeView::mouseDown (const juce::MouseEvent&)
{
    if (hasSource())
    {
        dragging = true;
        // Kept from the press because mouseDrag gets the whole distance since then, not the step
        // since its last call.
        pressTurn = turn;
        pressElevation = elevation;
    }
    else if (onEmptyClick)
    {
        onEmptyClick();
    }
}

void SpectrumLandscapeView::mouseDrag (const juce::MouseEvent& e)
{
    // 100 px to the right turn by 0.4 radians, and 175 px from straight reach the limit. Dragging
    // down lowers the eye, because screen y grows downwards.
    turn = juce::jlimit (-maxTurn, maxTurn, pressTurn + dragRate * (float) e.getDistanceFromDragStartX());
    elevation = juce::jlimit (lowElevation, highElevation, pressElevation - dragRate * (float) e.getDistanceFromDragStartY());
    cameraMoved();
}

void SpectrumLandscapeView::mouseUp (const juce::MouseEvent&)
{
    // Must be cleared before endGesture, which does nothing while inGesture still holds.
    dragging = false;
    endGesture();
}

bool SpectrumLandscapeView::inGesture() const
{
    return dragging || settle.isTimerRunning();
}

void SpectrumLandscapeView::gestureStep()
{
    // Wheel and pinch steps bring no release, so a running timer stands for the gesture. It starts
    // before cameraMoved, which may ask for a picture at once and picks the resolution by
    // inGesture.
    settle.startTimer (settleMs);
    cameraMoved();
}

void SpectrumLandscapeView::cameraMoved()
{
    needsRender = true;
    picturesChanged();
}

void SpectrumLandscapeView::picturesChanged()
{
    // Once the view has painted, the picture is asked for at once and its hand-over repaints: a repaint now would
    // only draw the old picture again (the whole stage, for a new source). Before that, and with no source (the
    // empty text shows), the view repaints, and asks from its paint.
    if (anyRequested && hasSource() && isVisible())
        askForPictures (lastDeviceScale);
    else
        repaint();
}

void SpectrumLandscapeView::endGesture()
{
    // Just a reduced picture needs replacing. The repaint leads to askForPictures, which then asks
    // for full resolution. If the timer still runs at mouse up, this does nothing and the settled
    // callback calls it again.
    if (! inGesture() && anyRequested && requested.scale < 1.0f)
        repaint();
}

void SpectrumLandscapeView::mouseDoubleClick (const juce::MouseEvent&)
{
    turn = 0.0f;
    elevation = restElevation;
    zoom = 1.0f;
    panX = panY = 0.0f;
    cameraMoved();
}

void SpectrumLandscapeView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! hasSource())
        return;
    const auto w = (float) getWidth();
    if (std::abs (wheel.deltaX) > std::abs (wheel.deltaY))
    {
        // A wheel delta of 0.1 moves a view 800 px wide by 40 px.
        panX += w * wheel.deltaX * 0.5f;
        clampPan();
    }
    else if (e.mods.isShiftDown())
    {
        panX += w * wheel.deltaY * 0.5f;
        clampPan();
    }
    else
    {
        // The exponential makes equal steps up and down cancel out while the zoom is off its
        // limits; a delta of 0.5 zooms by about 2.46.
        zoomAbout (e.position, std::exp (1.8f * wheel.deltaY));
    }
    gestureStep();
}

void SpectrumLandscapeView::mouseMagnify (const juce::MouseEvent& e, float scaleFactor)
{
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // factors.
    if (! hasSource() || ! (scaleFactor > 0.0f))
        return;
    zoomAbout (e.position, scaleFactor);
    gestureStep();
}

void SpectrumLandscapeView::resized()
{
    // The pan limits depend on the view's size, so a smaller view may need its pan pulled in.
    needsRender = true;
    clampPan();
}

// Keeps the picture point under the given point in place. toScreen puts a point at offset * zoom +
// pan from the centre, so the offset is (dx - panX) / zoom, and the new pan is what remains of dx
// at the new zoom. With dx 100, no pan and a zoom from 1 to 2, panX becomes -100. The old zoom is
// needed for both axes, so it is replaced last.
void SpectrumLandscapeView::zoomAbout (juce::Point<float> point, float factor)
{
    const float z = juce::jlimit (1.0f, maxZoom, zoom * factor);
    const auto centre = nextPicture().zoomCentre();
    const float dx = point.x - centre.x, dy = point.y - centre.y;
    panX = dx - (dx - panX) / zoom * z;
    panY = dy - (dy - panY) / zoom * z;
    zoom = z;
    clampPan();
}

void SpectrumLandscapeView::clampPan()
{
    // At zoom 1 the limit is 0, which centres the picture; a view 800 px wide at zoom 2 may pan by
    // 400 px either way.
    const float limitX = (float) getWidth() * (zoom - 1.0f) / 2.0f;
    const float limitY = (float) getHeight() * (zoom - 1.0f) / 2.0f;
    panX = juce::jlimit (-limitX, limitX, panX);
    panY = juce::jlimit (-limitY, limitY, panY);
}

//==================================================================================================
void SpectrumLandscapeView::analyse()
{
    // Runs the analysis on the calling thread. The background one is cancelled first, as its
    // hand-over would replace this result.
    analyses.cancel();
    analysis = hasSource()
                   ? std::make_shared<const LandscapeAnalysis> (analyseSource (*source, sampleRate, closeUp, selStart, selEnd))
                   : nullptr;
    needsAnalysis = false;
    needsRender = true;
}

// Works from its arguments alone, so the background request can hand it copies of the settings. It
// sets the band edges, sums windowed FFT powers per slice, turns them into dB, and scales the
// whole grid at the end, once the loudest level is known. A source that is too short, or a stop,
// gives an empty analysis.
LandscapeAnalysis SpectrumLandscapeView::analyseSource (const juce::AudioBuffer<float>& source, double sampleRate,
                                                        bool closeUp, double selStart, double selEnd,
                                                        const std::function<bool()>& stop)
{
    LandscapeAnalysis result;
    if (source.getNumSamples() < 2 || source.getNumChannels() < 1)
        return result;
    auto& levels = result.levels;
    auto& centroids = result.centroids;
    auto& shownStart = result.shownStart;
    auto& shownEnd = result.shownEnd;

    const int channels = source.getNumChannels();
    const int64_t n = source.getNumSamples();
    const double duration = (double) n / sampleRate;
    const bool selectionOnly = closeUp && selEnd > selStart;
    shownStart = selectionOnly ? selStart : 0.0;
    shownEnd = selectionOnly ? selEnd : duration;

    // The first sample stays inside the source and the end lies at least one sample later, so span
    // is never zero, even for a selection past the end.
    const int64_t f0 = juce::jlimit ((int64_t) 0, n - 1, (int64_t) (sampleRate * shownStart));
    const int64_t f1 = std::max (std::min (n, (int64_t) (sampleRate * shownEnd)), f0 + 1);
    const double span = (double) (f1 - f0);

    juce::dsp::FFT fft (fftOrder);
    std::vector<float> window (fftSize);
    // A Hann window, zero at k = 0 and 1 at fftSize / 2, which is where the frame's centre sample
    // lands.
    for (int k = 0; k < fftSize; ++k)
        window[(size_t) k] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) k / (float) fftSize);

    const int slices = slicesFor (shownEnd - shownStart);
    // The full view sums three frames spread over a slice, so that short sounds between frame
    // centres are less likely to be missed.
    const int framesPerSlice = closeUp ? 1 : 3;
    constexpr int halfBins = fftSize / 2;

    // Band edges in bins: narrow bands read between bins, wide ones take their loudest bin.
    const double top = bandTopHz (sampleRate);
    std::vector<double> centreBin (bands);
    std::vector<int> firstBin (bands), endBin (bands);
    for (int k = 0; k < bands; ++k)
    {
        // Bands are spaced by equal ratios, not equal steps, and each one starts where the one
        // before it ends.
        const double lo = lowestHz * std::pow (top / lowestHz, (double) k / bands);
        const double hi = lowestHz * std::pow (top / lowestHz, (double) (k + 1) / bands);
        centreBin[(size_t) k] = std::sqrt (lo * hi) / sampleRate * fftSize;
        // Bin 0, the constant part, is left out. The end is exclusive and at least one past the
        // first, so the search for the loudest bin has something to look at even when a band is
        // narrower than a bin.
        firstBin[(size_t) k] = juce::jlimit (1, halfBins - 1, (int) std::floor (lo / sampleRate * fftSize));
        endBin[(size_t) k] = juce::jlimit (firstBin[(size_t) k] + 1, halfBins, (int) std::ceil (hi / sampleRate * fftSize));
    }

    // Twice the FFT size, because the real transform works in place and writes pairs of real and
    // imaginary parts.
    std::vector<float> frame (2 * fftSize);
    std::vector<double> power (halfBins + 1);
    std::vector<double> value (bands);
    levels.resize ((size_t) slices * bands);
    centroids.resize ((size_t) slices);
    float loudest = -std::numeric_limits<float>::infinity();

    for (int s = 0; s < slices; ++s)
    {
        if (stop && stop())
            return {};
        std::fill (power.begin(), power.end(), 0.0);
        for (int j = 0; j < framesPerSlice; ++j)
        {
            // Frame centres sit at 1/6, 1/2 and 5/6 of the slice, or at 1/2 with one frame. With
            // 600 samples in 2 slices, slice 1 is read around samples 350, 450 and 550.
            const auto centre = (int64_t) (((j + 0.5) / framesPerSlice + s) * span / slices + (double) f0);
            std::fill (frame.begin(), frame.end(), 0.0f);
            const int64_t first = centre - halfBins;
            // Frame positions before sample 0 or past the last sample keep the zeros filled in
            // above. The limits are those of the source, not of the selection, so frames at a
            // selection's edge also hear what lies next to it.
            const int from = (int) std::max ((int64_t) 0, -first);
            const int to = (int) std::min ((int64_t) fftSize, n - first);
            for (int ch = 0; ch < channels; ++ch)
            {
                const float* x = source.getReadPointer (ch);
                for (int k = from; k < to; ++k)
                    frame[(size_t) k] += x[first + k];
            }
            // Dividing by the channel count averages the channels, so a mono sound gives the same
            // level as the same sound on two channels.
            for (int k = from; k < to; ++k)
                frame[(size_t) k] *= window[(size_t) k] / (float) channels;
            fft.performRealOnlyForwardTransform (frame.data(), true);
            for (int b = 0; b <= halfBins; ++b)
            {
                const double re = frame[(size_t) (2 * b)], im = frame[(size_t) (2 * b + 1)];
                power[(size_t) b] += re * re + im * im;
            }
        }

        double weighted = 0.0, total = 0.0;
        for (int k = 0; k < bands; ++k)
        {
            const int b0 = firstBin[(size_t) k], b1 = endBin[(size_t) k];
            double v = 0.0;
            // A band of one or two bins is read by a cubic through four neighbouring bins at the
            // band's centre. Taking its loudest bin instead would give several low bands the same
            // value and show as steps.
            if (b1 - b0 <= 2)
            {
                // The limits keep i - 1 and i + 1 inside the power table; i + 2 can pass its end
                // and is held back separately.
                const double c = juce::jlimit (1.0, (double) halfBins - 1.0, centreBin[(size_t) k]);
                const int i = (int) c;
                const double t = c - i;
                const double p0 = power[(size_t) i - 1], p1 = power[(size_t) i], p2 = power[(size_t) i + 1];
                const double p3 = power[(size_t) std::min (i + 2, halfBins)];
                v = 0.5 * (2.0 * p1 + (p2 - p0) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t * t
                           + (3.0 * p1 - p0 - 3.0 * p2 + p3) * t * t * t);
                // The cubic can dip below zero, which the logarithm cannot take: powers 8, 0, 0, 0
                // give -0.5 halfway between the middle two.
                v = std::max (v, 0.0);
            }
            else
            {
                v = *std::max_element (power.begin() + b0, power.begin() + b1);
            }
            value[(size_t) k] = v;
            weighted += k * v;
            total += v;
            // The small addend keeps the logarithm finite; a band without any power ends at -140
            // dB.
            const auto level = (float) (10.0 * std::log10 (v / framesPerSlice + 1e-14));
            levels[(size_t) s * bands + (size_t) k] = level;
            loudest = std::max (loudest, level);
        }
        // The power-weighted mean band number as a share of all bands, or 0 for a slice without
        // power, where the division would fail.
        centroids[(size_t) s] = total > 0.0 ? (float) (weighted / total / bands) : 0.0f;
    }

    // Relative to the loudest point of the whole grid: that one becomes 1, a level 30 dB below it
    // 0.6, and one 75 dB or more below it 0.
    for (auto& level : levels)
        level = juce::jlimit (0.0f, 1.0f, (level - loudest + shownRangeDb) / shownRangeDb);
    // Stretches the centroids over the full colour range: 0.2, 0.3 and 0.6 become 0, 0.25 and 1.
    // If they are all equal there is no range to divide by, and they take the middle.
    const auto [lo, hi] = std::minmax_element (centroids.begin(), centroids.end());
    const float low = *lo, high = *hi;
    for (auto& c : centroids)
        c = high > low ? (c - low) / (high - low) : 0.5f;
    result.sliceCount = slices;
    return result;
}

LandscapePicture::Camera LandscapePicture::camera() const
{
    // Taken once per ridge by slicePath, so that the sines and cosines are not worked out again
    // for each point.
    return { std::cos (turn), std::sin (turn), std::cos (elevation), std::sin (elevation) };
}

juce::Point<float> LandscapePicture::project (float x, float y, float level) const
{
    return project (camera(), x, y, level);
}

// x runs from -1 to 1, y from 0 to 1 in depth and level from 0 to 1. The result's y is negative
// upwards, as on the screen. With no turn and no elevation, x = 1 lands at 1.24 for y = 0, at 1
// for y = 0.5 and at 0.84 for y = 1, so nearer slices look wider.
juce::Point<float> LandscapePicture::project (const Camera& camera, float x, float y, float level)
{
    const auto [cT, sT, cE, sE] = camera;
    const float b = y - 0.5f;
    const float depth = cT * b + sT * x;
    const float z = ridgeHeight * level;
    const float k = eyeDistance / (cE * depth - sE * z + eyeDistance);
    return { (cT * x - sT * b) * k, -(sE * depth + cE * z) * k };
}

juce::Point<float> LandscapePicture::zoomCentre() const
{
    // The middle of the area fit fills: 24 units of margin at the left and right, 22 above and 32
    // below. For 800 by 600 it is (400, 295). The margins must match those in fit, or zooming
    // would shift the landscape.
    const float aw = (float) std::max (0, width - 48);
    const float ah = (float) std::max (0, std::max (0, height - 44) - 10);
    return { aw / 2.0f + 24.0f, ah / 2.0f + 22.0f };
}

juce::Point<float> LandscapePicture::toScreen (juce::Point<float> p) const
{
    // Fits first, then zooms about the centre, then pans; zoomAbout and the pan limits rely on
    // that order. fitScale and the offsets come from fit, which must have run on this picture.
    const auto c = zoomCentre();
    return { (fitScale * p.x + fitOffsetX - c.x) * zoom + c.x + panX,
             (fitScale * p.y + fitOffsetY - c.y) * zoom + c.y + panY };
}

std::vector<juce::Point<float>> LandscapePicture::slicePath (int slice) const
{
    std::vector<juce::Point<float>> ridge;
    const int sliceCount = this->sliceCount();
    if (slice < 0 || slice >= sliceCount)
        return ridge;
    constexpr int bands = SpectrumLandscapeView::bands;
    ridge.reserve (bands);
    const auto cam = camera();
    // Slices are spread so that the first lies at 0 and the last at 1; sliceAt uses the same
    // spacing to find a slice for a time.
    const float y = sliceCount < 2 ? 0.0f : (float) slice / (float) (sliceCount - 1);
    const float* levels = analysis->levels.data() + (size_t) slice * bands;
    for (int k = 0; k < bands; ++k)
        ridge.push_back (toScreen (project (cam, 2.0f * (float) k / (float) (bands - 1) - 1.0f, y, levels[k])));
    return ridge;
}

int LandscapePicture::sliceAt (double seconds) const
{
    const int sliceCount = this->sliceCount();
    // Takes seconds within the source, and gives -1 outside the shown span so that callers draw no
    // mark there.
    if (sliceCount < 1 || seconds < analysis->shownStart || seconds > analysis->shownEnd)
        return -1;
    const double shownStart = analysis->shownStart, shownEnd = analysis->shownEnd;
    // Rounds to the nearest slice: with 101 slices over 0 to 2 s, 0.5 s gives slice 25. The tiny
    // minimum keeps an empty span from dividing by zero.
    const auto s = std::round ((sliceCount - 1) * (seconds - shownStart) / std::max (shownEnd - shownStart, 1e-9));
    return juce::jlimit (0, sliceCount - 1, (int) s);
}

void LandscapePicture::clipToSliceHorizon (juce::Graphics& g, int slice) const
{
    const int sliceCount = this->sliceCount();
    // Without a matching table the clip is left as it was, and a mark draws unclipped.
    if (slice < 0 || slice >= sliceCount || columns < 1 || horizons.size() != (size_t) sliceCount * (size_t) columns)
        return;
    // Columns with no nearer slice hold noEdge; they are cut to just below the picture, so the
    // path keeps reasonable coordinates.
    const float floor = (float) height + 10.0f;
    const float* row = horizons.data() + (size_t) slice * (size_t) columns;
    juce::Path region;
    region.startNewSubPath (0.0f, -10.0f);
    region.lineTo ((float) (columns - 1), -10.0f);
    for (int c = columns - 1; c >= 0; --c)
        region.lineTo ((float) c, std::min (row[c], floor));
    region.closeSubPath();
    // Narrows the clip for all later drawing on g, so a caller that goes on using g has to save
    // its state first.
    g.reduceClipRegion (region);
}

juce::Line<float> LandscapePicture::groundLine() const
{
    // An empty stage stands for the whole picture. For 800 by 600 the line runs from (400, 360) to
    // (750, 360).
    const auto stage = stageArea.isEmpty() ? juce::Rectangle<float> ((float) width, (float) height) : stageArea;
    const float y = stage.getY() + groundY * stage.getHeight();
    return { stage.getX() + groundStartX * stage.getWidth(), y, stage.getX() + groundEndX * stage.getWidth(), y };
}

//==================================================================================================
juce::Colour LandscapePicture::ridgeColour (int s) const
{
    const auto c1 = colour1, c2 = colour2;
    const int sliceCount = this->sliceCount();
    const float fraction = sliceCount < 2 ? 0.0f : (float) s / (float) (sliceCount - 1);
    const double shownStart = analysis->shownStart;
    const double shownLength = analysis->shownEnd - shownStart;
    // Seconds since the start of the shown span, which is what onsetEnd is compared with. The
    // selection is in source time, so shownStart is added before that comparison.
    const double time = fraction * shownLength;
    const float centroid = analysis->centroids[(size_t) s];
    juce::Colour colour;
    // Before the onset's end the share of the second colour falls from 1 at the start to 0.55;
    // from there on the ridge is the first colour with a tenth of white.
    if (closeUp && marksValid && onsetEnd > 0.0)
        colour = time >= onsetEnd ? c1.interpolatedWith (juce::Colours::white, 0.1f)
                                  : c1.interpolatedWith (c2, juce::jlimit (0.0f, 1.0f, (float) (0.55 + 0.45 * (1.0 - time / onsetEnd))));
    else if (closeUp)
        colour = c1.interpolatedWith (c2, juce::jlimit (0.0f, 1.0f, 0.25f + 0.5f * centroid));
    else
    {
        colour = c1.interpolatedWith (c2, juce::jlimit (0.0f, 1.0f, centroid));
        const double inSource = shownStart + time;
        if (selEnd > selStart && (inSource < selStart || inSource > selEnd))
            colour = colour.withMultipliedAlpha (0.4f);
    }
    // Slice 0 gets 0.95 of the opacity and the last one 0.40, so the far end fades.
    return colour.withMultipliedAlpha (0.95f - 0.55f * fraction);
}

void LandscapePicture::fit()
{
    // Perspective keeps a box convex, so its eight corners bound all ridge points whatever the
    // levels are. Zoom and pan stay out of the fit; toScreen adds them afterwards.
    float minX = noEdge, minY = noEdge, maxX = -noEdge, maxY = -noEdge;
    for (float x : { -1.0f, 1.0f })
        for (float y : { 0.0f, 1.0f })
            for (float level : { 0.0f, 1.0f })
            {
                const auto p = project (x, y, level);
                minX = std::min (minX, p.x);
                maxX = std::max (maxX, p.x);
                minY = std::min (minY, p.y);
                maxY = std::max (maxY, p.y);
            }
    const float rx = std::max (maxX - minX, 0.0001f), ry = std::max (maxY - minY, 0.0001f);
    const float aw = (float) std::max (0, width - 48);
    const float ah = (float) std::max (0, std::max (0, height - 44) - 10);
    fitScale = std::min (aw / rx, ah / ry);
    const auto centre = zoomCentre();
    fitOffsetX = centre.x - (minX + rx / 2.0f) * fitScale;
    fitOffsetY = centre.y - (minY + ry / 2.0f) * fitScale;
}

// Gives false just when stopped, and the picture must then not be shown. With fewer than two
// slices it succeeds with a clear image and no device copy. The first pass goes from near to far
// and notes what hides what, the second paints from far to near.
bool LandscapePicture::render (float pictureScale, float onDevice, const std::function<bool()>& stop)
{
    // Everything but the rasterising stays in view units, so that the live marks fit any picture.
    const int w = width, h = height;
    scale = pictureScale;
    image = juce::Image (juce::Image::ARGB, std::max (1, juce::roundToInt ((float) w * scale)),
                         std::max (1, juce::roundToInt ((float) h * scale)), true, juce::SoftwareImageType());
    const auto bounds = image.getBounds();
    fit();

    deviceScale = onDevice;
    device = {};
    const int slices = sliceCount();
    horizons.clear();
    covered.clear();
    if (slices < 2)
        return true;
    if (stop != nullptr && stop())
        return false;
    // One y for each whole x from 0 to w, both ends included.
    columns = std::max (1, w + 1);
    horizons.assign ((size_t) slices * (size_t) columns, noEdge);
    covered.assign ((size_t) slices * (size_t) columns, noEdge);

    // Nearest slice first: each row holds the top edge of the slices in front of it.
    const bool frontFirst = std::cos (turn) >= 0.0f;
    const double shownLength = analysis->shownEnd - analysis->shownStart;
    // Uses the spacing of sliceAt, with onsetEnd already relative to the shown span; -1 matches no
    // slice.
    const int onsetSlice = closeUp && marksValid
                               ? juce::jlimit (0, slices - 1, (int) std::round ((slices - 1) * onsetEnd / std::max (shownLength, 1e-9)))
                               : -1;
    // Rounds up: 70 slices give a step of 1, 71 give 2, and 200 give 3. At full scale no slice is
    // left out.
    const int step = scale < 1.0f ? (slices + gestureSlices - 1) / gestureSlices : 1;
    // The nearest and farthest slices keep the landscape's extent, the onset slice its mark.
    const auto drawn = [&] (int s) { return s % step == 0 || s == slices - 1 || s == onsetSlice; };
    // front and frontCover gather over the slices passed so far; own and ownLowest are refilled
    // for each drawn slice.
    std::vector<float> front ((size_t) columns, noEdge), own ((size_t) columns);
    std::vector<float> frontCover ((size_t) columns, noEdge), ownLowest ((size_t) columns);
    std::vector<std::vector<juce::Point<float>>> ridges ((size_t) slices);
    for (int i = 0; i < slices; ++i)
    {
        const int s = frontFirst ? i : slices - 1 - i;
        // Copied before this slice adds its own edge, so a row holds nearer slices alone and a
        // ridge does not hide itself. Slices left out of a reduced picture get their rows too,
        // because a live mark can fall on any slice.
        std::copy (front.begin(), front.end(), horizons.begin() + (ptrdiff_t) ((size_t) s * (size_t) columns));
        std::copy (frontCover.begin(), frontCover.end(), covered.begin() + (ptrdiff_t) ((size_t) s * (size_t) columns));
        if (! drawn (s))
            continue;
        if (i % 16 == 0 && stop != nullptr && stop())
            return false;
        ridges[(size_t) s] = slicePath (s);
        std::fill (own.begin(), own.end(), noEdge);
        const auto& ridge = ridges[(size_t) s];
        for (size_t k = 1; k < ridge.size(); ++k)
        {
            const auto a = ridge[k - 1], b = ridge[k];
            const float left = std::min (a.x, b.x), right = std::max (a.x, b.x);
            const int c0 = std::max (0, (int) std::floor (left));
            const int c1 = std::min (w, (int) std::ceil (right));
            for (int c = c0; c <= c1; ++c)
            {
                float y;
                // A nearly upright segment would divide by almost nothing, so it takes its higher
                // end.
                if (right - left < 1e-6f)
                    y = std::min (a.y, b.y);
                else
                {
                    // The columns just outside the segment take the y of its nearer end instead of
                    // a value extended past it.
                    const float x = juce::jlimit (left, right, (float) c);
                    y = a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
                }
                own[(size_t) c] = std::min (own[(size_t) c], y);
            }
        }
        for (size_t c = 0; c < front.size(); ++c)
            front[c] = std::min (front[c], own[c]);

        // Below the ridge's lowest point within a column, the slice's fill covers the whole column down to its
        // base, and every farther slice's base lies higher; only columns between the fill's side edges count.
        std::fill (ownLowest.begin(), ownLowest.end(), -noEdge);
        for (size_t k = 1; k < ridge.size(); ++k)
        {
            auto a = ridge[k - 1], b = ridge[k];
            if (b.x < a.x)
                std::swap (a, b);
            // Here column c means the strip from c to c + 1, unlike the points used above: a
            // segment from 2.3 to 4.0 touches strips 2 and 3.
            const int c0 = std::max (0, (int) std::floor (a.x));
            const int c1 = std::min (w - 1, (int) std::ceil (b.x) - 1);
            for (int c = c0; c <= c1; ++c)
            {
                const auto at = [&] (float x) { return b.x - a.x < 1e-6f ? std::max (a.y, b.y) : a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x); };
                // A straight segment is lowest at one end of its part within the strip, so two
                // samples are enough.
                const float lowest = std::max (at (std::max (a.x, (float) c)), at (std::min (b.x, (float) c + 1.0f)));
                ownLowest[(size_t) c] = std::max (ownLowest[(size_t) c], lowest);
            }
        }
        const float y = (float) s / (float) (slices - 1);
        const auto baseLeft = toScreen (project (-1.0f, y, 0.0f)), baseRight = toScreen (project (1.0f, y, 0.0f));
        // The fill's sides run from the base's ends to the ridge's ends, and a strip counts as
        // covered just when it lies inside both.
        const float spanLeft = std::max (baseLeft.x, ridge.front().x), spanRight = std::min (baseRight.x, ridge.back().x);
        for (int c = 0; c < columns; ++c)
            if ((float) c >= spanLeft && (float) c + 1.0f <= spanRight && ownLowest[(size_t) c] > -noEdge)
                frontCover[(size_t) c] = std::min (frontCover[(size_t) c], ownLowest[(size_t) c]);
    }

    juce::Graphics g (image);
    // Uses the image's real size, since rounding to whole pixels can make it differ slightly from
    // scale.
    g.addTransform (juce::AffineTransform::scale ((float) bounds.getWidth() / (float) std::max (1, w), (float) bounds.getHeight() / (float) std::max (1, h)));
    // A pixel of edge smoothing spans 1 / scale view units.
    const float smoothing = 1.0f / scale;
    // At least a picture pixel wide, so that a reduced picture with fewer slices keeps its brightness.
    const float ridgeWidth = std::max (1.0f, smoothing);
    // The gradient is fixed to the stage and not to the slices, so the shading stays put while the
    // landscape turns.
    const auto line = groundLine();
    const juce::ColourGradient ground (groundNear, line.getStart(), groundFar, line.getEnd(), false);
    for (int i = slices - 1; i >= 0; --i)
    {
        const int s = frontFirst ? i : slices - 1 - i;
        if (! drawn (s))
            continue;
        if (i % 16 == 0 && stop != nullptr && stop())
            return false;
        const auto& ridge = ridges[(size_t) s];
        // The ground goes first: it paints over the farther ridges, and this slice's ridge then
        // lies on top of it.
        g.setGradientFill (ground);
        g.fillPath (groundUnder (ridge, s));
        // A mitred joint reaches 1.5 widths out; one pixel more for the edge's smoothing.
        g.setColour (ridgeColour (s));
        g.strokePath (visibleRidge (ridge, s, 1.5f * ridgeWidth + smoothing), juce::PathStrokeType (ridgeWidth));
        if (s == onsetSlice)
        {
            g.setColour (juce::Colours::white.withAlpha (0.92f));
            g.strokePath (visibleRidge (ridge, s, 2.5f + smoothing), juce::PathStrokeType (1.6f));
        }
    }

    // Resampled here once, exactly as a frame would draw the picture onto the device.
    if (scale == 1.0f && deviceScale == 1.0f)
    {
        // Both names share the same pixels, since a juce::Image is a counted reference.
        device = image;
        return true;
    }
    device = juce::Image (juce::Image::ARGB, std::max (1, juce::roundToInt ((float) w * deviceScale)),
                          std::max (1, juce::roundToInt ((float) h * deviceScale)), true, juce::SoftwareImageType());
    juce::Graphics d (device);
    d.addTransform (juce::AffineTransform::scale (deviceScale));
    // At full scale the image has w by h pixels, so the transform alone brings it to the device's
    // size.
    if (scale == 1.0f)
    {
        d.drawImageAt (image, 0, 0);
        return true;
    }
    d.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    d.drawImage (image, juce::Rectangle<float> ((float) w, (float) h));
    return true;
}

void LandscapePicture::draw (juce::Graphics& g) const
{
    const juce::Graphics::ScopedSaveState saved (g);
    // The device copy fits just the scale it was made for. Under another one, such as while an old
    // picture is stretched to a new view size, the picture is resampled from image.
    if (device.isValid() && std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - deviceScale) < 0.002f)
    {
        // Cancels the display's scale so that pixels meet one to one: 800 units at 1.5 are 1200
        // pixels, and 800 / 1200 undoes the 1.5. Dividing by the real width takes in the rounding
        // too.
        g.addTransform (juce::AffineTransform::scale ((float) width / (float) device.getWidth(), (float) height / (float) device.getHeight()));
        g.drawImageAt (device, 0, 0);
        return;
    }
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (image, juce::Rectangle<float> ((float) width, (float) height));
}

juce::Path LandscapePicture::visibleRidge (const std::vector<juce::Point<float>>& ridge, int slice, float reach) const
{
    const int sliceCount = this->sliceCount();
    // Without a matching table nothing counts as hidden, and the whole ridge is kept.
    const bool known = slice >= 0 && slice < sliceCount && columns > 0 && covered.size() == (size_t) sliceCount * (size_t) columns;
    const float* row = known ? covered.data() + (size_t) slice * (size_t) columns : nullptr;
    const auto hidden = [&] (juce::Point<float> a, juce::Point<float> b) {
        if (row == nullptr)
            return false;
        // The highest y the stroke can touch. With ends at 100 and 104 and a reach of 2 it is 98,
        // and the segment is dropped if the nearer fills cover each of its columns from 98 or
        // higher. A segment wholly beside the picture has no columns to check and is dropped as
        // well.
        const float top = std::min (a.y, b.y) - reach;
        const int c0 = std::max (0, (int) std::floor (std::min (a.x, b.x) - reach));
        const int c1 = std::min (columns - 1, (int) std::ceil (std::max (a.x, b.x) + reach));
        for (int c = c0; c <= c1; ++c)
            if (row[c] > top)
                return false;
        return true;
    };
    juce::Path path;
    bool drawing = false;
    for (size_t k = 1; k < ridge.size(); ++k)
    {
        if (hidden (ridge[k - 1], ridge[k]))
        {
            // The next visible segment must start a new subpath, or a line would be drawn across
            // the gap.
            drawing = false;
            continue;
        }
        if (! drawing)
            path.startNewSubPath (ridge[k - 1]);
        path.lineTo (ridge[k]);
        drawing = true;
    }
    return path;
}

juce::Path LandscapePicture::groundUnder (const std::vector<juce::Point<float>>& ridge, int slice) const
{
    const int sliceCount = this->sliceCount();
    const float y = sliceCount < 2 ? 0.0f : (float) slice / (float) (sliceCount - 1);
    const auto left = toScreen (project (-1.0f, y, 0.0f)), right = toScreen (project (1.0f, y, 0.0f));
    const size_t n = ridge.size();

    // Back under the ridge point by point, no lower than 2 px below where the nearer fills cover every column
    // around the point, nor below the base. A point keeps the base unless the cut lies above the base at its
    // neighbours too, so that no chord between two points cuts a corner off the fill. Where the cut lies above
    // the ridge the fill pinches to nothing, and the outline splits there.
    constexpr float none = -noEdge;
    std::vector<float> bottom (n, none);
    std::vector<bool> pinched (n, false);
    const bool known = slice >= 0 && slice < sliceCount && columns > 0 && covered.size() == (size_t) sliceCount * (size_t) columns;
    // A base of almost no width would make the division in base meaningless; then the plain
    // outline of ridge and base is used.
    if (known && right.x - left.x > 1.0f && n > 2)
    {
        const float* row = covered.data() + (size_t) slice * (size_t) columns;
        const auto base = [&] (float x) { return left.y + (right.y - left.y) * (x - left.x) / (right.x - left.x); };
        const auto cutAt = [&] (size_t k) {
            const auto a = ridge[k - 1], b = ridge[k], c = ridge[k + 1];
            const int c0 = (int) std::floor (std::min ({ a.x, b.x, c.x })) - 1, c1 = (int) std::ceil (std::max ({ a.x, b.x, c.x })) + 1;
            float cut = -noEdge;
            // Takes the least covered column, with one to spare on either side. Columns outside
            // the picture are unknown and count as uncovered, which rules out a cut there.
            for (int col = c0; col <= c1 && cut < noEdge; ++col)
                cut = std::max (cut, col >= 0 && col < columns ? row[col] : noEdge);
            return cut + 2.0f;
        };
        for (size_t k = 1; k + 1 < n; ++k)
        {
            const auto p = ridge[k];
            // Points this close to the side edges get no bottom point; the outline goes on to the
            // next one or to the base's corner.
            if (p.x <= left.x + 1.0f || p.x >= right.x - 1.0f)
                continue;
            const bool inner = ridge[k - 1].x > left.x + 1.0f && ridge[k + 1].x < right.x - 1.0f && k > 1 && k + 2 < n;
            const float cut = cutAt (k);
            const float lowest = std::min ({ base (ridge[k - 1].x), base (p.x), base (ridge[k + 1].x) });
            const bool cuts = inner && cut <= lowest;
            // With the base near 300 and the cut at 250, a ridge point at 200 gets its bottom at
            // 250. One at 260 gets its bottom at 260, on the ridge itself, and is pinched.
            bottom[k] = cuts ? std::max (p.y, cut) : base (p.x);
            pinched[k] = cuts && p.y >= cut;
        }
    }

    // Each stretch runs along the ridge from one pinch (or the left end) to the next (or the right end), then
    // back along the bottom.
    juce::Path fill;
    size_t from = 0;
    for (size_t to = 1; to < n; ++to)
    {
        if (! pinched[to] && to + 1 < n)
            continue;
        // Two pinches side by side enclose no area and are skipped. The first and last stretches
        // are kept regardless, because they carry the base's corners.
        if (to > from + 1 || from == 0 || to + 1 == n)
        {
            fill.startNewSubPath (ridge[from]);
            for (size_t k = from + 1; k <= to; ++k)
                fill.lineTo (ridge[k]);
            if (to + 1 == n)
                fill.lineTo (right);
            // Starts one before a closing pinch, whose bottom is the ridge point just reached.
            for (size_t k = to - (to + 1 == n ? 0 : 1); k > from; --k)
                if (bottom[k] > none)
                    fill.lineTo (ridge[k].x, bottom[k]);
            if (from == 0)
                fill.lineTo (left);
            fill.closeSubPath();
        }
        from = to;
    }
    return fill;
}

void SpectrumLandscapeView::strokeBoth (juce::Graphics& g, const juce::Path& line, float wideWidth, juce::Colour wide, juce::Colour thin)
{
    // The wide stroke must come first, as the thin one lies on top of it.
    g.setColour (wide);
    g.strokePath (line, juce::PathStrokeType (wideWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (thin);
    g.strokePath (line, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Finds or makes the picture of one marked ridge, so a mark that stays on its slice is not stroked
// anew for each paint. Needs a shown picture. Use the result before the next call, which may drop
// entries.
const SpectrumLandscapeView::LiveRidge& SpectrumLandscapeView::liveRidge (int slice, float wideWidth, juce::Colour wide, juce::Colour thin)
{
    for (auto& r : liveRidges)
        if (r.slice == slice && r.width == wideWidth && r.wide == wide && r.thin == thin)
        {
            r.lastUse = paintCount;
            return r;
        }

    LiveRidge made { slice, wideWidth, wide, thin, {}, {}, paintCount };
    // Rounded ends and joints stay within half the width; one pixel more for the edge's smoothing.
    const auto line = shown->visibleRidge (shown->slicePath (slice), slice, 0.5f * wideWidth + 1.0f);
    // Cut to the view and to the stroke's surroundings, so a short visible stretch takes little
    // memory.
    const auto area = line.getBounds().expanded (0.5f * wideWidth + 2.0f).getSmallestIntegerContainer().getIntersection (getLocalBounds());
    // A ridge that is wholly hidden is still kept, with no image, so that the next paint need not
    // work that out again.
    if (! line.isEmpty() && ! area.isEmpty())
    {
        made.image = juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        made.at = area.getPosition();
        juce::Graphics g (made.image);
        // Moves the origin first, so that the clip and the line below can stay in view
        // coordinates.
        g.setOrigin (-made.at);
        shown->clipToSliceHorizon (g, slice);
        strokeBoth (g, line, wideWidth, wide, thin);
    }

    constexpr size_t budget = 32u << 20;
    const auto bytes = [] (const LiveRidge& r) { return r.image.isValid() ? (size_t) r.image.getWidth() * (size_t) r.image.getHeight() * 4u : 0u; };
    liveRidgeBytes += bytes (made);
    // Drops the pictures unused for longest until the new one fits. At 800 by 600 one takes 1.92
    // million bytes, so 17 fit. A picture larger than the budget is still kept, alone.
    while (liveRidgeBytes > budget && ! liveRidges.empty())
    {
        const auto oldest = std::min_element (liveRidges.begin(), liveRidges.end(), [] (const auto& a, const auto& b) { return a.lastUse < b.lastUse; });
        liveRidgeBytes -= bytes (*oldest);
        liveRidges.erase (oldest);
    }
    liveRidges.push_back (std::move (made));
    return liveRidges.back();
}

void SpectrumLandscapeView::strokeLiveRidge (juce::Graphics& g, int slice, float wideWidth, juce::Colour wide, juce::Colour thin)
{
    // The kept pictures have one pixel per view unit; a scaled display strokes at its own resolution.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
    {
        const auto& r = liveRidge (slice, wideWidth, wide, thin);
        if (r.image.isValid())
            g.drawImageAt (r.image, r.at.x, r.at.y);
        return;
    }
    const auto line = shown->visibleRidge (shown->slicePath (slice), slice, 0.5f * wideWidth + 1.0f);
    if (line.isEmpty())
        return;
    juce::Graphics::ScopedSaveState saved (g);
    shown->clipToSliceHorizon (g, slice);
    strokeBoth (g, line, wideWidth, wide, thin);
}

// Copies the state a render depends on, so that later changes to the view do not reach a render
// under way. The fit is not worked out yet: zoomCentre can be used on the result, toScreen not
// before render.
LandscapePicture SpectrumLandscapeView::nextPicture() const
{
    LandscapePicture p;
    p.analysis = analysis;
    p.width = getWidth();
    p.height = getHeight();
    p.turn = turn;
    p.elevation = elevation;
    p.zoom = zoom;
    p.panX = panX;
    p.panY = panY;
    p.closeUp = closeUp;
    p.marksValid = marksValid;
    p.onsetEnd = onsetEnd;
    p.selStart = selStart;
    p.selEnd = selEnd;
    p.colour1 = look.gradientColour1;
    p.colour2 = look.gradientColour2;
    p.stageArea = stageArea;
    return p;
}

void SpectrumLandscapeView::requestAnalysis()
{
    // Cleared when asked for, not when done, so a change made meanwhile marks it again.
    needsAnalysis = false;
    // The settings are captured by value, and the shared pointer keeps the samples alive if the
    // source is replaced during the work.
    analyses.request (
        [this, buffer = source, rate = sampleRate, closeUp = closeUp, selStart = selStart, selEnd = selEnd] (const LatestRender::Stop& stop) -> std::function<void()>
        {
            auto made = std::make_shared<const LandscapeAnalysis> (analyseSource (*buffer, rate, closeUp, selStart, selEnd, stop));
            // A stopped analysis comes back empty and must not replace the present one.
            if (stop())
                return {};
            return [this, made]
            {
                // The render is asked for from here, since askForPictures holds it back while an
                // analysis is pending.
                analysis = made;
                needsRender = true;
                picturesChanged();
            };
        },
        true);
}

void SpectrumLandscapeView::requestRender (float scale, float deviceScale)
{
    auto next = nextPicture();
    next.scale = scale;
    next.deviceScale = deviceScale;
    // Only a new camera or resolution leaves the older renders still worth showing on the way to this one.
    const bool supersedes = ! anyRequested || ! next.sameContent (requested);
    // Remembered so that askForPictures can tell whether the picture on its way is still the right
    // one.
    requested = next;
    anyRequested = true;
    needsRender = false;
    renders.request (
        [this, next = std::move (next)] (const LatestRender::Stop& stop) mutable -> std::function<void()>
        {
            auto picture = std::make_shared<LandscapePicture> (std::move (next));
            if (! picture->render (picture->scale, picture->deviceScale, stop))
                return {};
            return [this, picture = std::shared_ptr<const LandscapePicture> (std::move (picture))] { adopt (picture); };
        },
        supersedes);
}

void SpectrumLandscapeView::adopt (std::shared_ptr<const LandscapePicture> picture)
{
    shown = std::move (picture);
    // The kept strokes follow the old picture's ridges and clip, so they go with it.
    liveRidges.clear();
    liveRidgeBytes = 0;
    ++renderCount;
    repaint();
}

void SpectrumLandscapeView::askForPictures (float deviceScale)
{
    // Can be called again for each paint or camera step: it asks for nothing new while the last
    // request still fits the view's state.
    if (needsAnalysis)
        requestAnalysis();
    // The render waits for the analysis it draws.
    if (analyses.pending() || analysis == nullptr)
        return;
    // A gesture's steps render reduced; a picture asked for that is still right stays, whatever its resolution.
    const bool stale = needsRender || ! anyRequested || requested.width != getWidth() || requested.height != getHeight()
                       || std::abs (requested.deviceScale - deviceScale) >= 0.002f;
    // The second case replaces a reduced picture with a sharp one once the gesture is over, though
    // nothing else has changed.
    if (stale)
        requestRender (inGesture() ? gestureScale : 1.0f, deviceScale);
    else if (requested.scale < 1.0f && ! inGesture())
        requestRender (1.0f, deviceScale);
}

void SpectrumLandscapeView::paint (juce::Graphics& g)
{
    backdrop.paint (g);
    if (! hasSource())
    {
        g.setColour (views::quietText);
        g.setFont (look.regularFont (16.0f));
        g.drawFittedText (emptyText, views::emptyTextBox (getWidth(), getHeight()), juce::Justification::centred, 3);
        return;
    }
    // Remembered so that camera steps can ask for pictures outside a paint, where no graphics
    // context tells the scale.
    lastDeviceScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    askForPictures (lastDeviceScale);

    // Until the first picture arrives only the caption shows; after that, the newest picture handed over.
    const bool fits = shown != nullptr && shown->width == getWidth() && shown->height == getHeight();
    if (shown != nullptr && ! fits)
    {
        // After a resize the old picture is stretched to the new size until its successor arrives.
        // The live marks wait too, because its geometry no longer matches the view.
        const juce::Graphics::ScopedSaveState saved (g);
        g.addTransform (juce::AffineTransform::scale ((float) getWidth() / (float) shown->width, (float) getHeight() / (float) shown->height));
        shown->draw (g);
    }
    else if (shown != nullptr)
    {
        shown->draw (g);
    }
    // Counted before the marks are drawn, so that ridges used in this paint rank as the newest
    // when liveRidge makes room.
    ++paintCount;

    // The live marks follow the picture's own geometry, so they stay on its ridges while a newer one is made.
    if (fits && playing && shown->sliceCount() > 1)
        if (const int s = shown->sliceAt (playheadSeconds); s >= 0)
            strokeLiveRidge (g, s, 4.0f, juce::Colours::white.withAlpha (0.25f), juce::Colours::white);

    if (fits)
        for (const auto& mark : voiceMarks)
            if (const int s = shown->sliceAt (mark.seconds); s >= 0)
            {
                // A mark no longer held keeps its place but is drawn at 45 % of the strength.
                const float e = mark.held ? 1.0f : 0.45f;
                strokeLiveRidge (g, s, 5.0f, look.gradientColour2.withAlpha (0.3f * e), juce::Colours::white.withAlpha (0.95f * e));
            }

    g.setColour (views::quietText);
    g.setFont (look.regularFont (11.0f));
    g.drawText ("SCROLL TO ZOOM" + views::captionDot + "DRAG TO TURN" + views::captionDot + "DOUBLE-CLICK TO SET STRAIGHT",
                views::bottomCaptionBox (getWidth(), getHeight()), juce::Justification::centredRight, true);
}
} // namespace vt
