// The ring view: gestures and their limits, pulses, the star field, tracks with and without movement, voice
// heads, damaged sounds, painting a sound made by MAKE with every voice sounding, and the still picture made on
// a thread of its own.
#include "ui/look/ZavikLook.h"
#include "ui/views/MadeRingView.h"
#include "MadeViewFixtures.h"
#include "support/MessagePump.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace vt::test
{
namespace
{
struct MadeRing : ::testing::Test
{
    ZavikLook look;
    MadeRingView view { look };

    void show (std::shared_ptr<const LoopSet> sound, int method = 1, int w = 700, int h = 420)
    {
        view.sound = std::move (sound);
        view.method = method;
        view.imageStale = true;
        view.setBounds (0, 0, w, h);
        paintComponent (view, 1.0f); // lays the ring out
    }
    // Where a point lies against the ellipse of radius factor r: 1 on it.
    float ellipseMeasure (juce::Point<float> p, float r) const
    {
        const float x = (p.x - view.centreX) / (r * view.radiusX), y = (p.y - view.centreY) / (r * view.radiusY);
        return x * x + y * y;
    }
};
} // namespace

TEST_F (MadeRing, DragTiltsWithinItsLimitsAndDoubleClickResets)
{
    view.setBounds (0, 0, 400, 300);
    RepaintCounter repaints (view);
    struct Row { float from, dy, expected; };
    const Row rows[] = { { 0.4f, 100.0f, 0.12f }, { 0.4f, -200.0f, 0.95f }, { 0.4f, 50.0f, 0.25f }, { 0.4f, -10.0f, 0.43f },
                         { 0.12f, 30.0f, 0.12f } };
    for (const auto& row : rows)
    {
        view.tilt = row.from;
        pressAndDrag (view, { 100.0f, 100.0f }, { 130.0f, 100.0f + row.dy });
        EXPECT_NEAR (view.tilt, row.expected, 1e-5) << row.from << " dragged " << row.dy;
    }
    view.imageStale = false;
    repaints.take();
    view.tilt = 0.5f;
    pressAndDrag (view, { 10.0f, 10.0f }, { 10.0f, 10.0f });
    EXPECT_FALSE (view.imageStale) << "a drag that does not move the tilt changes nothing";
    EXPECT_EQ (repaints.take(), 0);

    view.zoom = 2.0f;
    doubleClickAt (view, { 5.0f, 5.0f });
    EXPECT_FLOAT_EQ (view.zoom, 1.0f);
    EXPECT_FLOAT_EQ (view.tilt, 0.4f);
    EXPECT_TRUE (view.imageStale);
    EXPECT_GT (repaints.take(), 0);
}

TEST_F (MadeRing, WheelAndPinchZoomWithinTheirLimits)
{
    view.setBounds (0, 0, 400, 300);
    struct Row { float dx, dy, factor; };
    const Row rows[] = { { 0.2f, 0.05f, std::exp (-0.18f) }, { 0.05f, 0.3f, std::exp (0.27f) }, { -0.1f, 0.1f, std::exp (0.09f) } };
    for (const auto& row : rows)
    {
        view.zoom = 1.0f;
        wheelAt (view, { 50.0f, 50.0f }, row.dx, row.dy);
        EXPECT_NEAR (view.zoom, row.factor, 1e-5) << row.dx << ", " << row.dy;
    }
    for (int i = 0; i < 20; ++i)
        wheelAt (view, {}, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ (view.zoom, 3.0f);
    for (int i = 0; i < 20; ++i)
        view.mouseMagnify (mouseEventFor (view, {}), 0.7f);
    EXPECT_FLOAT_EQ (view.zoom, 0.5f);

    view.imageStale = false;
    view.setZoom (0.50005f);
    EXPECT_FALSE (view.imageStale) << "a change under 0.0001 is no change";
    view.setZoom (0.6f);
    EXPECT_TRUE (view.imageStale);
}

TEST_F (MadeRing, NotesSendOutAtMostTwelvePulsesThatFade)
{
    show (smallMovingSound());
    auto rows = idleRows();
    for (int i = 0; i < 13; ++i)
        rows[(size_t) i] = voiceRow (1, 1, 0.01f);
    view.setVoices (rows);
    EXPECT_EQ (view.pulses.size(), 12u) << "a thirteenth note while twelve pulses run makes none";
    EXPECT_TRUE (view.isAnimating());

    view.setVoices (idleRows());
    RepaintCounter repaints (view);
    repaints.take();
    view.setVoices (idleRows());
    EXPECT_GT (repaints.take(), 0) << "pulses still run with no voice";

    for (auto& start : view.pulses)
        start -= 1.2;
    view.pulses.back() += 1.0;
    paintComponent (view, 1.0f);
    EXPECT_EQ (view.pulses.size(), 1u) << "pulses older than 1.1 s are dropped";
    view.pulses.front() -= 1.0;
    paintComponent (view, 1.0f);
    EXPECT_FALSE (view.isAnimating());
    view.setVoices (idleRows());
    EXPECT_EQ (repaints.take(), 0) << "idle once the last pulse faded";
}

// A chord's pulses share one start, and then one pass over the pixels; what they draw must be exactly what each
// pulse's three strokes drawn one after the other drew, whatever mix of shared and single starts runs.
TEST_F (MadeRing, PulsesOfOneStartDrawWhatTheirOwnStrokesDrew)
{
    auto rows = idleRows();
    for (int i = 0; i < 3; ++i)
        rows[(size_t) i] = voiceRow (1, 1, 0.01f);
    view.setVoices (rows);
    ASSERT_EQ (view.pulses.size(), 3u);
    EXPECT_EQ (view.pulses[0], view.pulses[2]) << "the notes of one tick start together";

    view.setBounds (0, 0, 400, 200);
    view.centreX = 200.0f;
    view.centreY = 100.0f;
    view.radiusX = 150.0f;
    view.radiusY = 60.0f;
    const double now = 100.0;
    const struct
    {
        const char* pulses;
        std::vector<double> ages; // through the pulse's time
    } cases[] = {
        { "a chord", std::vector<double> (12, 0.3) },
        { "a fresh chord", std::vector<double> (12, 0.02) },
        { "a fading chord", std::vector<double> (12, 0.85) },
        { "each its own", { 0.05, 0.2, 0.45, 0.7, 0.95 } },
        { "two chords and a note", { 0.2, 0.2, 0.2, 0.5, 0.5, 0.9 } },
        { "a circle", { 0.0 } },
    };
    for (const auto& c : cases)
        for (float scale : { 1.0f, 1.5f })
            for (auto format : { juce::Image::RGB, juce::Image::ARGB })
            {
                SCOPED_TRACE (juce::String (c.pulses) + " scale " + juce::String (scale) + (format == juce::Image::RGB ? " RGB" : " ARGB"));
                if (juce::String (c.pulses) == "a circle")
                    view.radiusY = view.radiusX;
                const auto blank = [&] {
                    juce::Image image (format, juce::roundToInt (400 * scale), juce::roundToInt (200 * scale), true);
                    image.clear (image.getBounds(), juce::Colour (0xff1a0f2e).withAlpha (format == juce::Image::RGB ? 1.0f : 0.6f));
                    return image;
                };
                auto shared = blank(), strokes = blank();
                view.pulses.clear();
                for (double age : c.ages)
                    view.pulses.push_back (now - age * MadeRingView::pulseSeconds);
                view.drawPulses (shared, scale, now);
                {
                    juce::Graphics g (strokes);
                    g.addTransform (juce::AffineTransform::scale (scale));
                    const auto c2 = look.gradientColour2;
                    for (double age : c.ages)
                    {
                        const auto p = (float) age, k = 0.9f * std::pow (1.0f - p, 1.5f), s = 0.3f + 1.5f * p;
                        const juce::Rectangle<float> ring (view.centreX - s * view.radiusX, view.centreY - s * view.radiusY,
                                                           2.0f * s * view.radiusX, 2.0f * s * view.radiusY);
                        g.setColour (c2.withAlpha (0.25f * k));
                        g.drawEllipse (ring, 12.0f);
                        g.setColour (c2.withAlpha (0.45f * k));
                        g.drawEllipse (ring, 5.0f);
                        g.setColour (c2.brighter (0.7f).withAlpha (k));
                        g.drawEllipse (ring, 2.2f);
                    }
                }
                int differing = 0;
                for (int y = 0; y < shared.getHeight(); ++y)
                    for (int x = 0; x < shared.getWidth(); ++x)
                        differing += shared.getPixelAt (x, y) != strokes.getPixelAt (x, y);
                EXPECT_EQ (differing, 0);
                EXPECT_NE (shared.getPixelAt (juce::roundToInt (200 * scale), juce::roundToInt ((100 - view.radiusY * (0.3 + 1.5 * c.ages.back())) * scale)),
                           blank().getPixelAt (0, 0)) << "the last pulse's ring is drawn";
            }
}

TEST (MadeRingView, StarFieldIsTheSameOnEveryRender)
{
    const auto a = MadeRingView::starField (640, 360);
    const auto b = MadeRingView::starField (640, 360);
    ASSERT_EQ (a.size(), 220u);
    // The first four draws of the 48-bit generator (drand48's constants) from state 3.
    EXPECT_NEAR (a[0].x, 640.0 * 0.0002687438391149044, 1e-3);
    EXPECT_NEAR (a[0].y, 360.0 * 0.19388874201104045, 1e-3);
    EXPECT_NEAR (a[0].size, 0.5329978126101196 + 0.4, 1e-6);
    EXPECT_NEAR (a[0].alpha, 0.1 + 0.45 * 0.7733588984701782, 1e-6);
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ (a[i].x, b[i].x);
        EXPECT_EQ (a[i].alpha, b[i].alpha);
        EXPECT_TRUE (a[i].x >= 0.0f && a[i].x < 640.0f && a[i].y >= 0.0f && a[i].y < 360.0f) << i;
        EXPECT_TRUE (a[i].size >= 0.4f && a[i].size < 1.4f && a[i].alpha >= 0.1f && a[i].alpha < 0.55f) << i;
    }
}

TEST_F (MadeRing, StillMethodTracksLieFlatAndMovingOnesLift)
{
    show (smallMovingSound(), 0);
    const auto& still = *view.shownMethod();
    for (int band = 0; band < still.numBands(); ++band)
        for (auto p : view.bandTrack (still, nullptr, band, 240).points)
            EXPECT_NEAR (ellipseMeasure (p, MadeRingView::bandRadius (band, still.numBands())), 1.0f, 1e-3);
    EXPECT_EQ (MadeRingView::cycleCaption (still), "STILL: EVERY TRIP ROUND IS THE SAME");

    show (smallMovingSound(), 1);
    const auto& moving = *view.shownMethod();
    const auto track = view.bandTrack (moving, nullptr, 0, 240);
    ASSERT_EQ (track.points.size(), 241u);
    float furthest = 0.0f;
    for (auto p : track.points)
        furthest = std::max (furthest, std::abs (ellipseMeasure (p, MadeRingView::bandRadius (0, 3)) - 1.0f));
    EXPECT_GT (furthest, 0.01f) << "the envelope lifts the track";
    EXPECT_EQ (track.points.front(), track.points.back()) << "the track closes on itself";
    EXPECT_EQ (MadeRingView::cycleCaption (moving), "ONE TRIP ROUND = ONE MOVEMENT CYCLE, 0.060 s");
    EXPECT_EQ (MadeRingView::onsetCaption (0.05, 0.0f), "THE SPIRAL IS THE ONSET, 0.050 s, SILENT");
    EXPECT_EQ (MadeRingView::onsetCaption (0.25, 0.5f), "THE SPIRAL IS THE ONSET, 0.25 s");
}

TEST_F (MadeRing, HeadsRunDownTheSpiralThenRoundTheRing)
{
    auto sound = smallMovingSound();
    show (sound, 1);
    const auto& m = *view.shownMethod();
    const auto end = view.spiralPoint (1.0f);
    EXPECT_NEAR (end.x, view.centreX + view.radiusX, 1e-3);
    EXPECT_NEAR (end.y, view.centreY, 1e-3);
    EXPECT_NEAR (ellipseMeasure (view.spiralPoint (0.0f), 1.75f), 1.0f, 1e-4) << "the spiral starts 1.75 times out";

    const auto seconds = (float) sound->onset.seconds;
    const auto inOnset = view.voiceHead (voiceRow (1, 1, 0.01f, 0.5f * seconds), m);
    EXPECT_EQ (inOnset.head, view.spiralPoint (0.5f));
    EXPECT_EQ (inOnset.trail.size(), 13u);
    EXPECT_EQ (inOnset.trail.back(), inOnset.head);

    struct Row { int note; float pos; int cycles; float r; float turns; };
    const Row rows[] = { { 24, 0.25f, 0, 0.45f, 0.25f }, { 108, 0.5f, 1, 0.98f, 0.5f }, { 127, 0.0f, 2, 0.98f, 0.0f }, { 66, 0.75f, 3, 0.715f, 0.75f } };
    for (const auto& row : rows)
    {
        const auto h = view.voiceHead (voiceRow (1, 1, 0.5f, -1.0f, row.pos, row.cycles, row.note), m);
        const auto expected = view.ringPoint (juce::MathConstants<float>::twoPi * row.turns, row.r);
        EXPECT_NEAR (h.head.x, expected.x, 1e-3) << row.note;
        EXPECT_NEAR (h.head.y, expected.y, 1e-3) << row.note;
        EXPECT_EQ (h.trail.size(), 17u);
    }
}

TEST_F (MadeRing, DamagedSoundsDrawFiniteGeometryWithinTheirTables)
{
    for (const auto& damage : damages())
    {
        SCOPED_TRACE (damage.name);
        auto sound = smallMovingSound();
        damage.apply (*sound);
        show (sound, 1);
        const auto* m = view.shownMethod();
        ASSERT_NE (m, nullptr);
        view.setVoices (soundingRows (1, (float) sound->onset.seconds));
        for (int band = 0; band < m->numBands(); ++band)
        {
            EXPECT_TRUE (finitePoints (view.bandTrack (*m, nullptr, band, 240).points)) << band;
            for (const auto& row : view.voices)
                EXPECT_TRUE (finitePoints (view.bandTrack (*m, &row, band, 120).points)) << band;
        }
        for (const auto& row : view.voices)
        {
            const auto head = view.voiceHead (row, *m);
            EXPECT_TRUE (finitePoints (head.trail) && std::isfinite (head.head.x) && std::isfinite (head.head.y));
        }
        EXPECT_GT (statsOf (paintComponent (view, 1.0f), 1.0f).paintedPixels, 0);
    }
}

TEST_F (MadeRing, PaintsASoundMadeByMakeWithEveryVoiceSounding)
{
    juce::String whyNotHere, whyNot;
    const auto made = madeFromRenderedNote (whyNotHere, whyNot);
    if (whyNotHere.isNotEmpty())
        GTEST_SKIP() << whyNotHere;
    ASSERT_NE (made, nullptr) << whyNot;
    for (int method : { 0, 1, 2, 3 })
    {
        SCOPED_TRACE (method);
        show (made, method, 1280, 440);
        if (view.shownMethod() == nullptr)
            continue;
        view.pulses.clear();
        view.setVoices (soundingRows (method, (float) made->onset.seconds));
        EXPECT_EQ (view.pulses.size(), 12u);
        const auto image = paintComponent (view, 1.0f);
        const auto stats = statsOf (image, 1.0f);
        EXPECT_GT (stats.paintedPixels, 1280 * 440 / 20);
        EXPECT_EQ (visiblePixelsOutside (image, 8), 0) << stats.paintedBounds.toString();
        writeSnapshot (image, "ring-made-method" + juce::String (method) + "-32-voices");
        view.setVoices (idleRows());
        view.pulses.clear();
        writeSnapshot (paintComponent (view, 1.0f), "ring-made-method" + juce::String (method) + "-idle");
    }
}
} // namespace vt::test

namespace vt::test
{
namespace
{
// The ring with its picture made in the background (as in the editor), the jobs held back to run in the order a
// case forces.
struct RingInBackground : ::testing::Test
{
    ZavikLook look;
    std::unique_ptr<MadeRingView> owned = std::make_unique<MadeRingView> (look);
    MadeRingView& view = *owned;
    std::vector<std::function<void()>> held;
    juce::Image frame { juce::Image::ARGB, 800, 420, true };

    void SetUp() override
    {
        view.stillsInBackground = true;
        view.stills.run = [this] (std::function<void()> job) { held.push_back (std::move (job)); };
    }
    void show (std::shared_ptr<const LoopSet> sound, int w = 700, int h = 400)
    {
        view.sound = std::move (sound);
        view.imageStale = true;
        view.setBounds (0, 0, w, h);
    }
    void paint()
    {
        frame.clear (frame.getBounds());
        juce::Graphics g (frame);
        view.paintEntireComponent (g, true);
    }
    // The pictures the view's scene should show now, drawn directly.
    MadeViewBase::Stills expected() const { return MadeRingView::renderRing (view.scene(), MadeViewBase::LabelFaces()); }
};

// The small sound with its movement a third as loud: another picture.
std::shared_ptr<const LoopSet> quieterSound()
{
    auto sound = smallMovingSound();
    for (auto& e : sound->methods[1].envelope)
        e *= 0.3f;
    return sound;
}
} // namespace

// The picture is drawn on a thread of its own while the window draws its texts in the look's faces, which load
// each glyph, with no lock, the first time they lay out or draw it. The job runs on another thread while nothing
// else draws: the look's faces have loaded no glyph after it, the picture's own faces have, and its captions show.
TEST_F (RingInBackground, ThePictureLoadsNoGlyphIntoTheLooksFacesAndShowsItsCaptions)
{
    forgetLaidOutTexts();
    show (smallMovingSound());
    paint();
    ASSERT_EQ (held.size(), 1u);
    expectTheJobLoadsGlyphsOnlyIntoItsOwnFaces (look, held[0], { view.stillFaces.medium });

    pumpMessagesFor (30);
    const auto wanted = expected();
    EXPECT_TRUE (samePixels (view.image, wanted.picture));
    EXPECT_TRUE (samePixels (view.imageAtRest, wanted.atRest));
    MadeViewBase::LabelFaces blank;
    blank.regular = blank.medium = new juce::CustomTypeface(); // holds no glyph: the captions draw nothing
    EXPECT_FALSE (samePixels (view.image, MadeRingView::renderRing (view.scene(), blank).picture)) << "the picture shows no caption";
}

// A picture made for an older sound or size is never shown once a newer one is asked for: whether its job ended
// before the newer request (its hand-over on its way) or, held at a gate with its picture made, after it. A picture
// of an older zoom is a step of the gesture and shows until the newest arrives. Until then the view keeps the
// picture it had.
TEST_F (RingInBackground, APictureForAnOlderSoundOrSizeIsNeverShown)
{
    std::atomic<bool> gated { false };
    juce::WaitableEvent atGate, opened;
    view.stills.beforeHandOver = [&] {
        if (! gated)
            return;
        atGate.signal();
        opened.wait();
    };
    const auto loud = smallMovingSound();
    const auto quiet = quieterSound();
    struct Change
    {
        const char* what;
        std::function<void (RingInBackground&)> older, newer;
        bool olderShown;
    };
    const Change changes[] = {
        { "sound", [&] (RingInBackground& f) { f.show (quiet); }, [&] (RingInBackground& f) { f.show (loud); }, false },
        { "size", [] (RingInBackground& f) { f.view.setBounds (0, 0, 640, 400); }, [] (RingInBackground& f) { f.view.setBounds (0, 0, 700, 360); }, false },
        { "zoom", [] (RingInBackground& f) { f.view.setZoom (1.5f); }, [] (RingInBackground& f) { f.view.setZoom (2.0f); }, true },
    };
    for (const auto& change : changes)
        for (const bool endsFirst : { true, false })
        {
            SCOPED_TRACE (juce::String ("older ") + change.what + (endsFirst ? ", its job ended before the newer request" : ", its job ended after it"));
            // The picture shown to start from: the still method's.
            held.clear();
            view.setZoom (1.0f);
            view.method = 0;
            show (loud, 700, 400);
            paint();
            ASSERT_EQ (held.size(), 1u);
            held[0]();
            pumpMessagesFor (30);
            const auto first = expected();
            ASSERT_TRUE (samePixels (view.image, first.picture));

            view.method = 1;
            change.older (*this);
            paint();
            ASSERT_EQ (held.size(), 2u);
            const auto older = expected();
            ASSERT_FALSE (samePixels (older.picture, first.picture)) << "the case needs pictures that differ";
            std::thread job;
            if (endsFirst)
                held[1]();
            else
            {
                gated = true;
                job = std::thread (held[1]);
                ASSERT_TRUE (atGate.wait (10000));
            }
            change.newer (*this);
            paint();
            ASSERT_EQ (held.size(), 3u);
            const auto newer = expected();
            ASSERT_FALSE (samePixels (older.picture, newer.picture)) << "the case needs pictures that differ";
            if (! endsFirst)
            {
                opened.signal();
                job.join();
                gated = false;
            }
            pumpMessagesFor (30);
            EXPECT_TRUE (samePixels (view.image, change.olderShown ? older.picture : first.picture));
            EXPECT_TRUE (samePixels (view.imageAtRest, change.olderShown ? older.atRest : first.atRest));

            held[2]();
            pumpMessagesFor (30);
            EXPECT_TRUE (samePixels (view.image, newer.picture));
            EXPECT_TRUE (samePixels (view.imageAtRest, newer.atRest));
        }
}

// The view goes (the editor closed, a host removing the plug-in) while its picture is drawn on the view's thread:
// the view waits for the drawing to end, which reads the view's faces, and nothing is handed over to it.
TEST (RingStillPicture, TheViewDestroyedWhileItsPictureIsDrawnWaitsForIt)
{
    ZavikLook look;
    auto view = std::make_unique<MadeRingView> (look);
    view->stillsInBackground = true;
    std::atomic<bool> ended { false };
    juce::WaitableEvent started, gate;
    // On the view's own thread, as in the editor; the job waits at the gate until the view is being destroyed.
    auto onItsThread = view->stills.run;
    view->stills.run = [onItsThread, &started, &gate, &ended] (std::function<void()> job) {
        onItsThread ([job = std::move (job), &started, &gate, &ended] {
            started.signal();
            gate.wait();
            job();
            ended = true;
        });
    };
    view->sound = smallMovingSound();
    view->setBounds (0, 0, 1200, 700);
    paintComponent (*view, 2.0f);
    ASSERT_TRUE (started.wait (10000));
    std::thread opener ([&gate] {
        juce::Thread::sleep (50);
        gate.signal();
    });
    view.reset();
    EXPECT_TRUE (ended) << "the view was gone before its picture's job ended";
    opener.join();
    pumpMessagesFor (30);
}
} // namespace vt::test
