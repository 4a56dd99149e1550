#pragma once

#include "making/ShapeSettings.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>
#include <vector>

namespace vt
{
struct SourceSet;

// Where one snippet part lies in the shaped audio.
struct ShapedPart
{
    double sourceStart = 0.0; // seconds on the recording
    int shapedStart = 0;      // first sample in the shaped audio
    int length = 0;           // samples in the shaped audio
    double ratio = 1.0;       // source samples per shaped sample, 1 for a single snippet
};

// The latest SHAPE result, replaced whole under the SHAPE mutex. An empty result has no audio and no parts.
struct ShapeResult
{
    std::shared_ptr<const juce::AudioBuffer<float>> audio; // kept alive by every copy of the result
    std::vector<ShapedPart> parts;
    double sampleRate = 44100.0;
    const SourceSet* source = nullptr; // identity only, never dereferenced
    juce::String sourceName;
};

// The complete input of a SHAPE job: equal requests give equal results, so the 30 ms watch posts a job only
// when the request changed.
struct ShapeRequest
{
    ShapeSettings settings;
    const SourceSet* source = nullptr; // compared as a pointer
    juce::String sourceName;
    int spanStart = 0, spanEnd = 0; // the first snippet, in samples
    double rootStamp = 0.0;         // rootAuto x 1000 + rootNote + snap x 100000
    double tempo = 0.0;             // 0 unless a card that follows the tempo is on
    std::vector<double> spanTimes;  // start and end seconds of every snippet in play order
    bool samePitch = false;
    bool normaliseJoined = false;

    // Exact: a NaN anywhere never compares equal, so it always asks for new work.
    bool operator== (const ShapeRequest&) const = default;
};

// What the preview's root note follows: the file name's key and the root parameters' raw values.
struct ShapeRootChoice
{
    int namePitchClass = -1, nameOctave = -1;
    float rootAuto = 1.0f, rootNote = 60.0f, snap = 0.0f;
};

// The key at which the preview plays the snippet at its own pitch, fractional when SNAP tunes it to the
// nearest tempered pitch. pitchHz 0 means none was measured.
double shapePreviewRoot (double pitchHz, const ShapeRootChoice& choice);
} // namespace vt
