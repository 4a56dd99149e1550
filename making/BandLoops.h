#pragma once

#include "making/AnalysisWorkers.h"
#include "making/LoopSet.h"
#include <vector>

namespace vt
{
// The loop versions of one band: version v is the band's seamless loop at sampleRate / 2^v, n >> v samples,
// two channels (left = mid + side, right = mid - side), holding only the bins below its own Nyquist. mid and
// side are whole spectra (n/2 + 1 bins) that are zero outside the band. No version is shorter than 2048
// samples, except a single version 0.
std::vector<juce::AudioBuffer<float>> buildBandVersions (const std::vector<std::complex<float>>& mid,
                                                         const std::vector<std::complex<float>>& side, int n,
                                                         RealFFT& fft, int versionCount);

// Whether a band whose side is silent keeps its two identical channels as one block of samples. Only tests
// build with never, to compare against.
enum class ChannelSharing
{
    whereSideIsSilent,
    never
};

// Fills the main table from the recipe's main pair and, when it has one, the phase table from its phase
// pair (else the phase table is left empty), one task per band and layer on the workers. With powerOne each
// band is scaled to unit mean power, and a silent band is cleared and its column of `gains` (rows of one value
// per band) set to 0. The result depends on the recipe alone, not on the number of threads. Where a band's side
// is silent in a layer, both channels of its versions refer to the same samples (see ChannelSharing): nothing
// may write into a built table.
// Returns an empty string, or a sentence when the recipe is malformed or memory ran out; the tables are then
// left empty.
juce::String buildBandLoops (const Recipe& recipe, BandLoopTable& mainTable, BandLoopTable& phaseTable,
                             AnalysisWorkers& workers, std::vector<float>* gains,
                             ChannelSharing sharing = ChannelSharing::whereSideIsSilent);

// The bytes the loop tables built from a recipe take (both layers, every band's versions, shared samples
// once); 0 for a recipe that is not valid. Counted from the recipe alone, before anything is allocated.
size_t loopTableBytes (const Recipe& recipe) noexcept;
// The loop tables of every available method and of the attack.
size_t loopSetTableBytes (const LoopSet& sound) noexcept;

// The bytes a rebuild on that many threads allocates: the loop tables, the transforms it plans and the
// buffers it plans them with, and every thread's work area. The framework's four plans of one size keep
// 6.6 to 9.4 bytes per point with FFTW (measured from 2^20 to 2^23 points).
size_t rebuildBytes (const LoopSet& sound, int threads) noexcept;
inline constexpr size_t transformBytesPerPoint = 10;

// A rebuild never allocates more than this: the longest sound MAKE builds takes at most 1.1 GiB of loop
// tables at 48 kHz and 2.3 GiB at 96 kHz. Past it on one thread a stored sound is refused as damaged before
// anything is built, since on a system that overcommits memory a failed allocation kills the host instead of
// failing; a rebuild that fits on fewer threads than asked for runs on fewer.
inline constexpr size_t rebuildMemoryBudget = (size_t) 3 << 30;

// Rebuilds every band loop table of a loaded sound from its recipes on up to threadCount threads, after
// checking every method and the attack against the band analysis of their sample rate, so damaged or
// crafted data is refused before anything is built. Returns an empty string, damagedSoundMessage, or a
// sentence saying that memory ran out. A sound whose rebuild would allocate more than memoryBudget bytes on
// one thread is refused as damaged.
juce::String rebuildLoopSet (LoopSet& sound, int threadCount, size_t memoryBudget = rebuildMemoryBudget);

inline constexpr const char* damagedSoundMessage = "The saved sound is damaged. Press MAKE to make it again.";
inline constexpr const char* loopsOutOfMemoryMessage = "There is not enough memory to build the loops.";
} // namespace vt
