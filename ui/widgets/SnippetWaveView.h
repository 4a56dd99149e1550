// The waveform of the current source on the stage: the whole recording with every snippet (the source
// view), or, after setCloseUp, the selected snippet framed with the made sound's analysis marks. The user
// draws, moves, resizes, selects and removes snippets, moves the ATTACK END mark, zooms and scrolls; the
// view keeps only what the editor writes into it and reports every change through its callbacks.
#pragma once

#include "making/ShapeTypes.h"
#include "ui/views/LatestRender.h"
#include "ui/views/ViewBackdrop.h"
#include "ui/views/VoiceMark.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vt
{
class ZavikLook;

class SnippetWaveView : public juce::Component, public juce::Timer
{
public:
    // One snippet as the view holds it; its letter is "A" plus the id.
    struct Region
    {
        double start = 0.0, end = 0.0; // s
        int id = 0;                    // index in the processor's snippet list
        bool operator== (const Region&) const = default;
    };

    enum DragMode
    {
        noDrag = 0,
        drawDrag = 1,
        moveDrag = 2,
        startEdgeDrag = 3,
        endEdgeDrag = 4,
        overviewDrag = 5,
        attackEndDrag = 6
    };
    enum LabelBits
    {
        startLabel = 1,
        endLabel = 2,
        attackEndLabel = 4
    };

    static constexpr int areaX = 12;
    static constexpr int areaY = 34;
    static constexpr int fewestSamplesShown = 48;
    static constexpr int summaryLength = 32;

    explicit SnippetWaveView (ZavikLook& look);
    ~SnippetWaveView() override;

    std::function<void (double, double)> onRangeChanged;
    std::function<void()> onEmptyClick;
    std::function<void (double)> onAttackEndMoved;
    std::function<void()> onAttackEndReset;
    std::function<void (int)> onSnippetPressed;
    std::function<void()> onDrawStarted;
    std::function<void()> onDrawAbandoned;
    std::function<void (int)> onSnippetDoubleClicked;

    //==============================================================================================
    // What the editor writes.
    void setEmptyText (const juce::String& text);
    // The view shares the buffer, as the overview of it is built on a background thread. Until that overview is
    // handed over, the wave shows the previous source's overview if that source had the same length (a stem of the
    // same recording), else no wave; everything else (geometry, gestures, marks) follows the new source at once.
    void setSource (std::shared_ptr<const juce::AudioBuffer<float>> buffer, double sampleRate, bool resetView);
    void setShapedSnippet (std::shared_ptr<const juce::AudioBuffer<float>> audio, std::vector<ShapedPart> parts);
    void setCloseUp();
    void setTempo (double bpm, int numerator, int denominator);
    void setSelection (double a, double b);
    void setPreviewPlayhead (bool playing, double seconds);
    void setVoiceMarks (std::vector<VoiceMark> marks);
    void zoomToSelection();
    void updateCursor (const juce::MouseEvent& e);
    void setRegions (std::vector<Region> regions, int selectedId);
    void setAddMode (bool on);
    void setAttackEnd (double seconds, bool byHand);
    void setSnippetBounds (double start, double end);
    void setAnalysisMarks (bool valid, double onsetEnd, double steadyStart, double steadyEnd);

    //==============================================================================================
    // Geometry and model decisions.
    juce::Rectangle<int> waveArea() const;
    juce::Rectangle<int> overviewStrip() const;
    int rightEdge() const { return areaX + waveArea().getWidth(); }
    float xForTime (double seconds) const;
    double timeAtX (float x) const;
    double beatSeconds() const;
    double snapToBeat (double t, bool noSnap) const;
    int selectionEdgeAt (float x) const; // 0, or the drag mode of the nearer edge within 6 px
    std::vector<Region> otherRegions() const;
    // A snippet's letter tab, just right of its start; empty when no part of the snippet is in view, so a tab
    // never stands where no snippet starts.
    juce::Rectangle<int> regionTabBounds (double start, double end) const;
    // What a change of the selection from (fromStart, fromEnd) to the current one paints differently: the
    // columns each edge swept (the tint, the dimming outside, the edge's line and handles), the row of the range
    // label, the letter tab and the drag labels, and the overview strip. Empty when the whole view changes: no
    // selection before or after, a close-up (its captions follow the selection) or a shaped snippet shown.
    juce::RectangleList<int> selectionChangeArea (double fromStart, double fromEnd) const;
    // The row above the wave where the range labels, the letter tabs and the drag labels stand.
    juce::Rectangle<int> labelRow() const;
    int snippetAt (juce::Point<float> p) const;
    bool isOnAttackEndMark (juce::Point<float> p) const;
    juce::MouseCursor::StandardCursorType cursorFor (juce::Point<float> p, bool shift) const;
    void zoomAround (float x, double factor);
    void clampView();
    void scrollOverviewTo (float x);

    bool hasSource() const { return samples >= 2; }
    int sampleCount() const { return samples; }
    double getSampleRate() const { return rate; }
    double viewStart() const { return viewStartSamples; }
    double viewLength() const { return viewLengthSamples; }
    double selectionStart() const { return selStart; }
    double selectionEnd() const { return selEnd; }
    bool hasSelection() const { return selEnd > selStart; }
    double attackEnd() const { return attackEndSeconds; }
    bool attackEndIsByHand() const { return attackEndByHand; }
    int dragMode() const { return mode; }
    int labelSet() const { return labels; }
    float displayGain() const { return overview.gain; }
    float peak() const { return overview.peak; }
    bool isCloseUp() const { return closeUp != 0; }

    //==============================================================================================
    // Painting decisions (SnippetWavePainting.cpp).
    // 0 (dull, at or below 150 Hz) .. 1 (bright, 6 kHz and up) from a run's energy and first-difference energy.
    static float brightnessFor (double energy, double differenceEnergy, double sampleRate);
    struct RulerStep
    {
        double step = 10.0;
        int decimals = 0;
    };
    static RulerStep rulerStep (int areaWidth, double viewSeconds);
    struct GridThinning
    {
        int barsPerLine = 1;
        int barsPerNumber = 1;
    };
    static GridThinning gridThinning (double barPixels);
    static bool beatLinesShown (double beatPixels) { return beatPixels >= 6.0; }
    // The beats from..to (seconds) that get a beat line: every beat but those that start a bar.
    static std::vector<double> beatLineTimes (double from, double to, double beat, int beatsPerBar);
    // The SHAPE overlay is drawn only while every part starts where a snippet starts.
    bool shapeOverlayShown() const;
    static juce::String timeText (double seconds);
    static float labelLeft (float wanted, float lowest, float highest);
    // The left edge of a snippet's range label of the given width: right of its start handle; past its end
    // handle when the text would cross that handle (a short snippet); before its start handle when there is
    // no room on the right either. `lowest` and `highest` bound the whole text.
    static float rangeLabelLeft (float startX, float endX, float textWidth, float lowest, float highest);
    // Where a snippet's range label is drawn (canvas row of the handles' tops).
    juce::Rectangle<float> rangeLabelBox (double start, double end) const;
    // Range labels of several snippets along the handle row, in the order given: each takes the first of its
    // places (after its start handle, after its end handle, before its start handle) inside [lowest, highest]
    // that is clear of every handle and of the labels placed before it, or is left out (nullopt). The first,
    // when kept (the selected snippet's), stands where rangeLabelLeft puts it when no place is clear.
    struct RangeLabelWant
    {
        float startX = 0.0f, endX = 0.0f, width = 0.0f;
    };
    static std::vector<std::optional<float>> placeRangeLabels (const std::vector<RangeLabelWant>& wants, float lowest,
                                                               float highest, bool firstKept);
    // The range labels the view draws, by snippet id (the selection's id when it is alone).
    std::vector<std::pair<int, juce::Rectangle<float>>> rangeLabelBoxes() const;
    // The bar numbers the grid writes at the foot of the wave, with their boxes.
    std::vector<std::pair<juce::String, juce::Rectangle<float>>> barNumbers() const;
    // The plate under the close-up's prompt to press MAKE; bar numbers under it are left out.
    juce::Rectangle<float> closeUpPromptPlate() const;
    // The time labels shown while an edge or ATTACK END is dragged, with the left edges of their texts.
    struct TimeLabel
    {
        juce::String text;
        float x = 0.0f;
        bool attackEnd = false;
    };
    std::vector<TimeLabel> timeLabels() const;
    // The close-up's caption of the steadiest part over its bracket from a to b: above the bracket, or under it
    // when above would cover something already drawn there (a range label, a handle, a letter tab); moved
    // right past anything it still covers, and kept inside `right`.
    static juce::Rectangle<float> steadyCaptionBox (float a, float b, float textWidth,
                                                    const std::vector<juce::Rectangle<float>>& taken, float right);
    // What the regions already draw along the top of the wave: range labels, handle tops and letter tabs.
    std::vector<juce::Rectangle<float>> closeUpTakenBoxes() const;
    // Tags along one row, left to right: each starts where it asks but clear of the one before, and a text
    // that would pass the right edge gets only the room left (it is drawn shortened with an ellipsis).
    struct TagPlace
    {
        float x = 0.0f, textWidth = 0.0f;
    };
    static constexpr float tagPadding = 6.0f, tagGap = 6.0f;
    static std::vector<TagPlace> placeTags (const std::vector<TagPlace>& wanted, float right);
    // Time labels along one row, each wanted centred on its x: placed left to right clear of the one before
    // (tag paddings and a gap apart), then pulled back left of `highest` and kept right of `lowest`. Returns the
    // left edges of their texts, in the order given.
    static std::vector<float> placeTimeLabels (const std::vector<TagPlace>& centred, float lowest, float highest);

    //==============================================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseMagnify (const juce::MouseEvent&, float scaleFactor) override;
    void paint (juce::Graphics&) override;
    void modifierKeysChanged (const juce::ModifierKeys&) override;
    void resized() override;
    void timerCallback() override;

    //==============================================================================================
    // The source's mono mix and its runs of summaryLength samples, from which the wave is drawn.
    struct Summary
    {
        float minimum = 0.0f, maximum = 0.0f, energy = 0.0f, differenceEnergy = 0.0f;
        bool operator== (const Summary&) const = default;
    };
    struct Overview
    {
        std::vector<float> mono;
        std::vector<Summary> summaries;
        float peak = 0.0f, gain = 1.0f;
        bool operator== (const Overview&) const = default;
    };
    // Any thread; stops early (with a partial overview) once stop says so.
    static Overview buildOverview (const juce::AudioBuffer<float>& buffer, const LatestRender::Stop& stop);
    // What the wave is drawn from now: empty while no overview lines up with the source.
    const Overview& shownOverview() const { return overview; }
    bool overviewPending() const { return overviews.pending(); }

    // What the summary wave's columns look like at one device scale. A repaint (a drop, a view key, a snippet
    // added) copies a picture made for it on a background thread instead of drawing every column again.
    struct WaveLayout
    {
        int width = 0, height = 0;
        double viewStart = 0.0, viewLength = 0.0, rate = 0.0;
        float gain = 1.0f, scale = 0.0f;
        juce::Colour colour1, colour2;
        int overviewSerial = 0; // which overview the columns summarise
        bool operator== (const WaveLayout&) const = default;
    };
    // The columns drawn as inside a snippet and as outside, one device pixel to a picture pixel.
    struct WavePicture
    {
        WaveLayout layout;
        juce::Image inside, outside;
    };
    // Any thread.
    static WavePicture renderWavePicture (const std::vector<Summary>& summaries, const WaveLayout& layout,
                                          const LatestRender::Stop& stop);
    // The layout the wave has now at a device scale.
    WaveLayout waveLayout (float scale) const;
    const WavePicture& wavePicture() const { return picture; }
    bool wavePicturePending() const { return wavePictures.pending(); }
    // Paints that drew the summary wave's columns because no picture fitted.
    int columnPaints = 0;

private:
    void requestOverview (int previousSamples);
    void applyDrag (float x, int distance, bool noSnap);
    void notifyRangeChanged();
    // A drag repaints only what the selection's move changed: a whole repaint per drag event costs more than a
    // frame at scale 1.5.
    void notifyRangeChanged (double fromStart, double fromEnd);
    void repaintSelectionChange (double fromStart, double fromEnd);
    bool insideRegionSpan (float x) const;

    void paintSummaryWave (juce::Graphics&);
    // The columns (all when none are given) with the wave's left edge at origin; inside says which columns lie in
    // a snippet.
    static void paintSummaryColumns (juce::Graphics&, const std::vector<Summary>& summaries, const WaveLayout& layout,
                                     juce::Point<float> origin, const std::function<bool (float x)>& inside,
                                     juce::Range<int> columns = {});
    bool insideAt (float x) const;
    // The device scale the view was last painted at (or will be painted at, before its first paint).
    float deviceScale() const;
    // Asks for a picture of the layout the view has now, unless it has or awaits one.
    void prepareWavePicture();
    void requestWavePicture (const WaveLayout& layout);
    void paintSampleWave (juce::Graphics&) const;
    void paintShapeOverlay (juce::Graphics&) const;
    void paintGrid (juce::Graphics&) const;
    void paintRegion (juce::Graphics&, double start, double end, int id, bool selected,
                      const std::vector<std::pair<int, juce::Rectangle<float>>>& labelBoxes) const;
    void paintCloseUpCaptions (juce::Graphics&) const;
    void paintAttackEndMark (juce::Graphics&) const;
    void paintDragLabels (juce::Graphics&) const;
    void paintVoicesAndPlayhead (juce::Graphics&) const;
    void paintRuler (juce::Graphics&) const;
    void paintOverview (juce::Graphics&);
    void drawGridLine (juce::Graphics&, float x, float whiteAlpha, float blackAlpha) const;
    // maxTextWidth below 0: the whole text.
    void drawTagLabel (juce::Graphics&, const juce::String& text, float x, float y, juce::Colour colour,
                       float maxTextWidth = -1.0f) const;
    juce::Colour mix (float t) const;
    float samplesPerPixel() const;

    ZavikLook& look;
    std::shared_ptr<const juce::AudioBuffer<float>> source;
    double rate = 44100.0;
    int samples = 0;
    Overview overview;
    std::shared_ptr<const juce::AudioBuffer<float>> shapedAudio; // shared with the SHAPE result
    std::vector<ShapedPart> shapedParts;
    std::vector<float> shapedMono;
    std::vector<std::pair<float, float>> shapedExtremes;
    std::vector<float> overviewColumns;
    int overviewWidth = -1;
    double viewStartSamples = 0.0, viewLengthSamples = 0.0;
    double selStart = 0.0, selEnd = 0.0;
    int closeUp = 0;
    bool marksValid = false;
    double onsetEnd = 0.0, steadyStart = 0.0, steadyEnd = 0.0;
    bool previewPlaying = false;
    double previewSeconds = 0.0;
    std::vector<VoiceMark> voiceMarks;
    juce::String emptyText;
    double tempo = 0.0;
    int metreNumerator = 4, metreDenominator = 4;
    int mode = noDrag;
    int labels = 0;
    juce::uint32 labelExpiry = 0;
    double attackEndSeconds = -1.0;
    bool attackEndByHand = false;
    double anchor = 0.0;
    double grabOffset = 0.0;
    bool moved = false;
    float lastDragX = 0.0f;
    std::vector<Region> regions;
    int selectedId = 0;
    bool addMode = false;
    bool drawStarted = false;
    double boundsStart = 0.0, boundsEnd = 0.0;
    const float* sourceData = nullptr; // what setSource saw; debug builds check it to catch a buffer changed behind it
    // The overview's runs, shared with the picture jobs; counted so that a picture of an earlier overview of the
    // same length never shows.
    std::shared_ptr<const std::vector<Summary>> summaries;
    int overviewSerial = 0, overviewsAsked = 0;
    WavePicture picture;
    std::optional<WaveLayout> pictureAsked;
    float paintedScale = 0.0f;

public:
    // With it the view is opaque, its piece of the owner's static layers painted under the wave.
    ViewBackdrop backdrop { *this };
    // Builds the overviews; last, so that it goes first and no hand-over meets a half-destroyed view. Tests hold its
    // jobs to finish them in the order they choose.
    LatestRender overviews;
    // Draws the wave's pictures for a layout the view came to by other means than a new overview.
    LatestRender wavePictures;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SnippetWaveView)
};
} // namespace vt
