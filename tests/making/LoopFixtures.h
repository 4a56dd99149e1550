/*
 * Makes loop sets from fixed seeds for tests, and compares loop sets bit for bit. Magnitude
 * spectra get random phases, the recipe builders turn them into recipes and band loops, and the
 * attack is filled by hand before its loops are built. One random state runs by reference through
 * all the spectra of a sound, so adding, dropping or reordering a call changes the phases that
 * come after it. A stored copy keeps recipes and envelopes but no loops, and the comparisons at
 * the end can set rebuilt loops against the first ones.
 */
#pragma once

// Small made sounds built the way MAKE builds them: loop spectra with random phases, recipes from those
// spectra, band loops from the recipes.
#include "making/BandAnalysis.h"
#include "making/BandLoops.h"
#include "making/RecipeBuilding.h"
#include <gtest/gtest.h>
#include <cstring>

namespace vt::test
{
// A loop spectrum falling at 3 dB per octave, with the MAKE stream's random phases; bin 0 silent.
inline Spectrum loopSpectrum (int n, double rate, uint64_t& state, float level = 1.0f)
{
    std::vector<float> magnitudes ((size_t) n / 2 + 1, 0.0f);
    // The magnitude goes with one over the root of the frequency: 1 at 1000 Hz, 0.5 at 4000 Hz.
    // Below 20 Hz it is held at the root of 50, about 7.07, so the lowest bins do not grow without
    // limit. With n = 65536 at 48 kHz that holds bins 1 to 27.
    for (size_t k = 1; k < magnitudes.size(); ++k)
        magnitudes[k] = level * (float) std::sqrt (1000.0 / std::max (20.0, k * rate / n));
    return randomPhases (magnitudes, state);
}

inline juce::AudioBuffer<float> noiseBuffer (int channels, int length, juce::int64 seed, float level)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, length);
    // The channels are filled one after the other from one generator, so another length also
    // changes what the second channel holds. Values lie from -level up to just below level.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, level * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}

inline LoopSpectra stereoSpectra (int n, double rate, uint64_t& state, bool withPhase)
{
    LoopSpectra s;
    // The draws go mid, side, phase mid, phase side. Swapping two of these lines gives other
    // phases for the same seed.
    s.mid = loopSpectrum (n, rate, state);
    s.side = loopSpectrum (n, rate, state, 0.3f);
    if (withPhase)
    {
        s.phaseMid = loopSpectrum (n, rate, state, 0.5f);
        s.phaseSide = loopSpectrum (n, rate, state, 0.1f);
    }
    return s;
}

// The attack recipe as the onset model stores it: noise spectra, bands from bin 1, unit-power loops.
inline void fillOnset (Onset& onset, int n, double rate, const std::vector<double>& edges, int frames, uint64_t& state)
{
    // The edges bound the bands on both sides, so there is one band fewer than edges.
    const int bands = (int) edges.size() - 1;
    onset.available = true;
    onset.length = n;
    onset.numFrames = frames;
    // Frames times the frame length set below, so the two must change together: 40 frames of 0.001
    // s are 0.04 s.
    onset.seconds = frames * 0.001;
    onset.taperFrames = std::max (1, frames / 2);
    onset.frameSeconds = 0.001;
    onset.shape.assign ((size_t) (frames * bands), 0.5f);
    onset.gains.assign ((size_t) (frames * bands), 0.25f);
    // Emptied first because the loop below appends; filling the same onset twice would otherwise
    // double the list. The top edge of the last band is not kept.
    onset.bandLowHz.clear();
    for (int b = 0; b < bands; ++b)
        onset.bandLowHz.push_back ((float) edges[(size_t) b]);

    auto& r = onset.recipe;
    // Starting from a fresh recipe leaves no phase layer behind from an earlier filling.
    r = Recipe {};
    r.length = n;
    r.mid = loopSpectrum (n, rate, state);
    r.side = loopSpectrum (n, rate, state, 0.2f);
    r.powerOne = true;
    r.firstBin = bandFirstBins (n / 2 + 1, 1, n, rate, edges);
    r.versions = onsetBandVersions (rate, edges);
}

// A whole made sound at 48 kHz: a static method with a phase layer, a moving one with stereo envelopes, a
// static one without phase layer, an unavailable one, and an attack.
inline std::shared_ptr<LoopSet> makeTestSound (AnalysisWorkers& workers)
{
    constexpr double rate = 48000.0;
    const auto edges = makeBandEdges (rate);
    const int bands = (int) edges.size() - 1;
    auto sound = std::make_shared<LoopSet>();
    // The one state for the whole sound: methods 0, 1 and 2 draw from it in turn, then the attack.
    uint64_t state = makeRandomSeed;
    const auto remainder = noiseBuffer (2, 30000, 1, 0.2f);

    EXPECT_EQ (buildRecipe (sound->methods[0], stereoSpectra (131072, rate, state, true), 131072, rate, edges,
                            workers, remainder), juce::String());

    const int frames = 6;
    std::vector<float> envelope ((size_t) (frames * bands)), share ((size_t) (frames * bands));
    // The cycles of 7, 5 and 9 share no factor, so the envelope and share values repeat together
    // only after 315 entries, and a mixed-up frame or band is likely to show. Entry 4 gives 0.9
    // and 0.5; entry 5 gives 1.0 and -1.
    for (size_t i = 0; i < envelope.size(); ++i)
    {
        envelope[i] = 0.5f + 0.1f * (float) (i % 7);
        share[i] = (i % 5 == 0) ? -1.0f : 0.3f + 0.05f * (float) (i % 9);
    }
    // One value for each of the six frames; a change of the frame count needs a change here.
    const std::vector<float> cents { 1.0f, -3.0f, 2.0f, 0.0f, -1.0f, 2.5f };
    const std::vector<double> ratios ((size_t) bands, 1.2);
    MovingEnvelopes movement { frames, 0.005, envelope, cents, share, ratios };
    EXPECT_EQ (buildMovingRecipe (sound->methods[1], stereoSpectra (movingLoopLength, rate, state, false), rate, edges,
                                  movement, workers, remainder), juce::String());

    EXPECT_EQ (buildRecipe (sound->methods[2], stereoSpectra (262144, rate, state, false), 262144, rate, edges,
                            workers, remainder), juce::String());
    sound->methods[3].whyNot = "No pitch could be measured in this snippet, and the harmonic methods need one.";

    fillOnset (sound->onset, 65536, rate, edges, 40, state);
    // The attack recipe has no phase layer, so nothing is expected in this second table.
    BandLoopTable unused;
    EXPECT_EQ (buildBandLoops (sound->onset.recipe, sound->onset.bandLoops, unused, workers, &sound->onset.gains),
               juce::String());
    // A finished sound must give the same attack length in both places; the invariant checks look
    // at the measured one too.
    sound->measured.onsetSeconds = sound->onset.seconds;
    return sound;
}

// One made test sound for the whole test run; building it takes a while.
inline const LoopSet& sharedTestSound()
{
    // A static local is built once, on first use, even when threads race for it. The workers live
    // only while the sound is built.
    static const auto sound = []
    {
        AnalysisWorkers workers (8);
        return makeTestSound (workers);
    }();
    return *sound;
}

// The sound as a reload gives it: everything stored, no loops.
inline std::shared_ptr<LoopSet> storedCopy (const LoopSet& sound)
{
    // Only the measurements, the methods and the onset are carried over; the source id, the
    // recording and the parts keep their initial values.
    auto copy = std::make_shared<LoopSet>();
    copy->measured = sound.measured;
    copy->methods = sound.methods;
    copy->onset = sound.onset;
    for (auto& m : copy->methods)
    {
        m.bandLoops.clear();
        m.phaseBandLoops.clear();
    }
    copy->onset.bandLoops.clear();
    return copy;
}

inline bool sameBits (const juce::AudioBuffer<float>& x, const juce::AudioBuffer<float>& y)
{
    // The shapes must agree first, or memcmp could read past the end of the shorter buffer.
    // Comparing bytes tells 0 from -0 and takes equal NaN patterns as equal, unlike ==.
    if (x.getNumChannels() != y.getNumChannels() || x.getNumSamples() != y.getNumSamples())
        return false;
    for (int c = 0; c < x.getNumChannels(); ++c)
        if (std::memcmp (x.getReadPointer (c), y.getReadPointer (c), sizeof (float) * (size_t) x.getNumSamples()) != 0)
            return false;
    return true;
}

inline bool sameBits (const BandLoopTable& a, const BandLoopTable& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t band = 0; band < a.size(); ++band)
    {
        if (a[band].size() != b[band].size())
            return false;
        for (size_t v = 0; v < a[band].size(); ++v)
            if (! sameBits (a[band][v], b[band][v]))
                return false;
    }
    return true;
}

inline bool sameLoops (const LoopSet& a, const LoopSet& b)
{
    // Recipes, envelopes and measurements are not compared, so equal loops do not mean equal
    // sounds.
    for (size_t i = 0; i < a.methods.size(); ++i)
        if (! sameBits (a.methods[i].bandLoops, b.methods[i].bandLoops)
            || ! sameBits (a.methods[i].phaseBandLoops, b.methods[i].phaseBandLoops))
            return false;
    return sameBits (a.onset.bandLoops, b.onset.bandLoops) && a.onset.gains == b.onset.gains;
}
} // namespace vt::test
