#pragma once

#include "making/Snippet.h"
#include "making/SnippetPart.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

namespace vt
{
// Several snippets joined into one piece of audio, with as many channels as the source, and one part
// record per snippet given, in play order.
struct JoinedSnippet
{
    juce::AudioBuffer<float> audio;
    std::vector<SnippetPart> parts;
};

// Cuts every snippet from the source, optionally retunes it to the first part's pitch, matches it to the
// first part's level and cross-fades it into the audio so far with an equal-power fade of at most 0.25 s.
// Empty for no snippets or a source without channels. Pure; any thread.
JoinedSnippet joinSnippetParts (const juce::AudioBuffer<float>& source, double sampleRate,
                                const std::vector<Snippet>& snippets, bool samePitch);

// The samples joinSnippetParts gives for a source of sourceLength samples when no part is retuned (exact
// then; SAME PITCH may stretch or shrink parts). 0 for no snippets. Needs no audio.
int joinedSampleCount (int sourceLength, double sampleRate, const std::vector<Snippet>& snippets);

// Estimated joined length in seconds: the snippets' lengths less each joint's overlap of
// min(0.25 s, half of either part). Ignores retuning and whole-sample rounding.
double joinedLength (const std::vector<Snippet>& snippets);

// The snippets named by the play order, skipping indices out of range and snippets shorter than 0.02 s.
std::vector<Snippet> snippetsInPlayOrder (const std::vector<Snippet>& snippets, const std::vector<int>& order);

// What the processor reports as the joined snippets' length: joinedLength of the snippets in play order.
// snippets are the list as handed out with the live span applied.
double joinedSnippetSeconds (const std::vector<Snippet>& snippets, const std::vector<int>& order);

// The pitch of a part between 30 and 2000 Hz (mean of its first two channels), 0 when there is none.
double measurePartPitch (const juce::AudioBuffer<float>& buffer, double sampleRate);

// Catmull-Rom resampling that plays the buffer ratio times faster. A buffer without samples gives one
// without samples.
juce::AudioBuffer<float> resampleByRatio (const juce::AudioBuffer<float>& buffer, double ratio);
} // namespace vt
