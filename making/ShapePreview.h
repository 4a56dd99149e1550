#pragma once

#include <atomic>

namespace vt
{
// Plays the shaped snippet from the keys while SHAPE mode is on.
class ShapePreview
{
public:
    void setSampleRate (double rate) noexcept { sampleRate = rate > 0.0 ? rate : 44100.0; }
    double getSampleRate() const noexcept { return sampleRate; }

    std::atomic<bool> releaseAll { false };

private:
    double sampleRate = 44100.0;
};
} // namespace vt
