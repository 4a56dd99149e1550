// The stage views paint opaquely over their own copy of the editor's static layers, so the editor does not paint
// beneath them when they repaint (each tick for the MADE views, the whole stage for a new source in the others).
// The stage must look as the editor painting its layers and the view drawn over them does: at the window's
// scales, and after the colours change the layers.
#include "EditorTestKit.h"
#include "SectionTestKit.h"
#include "support/LoopSetBuilder.h"
#include "support/MessagePump.h"
#include "support/RepaintRecorder.h"

namespace
{
using vt::test::EditorFixture;

int worstDifferenceIn (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int worst = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            worst = std::max ({ worst, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                std::abs (p.getBlue() - q.getBlue()) });
        }
    return worst;
}

vt::VoiceRows playingRows()
{
    vt::VoiceRows rows;
    vt::resetVoiceDisplays (rows);
    for (int i = 0; i < 8; ++i)
    {
        auto& r = rows[(size_t) i];
        r.state = i == 7 ? 2 : 1;
        r.note = 40 + 6 * i;
        r.sinceNoteOn = 0.1f * (float) (i + 1);
        r.loopTime = 0.037f * (float) i;
        r.movementPos = (float) i / 8.0f;
        r.loopPos = (float) i / 8.0f;
    }
    return rows;
}
} // namespace

struct EditorMadeFrames : EditorFixture
{
};

juce::Image windowAt (VizidazoziEditor& e, float scale)
{
    return vt::test::paintInto (juce::roundToInt (1280 * scale), juce::roundToInt (1080 * scale),
                                [&] (juce::Graphics& g)
                                {
                                    g.addTransform (juce::AffineTransform::scale (scale));
                                    e.paintEntireComponent (g, true);
                                });
}

TEST_F (EditorMadeFrames, WaveAndLandscapeViewsLookAsTheViewDrawnOverTheEditor)
{
    auto& e = open().editor;
    vt::test::showRecording (processor, e, vt::test::recordingWithStems (3.0, {}));
    {
        const juce::ScopedLock sl (processor.stateLock);
        processor.liveSpan = { 0.8, 1.9 };
    }
    e.syncWithProcessor (true);
    const struct
    {
        const char* name;
        int stageView;
        bool landscape;
        juce::Component& view;
    } rows[] = { { "source wave", 0, false, e.sourceWave },
                 { "close-up wave", 1, false, e.snippetWave },
                 { "source landscape", 0, true, e.sourceLandscape },
                 { "close-up landscape", 1, true, e.snippetLandscape } };
    for (const auto& row : rows)
    {
        e.showStageView (row.stageView);
        e.showStage3D (row.landscape);
        ASSERT_TRUE (row.view.isVisible()) << row.name;
        auto& backdrop = row.landscape ? static_cast<vt::SpectrumLandscapeView&> (row.view).backdrop
                                       : static_cast<vt::SnippetWaveView&> (row.view).backdrop;
        // The overview, analysis and picture are made on other threads and handed over by messages; the landscape
        // asks for its first ones from a paint.
        const auto busy = [&] {
            return row.landscape ? static_cast<vt::SpectrumLandscapeView&> (row.view).busy()
                                 : static_cast<vt::SnippetWaveView&> (row.view).overviewPending();
        };
        const auto ready = [&] {
            return ! busy() && (! row.landscape || static_cast<vt::SpectrumLandscapeView&> (row.view).shown != nullptr);
        };
        for (int i = 0; i < 4 && ! ready(); ++i)
        {
            windowAt (e, 1.0f);
            vt::test::pumpMessagesUntil ([&] { return ! busy(); }, 5000);
        }
        ASSERT_TRUE (ready()) << row.name;
        for (float scale : { 1.0f, 1.5f })
        {
            SCOPED_TRACE (juce::String (row.name) + " scale " + juce::String (scale));
            ASSERT_TRUE (row.view.isOpaque());
            const auto opaque = windowAt (e, scale);
            backdrop.set (nullptr);
            ASSERT_FALSE (row.view.isOpaque());
            const auto drawnOver = windowAt (e, scale);
            backdrop.set ([&e] (float s) { return e.staticLayersAt (s); });
            const auto stage = (row.view.getBounds().toFloat() * scale).toNearestInt();
            EXPECT_LE (worstDifferenceIn (opaque, drawnOver, stage), 1);
        }
    }
}

TEST_F (EditorMadeFrames, OpaqueViewsLookAsTheViewDrawnOverTheEditor)
{
    auto& e = open().editor;
    vt::test::MethodSpec sixBands;
    sixBands.bands = 6;
    const auto sound = vt::test::LoopSetBuilder().sampleRate (44100.0).loopLength (4096).pitch (220.0).method (0, sixBands).build();
    const auto window = [&e] (float scale)
    {
        return vt::test::paintInto (juce::roundToInt (1280 * scale), juce::roundToInt (1080 * scale),
                                    [&] (juce::Graphics& g)
                                    {
                                        g.addTransform (juce::AffineTransform::scale (scale));
                                        e.paintEntireComponent (g, true);
                                    });
    };
    for (bool ring : { false, true })
    {
        e.showStageView (2);
        e.showStage3D (ring);
        vt::MadeViewBase& view = ring ? (vt::MadeViewBase&) e.madeRing : (vt::MadeViewBase&) e.madeLanes;
        ASSERT_TRUE (view.isVisible());
        view.sound = sound;
        view.method = 0;
        view.imageStale = true;
        view.setVoices (playingRows());
        e.madeRing.pulses.clear();

        for (const char* when : { "first", "after new colours" })
        {
            if (juce::String (when) != "first")
            {
                {
                    const juce::ScopedLock sl (e.processor->stateLock);
                    e.processor->colours = { 0xff20e0a0, 0xffe02060 };
                }
                e.applyColours();
            }
            for (float scale : { 1.0f, 1.5f, 1.0f })
            {
                SCOPED_TRACE (juce::String (ring ? "ring " : "lanes ") + when + " scale " + juce::String (scale));
                ASSERT_TRUE (view.isOpaque());
                const auto opaque = window (scale);
                view.backdrop.set (nullptr);
                ASSERT_FALSE (view.isOpaque());
                const auto drawnOver = window (scale);
                view.backdrop.set ([&e] (float s) { return e.staticLayersAt (s); });
                const auto stage = (view.getBounds().toFloat() * scale).toNearestInt();
                // Live lines land on an opaque frame or on a clear one laid over: a level or two of rounding.
                EXPECT_LE (worstDifferenceIn (opaque, drawnOver, stage), 3);
            }
        }
    }
}

// A made sound installed while the 2D view shows: the view asks for its new picture at the install and repaints
// only when the picture arrives, so that the install's tick does not also redraw the whole view. A second sound
// installed while the first one's picture is still being made must never show the first one's picture: neither
// when the first job ends after the second is asked for, nor when its hand-over is already on its way.
TEST_F (EditorMadeFrames, ANewSoundsPictureArrivesAfterTheInstallAndNeverAnOlderOne)
{
    auto& w = open();
    auto& e = w.editor;
    w.setVisible (true); // else no repaint reaches the window
    e.stopTimer(); // the test runs the ticks itself
    std::vector<std::function<void()>> held;
    e.madeLanes.stills.run = [&held] (std::function<void()> job) { held.push_back (std::move (job)); };
    auto* asked = new vt::test::RepaintRecorder (w);
    w.setCachedComponentImage (asked); // the window owns it
    const auto lanes = [&] { return w.getLocalArea (&e.madeLanes, e.madeLanes.getLocalBounds()); };
    const auto install = [&] (std::shared_ptr<const vt::LoopSet> sound) {
        processor.installSound (std::move (sound));
        asked->areas.clear();
        e.timerCallback();
    };
    const auto paint = [&] { return windowAt (e, 1.0f); };
    // The picture the lanes should show for a sound, drawn directly at the painted scale.
    const auto pictureOf = [&e] (const std::shared_ptr<const vt::LoopSet>& sound) {
        auto scene = e.madeLanes.scene();
        scene.sound = sound;
        return vt::MadeLanesView::renderLanes (scene, e.madeLanes.stillFaces);
    };
    const auto same = [] (const juce::Image& a, const juce::Image& b) {
        return a.isValid() && b.isValid() && a.getBounds() == b.getBounds() && worstDifferenceIn (a, b, a.getBounds()) == 0;
    };

    e.showStageView (2);
    e.showStage3D (false);
    const auto before = vt::test::madeSoundAt (220.0, 4);
    install (before);
    paint();
    ASSERT_EQ (held.size(), 1u);
    held[0]();
    vt::test::pumpMessagesFor (30);
    paint();
    ASSERT_TRUE (same (e.madeLanes.image, pictureOf (before)));

    for (const bool handOverOnItsWay : { false, true })
    {
        SCOPED_TRACE (handOverOnItsWay ? "the first hand-over on its way" : "the first job ends last");
        const auto first = vt::test::madeSoundAt (330.0, 6), second = vt::test::madeSoundAt (247.0, 5);
        const size_t jobs = held.size();
        const auto shownBefore = e.madeLanes.image;
        install (first);
        ASSERT_EQ (held.size(), jobs + 1) << "the install asks for the picture without a paint";
        EXPECT_FALSE (asked->areas.intersectsRectangle (lanes()))
            << "the install's tick repainted the view before its picture arrived";
        if (handOverOnItsWay)
            held[jobs](); // its hand-over is posted, not yet delivered
        install (second);
        ASSERT_EQ (held.size(), jobs + 2);
        if (! handOverOnItsWay)
            held[jobs]();
        vt::test::pumpMessagesFor (30);
        paint();
        EXPECT_TRUE (same (e.madeLanes.image, shownBefore)) << "the first sound's picture was shown";
        EXPECT_EQ (held.size(), jobs + 2) << "a paint asked again for the picture on its way";

        asked->areas.clear();
        held[jobs + 1]();
        vt::test::pumpMessagesFor (30);
        EXPECT_TRUE (asked->areas.intersectsRectangle (lanes())) << "the picture's arrival did not repaint the view";
        paint();
        EXPECT_TRUE (same (e.madeLanes.image, pictureOf (second)));
        EXPECT_EQ (held.size(), jobs + 2) << "the paint after the arrival asked again";
    }

    // A MAKE that ends with the sound it started from: its picture is the one the view has, nothing is on its way,
    // and the view leaves the empty text it drew during the MAKE.
    const auto kept = e.madeLanes.sound;
    processor.retireCurrentSound();
    e.timerCallback();
    paint();
    ASSERT_TRUE (e.madeLanes.emptyShown());
    const size_t jobs = held.size();
    install (kept);
    EXPECT_EQ (held.size(), jobs);
    EXPECT_FALSE (e.madeLanes.emptyShown()) << "the view would go on showing the empty text";
    EXPECT_TRUE (asked->areas.intersectsRectangle (lanes()));
    w.setCachedComponentImage (nullptr);
}

// The ring makes its picture on its own thread: a sound installed while it shows the empty text of a running MAKE
// is asked for at the install's tick, a paint in between (the stage's caption repainted by the install) asks for
// nothing more and keeps the picture it had, and the new frame is asked for when the picture arrives.
TEST_F (EditorMadeFrames, TheRingDrawsANewSoundAfterTheInstallsTick)
{
    auto& w = open();
    auto& e = w.editor;
    w.setVisible (true);
    e.stopTimer();
    std::vector<std::function<void()>> held;
    e.madeRing.stills.run = [&held] (std::function<void()> job) { held.push_back (std::move (job)); };
    auto* asked = new vt::test::RepaintRecorder (w);
    w.setCachedComponentImage (asked); // the window owns it
    const auto ring = w.getLocalArea (&e.madeRing, e.madeRing.getLocalBounds());
    e.showStageView (2);
    e.showStage3D (true);
    processor.installSound (vt::test::madeSoundAt (220.0));
    e.timerCallback();
    windowAt (e, 1.0f);
    ASSERT_EQ (held.size(), 1u);
    held[0]();
    vt::test::pumpMessagesFor (60);
    const auto before = e.madeRing.image;
    ASSERT_TRUE (before.isValid());

    processor.retireCurrentSound(); // a MAKE starts
    e.timerCallback();
    windowAt (e, 1.0f);
    const auto made = vt::test::madeSoundAt (330.0);
    processor.installSound (made);
    asked->areas.clear();
    e.timerCallback();
    EXPECT_EQ (held.size(), 2u) << "the install's tick asks for the new picture";
    windowAt (e, 1.0f);
    EXPECT_EQ (held.size(), 2u) << "a paint before the picture arrived asked for it again";
    EXPECT_TRUE (e.madeRing.image == before);

    asked->areas.clear();
    held.back()();
    vt::test::pumpMessagesFor (120);
    EXPECT_FALSE (e.madeRing.image == before);
    EXPECT_TRUE (asked->areas.intersectsRectangle (ring)) << "the new frame was not asked for";
    EXPECT_EQ (e.madeRing.sound, made);
    w.setCachedComponentImage (nullptr);
}
