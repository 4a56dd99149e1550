// Pitch of real instrument notes, rendered at test time from the General MIDI soundfont.
#include "making/PitchDetection.h"
#include "making/SnippetJoining.h"
#include "support/RenderedNotes.h"
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>

namespace
{
constexpr double renderRate = 48000.0;
constexpr double noteSpacingSeconds = 3.0;
constexpr double noteSeconds = 1.6;

struct Note
{
    const char* instrument;
    int program; // General MIDI program, 0-based
    int key;
    double toleranceCents;
};

// From a low bass to a high piccolo. The soundfont's own samples sit up to 20 cents off their keys for some
// instruments (its pianos among them), so the notes here are ones whose samples are in tune.
const Note notes[] {
    { "acoustic bass E1", 32, 28, 5.0 },
    { "synth bass A1", 38, 33, 5.0 },
    { "tuba C2", 58, 36, 5.0 },
    { "bassoon G2", 70, 43, 5.0 },
    { "clarinet G3", 71, 55, 5.0 },
    { "clarinet D4", 71, 62, 5.0 },
    { "trumpet F4", 56, 65, 5.0 },
    { "violin E5", 40, 76, 5.0 },
    { "oboe F5", 68, 77, 5.0 },
    { "flute G5", 73, 79, 5.0 },
    { "piccolo G6", 72, 91, 5.0 },
};
} // namespace

TEST (RenderedNotes, PitchOfGeneralMidiInstruments)
{
    if (const auto reason = vt::test::RenderedNotes::unavailableReason(); reason.isNotEmpty())
        GTEST_SKIP() << reason;

    std::vector<vt::test::RenderedNote> toRender;
    for (const auto& note : notes)
        toRender.push_back ({ note.program, note.key, noteSeconds });

    juce::AudioBuffer<float> audio;
    const auto error = vt::test::RenderedNotes::render (toRender, noteSpacingSeconds, renderRate, audio);
    ASSERT_TRUE (error.isEmpty()) << error;

    for (size_t i = 0; i < std::size (notes); ++i)
    {
        const auto& note = notes[i];
        const double expected = 440.0 * std::pow (2.0, (note.key - 69) / 12.0);

        // Past the attack, well before the release.
        const int first = (int) (((double) i * noteSpacingSeconds + 0.4) * renderRate);
        const int count = (int) (0.8 * renderRate);
        ASSERT_LE (first + count, audio.getNumSamples()) << note.instrument;

        const auto part = vt::test::RenderedNotes::cut (audio, first, count);
        ASSERT_GT (part.getMagnitude (0, count), 0.01f) << note.instrument << " rendered silence";

        const double measured = vt::measurePartPitch (part, renderRate);
        ASSERT_GT (measured, 0.0) << note.instrument;
        const double cents = 1200.0 * std::log2 (measured / expected);
        EXPECT_NEAR (cents, 0.0, note.toleranceCents) << note.instrument << ": " << measured << " Hz, expected " << expected;
    }
}
