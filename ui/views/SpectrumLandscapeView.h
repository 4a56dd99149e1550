// A recording as a spectral landscape: time runs into the screen as up to 200 ridges, frequency runs across
// on a log axis from 40 Hz, and each ridge's height is the band level. Dragging turns and tilts it, the wheel
// or a pinch zooms, a horizontal or Shift wheel pans, a double-click sets it straight. The landscape is
// analysed when the source (or the close-up's selection) changes and rendered into a picture, both on a
// background thread; a paint asks for them and draws the newest picture handed over, with the playhead and voice
// marks drawn live over it in that picture's own geometry, hidden behind nearer ridges. While a gesture moves
// the landscape, the picture is rendered at a reduced resolution and scaled up, then once in full when the
// gesture ends.
#pragma once

#include "ui/look/DesignSystem.h"
#include "ui/views/LatestRender.h"
#include "ui/views/ViewBackdrop.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include "ui/views/VoiceMark.h"
#include <functional>
#include <memory>
#include <vector>

namespace vt
{
// The levels of a source's shown range, slice by slice and band by band.
struct LandscapeAnalysis
{
    int sliceCount = 0;
    std::vector<float> levels;    // sliceCount x bands, 0..1
    std::vector<float> centroids; // per slice, 0..1
    double shownStart = 0.0, shownEnd = 0.0;
};

// One picture of the landscape with everything it is drawn from, as plain values, so that it renders on any
// thread; the live marks drawn over it are placed and hidden with the same geometry.
struct LandscapePicture
{
    std::shared_ptr<const LandscapeAnalysis> analysis; // shared by the view and its jobs
    int width = 0, height = 0;
    float turn = 0.0f, elevation = 0.42f, zoom = 1.0f, panX = 0.0f, panY = 0.0f;
    bool closeUp = false, marksValid = false;
    double onsetEnd = 0.0, selStart = 0.0, selEnd = 0.0;
    juce::Colour colour1, colour2;
    // Where the stage lies in view coordinates; empty: the view itself.
    juce::Rectangle<float> stageArea;

    // Made by render: the picture's pixels per view unit (below 1 while a gesture goes on), the picture as it
    // lands on a device of `deviceScale` pixels per view unit (so that a frame only copies it), the fit of the
    // landscape into the view, and per slice and column the top edge of all nearer slices (`horizons`) and the
    // y from which the nearer slices' fills cover the column completely (`covered`).
    float scale = 1.0f, deviceScale = 1.0f;
    juce::Image image, device;
    float fitScale = 1.0f, fitOffsetX = 0.0f, fitOffsetY = 0.0f;
    int columns = 0;
    std::vector<float> horizons, covered;

    // What the picture shows besides the camera: a picture that differs from the newest only in the camera or the
    // resolution is an older step of the same landscape.
    bool sameContent (const LandscapePicture& other) const;
    int sliceCount() const { return analysis != nullptr ? analysis->sliceCount : 0; }
    // Renders at `scale` picture pixels per view unit, for a device of `deviceScale`; false when stopped on the way.
    bool render (float scale, float deviceScale = 1.0f, const std::function<bool()>& stop = {});
    // Draws the picture over the view's bounds: a copy when made for this device, resampled otherwise.
    void draw (juce::Graphics& g) const;

    juce::Point<float> project (float x, float y, float level) const;
    juce::Point<float> toScreen (juce::Point<float> p) const;
    juce::Point<float> zoomCentre() const;
    // The ridge of a slice in view coordinates, lowest band first.
    std::vector<juce::Point<float>> slicePath (int slice) const;
    void clipToSliceHorizon (juce::Graphics& g, int slice) const;
    // Slice of a time in the source, or -1 when the time lies outside the shown range.
    int sliceAt (double seconds) const;
    // Where the ground shading of the ridges runs, in view coordinates: fixed to the stage.
    juce::Line<float> groundLine() const;
    // A slice's ridge colour: by its sound in the overview, by the onset in the close-up, fading with depth.
    juce::Colour ridgeColour (int slice) const;
    // The stretches of a ridge whose stroke, reaching `reach` px around the line, could show above the nearer slices.
    juce::Path visibleRidge (const std::vector<juce::Point<float>>& ridge, int slice, float reach) const;
    // The fill under a ridge, cut off where the nearer slices' fills cover it anyway.
    juce::Path groundUnder (const std::vector<juce::Point<float>>& ridge, int slice) const;

private:
    struct Camera
    {
        float cosTurn, sinTurn, cosElevation, sinElevation;
    };
    Camera camera() const;
    static juce::Point<float> project (const Camera& camera, float x, float y, float level);
    void fit();
};

class SpectrumLandscapeView : public juce::Component
{
public:
    static constexpr int bands = 300;
    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int minSlices = 48, maxSlices = 200;
    // A gesture's pictures: half the linear resolution, a quarter of the pixels to rasterise on each step.
    static constexpr float gestureScale = 0.5f;

    explicit SpectrumLandscapeView (DesignSystem& look);
    ~SpectrumLandscapeView() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseMagnify (const juce::MouseEvent& e, float scaleFactor) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void setEmptyText (const juce::String& text);
    // The view and its background analysis share the buffer. A rate not above 0 counts as 44100 Hz.
    void setSource (std::shared_ptr<const juce::AudioBuffer<float>> buffer, double rate);
    // Shows the selection only; never turned off.
    void setCloseUp();
    void setSelection (double start, double end);
    void setPreviewPlayhead (bool isPlaying, double seconds);
    void setVoiceMarks (std::vector<VoiceMark> marks);
    // Close-up only: where the made sound's onset ends, from the start of the shown range.
    void setOnsetMark (bool valid, double endSeconds);
    // Where the stage lies in this view's coordinates: the ridges' ground shading is fixed to the stage, so
    // that neighbouring views share it. Empty: the view itself.
    void setStageArea (juce::Rectangle<float> stageInView);

    // The highest band's top edge at a sample rate.
    static double bandTopHz (double sampleRate);
    static int slicesFor (double shownSeconds);
    // The analysis of a source's shown range: the whole source, or the selection in a close-up. Stops early (with
    // no slices) when `stop` says so.
    static LandscapeAnalysis analyseSource (const juce::AudioBuffer<float>& source, double sampleRate, bool closeUp,
                                            double selStart, double selEnd, const std::function<bool()>& stop = {});

    // Analyses the current source at once, on the calling thread.
    void analyse();
    // The next picture as the current settings would draw it, not yet rendered.
    LandscapePicture nextPicture() const;
    void zoomAbout (juce::Point<float> point, float factor);
    void clampPan();
    bool hasSource() const;
    juce::Line<float> groundLine() const { return nextPicture().groundLine(); }
    // An analysis or a render asked for and not yet handed over.
    bool busy() const { return analyses.pending() || renders.pending(); }

    std::function<void()> onEmptyClick;
    DesignSystem& look;
    std::shared_ptr<const juce::AudioBuffer<float>> source;
    double sampleRate = 44100.0;
    bool closeUp = false;
    double selStart = 0.0, selEnd = 0.0;
    bool marksValid = false;
    double onsetEnd = 0.0;
    bool playing = false;
    std::vector<VoiceMark> voiceMarks;
    double playheadSeconds = 0.0;
    juce::String emptyText;
    // The newest analysis handed over, and the picture on screen (null until the first arrives).
    std::shared_ptr<const LandscapeAnalysis> analysis;
    std::shared_ptr<const LandscapePicture> shown;
    bool needsAnalysis = true;
    bool needsRender = true;
    // Pictures handed over so far.
    int renderCount = 0;
    bool dragging = false;
    // How long the picture stays reduced after the last wheel or pinch step.
    static constexpr int settleMs = 180;
    bool inGesture() const;
    float turn = 0.0f;
    float elevation = 0.42f;
    float pressTurn = 0.0f, pressElevation = 0.42f;
    float zoom = 1.0f;
    float panX = 0.0f, panY = 0.0f;
    juce::Rectangle<float> stageArea;
    // With it the view is opaque, its own area of the owner's static layers painted under the landscape.
    ViewBackdrop backdrop { *this };
    // Background work; tests replace their `run` to finish jobs in the order they choose.
    LatestRender analyses, renders;

private:
    void gestureStep();
    void endGesture();
    void cameraMoved();
    // What the next picture is drawn from changed.
    void picturesChanged();
    // The device scale of the last paint, for pictures asked for between paints.
    float lastDeviceScale = 1.0f;
    void askForPictures (float deviceScale);
    void requestAnalysis();
    void requestRender (float scale, float deviceScale);
    void adopt (std::shared_ptr<const LandscapePicture> picture);
    // The settings and resolution of the newest render asked for.
    LandscapePicture requested;
    bool anyRequested = false;
    void strokeLiveRidge (juce::Graphics& g, int slice, float wideWidth, juce::Colour wide, juce::Colour thin);

    // Live ridges drawn once per slice and look into small pictures, so that a frame mostly blits them;
    // dropped with the picture they belong to, and the least recently used first beyond a memory budget.
    struct LiveRidge
    {
        int slice;
        float width;
        juce::Colour wide, thin;
        juce::Image image;
        juce::Point<int> at;
        uint32_t lastUse;
    };
    std::vector<LiveRidge> liveRidges;
    size_t liveRidgeBytes = 0;
    uint32_t paintCount = 0;
    const LiveRidge& liveRidge (int slice, float wideWidth, juce::Colour wide, juce::Colour thin);
    static void strokeBoth (juce::Graphics& g, const juce::Path& line, float wideWidth, juce::Colour wide, juce::Colour thin);

    struct SettleTimer : juce::Timer
    {
        std::function<void()> settled;
        void timerCallback() override
        {
            stopTimer();
            settled();
        }
    };
    SettleTimer settle;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumLandscapeView)
};
} // namespace vt
