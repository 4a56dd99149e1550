#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace vt
{
// The look-ahead limiter at the end of the output. The signal is delayed by a 10 ms window (the latency
// reported to the host) while the gain follows the lowest gain any sample in the window needs, attacks
// at once, releases over 150 ms and is averaged over the window, so no output sample exceeds the
// ceiling of -0.3 dBFS and the gain never steps.
class Limiter
{
public:
    static constexpr double lookAheadSeconds = 0.01;
    static constexpr double releaseSeconds = 0.15;

    // Sizes the window for the rate and starts from rest; allocates, so never on the audio thread.
    void prepare (double sampleRate);

    // Limits the first two channels in place. Does nothing before prepare.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    int getLatencySamples() const noexcept { return window; }
    float getCeiling() const noexcept { return ceiling; }

    // The lowest averaged gain since the last call; the meter takes it by exchange.
    float takeLowestGain() noexcept { return lowestGain.exchange (1.0f, std::memory_order_relaxed); }

private:
    int window = 0;
    float ceiling = 1.0f;
    float release = 0.0f;
    float gain = 1.0f;
    std::array<std::vector<float>, 2> delay;
    // Sliding minimum of the needed gains: a monotone queue in ring storage of window + 2 entries.
    std::vector<float> minValues;
    std::vector<int64_t> minIndices;
    std::vector<float> ring; // the last `window` gains, averaged
    int queueHead = 0, queueTail = 0;
    int belowUnity = 0; // entries of ring below 1
    int ringPosition = 0;
    int64_t sampleCounter = 0;
    double ringSum = 0.0;
    std::atomic<float> lowestGain { 1.0f };
};
} // namespace vt
