// MAKE on real instrument notes that nobody here wrote: rendered at test time from the General MIDI soundfont.
#include "making/MakeLoops.h"
#include "support/LoopSetChecks.h"
#include "support/RenderedNotes.h"
#include <gtest/gtest.h>
#include <cmath>

namespace vt::test
{
namespace
{
constexpr double renderRate = 48000.0;
// Notes start further apart than they are held, and the snippet is shorter than the held time, so
// it ends before the key is released.
constexpr double spacingSeconds = 2.5;
constexpr double heldSeconds = 1.6;
constexpr double snippetSeconds = 1.2;

// The tolerance is read only for pitched instruments; the drum's 0.0 is never used.
struct Instrument
{
    const char* name;
    RenderedNote note;
    bool pitched;
    double toleranceCents;
};

// Samples of these instruments sit within a few cents of their keys in this soundfont.
const Instrument instruments[] {
    { "electric piano C4", { 4, 60, heldSeconds }, true, 5.0 },
    { "flute C5", { 73, 72, heldSeconds }, true, 5.0 },
    { "acoustic bass E1", { 32, 28, heldSeconds }, true, 5.0 },
    { "taiko drum hit", { 116, 48, heldSeconds }, false, 0.0 },
};
} // namespace

TEST (RenderedNotesMake, InstrumentsMakeSoundsAtTheirPitch)
{
    // An unavailable renderer skips the test instead of failing it.
    if (const auto reason = RenderedNotes::unavailableReason(); reason.isNotEmpty())
        GTEST_SKIP() << reason;

    std::vector<RenderedNote> notes;
    for (const auto& instrument : instruments)
        notes.push_back (instrument.note);
    juce::AudioBuffer<float> audio;
    // All notes go into one buffer. The cuts below must use the same spacing and rate, or they
    // would miss the note starts.
    const auto failure = RenderedNotes::render (notes, spacingSeconds, renderRate, audio);
    ASSERT_TRUE (failure.isEmpty()) << failure;

    for (size_t i = 0; i < std::size (instruments); ++i)
    {
        const auto& instrument = instruments[i];
        SCOPED_TRACE (instrument.name);
        const auto snippet = RenderedNotes::cut (audio, RenderedNotes::noteStart ((int) i, spacingSeconds, renderRate),
                                                 (int) (snippetSeconds * renderRate));
        ASSERT_GT (snippet.getMagnitude (0, snippet.getNumSamples()), 0.01f) << "rendered silence";

        juce::String error;
        // The -1.0 leaves the end of the attack for makeLoops to find.
        const auto sound = makeLoops (snippet, renderRate, nullptr, &error, nullptr, 4, -1.0, nullptr);
        ASSERT_NE (sound, nullptr) << error;
        const auto breaks = findInvariantBreaks (*sound);
        EXPECT_TRUE (breaks.isEmpty()) << breaks.joinIntoString ("\n");
        // The first two methods must exist even for the drum; the other two are required only
        // where there is a pitch.
        EXPECT_TRUE (sound->methods[0].available && sound->methods[1].available);
        EXPECT_GT (sound->methods[0].gain, 0.0f);

        if (instrument.pitched)
        {
            // Key 69 is 440 Hz and each key is a twelfth of an octave: key 60 gives 261.63 Hz,
            // where 5 cents is about 0.76 Hz.
            const double expected = 440.0 * std::pow (2.0, (instrument.note.key - 69) / 12.0);
            const double cents = 1200.0 * std::log2 (sound->measured.pitchHz / expected);
            EXPECT_NEAR (cents, 0.0, instrument.toleranceCents) << sound->measured.pitchHz << " Hz, expected " << expected;
            EXPECT_TRUE (sound->methods[2].available && sound->methods[3].available);
        }
    }
}
} // namespace vt::test
