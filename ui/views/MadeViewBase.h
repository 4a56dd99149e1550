// Base of the stage views that show the made sound while it plays: the sound, the chosen method, the display
// levels, a copy of the engine's voice rows, one cached picture, and the arithmetic both views draw from.
#pragma once

#include "engine/VoiceDisplay.h"
#include "making/LoopSet.h"
#include "ui/look/DesignSystem.h"
#include "ui/views/LatestRender.h"
#include "ui/views/LiveFrame.h"
#include "ui/views/ViewBackdrop.h"
#include <array>
#include <functional>
#include <memory>
#include <utility>

namespace vt
{
inline constexpr int madeViewRows = 32;
inline constexpr int madeViewMaxBands = 48;
using VoiceRows = std::array<VoiceDisplayValues, madeViewRows>;

// Every row idle: state 0, method 0, note 60, no cycles, outside the onset, all else 0.
void resetVoiceDisplays (VoiceRows& rows);

// A voice's place in a two-cycle window, 0 up to 2: loop passes for a still method, movement cycles otherwise.
double movementPosition (const VoiceDisplayValues& row, const Method& method);

// "0.050 s", "2.50 s", "12.0 s".
juce::String secondsText (double seconds);

// Weight of the loop against the onset at an onset frame: a raised cosine over the last taperFrames frames.
double onsetTaperWeight (const Onset& onset, double frame);

// The value at index, or `missing` when the table does not hold it: a sound read from a project may be damaged.
inline float tableValue (const std::vector<float>& table, int64_t index, float missing) noexcept
{
    return index >= 0 && index < (int64_t) table.size() ? table[(size_t) index] : missing;
}

class MadeViewBase : public juce::Component
{
public:
    // What a still picture shows, copied on the message thread so that a background job can draw it.
    struct Scene
    {
        std::shared_ptr<const LoopSet> sound;
        int method = 1;
        float onsetLevel = 1.0f, steadyLevel = 1.0f;
        juce::Colour colour1, colour2;
        int width = 0, height = 0;
        // Pixels per view pixel of the picture.
        float deviceScale = 1.0f;
        // The ring's zoom and tilt (the lanes keep the defaults).
        float zoom = 1.0f, tilt = 0.4f;
    };
    // What a still picture's job makes: the picture, and for a view that shows another one while no voice plays
    // (the ring at rest), that one.
    struct Stills
    {
        juce::Image picture, atRest;
    };
    // The faces a still picture's texts are drawn in. A face loads each glyph the first time it is drawn, which
    // is not safe while another thread draws with the same face, so a picture drawn on its own thread has faces of
    // its own rather than the look's.
    struct LabelFaces
    {
        LabelFaces();
        juce::Typeface::Ptr regular, medium;
    };

    explicit MadeViewBase (DesignSystem& look);
    ~MadeViewBase() override;

    // A voice started or jumped back.
    virtual void voiceStarted (const VoiceDisplayValues& row);
    // True while the view has motion to draw without voices.
    virtual bool isAnimating() const;

    void resized() override;

    void setEmptyText (const juce::String& text);
    // The rows as the engine last published them, every display tick while the view shows.
    void setVoices (const VoiceRows& rows);

    // The row the view follows: the newest voice of the view's method, held voices before releasing ones
    // as the rows are scanned. Null when none sounds.
    const VoiceDisplayValues* leadVoice() const;
    // Linear level of a band for a voice: onset shape in the onset, the envelope in the loop.
    float bandLevel (const VoiceDisplayValues& row, const Method& m, int band) const;
    // Level in dB of a band at an onset frame, the onset handing over to the loop.
    float bandLevelDb (const Method& m, int onsetFrame, int band) const;
    static float bandLevelDb (const Scene& scene, const Method& m, int onsetFrame, int band);
    // The empty text over the backdrop.
    void drawEmptyText (juce::Graphics& g);

    // The method to draw, or null when there is no sound, the index is out of range or the method has no loops.
    const Method* shownMethod() const;
    // The sound has an onset of at least two frames.
    bool onsetShown() const;
    static bool onsetShown (const LoopSet* sound);
    // The scene the still picture is made from now.
    virtual Scene scene() const;
    static bool sameScene (const Scene& a, const Scene& b);

    // The owner wrote a new sound: the still picture is stale. A shown view keeps what it shows
    // and spreads the new frame's work over messages of their own, apart from the owner's tick: the picture made
    // in the background (asked for now, with the frame's device copy of it) or here, then the frame's device copy of
    // it, then the paint. A view never painted repaints at once; a hidden one whose picture is made in the
    // background asks for it as a shown one does.
    void sceneChanged();
    // The view draws its empty text: it has no sound, or it drew the text last and the new scene's frame is not
    // ready yet (a neighbour's repaint meanwhile would otherwise draw the whole new frame in the install's tick).
    bool emptyShown() const;

    DesignSystem& look;
    // Written by the owner when they change; it then sets imageStale and repaints.
    std::shared_ptr<const LoopSet> sound;
    int method = 1;
    float onsetLevel = 1.0f;
    float steadyLevel = 1.0f;
    VoiceRows voices;
    juce::String emptyText;
    bool imageStale = true;
    juce::Image image;
    // The still picture's second part (Stills::atRest), made and handed over with it.
    juce::Image imageAtRest;
    const LabelFaces stillFaces;
    LiveFrame live;
    // With it the view paints opaquely, its frames starting from its piece of the owner's static layers.
    ViewBackdrop backdrop { *this };
    // Written by the owner without marking the picture stale; the next setVoices repaints.
    int liveBandCount = 0;
    // With it the still picture is made on a background thread (the editor's views): the view shows the picture it
    // had, or none, until the new one is handed over; a picture asked for before the newest is never shown.
    bool stillsInBackground = false;
    LatestRender stills;
    std::array<float, madeViewMaxBands> liveBandLevelsL {};
    std::array<float, madeViewMaxBands> liveBandLevelsR {};

    // A frame drawn elsewhere, with what it was drawn over.
    struct MadeFrame
    {
        juce::Image frame, still;
        float opacity = 1.0f;
        LiveFrame::Backdrop under;
        float scale = 0.0f;
        int width = 0, height = 0;
    };
    // The frame may stand for what a paint would draw now: made over the same still picture, opacity and backdrop
    // at the same scale and size (a new sound, zoom, tilt, voice taking the lead or scale makes a new still or size).
    static bool frameFits (const MadeFrame& made, const juce::Image& still, float opacity, const LiveFrame::Backdrop& under,
                           float scale, int width, int height);

private:
    // The view that draws the frames on the frames' thread, only ever touched there after it is made.
    std::unique_ptr<MadeViewBase> twin;

public:
    // With it what moves is drawn on a background thread (the editor's views): a tick asks for a frame, its
    // hand-over repaints, and a paint shows the newest frame handed over when it fits (frameFits); otherwise (the
    // first frame, a new sound, a zoom) the paint draws the frame itself. Declared after the twin, so that its
    // running job ends before the twin goes.
    bool framesInBackground = false;
    // Drawn over every frame and the empty text while the view is opaque, in view coordinates and on any thread:
    // what the owner lays over the view (its glass), which the owner then leaves out over the opaque view, so that
    // it is not painted again each tick.
    std::function<void (juce::Graphics&)> overlay;
    LatestRender frames;
    // Frames a paint drew itself and frames handed over from the background.
    int framesPainted = 0, framesHandedOver = 0;

protected:
    // The rows changed and there is something to draw: repaints, or asks the background for the frame.
    void liveChanged();
    void visibilityChanged() override;
    // Ends a paint whose still picture is current: shows the frame handed over when it fits, else draws it here.
    void paintFrame (juce::Graphics& g);
    // Which of the still pictures a frame starts from now (the one at rest or not), and its opacity.
    struct StillChoice
    {
        bool atRest = false;
        float opacity = 1.0f;
    };
    virtual StillChoice stillChoice() const { return {}; }
    // The still picture a frame starts from now, and its opacity.
    std::pair<juce::Image, float> frameStill() const;
    // The still picture is made for the sound and size shown: a frame may be drawn elsewhere.
    virtual bool stillCurrent() const { return ! imageStale; }
    // A copy of this view that draws frames on another thread; null for a view whose frames are drawn in its paint.
    virtual std::unique_ptr<MadeViewBase> makeTwin() const { return nullptr; }
    // Copies (by value, now) what the moving parts are drawn from; the result writes it into the twin.
    virtual std::function<void (MadeViewBase& twin)> liveCopy() { return [] (MadeViewBase&) {}; }
    // Draws what moves into live's frame, begun at the view's size.
    virtual void drawMoving (double now) { juce::ignoreUnused (now); }
    static double nowSeconds();
    // The look's gradient colours, copied at the start of a paint: what moves is drawn from these, so that a copy
    // of the view can draw it on another thread.
    void takeColours();
    juce::Colour liveColour1, liveColour2;
    // Starts the frame: the backdrop under the view (when known), then the cached picture at the opacity.
    void beginFrame (juce::Graphics& g, const juce::Image& still, float opacity = 1.0f);
    // Band i of n: the first gradient colour towards the second, low bands first.
    juce::Colour bandColour (int band, int bands) const;
    static juce::Colour bandColour (const Scene& scene, int band, int bands);
    // Makes the still picture at a device scale when it is stale or does not fit (at once, or asks the background
    // for it): at the device's size, a frame copies it with no resampling. `make` runs on any thread and reads only
    // the scene and faces of its own (LabelFaces). A request that changes only the zoom or tilt does not supersede
    // the ones before: during a gesture their pictures show as steps towards it.
    using MakeStill = std::function<Stills (const Scene&)>;
    void refreshStill (const MakeStill& make, float deviceScale);
    // The same from a paint, which also tells the picture's job what lies beneath the view, so that the job makes
    // the frame's device copy of the picture too.
    void refreshStill (const MakeStill& make, juce::Graphics& g);

private:
    void requestFrame();
    // Makes the still picture for the scene now (at once, or asks the background for it) as the last paint did.
    void makeStillNow();
    // Builds the frame's device copy of the still picture at the last paint's scale and backdrop, so that the paint
    // that shows it only copies it.
    void prepareFrameCopy();
    static void drawOverlay (LiveFrame& frame, const std::function<void (juce::Graphics&)>& over);

    // The size in pixels of the picture last asked for, so that a paint while it is made does not ask again.
    juce::Point<int> stillAskedFor;
    // The scene of the picture last asked for in the background, and of the one shown: a paint of a scene already
    // asked for asks again only once its picture is gone.
    Scene stillAsked, stillShown;
    // How the last paint made its picture, for a request between paints.
    MakeStill lastMake;
    // The last paint drew the empty text; a changed scene's picture and frame are on their way (sceneChanged).
    bool paintedEmpty = false, sceneOnItsWay = false;
    MadeFrame shown;
    // The scale and backdrop of the last paint, which the frames asked for between paints are drawn at.
    float paintedScale = 0.0f;
    LiveFrame::Backdrop paintedUnder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MadeViewBase)
};
} // namespace vt
