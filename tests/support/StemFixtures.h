// Audio fixtures for the stem separation tests and benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace vt::test
{
// Uniform noise in -amplitude..amplitude, one vector per channel, the same for the same seed.
inline std::vector<std::vector<float>> noiseChannels (int channels, int length, unsigned seed, float amplitude = 1.0f)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-amplitude, amplitude);
    std::vector<std::vector<float>> x ((size_t) channels, std::vector<float> ((size_t) length));
    for (auto& channel : x)
        for (auto& v : channel)
            v = value (random);
    return x;
}

// The largest sample difference; huge when the lengths differ.
inline float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float worst = a.size() == b.size() ? 0.0f : 1e9f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}
} // namespace vt::test
