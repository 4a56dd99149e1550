#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

namespace vt::test
{
// One General MIDI note for the soundfont renderer.
struct RenderedNote
{
    int program = 0;     // General MIDI program, 0-based
    int key = 60;
    double seconds = 1.0; // held this long
    int velocity = 100;
};

// Real instrument notes, rendered at test time with fluidsynth from the installed General MIDI soundfont
// (reverb and chorus off). Note i starts at i x spacingSeconds (see noteStart) on its own channel, never the
// drum channel. The audio is stereo at the rate asked.
class RenderedNotes
{
public:
    // Empty when notes can be rendered here, else why not (for GTEST_SKIP).
    static juce::String unavailableReason();

    // Empty on success, else what went wrong.
    static juce::String render (const std::vector<RenderedNote>& notes, double spacingSeconds, double sampleRate,
                                juce::AudioBuffer<float>& audio);

    // Sample where note i begins.
    static int noteStart (int index, double spacingSeconds, double sampleRate);

    // The samples [start, start + count) of every channel; count is cut at the end of the audio.
    static juce::AudioBuffer<float> cut (const juce::AudioBuffer<float>& audio, int start, int count);
};
} // namespace vt::test
