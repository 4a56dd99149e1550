#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace vt
{
// The spectra from which a method's or the attack's band loops are rebuilt. Stored with the project;
// the loops themselves never are.
struct Recipe
{
    static constexpr int32_t minLength = 2;
    static constexpr int32_t maxLength = 1 << 24;
    static constexpr int32_t maxVersions = 6;
    static constexpr int maxBands = 48;          // what the engine holds per voice

    int32_t length = 0;                          // FFT size N
    std::vector<std::complex<float>> mid;        // N/2 + 1 bins of the first loop table
    std::vector<std::complex<float>> side;
    std::vector<std::complex<float>> phaseMid;   // empty, or N/2 + 1 bins of the second (phase) table
    std::vector<std::complex<float>> phaseSide;
    std::vector<int32_t> firstBin;               // bands + 1 entries
    std::vector<int32_t> versions;               // levels per band, 1..6
    bool powerOne = false;

    int numBands() const noexcept { return (int) versions.size(); }
    bool hasPhaseLayer() const noexcept { return ! phaseMid.empty(); }

    // Loaded recipes come from files; only a valid one may be rebuilt into loops.
    bool isValid() const noexcept;
};
} // namespace vt
