#pragma once

#include <cmath>

namespace vt
{
// The look-ahead limiter at the end of the output; its 10 ms window is the latency reported to the host.
class Limiter
{
public:
    static constexpr double lookAheadSeconds = 0.01;

    void prepare (double rate) noexcept
    {
        window = (int) std::lround (lookAheadSeconds * (rate > 0.0 ? rate : 44100.0));
        gain = 1.0f;
    }

    int getLatencySamples() const noexcept { return window; }

private:
    int window = 0;
    float ceiling = 1.0f;
    float gain = 1.0f;
};
} // namespace vt
