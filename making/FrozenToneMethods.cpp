/*
 * Builds the two frozen-tone methods, a long static loop and a shorter loop with moving envelopes,
 * each in a stage that makes spectra and a stage that finishes them. The first stage windows and
 * transforms mid and side, keeps the magnitudes, gives them random phases, and then ties the
 * side's phases back to the mid's. The finishing stage brings in the measured movement and builds
 * the recipe, so it has to wait for that measurement. randomState runs through the first stages,
 * which makes the order in which they are called part of the result.
 */
#include "making/FrozenToneMethods.h"

#include "making/BandAnalysis.h"
#include "making/RunTasks.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
// A static method's loop is as long as the remainder's transform, and never shorter than this.
constexpr int shortestStaticLoop = 131072;

// The mid of a pitched snippet gets steady harmonics, its regions spread over the workers.
void flattenMid (Spectrum& mid, int size, const MethodSource& source)
{
    // The side is not flattened itself; it takes up the mid's new phases when it is aligned or
    // split afterwards.
    if (source.harmonic())
        flattenHarmonicRegions (mid, size, source.sampleRate, source.f0, source.workers);
}

const float* channelOf (const MethodSource& source, int channel)
{
    return channel == 0 ? source.mid.data() : source.side.data();
}
} // namespace

MovingEnvelopes MethodSource::movingEnvelopes() const noexcept
{
    // frozenLevelRatios is not passed on: it belongs to the static methods, which read it straight
    // from the movement.
    MovingEnvelopes envelopes;
    envelopes.numFrames = movement.numFrames;
    envelopes.frameSeconds = movement.frameSeconds;
    envelopes.envelope = movement.envelope;
    envelopes.pitchCents = movement.pitchCents;
    envelopes.stereoShare = movement.stereoShare;
    envelopes.movingLevelRatios = movement.movingLevelRatios;
    return envelopes;
}

int staticLoopLength (int remainderLength) noexcept
{
    // A remainder of 100000 samples gets 131072, one of 200000 gets 262144. Both stages of a
    // static method work the size out again with this function, so they must see the same
    // remainder.
    return std::max (shortestStaticLoop, nextPowerOfTwo (remainderLength));
}

LoopSpectra makeFrozenToneSpectra (const MethodSource& source, uint64_t& randomState)
{
    const int n = source.length();
    const int size = staticLoopLength (n);
    const auto window = hannWindow (n);
    // The side's draws follow the mid's, which take one per bin above bin 0.
    const uint64_t states[2] { randomState, stepRandom48 (randomState, (uint64_t) size / 2) };

    Spectrum analysis[2], loop[2];
    runTasks (source.workers, 2, [&] (int c, RealFFT& fft)
    {
        {
            // The inner scope releases the windowed copy before the magnitudes are allocated.
            const auto windowed = applyWindow (channelOf (source, c), n, window);
            fft.forward (windowed.data(), n, size, analysis[c]);
        }
        std::vector<float> magnitudes (analysis[c].size());
        for (size_t k = 0; k < magnitudes.size(); ++k)
            magnitudes[k] = std::abs (analysis[c][k]);
        // A copy, because randomPhases advances the state it is given and the two channels run
        // side by side.
        uint64_t state = states[c];
        loop[c] = randomPhases (magnitudes, state, source.workers);
    });
    // Two channels at size / 2 draws each: for 131072 points that is 65536 for the mid and 65536
    // for the side. The jump replaces the draws made on the tasks' own copies.
    randomState = stepRandom48 (randomState, (uint64_t) size);
    // Flattening changes the mid's phases, so it has to come before the side is aligned to them;
    // the other way round, the measured phase difference between the channels would be lost.
    flattenMid (loop[0], size, source);

    alignSidePhases (loop[1], loop[0], analysis[0], analysis[1], source.workers);

    // Without a pitch both layers stay empty, which is how finishFrozenTone knows to leave them
    // out.
    Spectrum phase[2];
    if (source.harmonic())
        runTasks (source.workers, 2, [&] (int c, RealFFT&)
        {
            phase[c] = makePhaseLayer (loop[c], analysis[c], size, size, source.sampleRate, source.f0, n);
        });
    return { std::move (loop[0]), std::move (loop[1]), std::move (phase[0]), std::move (phase[1]) };
}

void finishFrozenTone (Method& method, LoopSpectra spectra, const MethodSource& source)
{
    const int size = staticLoopLength (source.length());
    const auto& ratios = source.movement.frozenLevelRatios;
    // The phase layers get the same gains as the loop. They contain the loop's harmonic regions
    // with the sign reversed, and these cancel against the loop only while both are scaled alike.
    correctBandLevels (spectra.mid, spectra.side, size, source.sampleRate, source.edges, ratios, source.workers);
    if (! spectra.phaseMid.empty())
        correctBandLevels (spectra.phaseMid, spectra.phaseSide, size, source.sampleRate, source.edges, ratios,
                           source.workers);

    throwIfFailed (buildRecipe (method, std::move (spectra), size, source.sampleRate, source.edges, source.workers,
                                source.remainder));
    method.rootHz = source.harmonic() ? source.f0 : 0.0;
}

LoopSpectra makeMovingFrozenToneSpectra (const MethodSource& source, uint64_t& randomState, FoldedAnalysis& analysis)
{
    const int n = source.length();
    // Never smaller than the loop, so the ratio is at least 1. The moving harmonics multiply the
    // ratio by movingLoopLength to get this size back, which relies on the division leaving no
    // remainder.
    const int analysisSize = std::max (movingLoopLength, nextPowerOfTwo (n));
    analysis.ratio = analysisSize / movingLoopLength;
    const auto window = hannWindow (n);
    const uint64_t states[2] { randomState, stepRandom48 (randomState, (uint64_t) movingLoopLength / 2) };

    LoopSpectra spectra;
    Spectrum* const analysed[2] { &analysis.mid, &analysis.side };
    Spectrum* const loop[2] { &spectra.mid, &spectra.side };
    runTasks (source.workers, 2, [&] (int c, RealFFT& fft)
    {
        {
            const auto windowed = applyWindow (channelOf (source, c), n, window);
            fft.forward (windowed.data(), n, analysisSize, *analysed[c]);
        }
        // Folding adds up energy, so powers are passed on, not magnitudes: four analysis bins of
        // power 1 become one loop bin of magnitude 2.
        std::vector<double> powers (analysed[c]->size());
        for (size_t k = 0; k < powers.size(); ++k)
        {
            const double re = (*analysed[c])[k].real(), im = (*analysed[c])[k].imag();
            powers[k] = re * re + im * im;
        }
        uint64_t state = states[c];
        *loop[c] = randomPhases (decimateMagnitudes (powers, analysis.ratio, movingLoopLength), state);
    });
    randomState = stepRandom48 (randomState, (uint64_t) movingLoopLength);
    flattenMid (spectra.mid, movingLoopLength, source);

    // This also has to follow the flattening, as the part of the side that goes with the mid takes
    // over the mid's final phases. No weights are given, so the analysis bins count fully.
    splitSideByHarmonic (spectra.side, spectra.mid, analysis.mid, analysis.side, analysis.ratio, nullptr);

    if (source.harmonic())
    {
        Spectrum* const phase[2] { &spectra.phaseMid, &spectra.phaseSide };
        runTasks (source.workers, 2, [&] (int c, RealFFT&)
        {
            *phase[c] = makePhaseLayer (*loop[c], *analysed[c], movingLoopLength, analysisSize, source.sampleRate,
                                        source.f0, n);
        });
    }
    return spectra;
}

void finishMovingFrozenTone (Method& method, LoopSpectra spectra, const MethodSource& source)
{
    // Band levels are not corrected here as in finishFrozenTone; the levels go in with the
    // envelopes.
    throwIfFailed (buildMovingRecipe (method, std::move (spectra), source.sampleRate, source.edges,
                                      source.movingEnvelopes(), source.workers, source.remainder));
    method.rootHz = source.harmonic() ? source.f0 : 0.0;
}
} // namespace vt
