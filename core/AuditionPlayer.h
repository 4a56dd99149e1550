#pragma once

#include <atomic>

namespace vt
{
// Plays the recording (or the joined snippets) to the output. Guarded by a small spin lock that the
// audio thread only ever tries once per block.
class AuditionPlayer
{
public:
    void setOutputRate (double rate) noexcept { outputRate = rate > 0.0 ? rate : 44100.0; }
    double getOutputRate() const noexcept { return outputRate; }
    double getSourceRate() const noexcept { return sourceRate; }

    std::atomic<bool> publishedPlaying { false };
    std::atomic<double> publishedSeconds { 0.0 };

private:
    double outputRate = 44100.0;
    double sourceRate = 44100.0;
};
} // namespace vt
