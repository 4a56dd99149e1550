// MAKE on real decaying notes (plucked strings, piano, bells, mallets), rendered at test time from the General
// MIDI soundfont: the automatic attack end never puts the loop in the note's quiet end, and how far the loop
// lies under the note's loudest moment, which decides the advice note, is measured as the audio has it.
#include "making/MakeLoops.h"
#include "support/RenderedNotes.h"
#include <gtest/gtest.h>
#include <cmath>
#include <iostream>

namespace vt::test
{
namespace
{
constexpr double renderRate = 48000.0;
constexpr double heldSeconds = 4.5;
constexpr double spacingSeconds = 5.0;
constexpr double snippetSeconds = 3.7;

struct DecayingNote
{
    const char* name;
    RenderedNote note;
};

const DecayingNote notes[] {
    { "nylon guitar E3", { 24, 52, heldSeconds } },
    { "steel guitar G3", { 25, 55, heldSeconds } },
    { "harp C4", { 46, 60, heldSeconds } },
    { "pizzicato strings G3", { 45, 55, heldSeconds } },
    { "acoustic grand C3", { 0, 48, heldSeconds } },
    { "acoustic grand C5", { 0, 72, heldSeconds } },
    { "tubular bells C5", { 14, 72, heldSeconds } },
    { "glockenspiel C6", { 9, 84, heldSeconds } },
    { "music box E5", { 10, 76, heldSeconds } },
    { "vibraphone C4", { 11, 60, heldSeconds } },
    { "marimba C4", { 12, 60, heldSeconds } },
    { "xylophone C5", { 13, 72, heldSeconds } },
};

// The RMS in dB of the samples [from, to) of every channel.
double levelDb (const juce::AudioBuffer<float>& audio, int from, int to)
{
    double sum = 0.0;
    from = std::max (0, from);
    to = std::min (audio.getNumSamples(), to);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = from; i < to; ++i)
            sum += (double) audio.getSample (ch, i) * audio.getSample (ch, i);
    const double count = (double) std::max (1, (to - from) * audio.getNumChannels());
    return 10.0 * std::log10 (sum / count + 1.0e-20);
}

// The loudest 50 ms of the snippet.
double loudestDb (const juce::AudioBuffer<float>& audio, double rate)
{
    const int window = (int) (0.05 * rate);
    double loudest = -400.0;
    for (int from = 0; from + window <= audio.getNumSamples(); from += window / 2)
        loudest = std::max (loudest, levelDb (audio, from, from + window));
    return loudest;
}
} // namespace

TEST (DecayingNotes, TheLoopStaysNearTheNotesLevelOrTheSoundSaysHowFarItFell)
{
    if (const auto reason = RenderedNotes::unavailableReason(); reason.isNotEmpty())
        GTEST_SKIP() << reason;

    std::vector<RenderedNote> toRender;
    for (const auto& n : notes)
        toRender.push_back (n.note);
    juce::AudioBuffer<float> audio;
    const auto failure = RenderedNotes::render (toRender, spacingSeconds, renderRate, audio);
    ASSERT_TRUE (failure.isEmpty()) << failure;

    for (size_t i = 0; i < std::size (notes); ++i)
    {
        SCOPED_TRACE (notes[i].name);
        const auto snippet = RenderedNotes::cut (audio, RenderedNotes::noteStart ((int) i, spacingSeconds, renderRate),
                                                 (int) (snippetSeconds * renderRate));
        juce::String error;
        const auto sound = makeLoops (snippet, renderRate, nullptr, &error, nullptr, 4, -1.0, nullptr);
        ASSERT_NE (sound, nullptr) << error;
        const auto& m = sound->measured;

        const int attackEnd = (int) std::lround (m.onsetSeconds * renderRate);
        const double drop = loudestDb (snippet, renderRate) - levelDb (snippet, attackEnd, snippet.getNumSamples());
        std::cout << notes[i].name << ": attack_end_s=" << m.onsetSeconds << " loop_under_loudest_db=" << drop
                  << " measured_db=" << m.loopDropDb << " treble_loss_db=" << m.trebleLossDb << "\n";

        // The loop starts where the note is still near its loudest, never in the quiet end.
        const double startDrop = loudestDb (snippet, renderRate)
                                 - levelDb (snippet, attackEnd, attackEnd + (int) (0.05 * renderRate));
        EXPECT_LE (startDrop, 15.5) << "the loop starts " << startDrop << " dB under the note's loudest 50 ms";
        // How far the loop lies under the note, which decides the advice, agrees with the audio.
        EXPECT_NEAR (m.loopDropDb, drop, 1.0);
    }
}
} // namespace vt::test
