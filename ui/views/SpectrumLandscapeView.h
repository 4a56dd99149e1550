// A recording as a spectral landscape: time runs into the screen as up to 200 ridges, frequency runs across
// on a log axis from 40 Hz, and each ridge's height is the band level. Dragging turns and tilts it, the wheel
// or a pinch zooms, a horizontal or Shift wheel pans, a double-click sets it straight. The landscape is
// analysed on the message thread when the source (or the close-up's selection) changes and rendered into a
// cached picture; the playhead and voice marks are drawn live, hidden behind nearer ridges. While a gesture
// moves the landscape, the picture is rendered at a reduced resolution and scaled up, then once in full
// when the gesture ends.
#pragma once

#include "ui/look/DesignSystem.h"
#include "ui/views/DevicePicture.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include "ui/views/VoiceMark.h"
#include <functional>
#include <vector>

namespace vt
{
class SpectrumLandscapeView : public juce::Component
{
public:
    static constexpr int bands = 300;
    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int minSlices = 48, maxSlices = 200;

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
    // The owner keeps the buffer alive while it is set. A rate not above 0 counts as 44100 Hz.
    void setSource (const juce::AudioBuffer<float>* buffer, double rate);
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

    void analyse();
    juce::Point<float> project (float x, float y, float level) const;
    juce::Point<float> toScreen (juce::Point<float> p) const;
    // The ridge of a slice in view coordinates, lowest band first.
    std::vector<juce::Point<float>> slicePath (int slice) const;
    void clipToSliceHorizon (juce::Graphics& g, int slice) const;
    void zoomAbout (juce::Point<float> point, float factor);
    void clampPan();
    // Slice of a time in the source, or -1 when the time lies outside the shown range.
    int sliceAt (double seconds) const;
    bool hasSource() const;
    // Where the ground shading of the ridges runs, in view coordinates: fixed to the stage.
    juce::Line<float> groundLine() const;
    // A slice's ridge colour: by its sound in the overview, by the onset in the close-up, fading with depth.
    juce::Colour ridgeColour (int slice) const;

    std::function<void()> onEmptyClick;
    DesignSystem& look;
    const juce::AudioBuffer<float>* source = nullptr;
    double sampleRate = 44100.0;
    bool closeUp = false;
    double selStart = 0.0, selEnd = 0.0;
    double shownStart = 0.0, shownEnd = 0.0;
    bool marksValid = false;
    double onsetEnd = 0.0;
    bool playing = false;
    std::vector<VoiceMark> voiceMarks;
    double playheadSeconds = 0.0;
    juce::String emptyText;
    int sliceCount = 0;
    std::vector<float> levels;    // sliceCount x bands, 0..1
    std::vector<float> centroids; // per slice, 0..1
    bool needsAnalysis = true;
    bool needsRender = true;
    juce::Image image;
    DevicePicture shownImage;
    // The picture's pixels per view unit: below 1 while a gesture goes on.
    float pictureScale = 1.0f;
    int renderCount = 0;
    bool dragging = false;
    // How long the picture stays reduced after the last wheel or pinch step.
    static constexpr int settleMs = 180;
    bool inGesture() const;
    std::vector<float> horizons;  // per slice and column: the top edge of all nearer slices
    int columns = 0;
    float fitScale = 1.0f, fitOffsetX = 0.0f, fitOffsetY = 0.0f;
    float turn = 0.0f;
    float elevation = 0.42f;
    float pressTurn = 0.0f, pressElevation = 0.42f;
    float zoom = 1.0f;
    float panX = 0.0f, panY = 0.0f;
    float zoomCentreX = 0.0f, zoomCentreY = 0.0f;
    juce::Rectangle<float> stageArea;

private:
    struct Camera
    {
        float cosTurn, sinTurn, cosElevation, sinElevation;
    };
    Camera camera() const;
    static juce::Point<float> project (const Camera& camera, float x, float y, float level);
    void render (float scale);
    juce::Rectangle<int> pictureBounds (float scale) const;
    void gestureStep();
    void endGesture();
    // The parts of a ridge whose stroke, reaching `reach` px around the line, could show above the nearer slices.
    juce::Path visibleRidge (const std::vector<juce::Point<float>>& ridge, int slice, float reach) const;
    // The fill under a ridge, cut off where the nearer slices' fills cover it anyway.
    juce::Path groundUnder (const std::vector<juce::Point<float>>& ridge, int slice) const;
    void strokeLiveRidge (juce::Graphics& g, int slice, float wideWidth, juce::Colour wide, juce::Colour thin);

    // Per slice and column c like `horizons`: from this y down, the nearer slices' fills cover [c, c + 1]
    // completely, so nothing drawn there for this slice can show.
    std::vector<float> covered;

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
