/*
 * Runs the overlay against a real VizidazoziProcessor instead of a bare model. One test lets a
 * second thread restore saved states again and again while the message thread paints, lays out and
 * rebuilds the overlay on the same modulation list. The other makes a route with the overlay's own
 * add and press handlers, renders a held note and compares its level, which shows that an edit
 * reaches the sound.
 */
#include "panels/OverlayTestKit.h"
#include "core/VizidazoziProcessor.h"
#include "support/LoopSetBuilder.h"

#include <gtest/gtest.h>
#include <iostream>
#include <thread>

namespace
{
using namespace vt::test;
using vt::ZavikModOverlay;

constexpr int cutoff = (int) vt::ModTarget::cutoff;

// The host side of a parameter takes values from 0 to 1, so the plain value, such as 20 Hz, is
// converted through the parameter's own range first.
void setPlain (VizidazoziProcessor& p, const char* id, float plain)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

juce::MemoryBlock stateWith (const std::vector<vt::ModRoute>& routes)
{
    // A throwaway processor makes the state, so the one under test receives it just as a host
    // would give it back.
    VizidazoziProcessor p;
    setRoutes (p.modulation, routes);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

// The host restores states on its own thread while the overlay lays out and paints on the message thread.
TEST (ModulationOverlayThreads, RouteListReplacedByAHostWhileTheOverlayPaints)
{
    std::vector<vt::ModRoute> many;
    for (int s = 0; s < vt::numModSources; ++s)
    {
        auto r = makeRoute (s, cutoff, 0.1f * (float) s, s % 2 == 0);
        r.via = s % 3 == 0 ? 100 : -1;
        many.push_back (r);
    }
    // The two states differ in length and in rows with a VIA, so each restore changes how many
    // rows there are and how tall they are while the overlay reads them.
    const auto full = stateWith (many);
    const auto sparse = stateWith ({ makeRoute (3, 4), makeRoute (8, cutoff, -0.5f, true) });

    VizidazoziProcessor processor;
    processor.setStateInformation (full.getData(), (int) full.getSize());
    ASSERT_EQ (processor.modulation.countRoutesOfTarget (cutoff), 12);
    vt::ZavikLook look;
    ZavikModOverlay overlay (processor.modulation, look, cutoff);
    overlay.setBounds (0, 0, 452, overlay.wantedHeight());

    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        // The last pass has i = 59, which is odd, so the full state is the one that remains. The
        // row checks at the end depend on that.
        for (int i = 0; i < 60; ++i)
        {
            const auto& state = i % 2 == 0 ? sparse : full;
            processor.setStateInformation (state.getData(), (int) state.getSize());
        }
        done = true;
    });
    int paints = 0;
    // Goes on until the host thread is done, but for at least five paints in case that thread
    // finishes first.
    while (! done || paints < 5)
    {
        paintComponent (overlay, 1.0f);
        overlay.updateRowTexts();
        overlay.resized();
        overlay.setSize (452, overlay.wantedHeight());
        if (++paints % 4 == 0)
            overlay.rebuildRows();
    }
    // The thread must have ended before the checks, and before the processor it uses goes out of
    // scope.
    host.join();
    // The last state given wins; the overlay shows it after a rebuild.
    overlay.rebuildRows();
    EXPECT_EQ (overlay.getRows().size(), 12u);
    // Sources 0, 3, 6 and 9 have a VIA and so a taller row of 84 px; the other eight take 56 px,
    // which makes 784 px in all.
    EXPECT_EQ (overlay.contentHeight(), 4 * 84 + 8 * 56);
}

// The level of a held note through a low-pass at 20 Hz, with or without a mod wheel route to the
// cutoff made in the overlay, with the wheel at the given position.
double heldNoteLevel (bool routeFromOverlay, int wheel)
{
    // 60 blocks of 256 samples are 15360 samples, or 320 ms at this rate. The level is taken over
    // the second half, 160 ms.
    constexpr int rate = 48000, blockSize = 256, blocks = 60;
    VizidazoziProcessor p;
    p.prepareToPlay (rate, blockSize);
    p.installSound (LoopSetBuilder().loopLength (256).pitch (440.0).plainMethod (0).build());
    setPlain (p, "method", 0.0f);
    setPlain (p, "filterOn", 1.0f);
    setPlain (p, "cutoff", 20.0f);

    vt::ZavikLook look;
    ZavikModOverlay overlay (p.modulation, look, cutoff);
    overlay.setBounds (0, 0, 452, overlay.wantedHeight());
    if (routeFromOverlay)
    {
        overlay.addSourceChosen ((int) vt::ModSource::modWheel + 1);
        // The new route gets its row when the posted messages run, and the press below needs that
        // row.
        OverlayKit::settle();
        pressAt (overlay, { 437.0f, (float) overlay.rowTop (0) + 10.0f }); // the bar's right end: 100 %
        releaseAt (overlay, { 437.0f, (float) overlay.rowTop (0) + 10.0f });
    }

    juce::AudioBuffer<float> block (2, blockSize);
    double sum = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
        {
            // The wheel is set one sample before the note starts, so the note has the wanted wheel
            // position from its beginning.
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, wheel), 0);
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 1);
        }
        block.clear();
        p.processBlock (block, midi);
        // Skips the first 30 blocks so that the start of the note and the filter settling do not
        // count in the level.
        if (b >= blocks / 2)
            for (int i = 0; i < blockSize; ++i)
                sum += (double) block.getSample (0, i) * block.getSample (0, i);
    }
    // The root mean square of channel 0: the sum of squares over 30 * 256 = 7680 samples.
    return std::sqrt (sum / (blocks / 2 * blockSize));
}

TEST (ModulationOverlayEngine, ARouteMadeInTheOverlayOpensTheFilter)
{
    const double closed = heldNoteLevel (false, 127);
    const double wheelDown = heldNoteLevel (true, 0);
    const double wheelUp = heldNoteLevel (true, 127);
    // The limits below are multiples of this level, so a silent note would make them meaningless.
    EXPECT_GT (closed, 0.0);
    // The wheel at rest adds nothing; all the way up it opens the filter.
    EXPECT_LT (wheelDown, 1.5 * closed) << "closed " << closed << " wheel down " << wheelDown;
    EXPECT_GT (wheelUp, 3.0 * closed) << "closed " << closed << " wheel up " << wheelUp;
    std::cout << "held note level: no route " << closed << ", wheel route with the wheel down " << wheelDown
              << ", up " << wheelUp << "\n";
}
} // namespace
