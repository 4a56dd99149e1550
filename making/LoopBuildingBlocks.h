#pragma once

#include "making/AnalysisWorkers.h"
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace vt
{
// A spectrum of an N-point real transform: bins 0 .. N/2, bin k at k x sr / N.
using Spectrum = std::vector<std::complex<float>>;

//==============================================================================
// The MAKE random stream: a 48-bit linear congruential state. Every MAKE starts it from the same seed and
// its stages take their draws in a fixed order, so the same snippet always makes the same sound.
inline constexpr uint64_t makeRandomSeed = 20261028;

// The state advanced count steps of x = (x x 25214903917 + 11) mod 2^48, in time logarithmic in count.
uint64_t stepRandom48 (uint64_t state, uint64_t count) noexcept;

// One draw: steps the state once and returns its upper 32 bits as a value in [0, 1).
double drawRandom48 (uint64_t& state) noexcept;

// Gives bin k >= 1 the magnitude given and the phase 2 pi u of one draw; bin 0 keeps phase 0 and takes no
// draw, so K bins consume K - 1 draws.
Spectrum randomPhases (const std::vector<float>& magnitudes, uint64_t& state);
// The same, in chunks on the workers, each starting from its own place in the stream.
Spectrum randomPhases (const std::vector<float>& magnitudes, uint64_t& state, AnalysisWorkers& workers);

//==============================================================================
// channel[t] x window[t] for t < n.
std::vector<float> applyWindow (const float* channel, int n, const std::vector<float>& window);

// Gives each side bin the mid bin's phase plus the side-to-mid phase difference of the analysis, keeping its
// own magnitude; bins where either output or the analysis cross term is 0 stay as they are.
void alignSidePhases (Spectrum& sideOut, const Spectrum& midOut, const Spectrum& midAnalysis,
                      const Spectrum& sideAnalysis);
void alignSidePhases (Spectrum& sideOut, const Spectrum& midOut, const Spectrum& midAnalysis,
                      const Spectrum& sideAnalysis, AnalysisWorkers& workers);

// For a loop grid D times coarser than the analysis: splits each side bin into the part that moves with the
// mid (turned with the mid's phase) and a rest that keeps the side's own phase, each with its measured share
// of the side power. weights, when not null, weigh the analysis bins (squared).
void splitSideByHarmonic (Spectrum& sideOut, const Spectrum& midOut, const Spectrum& midAnalysis,
                          const Spectrum& sideAnalysis, int ratio, const std::vector<float>* weights);

// Moves each band towards its measured level: gains of 0.5 ln(ratio) (at most +-2.3) placed at the bands'
// log-frequency centres and interpolated between them, on mid and side alike. Bin 0 is never touched; a ratio
// vector not holding one value per band changes nothing.
void correctBandLevels (Spectrum& mid, Spectrum& side, int n, double sampleRate, const std::vector<double>& edges,
                        std::span<const double> levelRatios);
void correctBandLevels (Spectrum& mid, Spectrum& side, int n, double sampleRate, const std::vector<double>& edges,
                        std::span<const double> levelRatios, AnalysisWorkers& workers);

// Folds the powers of an analysis D = analysis size / loopSize times finer onto the loop grid: M/2 + 1
// magnitudes, entry 0 being 0.
std::vector<float> decimateMagnitudes (const std::vector<double>& powers, int ratio, int loopSize);

// Gives every harmonic region of a pitched loop spectrum a steady envelope over the loop by phase retrieval,
// keeping its magnitudes. Does nothing when f0 <= 0. The regions are independent tasks on the workers (on the
// calling thread alone without them), with the same result on any number of threads.
void flattenHarmonicRegions (Spectrum& spectrum, int n, double sampleRate, double f0);
void flattenHarmonicRegions (Spectrum& spectrum, int n, double sampleRate, double f0, AnalysisWorkers& workers);

// The layer that, added to the loop spectrum P, fades P out over each harmonic region and puts the region's
// energy into one line at a whole multiple of the harmonic spacing, with the phase the analysis A measured.
// P has K bins on a grid of loopSize; A is on a grid of analysisSize; windowLength is the analysed length.
Spectrum makePhaseLayer (const Spectrum& loop, const Spectrum& analysis, int loopSize, int analysisSize,
                         double sampleRate, double f0, int windowLength);
} // namespace vt
