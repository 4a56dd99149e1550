/*
 * Measures the pitch of one range of a buffer by handing a mono copy of it to the pitch detector.
 */
#include "making/PitchDetection.h"
#include "making/ShapeChain.h"
#include <algorithm>
#include <vector>

namespace vt
{
double measureSnippetPitch (const juce::AudioBuffer<float>& buffer, int first, int end, double sampleRate)
{
    constexpr int fewestSamples = 64;
    constexpr double lowestHz = 30.0, highestHz = 2000.0;

    // The limited start becomes the lower bound for the end, so a reversed or outlying range turns
    // empty and gives 0 instead of reading outside the buffer.
    first = std::clamp (first, 0, buffer.getNumSamples());
    end = std::clamp (end, first, buffer.getNumSamples());
    const int count = end - first;
    const int channels = std::min (buffer.getNumChannels(), 2);
    if (channels == 0 || count < fewestSamples)
        return 0.0;

    std::vector<float> mono (buffer.getReadPointer (0, first), buffer.getReadPointer (0, first) + count);
    if (channels == 2)
    {
        const float* right = buffer.getReadPointer (1, first);
        for (int i = 0; i < count; ++i)
            mono[(size_t) i] = (mono[(size_t) i] + right[i]) * 0.5f;
    }

    const double hz = detectPitch (mono.data(), count, sampleRate, lowestHz, highestHz).frequency;
    // NaN fails both comparisons and so also counts as no pitch.
    return hz >= lowestHz && hz <= highestHz ? hz : 0.0;
}
} // namespace vt
