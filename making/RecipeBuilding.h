#pragma once

#include "making/AnalysisWorkers.h"
#include "making/Method.h"
#include "making/LoopBuildingBlocks.h"
#include <span>
#include <vector>

namespace vt
{
// The first bin of every band (bands + 1 entries) for the bins firstBin .. bins - 1 of an n-point grid: a
// bin on an edge belongs to the band above, every bin from the last band's low edge on to the last band.
std::vector<int32_t> bandFirstBins (int bins, int firstBin, int n, double sampleRate, const std::vector<double>& edges);

// Versions per band of a method's loops of n samples: enough halvings that the deepest version still reaches
// above the band's low edge, at most 6, and none shorter than 2048 samples.
std::vector<int32_t> methodBandVersions (int n, double sampleRate, const std::vector<double>& edges);

// Versions per band of the attack noise loops: halvings while the band's low edge stays below the halved
// Nyquist frequency, at most 6.
std::vector<int32_t> onsetBandVersions (double sampleRate, const std::vector<double>& edges);

// The loop spectra a method ends with; the phase pair is used only when both of it are filled.
struct LoopSpectra
{
    Spectrum mid, side;
    Spectrum phaseMid, phaseSide;
};

// What a moving method takes from the movement analysis (the record's fields of the same names).
struct MovingEnvelopes
{
    int32_t numFrames = 1;
    double frameSeconds = 0.01;
    std::span<const float> envelope;     // numFrames x bands, frame after frame
    std::span<const float> pitchCents;   // empty or numFrames values
    std::span<const float> stereoShare;  // empty or numFrames x bands left shares; negative: no value
    std::span<const double> movingLevelRatios;
};

// Stores the spectra as the method's recipe, builds its band loops from that recipe and fills the rest of a
// static method: one frame, unit envelopes and the gain that brings the loops to the remainder's loudness
// with their peak at most 0.89. Returns an empty string, or a sentence when the loops could not be built
// (the method then stays unavailable).
juce::String buildRecipe (Method& method, LoopSpectra spectra, int n, double sampleRate,
                          const std::vector<double>& edges, AnalysisWorkers& workers,
                          const juce::AudioBuffer<float>& remainder);

// The same for a moving method on its loop of 131072 samples: first moves the bands to the levels of the
// loop's frames, then takes the frames, envelopes and pitch of the movement, and makes left and right
// envelopes where the measured stereo balance moves away from the loop's own.
juce::String buildMovingRecipe (Method& method, LoopSpectra spectra, double sampleRate,
                                const std::vector<double>& edges, const MovingEnvelopes& movement,
                                AnalysisWorkers& workers, const juce::AudioBuffer<float>& remainder);

inline constexpr int movingLoopLength = 131072;

// Recipes come from stored projects and presets. Checks, without allocating anything large, that a recipe
// has exactly the layout the band analysis gives for its sample rate: the rate, the loop length, the band
// count, every band's first bin and versions. Returns an empty string when it fits, else a sentence.
enum class RecipeUse
{
    method,
    onset
};
juce::String checkRecipe (const Recipe& recipe, double sampleRate, RecipeUse use);
} // namespace vt
