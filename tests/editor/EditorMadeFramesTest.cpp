// The stage views paint opaquely over their own copy of the editor's static layers, so the editor does not paint
// beneath them when they repaint (each tick for the MADE views, the whole stage for a new source in the others).
// The stage must look as the editor painting its layers and the view drawn over them does: at the window's
// scales, and after the colours change the layers.
#include "EditorTestKit.h"
#include "SectionTestKit.h"
#include "support/LoopSetBuilder.h"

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
