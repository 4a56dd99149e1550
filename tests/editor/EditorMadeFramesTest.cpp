// The MADE views paint opaquely over their own copy of the editor's static layers, so the editor does not paint
// beneath them each tick. The stage must look as the editor painting its layers and the view drawn over them
// does: at the window's scales, and after the colours change the layers.
#include "EditorTestKit.h"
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
                view.setBackdrop (nullptr);
                ASSERT_FALSE (view.isOpaque());
                const auto drawnOver = window (scale);
                view.setBackdrop ([&e] (float s) { return e.staticLayersAt (s); });
                const auto stage = (view.getBounds().toFloat() * scale).toNearestInt();
                // Live lines land on an opaque frame or on a clear one laid over: a level or two of rounding.
                EXPECT_LE (worstDifferenceIn (opaque, drawnOver, stage), 3);
            }
        }
    }
}
