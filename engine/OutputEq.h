#pragma once

namespace vt
{
// The three-band output EQ.
class OutputEq
{
public:
    void prepare (double rate) noexcept { sampleRate = rate > 0.0 ? rate : 44100.0; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    double sampleRate = 44100.0;
};
} // namespace vt
