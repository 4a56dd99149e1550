#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt
{
// I0(x) by its power series, stopping once a term falls below 1e-12 of the sum (at most 63 terms).
double besselI0 (double x) noexcept;

// The process-wide windowed-sinc table: 128 bandwidths from the source's full band down to 1/8 of it,
// each with 65 phase rows so that a read blends two neighbouring rows.
class SincKernels
{
public:
    static constexpr int numLevels = 128;
    static constexpr int numPhases = 64;
    static constexpr int numRows = numPhases + 1;
    static constexpr int pointsPerZeroCrossing = 512;
    static constexpr int zeroCrossings = 16;
    static constexpr int prototypeSize = pointsPerZeroCrossing * zeroCrossings + 2;
    static constexpr double windowBeta = 7.0;

    struct Level
    {
        double cutoff = 1.0;       // pass band as a fraction of the source's Nyquist frequency
        int32_t halfWidth = 0;
        int32_t taps = 0;          // 2 x halfWidth
        int64_t offset = 0;        // start of the level's rows in coefficients
        const float* rows = nullptr; // coefficients + offset: numRows rows of taps values

        const float* row (int phase) const noexcept { return rows + (int64_t) phase * taps; }
    };

    SincKernels();
    SincKernels (const SincKernels&) = delete;
    SincKernels& operator= (const SincKernels&) = delete;

    const Level& level (int index) const noexcept { return levels[(std::size_t) index]; }

    std::vector<float> prototype;
    std::array<Level, numLevels> levels;
    std::vector<float> coefficients;
};

// Built on the first call (thread-safe); the engine calls it while preparing so rendering never builds it.
const SincKernels& sincKernels();

// One voice's stereo interpolation ring: 512 source samples stored twice, so every kernel window is
// contiguous, filled lazily from the loop sources as the read position moves on.
struct SincRing
{
    static constexpr int size = 512;
    static constexpr int mask = size - 1;
    // The widest kernel's half-width plus one: a reset window never reaches below the first written sample.
    static constexpr int resetLead = 130;

    alignas (64) float left[2 * size] {};
    alignas (64) float right[2 * size] {};
    int64_t writeIndex = 0;    // next source index to enter the ring; not wrapped and may be negative
    double readPosition = 0.0; // fractional source position of the next output sample; not wrapped

    void reset (double position) noexcept;
};

// What a loop read takes from the voice: one stereo loop, optionally with a second loop mixed in.
struct LoopFeed
{
    int32_t length = 0; // loop length at the chosen level
    const float* left = nullptr;
    const float* right = nullptr;
    const float* secondLeft = nullptr; // both or neither
    const float* secondRight = nullptr;
    float secondGain = 0.0f;
};

// What a band read takes from the voice: per band a stereo loop and its gains (numBands at most 48).
// The LR readers use gainLeft and gainRight, the others gain; the onset readers ignore the second loops.
struct BandFeed
{
    static constexpr int maxBands = 48;

    int32_t length = 0;
    int32_t numBands = 0;
    const float* const* left = nullptr;
    const float* const* right = nullptr;
    const float* gainLeft = nullptr;
    const float* gainRight = nullptr;
    const float* gain = nullptr;
    const float* const* secondLeft = nullptr; // per band, both or neither
    const float* const* secondRight = nullptr;
    float secondGain = 0.0f;
};

// Each reader produces one output pair at ring.readPosition, feeding the ring up to the window's end;
// it advances nothing but ring.writeIndex.
void readLoopRing (SincRing& ring, const SincKernels::Level& level, const LoopFeed& feed,
                   float& outLeft, float& outRight) noexcept;
void readBandRingLR (SincRing& ring, const SincKernels::Level& level, const BandFeed& feed,
                     float& outLeft, float& outRight) noexcept;
void readBandRing (SincRing& ring, const SincKernels::Level& level, const BandFeed& feed,
                   float& outLeft, float& outRight) noexcept;
void readOnsetRingLR (SincRing& ring, const SincKernels::Level& level, const BandFeed& feed,
                      float& outLeft, float& outRight) noexcept;
void readOnsetRing (SincRing& ring, const SincKernels::Level& level, const BandFeed& feed,
                    float& outLeft, float& outRight) noexcept;
} // namespace vt
