// The lanes view: geometry at the edges, texts, traces, the live waveforms and marks, damaged sounds, and
// painting a sound made by MAKE with every voice sounding.
#include "ui/look/ZavikLook.h"
#include "ui/views/MadeLanesView.h"
#include "ui/views/ViewCaptions.h"
#include "MadeViewFixtures.h"
#include "support/MessagePump.h"
#include <gtest/gtest.h>
#include <thread>

namespace vt::test
{
namespace
{
struct MadeLanes : ::testing::Test
{
    ZavikLook look;
    MadeLanesView view { look };

    void show (std::shared_ptr<const LoopSet> sound, int method = 1, int w = 800, int h = 400)
    {
        view.sound = std::move (sound);
        view.method = method;
        view.imageStale = true;
        view.setBounds (0, 0, w, h);
    }
    MadeLanesView::Geometry geo() const
    {
        return MadeLanesView::geometry (view.getWidth(), view.getHeight(), view.shownMethod()->numBands(), view.onsetShown());
    }
};
} // namespace

TEST (MadeLanesView, GeometryKeepsTheStripAndCollapsesTheLanes)
{
    struct Row { int w, h, bands; bool onset; float laneW, laneH, loopStartX, stripW; bool strip; };
    const Row rows[] = {
        { 800, 400, 4, true, 602.0f, 316.0f, 14.0f + 0.3f * 602.0f, 146.0f, true },
        { 800, 400, 4, false, 602.0f, 316.0f, 14.0f, 146.0f, true },
        { 198, 90, 4, true, 0.0f, 6.0f, 14.0f, 146.0f, true },
        { 150, 60, 1, true, 0.0f, 0.0f, 14.0f, 98.0f, true },
        { 92, 60, 1, false, 0.0f, 0.0f, 14.0f, 40.0f, true },
        { 91, 60, 1, false, 0.0f, 0.0f, 14.0f, 39.0f, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.w) + " x " + juce::String (row.h));
        const auto g = MadeLanesView::geometry (row.w, row.h, row.bands, row.onset);
        EXPECT_FLOAT_EQ (g.laneW, row.laneW);
        EXPECT_FLOAT_EQ (g.laneH, row.laneH);
        EXPECT_FLOAT_EQ (g.loopStartX, row.loopStartX);
        EXPECT_FLOAT_EQ (g.stripW, row.stripW);
        EXPECT_EQ (g.stripShown, row.strip);
        EXPECT_FLOAT_EQ (g.midX, g.loopStartX + (g.laneRight - g.loopStartX) / 2.0f);
        EXPECT_FLOAT_EQ (g.bandCentreY (0), 60.0f + row.laneH - 0.5f * row.laneH / (float) row.bands) << "band 0 at the bottom";
    }
}

TEST (MadeLanesView, TitlesSayWhatTheSectionsHold)
{
    Method moving, still;
    moving.numFrames = 40;
    moving.frameSeconds = 0.01;
    still.numFrames = 1;
    const auto dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
    EXPECT_EQ (MadeLanesView::loopTitle (moving), "THE LOOP" + dot + "ONE MOVEMENT CYCLE 0.40 s");
    EXPECT_EQ (MadeLanesView::loopTitle (still), "THE LOOP" + dot + "STILL, NO MOVEMENT");
    EXPECT_EQ (MadeLanesView::onsetTitle (0.05, 1.0f), "ONSET  0.050 s");
    EXPECT_EQ (MadeLanesView::onsetTitle (0.25, 0.0f), "ONSET  0.25 s, SILENT");
}

TEST_F (MadeLanes, StillMethodDrawsFlatLoopLanesAtTheSteadyLevel)
{
    show (smallMovingSound(), 0);
    view.steadyLevel = 0.5f;
    const auto g = geo();
    const auto trace = view.bandTrace (*view.shownMethod(), 0, g);
    const float expected = g.bandCentreY (0) - (20.0f * std::log10 (0.5f) / 12.0f) * g.swing;
    const auto loopStart = std::find_if (trace.begin(), trace.end(), [&] (auto p) { return p.x >= g.loopStartX; });
    ASSERT_NE (loopStart, trace.end());
    for (auto p = loopStart; p != trace.end(); ++p)
        EXPECT_NEAR (p->y, expected, 1e-3) << "x " << p->x;
}

TEST_F (MadeLanes, MovingMethodDrawsTheCycleTwiceAndASilentOnsetAtTheFloor)
{
    show (smallMovingSound(), 1);
    const auto g = geo();
    const auto& m = *view.shownMethod();
    const auto trace = view.bandTrace (m, 1, g);
    std::vector<juce::Point<float>> loop;
    std::copy_if (trace.begin(), trace.end(), std::back_inserter (loop), [&] (auto p) { return p.x >= g.loopStartX + 0.5f; });
    const size_t half = (loop.size() + 1) / 2;
    float spread = 0.0f;
    for (size_t k = 0; k + half < loop.size(); ++k)
    {
        EXPECT_NEAR (loop[k].y, loop[k + half].y, 0.3f * g.swing) << k;
        spread = std::max (spread, std::abs (loop[k].y - loop[0].y));
    }
    EXPECT_GT (spread, 0.05f * g.swing) << "the envelope moves";

    view.onsetLevel = 0.0f;
    const auto silent = view.bandTrace (m, 1, g);
    EXPECT_FLOAT_EQ (silent.front().x, 14.0f);
    EXPECT_FLOAT_EQ (silent.front().y, g.bandCentreY (1) + g.swing) << "silent onset: 12 dB down or more";
}

TEST_F (MadeLanes, MarksFollowTheOnsetThenTheMovementCycle)
{
    auto sound = smallMovingSound();
    show (sound, 1);
    auto g = geo();
    const auto& m = *view.shownMethod();
    const float onsetSeconds = (float) sound->onset.seconds;
    EXPECT_FLOAT_EQ (view.markX (voiceRow (1, 1, 0.1f, 0.5f * onsetSeconds), m, g), 14.0f + 0.5f * (g.loopStartX - 14.0f));
    EXPECT_FLOAT_EQ (view.markX (voiceRow (1, 1, 0.1f, -1.0f, 0.5f, 3), m, g), g.loopStartX + 0.75f * (g.laneRight - g.loopStartX));

    auto noOnset = smallMovingSound();
    noOnset->onset = {};
    show (noOnset, 1);
    g = geo();
    EXPECT_FLOAT_EQ (g.loopStartX, 14.0f);
    EXPECT_FLOAT_EQ (view.markX (voiceRow (1, 1, 0.1f, 0.003f, 0.5f, 0), view.sound->methods[1], g), 14.0f + 0.25f * g.laneW)
        << "without an onset a mark always follows the movement";
}

TEST_F (MadeLanes, MonoBandLoopDrawsItsOnlyChannel)
{
    auto stereo = smallMovingSound();
    auto mono = smallMovingSound();
    for (auto& band : mono->methods[1].bandLoops)
        band.front().setSize (1, band.front().getNumSamples(), true);
    const auto lead = voiceRow (1, 1, 0.1f, -1.0f, 0.3f);

    show (stereo);
    view.updateBandPeaks (*view.shownMethod());
    const auto a = view.liveWave (lead, *view.shownMethod(), 2, geo());
    show (mono);
    view.updateBandPeaks (*view.shownMethod());
    const auto b = view.liveWave (lead, *view.shownMethod(), 2, geo());
    ASSERT_EQ (a.size(), (size_t) std::max (8, 602 / 2) + 1);
    ASSERT_EQ (a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR (a[k].y, b[k].y, 1e-4) << k;
    const auto [lo, hi] = std::minmax_element (a.begin(), a.end(), [] (auto p, auto q) { return p.y < q.y; });
    EXPECT_GT (hi->y - lo->y, 1.0f) << "a wave, not a line";
}

TEST (MadeLanesView, LevelAtAFrequencyRunsBetweenBandCentres)
{
    Method m;
    m.sampleRate = 48000.0;
    m.bandLowHz = { 100.0f, 400.0f, 1600.0f };
    const float levels[] = { 1.0f, 0.1f, 0.01f };
    const double c0 = std::log (200.0), c1 = std::log (800.0);
    EXPECT_NEAR (MadeLanesView::logBandCentre (m, 0), c0, 1e-9);
    EXPECT_NEAR (MadeLanesView::logBandCentre (m, 2), std::log (std::sqrt (1600.0 * 24000.0)), 1e-9) << "last band up to half the rate";
    struct Row { double hz; int count; double expected; };
    const Row rows[] = {
        { 50.0, 3, 0.0 }, { 200.0, 3, 0.0 }, { 400.0, 3, -20.0 * (std::log (400.0) - c0) / (c1 - c0) },
        { 800.0, 3, -20.0 }, { 20000.0, 3, -40.0 }, { 5000.0, 1, 0.0 }, { 5000.0, 2, -20.0 },
    };
    for (const auto& row : rows)
        EXPECT_NEAR (MadeLanesView::levelDbAtFrequency (row.hz, row.count, levels, m), row.expected, 1e-4) << row.hz << " Hz, " << row.count;
}

TEST_F (MadeLanes, DamagedSoundsDrawFiniteGeometryWithinTheirTables)
{
    for (const auto& damage : damages())
    {
        SCOPED_TRACE (damage.name);
        auto sound = smallMovingSound();
        damage.apply (*sound);
        show (sound, 1, 640, 300);
        const auto* m = view.shownMethod();
        ASSERT_NE (m, nullptr);
        view.setVoices (soundingRows (1, (float) sound->onset.seconds));
        view.liveBandCount = 48;
        view.liveBandLevelsL.fill (0.5f);
        view.liveBandLevelsR.fill (0.25f);
        const auto g = geo();
        view.updateBandPeaks (*m);
        for (int band = 0; band < m->numBands(); ++band)
        {
            EXPECT_TRUE (finitePoints (view.bandTrace (*m, band, g))) << band;
            for (const auto& row : view.voices)
            {
                EXPECT_TRUE (finitePoints (view.liveWave (row, *m, band, g))) << band;
                EXPECT_TRUE (std::isfinite (view.markX (row, *m, g)));
            }
        }
        const auto stats = statsOf (paintComponent (view, 1.0f), 1.0f);
        EXPECT_GT (stats.paintedPixels, 0);
    }
}

TEST_F (MadeLanes, PaintsASoundMadeByMakeWithEveryVoiceSounding)
{
    juce::String whyNotHere, whyNot;
    const auto made = madeFromRenderedNote (whyNotHere, whyNot);
    if (whyNotHere.isNotEmpty())
        GTEST_SKIP() << whyNotHere;
    ASSERT_NE (made, nullptr) << whyNot;
    EXPECT_TRUE (made->onset.available) << "a trumpet note starts with an onset";
    for (int method : { 0, 1, 2, 3 })
    {
        SCOPED_TRACE (method);
        show (made, method, 1280, 440);
        if (view.shownMethod() == nullptr)
            continue;
        const auto rows = soundingRows (method, (float) made->onset.seconds);
        view.setVoices (rows);
        view.liveBandCount = view.shownMethod()->numBands();
        for (int b = 0; b < view.liveBandCount; ++b)
        {
            view.liveBandLevelsL[(size_t) b] = 0.2f + 0.02f * (float) b;
            view.liveBandLevelsR[(size_t) b] = 0.3f;
        }
        const auto image = paintComponent (view, 1.0f);
        const auto stats = statsOf (image, 1.0f);
        EXPECT_GT (stats.paintedPixels, 1280 * 440 / 20);
        EXPECT_EQ (visiblePixelsOutside (image, 8), 0) << stats.paintedBounds.toString();
        EXPECT_GT (stats.distinctColours, 32);
        writeSnapshot (image, "lanes-made-method" + juce::String (method) + "-32-voices");
        EXPECT_EQ ((int) view.bandPeaks.size(), view.shownMethod()->numBands());

        view.setVoices (idleRows());
        writeSnapshot (paintComponent (view, 1.0f), "lanes-made-method" + juce::String (method) + "-idle");
    }
}

TEST_F (MadeLanes, NothingToShowDrawsTheEmptyText)
{
    view.setBounds (0, 0, 400, 200);
    view.setEmptyText ("Make a sound to see it here.");
    const auto image = paintComponent (view, 1.0f);
    EXPECT_GT (statsOf (image, 1.0f).paintedPixels, 0);
    auto sound = smallMovingSound();
    show (sound, 2, 400, 200); // a method that was not made
    EXPECT_EQ (view.shownMethod(), nullptr);
    show (sound, 7, 400, 200);
    EXPECT_EQ (view.shownMethod(), nullptr);
    EXPECT_GT (statsOf (paintComponent (view, 1.0f), 1.0f).paintedPixels, 0);
}

// Over its owner's backdrop (a MAKE pressed over the shown view) the empty text lies on the owner's picture pixel for
// pixel, and no frame is built for it: one copy of the view's piece, not a frame cleared, filled, copied and drawn.
TEST_F (MadeLanes, TheEmptyTextOverABackdropBuildsNoFrame)
{
    constexpr int ownerWidth = 500, ownerHeight = 300;
    constexpr float scale = 1.5f;
    juce::Image picture (juce::Image::RGB, juce::roundToInt (ownerWidth * scale), juce::roundToInt (ownerHeight * scale), false);
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            picture.setPixelAt (x, y, juce::Colour ((juce::uint8) (x % 251), (juce::uint8) (y % 241), (juce::uint8) 90));
    juce::Component owner;
    owner.setSize (ownerWidth, ownerHeight);
    owner.addAndMakeVisible (view);
    view.setBounds (30, 20, 400, 200);
    view.backdrop.set ([&picture] (float) { return picture; });
    view.setEmptyText ("Making the loops from 3 snippets");

    juce::Image image (juce::Image::RGB, juce::roundToInt (400 * scale), juce::roundToInt (200 * scale), true);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        view.paintEntireComponent (g, true);
    }
    const auto text = (views::emptyTextBox (400, 200).toFloat() * scale).getSmallestIntegerContainer();
    int differing = 0, textPixels = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const bool same = image.getPixelAt (x, y) == picture.getPixelAt (x + 45, y + 30);
            if (text.contains (x, y))
                textPixels += same ? 0 : 1;
            else
                differing += same ? 0 : 1;
        }
    EXPECT_EQ (differing, 0) << "outside the text, the owner's picture exactly";
    EXPECT_GT (textPixels, 100) << "the text is drawn";
    EXPECT_EQ (view.live.builds, 0);
    owner.removeChildComponent (&view);
}
} // namespace vt::test

namespace vt::test
{
namespace
{
// The lanes with their picture made in the background, the jobs held back to run in the order a case forces.
struct LanesInBackground : MadeLanes
{
    std::vector<std::function<void()>> held;
    juce::Image frame { juce::Image::ARGB, 800, 400, true };

    void SetUp() override
    {
        view.stillsInBackground = true;
        view.stills.run = [this] (std::function<void()> job) { held.push_back (std::move (job)); };
    }
    void paint()
    {
        frame.clear (frame.getBounds());
        juce::Graphics g (frame);
        view.paintEntireComponent (g, true);
    }
    // The picture the view's scene should show now, drawn directly.
    juce::Image expected() const { return MadeLanesView::renderLanes (view.scene(), MadeLanesView::LabelFaces()); }
};
} // namespace

// A picture is handed over only if no newer one was asked for: the moving method's picture, whose job finished
// and whose hand-over is on its way when the still method is chosen, is never shown, nor is one whose job runs
// after the newer one's; the newest picture shows, and until it does the view keeps the picture it had.
TEST_F (LanesInBackground, OnlyTheNewestPictureIsHandedOver)
{
    const auto sound = smallMovingSound();
    show (sound, 1);
    paint();
    ASSERT_EQ (held.size(), 1u);
    EXPECT_FALSE (view.image.isValid()) << "nothing shows before the first picture arrives";
    const auto moving = expected();

    // The moving method's job ends; before its hand-over is delivered the still method is chosen.
    held[0]();
    show (sound, 0);
    paint();
    ASSERT_EQ (held.size(), 2u);
    const auto still = expected();
    ASSERT_FALSE (samePixels (moving, still)) << "the fixture's two pictures must differ";
    pumpMessagesFor (30);
    EXPECT_FALSE (view.image.isValid()) << "the moving method's picture arrived after the still one was asked for";

    held[1]();
    pumpMessagesFor (30);
    EXPECT_TRUE (samePixels (view.image, still));

    // Both asked for before either runs, the older one run last: the newer picture stays.
    show (sound, 1);
    paint();
    show (sound, 0);
    view.steadyLevel = 0.5f;
    paint();
    ASSERT_EQ (held.size(), 4u);
    const auto quieter = expected();
    EXPECT_TRUE (samePixels (view.image, still)) << "the picture it had shows while the new one is made";
    held[3]();
    held[2]();
    pumpMessagesFor (30);
    EXPECT_TRUE (samePixels (view.image, quieter));

    // A paint while the picture is made asks for it once; a new size asks again.
    paint();
    EXPECT_EQ (held.size(), 4u);
    view.setBounds (0, 0, 700, 400);
    paint();
    EXPECT_EQ (held.size(), 5u);
}

// The picture is drawn on its own thread while the window draws its texts: a face loads a glyph the first time it
// is drawn, so the two sharing a face crashed the window. The picture's job runs on another thread while this one
// draws the same labels, for the first time, in the look's faces; the picture comes out whole.
TEST_F (LanesInBackground, ThePictureDrawsItsTextsInFacesTheLookDoesNotShare)
{
    for (const auto* shared : { look.regularFont (10.0f).getTypefacePtr().get(), look.mediumFont (10.0f).getTypefacePtr().get() })
    {
        EXPECT_NE (view.stillFaces.regular.get(), shared);
        EXPECT_NE (view.stillFaces.medium.get(), shared);
    }

    const auto sound = smallMovingSound();
    show (sound, 1);
    paint();
    ASSERT_EQ (held.size(), 1u);
    std::thread picture (held[0]);
    juce::Image labels (juce::Image::ARGB, 600, 40, true);
    {
        juce::Graphics g (labels);
        g.setColour (juce::Colours::white);
        for (const auto& font : { look.mediumFont (10.5f).withExtraKerningFactor (0.1f), look.regularFont (10.5f),
                                  look.mediumFont (10.0f).withExtraKerningFactor (0.1f) })
        {
            g.setFont (font);
            g.drawText ("LANES: EACH BAND'S LEVEL AGAINST ITS AVERAGE, 12 dB TO THE EDGE 0123456789 ONSET LOOP",
                        labels.getBounds().toFloat(), juce::Justification::centredLeft, true);
        }
    }
    picture.join();
    pumpMessagesFor (30);
    EXPECT_TRUE (samePixels (view.image, expected()));
}

// The picture is drawn on a thread of its own while the window draws its texts in the look's faces, which load
// each glyph, with no lock, the first time they lay out or draw it. The job runs on another thread while nothing
// else draws: the look's faces, which nothing had drawn with, have loaded no glyph after it, while the picture's
// own faces loaded its texts' glyphs and the texts show.
TEST_F (LanesInBackground, ThePictureLoadsNoGlyphIntoTheLooksFaces)
{
    forgetLaidOutTexts();
    show (smallMovingSound(), 1);
    paint();
    ASSERT_EQ (held.size(), 1u);
    expectTheJobLoadsGlyphsOnlyIntoItsOwnFaces (look, held[0], { view.stillFaces.regular, view.stillFaces.medium });

    pumpMessagesFor (30);
    EXPECT_TRUE (samePixels (view.image, expected()));
    MadeLanesView::LabelFaces blank;
    blank.regular = blank.medium = new juce::CustomTypeface(); // holds no glyph: the texts draw nothing
    EXPECT_FALSE (samePixels (view.image, MadeLanesView::renderLanes (view.scene(), blank))) << "the picture shows no text";
}

// Made in the background, the frame is the one painted with the picture made at once.
TEST_F (LanesInBackground, TheFrameLooksAsWithThePictureMadeAtOnce)
{
    show (smallMovingSound(), 1);
    view.setVoices (soundingRows (1, 0.02f));
    paint();
    ASSERT_EQ (held.size(), 1u);
    held[0]();
    pumpMessagesFor (30);
    paint();
    const auto inBackground = frame.createCopy();

    MadeLanesView direct (look);
    direct.sound = view.sound;
    direct.method = 1;
    direct.setBounds (view.getBounds());
    direct.setVoices (soundingRows (1, 0.02f));
    frame.clear (frame.getBounds());
    {
        juce::Graphics g (frame);
        direct.paintEntireComponent (g, true);
    }
    EXPECT_TRUE (samePixels (inBackground, frame));
}
} // namespace vt::test
