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
constexpr float shownRangeDb = 75.0f;
constexpr float ridgeHeight = 0.4f;
constexpr float eyeDistance = 2.6f;
constexpr float maxTurn = 0.7f;
constexpr float lowElevation = 0.12f, highElevation = 1.0f, restElevation = 0.42f;
constexpr float dragRate = 0.004f;
constexpr float maxZoom = 8.0f;
constexpr float noEdge = 1e9f;
constexpr double defaultRate = 44100.0;

// The ground shading runs from the stage's middle, 60 % down, to 15/16 of its width.
constexpr float groundStartX = 0.5f, groundEndX = 0.9375f, groundY = 0.6f;
const juce::Colour groundNear { 0xff1a0f2e };
const juce::Colour groundFar { 0xff07060c };

} // namespace

SpectrumLandscapeView::SpectrumLandscapeView (DesignSystem& l) : look (l) {}
SpectrumLandscapeView::~SpectrumLandscapeView() = default;

bool SpectrumLandscapeView::hasSource() const
{
    return source != nullptr && source->getNumSamples() > 1 && source->getNumChannels() > 0;
}

double SpectrumLandscapeView::bandTopHz (double rate)
{
    return std::min (topShareOfRate * rate, highestHz);
}

int SpectrumLandscapeView::slicesFor (double shownSeconds)
{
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

void SpectrumLandscapeView::setSource (const juce::AudioBuffer<float>* buffer, double rate)
{
    source = buffer;
    sampleRate = rate > 0.0 ? rate : defaultRate;
    needsAnalysis = true;
    repaint();
}

void SpectrumLandscapeView::setCloseUp()
{
    if (closeUp)
        return;
    closeUp = true;
    needsAnalysis = true;
    repaint();
}

void SpectrumLandscapeView::setSelection (double start, double end)
{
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
    if (isPlaying == playing && (! isPlaying || std::abs (seconds - playheadSeconds) < 0.001))
        return;
    playing = isPlaying;
    playheadSeconds = seconds;
    repaint();
}

void SpectrumLandscapeView::setVoiceMarks (std::vector<VoiceMark> marks)
{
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
    turn = juce::jlimit (-maxTurn, maxTurn, pressTurn + dragRate * (float) e.getDistanceFromDragStartX());
    elevation = juce::jlimit (lowElevation, highElevation, pressElevation - dragRate * (float) e.getDistanceFromDragStartY());
    needsRender = true;
    repaint();
}

void SpectrumLandscapeView::mouseDoubleClick (const juce::MouseEvent&)
{
    turn = 0.0f;
    elevation = restElevation;
    zoom = 1.0f;
    panX = panY = 0.0f;
    needsRender = true;
    repaint();
}

void SpectrumLandscapeView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! hasSource())
        return;
    const auto w = (float) getWidth();
    if (std::abs (wheel.deltaX) > std::abs (wheel.deltaY))
    {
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
        zoomAbout (e.position, std::exp (1.8f * wheel.deltaY));
    }
    needsRender = true;
    repaint();
}

void SpectrumLandscapeView::mouseMagnify (const juce::MouseEvent& e, float scaleFactor)
{
    if (! hasSource() || ! (scaleFactor > 0.0f))
        return;
    zoomAbout (e.position, scaleFactor);
    needsRender = true;
    repaint();
}

void SpectrumLandscapeView::resized()
{
    needsRender = true;
    clampPan();
}

void SpectrumLandscapeView::zoomAbout (juce::Point<float> point, float factor)
{
    const float z = juce::jlimit (1.0f, maxZoom, zoom * factor);
    const float dx = point.x - zoomCentreX, dy = point.y - zoomCentreY;
    panX = dx - (dx - panX) / zoom * z;
    panY = dy - (dy - panY) / zoom * z;
    zoom = z;
    clampPan();
}

void SpectrumLandscapeView::clampPan()
{
    const float limitX = (float) getWidth() * (zoom - 1.0f) / 2.0f;
    const float limitY = (float) getHeight() * (zoom - 1.0f) / 2.0f;
    panX = juce::jlimit (-limitX, limitX, panX);
    panY = juce::jlimit (-limitY, limitY, panY);
}

//==================================================================================================
void SpectrumLandscapeView::analyse()
{
    levels.clear();
    centroids.clear();
    sliceCount = 0;
    if (! hasSource())
        return;

    const int channels = source->getNumChannels();
    const int64_t n = source->getNumSamples();
    const double duration = (double) n / sampleRate;
    const bool selectionOnly = closeUp && selEnd > selStart;
    shownStart = selectionOnly ? selStart : 0.0;
    shownEnd = selectionOnly ? selEnd : duration;

    const int64_t f0 = juce::jlimit ((int64_t) 0, n - 1, (int64_t) (sampleRate * shownStart));
    const int64_t f1 = std::max (std::min (n, (int64_t) (sampleRate * shownEnd)), f0 + 1);
    const double span = (double) (f1 - f0);

    juce::dsp::FFT fft (fftOrder);
    std::vector<float> window (fftSize);
    for (int k = 0; k < fftSize; ++k)
        window[(size_t) k] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) k / (float) fftSize);

    const int slices = slicesFor (shownEnd - shownStart);
    const int framesPerSlice = closeUp ? 1 : 3;
    constexpr int halfBins = fftSize / 2;

    // Band edges in bins: narrow bands read between bins, wide ones take their loudest bin.
    const double top = bandTopHz (sampleRate);
    std::vector<double> centreBin (bands);
    std::vector<int> firstBin (bands), endBin (bands);
    for (int k = 0; k < bands; ++k)
    {
        const double lo = lowestHz * std::pow (top / lowestHz, (double) k / bands);
        const double hi = lowestHz * std::pow (top / lowestHz, (double) (k + 1) / bands);
        centreBin[(size_t) k] = std::sqrt (lo * hi) / sampleRate * fftSize;
        firstBin[(size_t) k] = juce::jlimit (1, halfBins - 1, (int) std::floor (lo / sampleRate * fftSize));
        endBin[(size_t) k] = juce::jlimit (firstBin[(size_t) k] + 1, halfBins, (int) std::ceil (hi / sampleRate * fftSize));
    }

    std::vector<float> frame (2 * fftSize);
    std::vector<double> power (halfBins + 1);
    std::vector<double> value (bands);
    levels.resize ((size_t) slices * bands);
    centroids.resize ((size_t) slices);
    float loudest = -std::numeric_limits<float>::infinity();

    for (int s = 0; s < slices; ++s)
    {
        std::fill (power.begin(), power.end(), 0.0);
        for (int j = 0; j < framesPerSlice; ++j)
        {
            const auto centre = (int64_t) (((j + 0.5) / framesPerSlice + s) * span / slices + (double) f0);
            std::fill (frame.begin(), frame.end(), 0.0f);
            const int64_t first = centre - halfBins;
            const int from = (int) std::max ((int64_t) 0, -first);
            const int to = (int) std::min ((int64_t) fftSize, n - first);
            for (int ch = 0; ch < channels; ++ch)
            {
                const float* x = source->getReadPointer (ch);
                for (int k = from; k < to; ++k)
                    frame[(size_t) k] += x[first + k];
            }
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
            if (b1 - b0 <= 2)
            {
                const double c = juce::jlimit (1.0, (double) halfBins - 1.0, centreBin[(size_t) k]);
                const int i = (int) c;
                const double t = c - i;
                const double p0 = power[(size_t) i - 1], p1 = power[(size_t) i], p2 = power[(size_t) i + 1];
                const double p3 = power[(size_t) std::min (i + 2, halfBins)];
                v = 0.5 * (2.0 * p1 + (p2 - p0) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t * t
                           + (3.0 * p1 - p0 - 3.0 * p2 + p3) * t * t * t);
                v = std::max (v, 0.0);
            }
            else
            {
                v = *std::max_element (power.begin() + b0, power.begin() + b1);
            }
            value[(size_t) k] = v;
            weighted += k * v;
            total += v;
            const auto level = (float) (10.0 * std::log10 (v / framesPerSlice + 1e-14));
            levels[(size_t) s * bands + (size_t) k] = level;
            loudest = std::max (loudest, level);
        }
        centroids[(size_t) s] = total > 0.0 ? (float) (weighted / total / bands) : 0.0f;
    }

    for (auto& level : levels)
        level = juce::jlimit (0.0f, 1.0f, (level - loudest + shownRangeDb) / shownRangeDb);
    const auto [lo, hi] = std::minmax_element (centroids.begin(), centroids.end());
    const float low = *lo, high = *hi;
    for (auto& c : centroids)
        c = high > low ? (c - low) / (high - low) : 0.5f;
    sliceCount = slices;
}

SpectrumLandscapeView::Camera SpectrumLandscapeView::camera() const
{
    return { std::cos (turn), std::sin (turn), std::cos (elevation), std::sin (elevation) };
}

juce::Point<float> SpectrumLandscapeView::project (float x, float y, float level) const
{
    return project (camera(), x, y, level);
}

juce::Point<float> SpectrumLandscapeView::project (const Camera& camera, float x, float y, float level)
{
    const auto [cT, sT, cE, sE] = camera;
    const float b = y - 0.5f;
    const float depth = cT * b + sT * x;
    const float z = ridgeHeight * level;
    const float k = eyeDistance / (cE * depth - sE * z + eyeDistance);
    return { (cT * x - sT * b) * k, -(sE * depth + cE * z) * k };
}

juce::Point<float> SpectrumLandscapeView::toScreen (juce::Point<float> p) const
{
    return { (fitScale * p.x + fitOffsetX - zoomCentreX) * zoom + zoomCentreX + panX,
             (fitScale * p.y + fitOffsetY - zoomCentreY) * zoom + zoomCentreY + panY };
}

std::vector<juce::Point<float>> SpectrumLandscapeView::slicePath (int slice) const
{
    std::vector<juce::Point<float>> ridge;
    if (slice < 0 || slice >= sliceCount)
        return ridge;
    ridge.reserve (bands);
    const auto cam = camera();
    const float y = sliceCount < 2 ? 0.0f : (float) slice / (float) (sliceCount - 1);
    for (int k = 0; k < bands; ++k)
        ridge.push_back (toScreen (project (cam, 2.0f * (float) k / (float) (bands - 1) - 1.0f, y, levels[(size_t) slice * bands + (size_t) k])));
    return ridge;
}

int SpectrumLandscapeView::sliceAt (double seconds) const
{
    if (sliceCount < 1 || seconds < shownStart || seconds > shownEnd)
        return -1;
    const auto s = std::round ((sliceCount - 1) * (seconds - shownStart) / std::max (shownEnd - shownStart, 1e-9));
    return juce::jlimit (0, sliceCount - 1, (int) s);
}

void SpectrumLandscapeView::clipToSliceHorizon (juce::Graphics& g, int slice) const
{
    if (slice < 0 || slice >= sliceCount || columns < 1 || horizons.size() != (size_t) sliceCount * (size_t) columns)
        return;
    const float floor = (float) getHeight() + 10.0f;
    const float* row = horizons.data() + (size_t) slice * (size_t) columns;
    juce::Path region;
    region.startNewSubPath (0.0f, -10.0f);
    region.lineTo ((float) (columns - 1), -10.0f);
    for (int c = columns - 1; c >= 0; --c)
        region.lineTo ((float) c, std::min (row[c], floor));
    region.closeSubPath();
    g.reduceClipRegion (region);
}

juce::Line<float> SpectrumLandscapeView::groundLine() const
{
    const auto stage = stageArea.isEmpty() ? getLocalBounds().toFloat() : stageArea;
    const float y = stage.getY() + groundY * stage.getHeight();
    return { stage.getX() + groundStartX * stage.getWidth(), y, stage.getX() + groundEndX * stage.getWidth(), y };
}

//==================================================================================================
juce::Colour SpectrumLandscapeView::ridgeColour (int s) const
{
    const auto c1 = look.gradientColour1, c2 = look.gradientColour2;
    const float fraction = sliceCount < 2 ? 0.0f : (float) s / (float) (sliceCount - 1);
    const double shownLength = shownEnd - shownStart;
    const double time = fraction * shownLength;
    const float centroid = centroids[(size_t) s];
    juce::Colour colour;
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
    return colour.withMultipliedAlpha (0.95f - 0.55f * fraction);
}

void SpectrumLandscapeView::render()
{
    const int w = getWidth(), h = getHeight();
    image = juce::Image (juce::Image::ARGB, std::max (1, w), std::max (1, h), true);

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
    const float aw = (float) std::max (0, w - 48);
    const float ah = (float) std::max (0, std::max (0, h - 44) - 10);
    fitScale = std::min (aw / rx, ah / ry);
    fitOffsetX = aw / 2.0f + 24.0f - (minX + rx / 2.0f) * fitScale;
    const float cy = ah / 2.0f + 22.0f;
    fitOffsetY = cy - (minY + ry / 2.0f) * fitScale;
    zoomCentreX = aw / 2.0f + 24.0f;
    zoomCentreY = cy;

    const int slices = sliceCount;
    horizons.clear();
    if (slices < 2)
        return;
    columns = std::max (1, w + 1);
    horizons.assign ((size_t) slices * (size_t) columns, noEdge);

    // Nearest slice first: each row holds the top edge of the slices in front of it.
    const bool frontFirst = std::cos (turn) >= 0.0f;
    std::vector<float> front ((size_t) columns, noEdge), own ((size_t) columns);
    std::vector<std::vector<juce::Point<float>>> ridges ((size_t) slices);
    for (int i = 0; i < slices; ++i)
    {
        const int s = frontFirst ? i : slices - 1 - i;
        ridges[(size_t) s] = slicePath (s);
        std::copy (front.begin(), front.end(), horizons.begin() + (ptrdiff_t) ((size_t) s * (size_t) columns));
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
                if (right - left < 1e-6f)
                    y = std::min (a.y, b.y);
                else
                {
                    const float x = juce::jlimit (left, right, (float) c);
                    y = a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
                }
                own[(size_t) c] = std::min (own[(size_t) c], y);
            }
        }
        for (size_t c = 0; c < front.size(); ++c)
            front[c] = std::min (front[c], own[c]);
    }

    juce::Graphics g (image);
    const auto line = groundLine();
    const juce::ColourGradient ground (groundNear, line.getStart(), groundFar, line.getEnd(), false);
    const int onsetSlice = closeUp && marksValid
                               ? juce::jlimit (0, slices - 1, (int) std::round ((slices - 1) * onsetEnd / std::max (shownEnd - shownStart, 1e-9)))
                               : -1;
    for (int i = slices - 1; i >= 0; --i)
    {
        const int s = frontFirst ? i : slices - 1 - i;
        const auto& ridge = ridges[(size_t) s];
        const float y = (float) s / (float) (slices - 1);
        juce::Path ridgeLine;
        ridgeLine.startNewSubPath (ridge.front());
        for (size_t k = 1; k < ridge.size(); ++k)
            ridgeLine.lineTo (ridge[k]);
        juce::Path fill (ridgeLine);
        fill.lineTo (toScreen (project (1.0f, y, 0.0f)));
        fill.lineTo (toScreen (project (-1.0f, y, 0.0f)));
        fill.closeSubPath();
        g.setGradientFill (ground);
        g.fillPath (fill);
        g.setColour (ridgeColour (s));
        g.strokePath (ridgeLine, juce::PathStrokeType (1.0f));
        if (s == onsetSlice)
        {
            g.setColour (juce::Colours::white.withAlpha (0.92f));
            g.strokePath (ridgeLine, juce::PathStrokeType (1.6f));
        }
    }
}

void SpectrumLandscapeView::strokeLiveRidge (juce::Graphics& g, int slice, float wideWidth, juce::Colour wide, juce::Colour thin) const
{
    const auto ridge = slicePath (slice);
    if (ridge.empty())
        return;
    juce::Path line;
    line.startNewSubPath (ridge.front());
    for (size_t k = 1; k < ridge.size(); ++k)
        line.lineTo (ridge[k]);
    juce::Graphics::ScopedSaveState saved (g);
    clipToSliceHorizon (g, slice);
    g.setColour (wide);
    g.strokePath (line, juce::PathStrokeType (wideWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (thin);
    g.strokePath (line, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void SpectrumLandscapeView::paint (juce::Graphics& g)
{
    if (! hasSource())
    {
        g.setColour (views::quietText);
        g.setFont (look.regularFont (16.0f));
        g.drawFittedText (emptyText, views::emptyTextBox (getWidth(), getHeight()), juce::Justification::centred, 3);
        return;
    }
    if (needsAnalysis)
    {
        analyse();
        needsAnalysis = false;
        needsRender = true;
    }
    if (needsRender || image.getWidth() != std::max (1, getWidth()) || image.getHeight() != std::max (1, getHeight()))
    {
        render();
        needsRender = false;
    }
    g.drawImageAt (image, 0, 0);

    if (playing && sliceCount > 1)
        if (const int s = sliceAt (playheadSeconds); s >= 0)
            strokeLiveRidge (g, s, 4.0f, juce::Colours::white.withAlpha (0.25f), juce::Colours::white);

    for (const auto& mark : voiceMarks)
        if (const int s = sliceAt (mark.seconds); s >= 0)
        {
            const float e = mark.held ? 1.0f : 0.45f;
            strokeLiveRidge (g, s, 5.0f, look.gradientColour2.withAlpha (0.3f * e), juce::Colours::white.withAlpha (0.95f * e));
        }

    g.setColour (views::quietText);
    g.setFont (look.regularFont (11.0f));
    g.drawText ("SCROLL TO ZOOM" + views::captionDot + "DRAG TO TURN" + views::captionDot + "DOUBLE-CLICK TO SET STRAIGHT",
                views::bottomCaptionBox (getWidth(), getHeight()), juce::Justification::centredRight, true);
}
} // namespace vt
