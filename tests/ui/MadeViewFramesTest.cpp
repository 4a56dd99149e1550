// The MADE views paint each tick from cached pictures: the still picture copied at device size (over the owner's
// backdrop when it gives one) and the moving parts drawn over it. A frame must look as the pictures drawn
// directly would, and no cache may outlive what it was made from: size, scale, colours, sound, voices, opacity,
// backdrop.
#include "ui/look/ZavikLook.h"
#include "ui/views/LiveFrame.h"
#include "ui/views/MadeLanesView.h"
#include "ui/views/MadeRingView.h"
#include "MadeViewFixtures.h"
#include "support/GuiTestSupport.h"
#include "support/MessagePump.h"
#include <gtest/gtest.h>
#include <thread>

namespace vt::test
{
namespace
{
juce::Image still (juce::Colour colour, int w = 90, int h = 60)
{
    juce::Image picture (juce::Image::ARGB, w, h, true);
    juce::Graphics g (picture);
    g.setColour (colour);
    g.fillEllipse (7.5f, 5.25f, 50.0f, 33.0f);
    g.setColour (juce::Colours::white.withAlpha (0.4f));
    g.drawLine (0.0f, 59.0f, 89.0f, 3.0f, 1.3f);
    return picture;
}

// An owner's backdrop at a device scale: a gradient over a 200 x 120 canvas.
juce::Image backdropAt (float scale, juce::Colour from)
{
    juce::Image picture (juce::Image::ARGB, juce::roundToInt (200 * scale), juce::roundToInt (120 * scale), true);
    juce::Graphics g (picture);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setGradientFill ({ from, 0.0f, 0.0f, juce::Colours::orange, 200.0f, 120.0f, false });
    g.fillAll();
    return picture;
}

// A window of the canvas at a scale with the frame drawn at (30, 20), or the reference drawn there directly.
juce::Image window (float scale, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt (200 * scale), juce::roundToInt (120 * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setOrigin (30, 20);
    draw (g);
    return image;
}
} // namespace

TEST (LiveFrame, LooksAsTheStillPictureDrawnDirectlyOverWhatLiesBeneath)
{
    const struct
    {
        float scale, opacity;
        bool backdrop;
    } rows[] = { { 1.0f, 1.0f, false }, { 1.5f, 1.0f, false }, { 1.5f, 0.45f, false },
                 { 1.0f, 1.0f, true },  { 1.5f, 0.45f, true },  { 2.0f, 1.0f, true } };
    const auto picture = still (juce::Colours::limegreen);
    for (const auto& row : rows)
    {
        SCOPED_TRACE ("scale " + juce::String (row.scale) + " opacity " + juce::String (row.opacity) + (row.backdrop ? " on a backdrop" : ""));
        const auto under = backdropAt (row.scale, juce::Colours::darkblue);
        const auto expected = window (row.scale, [&] (juce::Graphics& g) {
            g.reduceClipRegion (0, 0, 90, 60);
            if (row.backdrop)
            {
                const juce::Graphics::ScopedSaveState saved (g);
                g.addTransform (juce::AffineTransform::scale (1.0f / row.scale));
                g.drawImageAt (under, -juce::roundToInt (30 * row.scale), -juce::roundToInt (20 * row.scale));
            }
            g.setOpacity (row.opacity);
            g.drawImageAt (picture, 0, 0);
        });
        LiveFrame frame;
        for (int tick = 0; tick < 3; ++tick)
        {
            const auto actual = window (row.scale, [&] (juce::Graphics& g) {
                frame.begin (g, 90, 60, picture, row.opacity,
                             { row.backdrop ? under : juce::Image(), (juce::Point<float> (30.0f, 20.0f) * row.scale).roundToInt() });
                frame.end (g);
            });
            // Resampling into a copy first rounds a few edge pixels by one level, never more.
            EXPECT_LE (worstDifference (expected, actual), 1) << "tick " << tick;
            EXPECT_EQ (frame.image().getFormat(), row.backdrop ? juce::Image::RGB : juce::Image::ARGB)
                << "opaque exactly when it starts from a backdrop";
        }
        EXPECT_EQ (frame.builds, 1) << "one copy for the picture, backdrop, scale and opacity";
    }
}

TEST (LiveFrame, CopiesAreMadeAgainWhenWhatTheyWereMadeFromChanges)
{
    LiveFrame frame;
    auto picture = still (juce::Colours::limegreen);
    auto under = backdropAt (1.5f, juce::Colours::darkblue);
    juce::Point<int> origin (45, 30);
    int width = 90;
    float scale = 1.5f, opacity = 1.0f;
    const auto tick = [&] {
        return window (scale, [&] (juce::Graphics& g) {
            frame.begin (g, width, 60, picture, opacity, { under, origin });
            frame.end (g);
        });
    };
    // What the frame must show now, drawn without any cache.
    const auto direct = [&] {
        return window (scale, [&] (juce::Graphics& g) {
            g.reduceClipRegion (0, 0, width, 60);
            {
                const juce::Graphics::ScopedSaveState saved (g);
                g.addTransform (juce::AffineTransform::scale (1.0f / scale));
                g.drawImageAt (under, -origin.x, -origin.y);
            }
            g.setOpacity (opacity);
            g.drawImageAt (picture, 0, 0);
        });
    };
    const struct
    {
        const char* change;
        std::function<void()> apply;
        int builds; // copies made by the first tick after the change
    } rows[] = {
        { "first tick", [] {}, 1 },
        { "nothing", [] {}, 0 },
        { "dimmed while a voice plays", [&] { opacity = 0.45f; }, 1 },
        { "bright again: the first copy is kept", [&] { opacity = 1.0f; }, 0 },
        { "new still picture of the same size", [&] { picture = still (juce::Colours::hotpink); }, 1 },
        { "new backdrop (colours, deck)", [&] { under = backdropAt (1.5f, juce::Colours::darkred); }, 1 },
        { "moved within the backdrop", [&] { origin = { 44, 31 }; }, 1 },
        { "other scale", [&] { scale = 2.0f; under = backdropAt (2.0f, juce::Colours::darkred); origin = { 60, 40 }; }, 1 },
        { "narrower view", [&] { width = 70; picture = still (juce::Colours::hotpink, 70, 60); }, 1 },
    };
    for (const auto& row : rows)
    {
        row.apply();
        const int before = frame.builds;
        const auto shown = tick();
        EXPECT_EQ (frame.builds - before, row.builds) << row.change;
        // The frame's pixels only: outside the view the window is clear in both.
        EXPECT_LE (worstDifference (direct(), shown), 1) << row.change;
    }
}

// A frame handed to another thread to show is never drawn over: the next frame goes into the other picture, and
// the first is taken again once let go.
TEST (LiveFrame, AFrameHeldElsewhereIsNeverDrawnOver)
{
    LiveFrame frame;
    const auto picture = still (juce::Colours::limegreen);
    const auto draw = [&] (juce::Colour colour) {
        frame.begin (1.5f, 90, 60, picture);
        frame.image().clear ({ 10, 10, 40, 30 }, colour);
        return frame.image();
    };
    auto first = draw (juce::Colours::white);
    const auto firstPixels = first.getPixelData();
    const auto firstAsDrawn = first.createCopy();
    auto second = draw (juce::Colours::red);
    EXPECT_NE (second.getPixelData(), firstPixels);
    EXPECT_EQ (worstDifference (first, firstAsDrawn), 0) << "the held frame was drawn over";
    const auto secondAsDrawn = second.createCopy();
    first = {};
    const auto third = draw (juce::Colours::blue);
    EXPECT_EQ (third.getPixelData(), firstPixels) << "the picture let go is taken again";
    EXPECT_EQ (worstDifference (second, secondAsDrawn), 0) << "the held frame was drawn over";
}

namespace
{
struct Lived
{
    const char* change;
    std::function<void (MadeViewBase&, DesignSystem&)> apply;
};

// The same state reached directly, with every cache empty.
template <typename View>
juce::Image freshPaint (DesignSystem& look, const MadeViewBase& lived, float scale)
{
    View fresh (look);
    fresh.sound = lived.sound;
    fresh.method = lived.method;
    fresh.setBounds (lived.getBounds());
    fresh.setVoices (lived.voices);
    if constexpr (std::is_same_v<View, MadeRingView>)
        fresh.pulses.clear();
    return paintComponent (fresh, scale);
}

// A view taken through each change in turn paints each time as a fresh view in the state it reached.
template <typename View>
void expectCachesFollowEveryChange()
{
    ZavikLook look;
    View view (look);
    const auto sound = smallMovingSound();
    const auto other = smallMovingSound();
    const auto seconds = (float) sound->onset.seconds;
    float scale = 1.0f;
    auto loopRows = soundingRows (1, seconds);
    for (auto& r : loopRows)
        r.onsetTime = -1.0f;
    auto fewRows = loopRows;
    for (size_t i = 3; i < fewRows.size(); ++i)
        fewRows[i].state = 0;
    const Lived rows[] = {
        { "shown idle", [&] (MadeViewBase& v, DesignSystem&) { v.sound = sound; v.imageStale = true; v.setBounds (0, 0, 640, 300); } },
        { "32 voices", [&] (MadeViewBase& v, DesignSystem&) { v.setVoices (loopRows); } },
        { "scale 1.5", [&] (MadeViewBase&, DesignSystem&) { scale = 1.5f; } },
        { "3 voices", [&] (MadeViewBase& v, DesignSystem&) { v.setVoices (fewRows); } },
        { "resized", [&] (MadeViewBase& v, DesignSystem&) { v.setBounds (0, 0, 560, 280); } },
        { "colours", [&] (MadeViewBase& v, DesignSystem& l) { l.gradientColour1 = juce::Colour (0xff30e0a0); v.imageStale = true; } },
        { "new sound", [&] (MadeViewBase& v, DesignSystem&) { v.sound = other; v.imageStale = true; } },
        { "voices in their onset", [&] (MadeViewBase& v, DesignSystem&) { v.setVoices (soundingRows (1, seconds)); } },
        { "scale 1", [&] (MadeViewBase&, DesignSystem&) { scale = 1.0f; } },
        { "every voice gone", [&] (MadeViewBase& v, DesignSystem&) { v.setVoices (idleRows()); } },
    };
    for (const auto& row : rows)
    {
        row.apply (view, look);
        if constexpr (std::is_same_v<View, MadeRingView>)
            view.pulses.clear();
        EXPECT_EQ (worstDifference (paintComponent (view, scale), freshPaint<View> (look, view, scale)), 0) << row.change;
    }
}
} // namespace

TEST (MadeViewFrames, RingCachesFollowEveryChange)
{
    expectCachesFollowEveryChange<MadeRingView>();
}

TEST (MadeViewFrames, LanesCachesFollowEveryChange)
{
    expectCachesFollowEveryChange<MadeLanesView>();
}
} // namespace vt::test

namespace vt::test
{
namespace
{
// The editor's views draw what moves on their own thread. A frame handed over is shown only while it was drawn
// over the picture, opacity, scale and size shown now, and then looks as the paint would have drawn it; one asked
// for before a new sound, a new scale, a new size, a zoom or a hide is never shown after it.
template <typename View>
void expectBackgroundFramesLookAsPaintedAndNeverOutliveTheirPicture()
{
    ZavikLook look;
    View view (look);
    std::vector<std::function<void()>> held;
    view.framesInBackground = true;
    view.frames.run = [&held] (std::function<void()> job) { held.push_back (std::move (job)); };
    const auto sound = smallMovingSound();
    auto other = smallMovingSound();
    for (auto& e : other->methods[1].envelope)
        e *= 0.3f;
    auto rows = soundingRows (1, 0.0f);
    view.sound = sound;
    view.setBounds (0, 0, 640, 300);
    view.setVoices (rows);
    if constexpr (std::is_same_v<View, MadeRingView>)
        view.pulses.clear();
    float scale = 1.5f;
    paintComponent (view, scale);
    ASSERT_EQ (view.framesPainted, 1) << "nothing to show before the first frame is handed over";
    ASSERT_TRUE (held.empty());

    // A tick (the voices moved on) asks for a frame; the jobs run here, held until the row says so.
    const auto tick = [&] {
        for (auto& r : rows)
            r.movementPos = std::fmod (r.movementPos + 0.05f, 1.0f);
        view.setVoices (rows);
    };
    const auto handOver = [&] (size_t job) {
        held.at (job)();
        pumpMessagesFor (30);
    };
    const auto zoom = [&] {
        if constexpr (std::is_same_v<View, MadeRingView>)
            view.setZoom (1.4f);
        else
            view.setBounds (0, 0, 600, 300);
    };
    const struct
    {
        const char* order;
        std::function<void()> steps;
        bool frameShown; // the paint after the steps shows the handed-over frame instead of drawing
    } cases[] = {
        { "tick, hand-over", [&] { tick(); handOver (held.size() - 1); }, true },
        { "two ticks, both handed over in turn", [&] { tick(); tick(); handOver (held.size() - 2); handOver (held.size() - 1); }, true },
        { "tick, new sound painted, then the old frame handed over",
          [&] { tick(); view.sound = view.sound == sound ? other : sound; view.imageStale = true; paintComponent (view, scale);
                handOver (held.size() - 1); }, false },
        { "tick, other scale painted, then the frame handed over",
          [&] { tick(); scale = scale == 1.5f ? 1.0f : 1.5f; paintComponent (view, scale); handOver (held.size() - 1); }, false },
        { "tick, zoomed (ring) or resized (lanes), then the frame handed over",
          [&] { tick(); zoom(); paintComponent (view, scale); handOver (held.size() - 1); }, false },
        { "tick, hand-over, hidden and shown", [&] { tick(); handOver (held.size() - 1); view.setVisible (false); view.setVisible (true); }, false },
        { "tick, hand-over again", [&] { tick(); handOver (held.size() - 1); }, true },
    };
    for (const auto& c : cases)
    {
        const int handedBefore = view.framesHandedOver;
        c.steps();
        EXPECT_GT (view.framesHandedOver, handedBefore) << c.order;
        const int paintedBefore = view.framesPainted;
        const auto shown = paintComponent (view, scale);
        EXPECT_EQ (view.framesPainted - paintedBefore, c.frameShown ? 0 : 1) << c.order;
        // The same state painted by a view of its own, with every cache empty.
        View fresh (look);
        fresh.sound = view.sound;
        fresh.setBounds (view.getBounds());
        if constexpr (std::is_same_v<View, MadeRingView>)
            fresh.setZoom (view.zoom);
        fresh.setVoices (view.voices);
        if constexpr (std::is_same_v<View, MadeRingView>)
            fresh.pulses.clear();
        EXPECT_EQ (worstDifference (shown, paintComponent (fresh, scale)), 0) << c.order;
    }
}
} // namespace

TEST (MadeViewFrames, RingFramesFromTheBackgroundLookAsPaintedAndNeverOutliveTheirPicture)
{
    expectBackgroundFramesLookAsPaintedAndNeverOutliveTheirPicture<MadeRingView>();
}

TEST (MadeViewFrames, LanesFramesFromTheBackgroundLookAsPaintedAndNeverOutliveTheirPicture)
{
    expectBackgroundFramesLookAsPaintedAndNeverOutliveTheirPicture<MadeLanesView>();
}

// What moves is drawn by a paint on the message thread and by the frames' job on the view's own thread alike, so
// any face it drew its texts in would be used from both threads; the look's faces, which the window's texts use,
// load each glyph with no lock the first time they lay out or draw it. After a paint, and the still picture and a
// frame each drawn on another thread, the look's faces, which nothing else drew with, have loaded no glyph. (The
// ring's paint draws its captions in the look's faces, which would hide a frame's use of them.)
TEST (MadeViewFrames, LanesFramesDrawNothingInTheLooksFaces)
{
    forgetLaidOutTexts();
    ZavikLook look;
    MadeLanesView view (look);
    view.stillsInBackground = true;
    view.stills.run = [] (std::function<void()> job) { std::thread (std::move (job)).join(); };
    std::vector<std::function<void()>> held;
    view.framesInBackground = true;
    view.frames.run = [&held] (std::function<void()> job) { held.push_back (std::move (job)); };
    view.sound = smallMovingSound();
    view.setBounds (0, 0, 640, 300);
    auto rows = soundingRows (1, 0.0f);
    view.setVoices (rows);
    paintComponent (view, 1.5f);
    pumpMessagesFor (30);
    ASSERT_TRUE (view.image.isValid());
    for (auto& r : rows)
        r.movementPos = std::fmod (r.movementPos + 0.05f, 1.0f);
    view.setVoices (rows);
    ASSERT_EQ (held.size(), 1u);
    std::thread (held[0]).join();
    pumpMessagesFor (30);
    EXPECT_EQ (view.framesHandedOver, 1);
    for (const auto& face : { look.regularFace, look.mediumFace })
        EXPECT_EQ (loadedGlyphs (face), juce::String()) << face->getStyle() << ": the lanes drew these in the look's face";
}
} // namespace vt::test

namespace vt::test
{
namespace
{
// A MAKE ends while the editor shows another view: the hidden view asks for the new sound's picture at once, and
// its job makes the frame's device copy with it, so that neither the hand-over nor the switch to the view draws the
// picture on the message thread; the switch shows the new sound as a fresh view paints it.
template <typename View>
void expectAHiddenViewReadyForTheSwitch()
{
    ZavikLook look;
    View view (look);
    std::vector<std::function<void()>> held;
    view.stillsInBackground = true;
    view.stills.run = [&held] (std::function<void()> job) { held.push_back (std::move (job)); };
    view.setBounds (0, 0, 640, 300);
    view.setVisible (true);
    view.sound = smallMovingSound();
    view.imageStale = true;
    paintComponent (view, 1.5f);
    ASSERT_EQ (held.size(), 1u);
    held[0]();
    pumpMessagesFor (30);

    view.setVisible (false);
    auto quieter = smallMovingSound();
    for (auto& e : quieter->methods[1].envelope)
        e *= 0.3f;
    view.sound = quieter;
    view.sceneChanged();
    ASSERT_EQ (held.size(), 2u) << "the hidden view asks for the new sound's picture at once";
    const int builds = view.live.builds;
    held[1]();
    pumpMessagesFor (30);
    view.setVisible (true);
    const auto shown = paintComponent (view, 1.5f);
    EXPECT_EQ (held.size(), 2u) << "the switch asks for nothing more";
    EXPECT_EQ (view.live.builds, builds) << "the message thread made a device copy of the picture";
    EXPECT_EQ (worstDifference (shown, freshPaint<View> (look, view, 1.5f)), 0);
}
} // namespace

TEST (MadeViewFrames, AHiddenRingIsReadyForTheSwitch)
{
    expectAHiddenViewReadyForTheSwitch<MadeRingView>();
}

TEST (MadeViewFrames, AHiddenLanesViewIsReadyForTheSwitch)
{
    expectAHiddenViewReadyForTheSwitch<MadeLanesView>();
}
} // namespace vt::test
