/*
 * Builds small synthetic LoopSet objects whose samples and spectra are known in advance, so that
 * tests can compare exact values. The setters only store settings and return the builder for
 * chaining; build() reads them and creates a new LoopSet on every call. For each stored method it
 * lays out the bands with firstBins, then makeTable writes both the loops and the recipe's spectra
 * from the same partials, which keeps the two in agreement. The onset goes through the same table
 * code afterwards, with a fixed amplitude.
 */
#include "support/LoopSetBuilder.h"
#include <algorithm>
#include <cmath>

namespace vt::test
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;
constexpr double minPitchedHz = 30.0;
constexpr double maxPitchedHz = 2000.0;

// The levels a partial of `cycles` periods per loop fits into: level v holds length >> v samples and
// must keep the partial below its own Nyquist.
int levelsFor (int cycles, int length, int wanted)
{
    // Level 0 is kept without a test; each further level is added only while the partial stays
    // below its Nyquist. With length 1024 and 6 levels wanted, a partial of 129 cycles passes at
    // 512 samples (limit 256) but not at 256 samples (limit 128), so it gets 2 levels.
    int levels = 1;
    while (levels < wanted && cycles < (length >> levels) / 2)
        ++levels;
    return levels;
}

struct Table
{
    BandLoopTable loops;
    std::vector<std::complex<float>> mid, side;
    std::vector<int32_t> versions;
};

// Builds one loop table and the spectra it is rebuilt from: per band one partial, cosine or sine.
Table makeTable (int length, const std::vector<int32_t>& bins, int levels, float midAmp, float sideAmp, bool sine)
{
    const int bands = (int) bins.size() - 1;
    Table t;
    t.mid.assign ((size_t) (length / 2 + 1), {});
    t.side.assign ((size_t) (length / 2 + 1), {});

    for (int b = 0; b < bands; ++b)
    {
        const int k = LoopSetBuilder::partialBin (bins, b);
        const int bandLevels = levelsFor (k, length, levels);
        t.versions.push_back (bandLevels);

        // An unscaled forward transform of A cos(2 pi k t / N + phi) holds A N / 2 e^(i phi) at bin k.
        const float scale = 0.5f * (float) length;
        // A sine is a cosine with phi = -pi/2, and e^(-i pi/2) is -i.
        const std::complex<float> rotation = sine ? std::complex<float> (0.0f, -1.0f) : std::complex<float> (1.0f, 0.0f);
        t.mid[(size_t) k] = midAmp * scale * rotation;
        t.side[(size_t) k] = sideAmp * scale * rotation;

        auto& band = t.loops.emplace_back();
        for (int v = 0; v < bandLevels; ++v)
        {
            // The cycle count k stays the same while the sample count halves, so sample i of level
            // v equals sample i << v of level 0.
            const int n = length >> v;
            auto& level = band.emplace_back (2, n);
            for (int i = 0; i < n; ++i)
            {
                const float m = LoopSetBuilder::partialSample (midAmp, k, n, i, sine);
                const float s = LoopSetBuilder::partialSample (sideAmp, k, n, i, sine);
                level.setSample (0, i, m + s);
                level.setSample (1, i, m - s);
            }
        }
    }
    return t;
}

// Values run frame by frame: band b of frame f lands at f * bands + b. An empty function fills the
// table with 1.
std::vector<float> frameTable (int frames, int bands, const std::function<float (int, int)>& fn)
{
    std::vector<float> values;
    values.reserve ((size_t) (frames * bands));
    for (int f = 0; f < frames; ++f)
        for (int b = 0; b < bands; ++b)
            values.push_back (fn ? fn (f, b) : 1.0f);
    return values;
}

// Gives the lower edge of each band; the closing entry of bins is left out. Bin 128 of a
// 1024-sample loop at 48000 Hz gives 6000 Hz.
std::vector<float> bandEdgesHz (const std::vector<int32_t>& bins, int length, double rate)
{
    std::vector<float> edges;
    for (size_t b = 0; b + 1 < bins.size(); ++b)
        edges.push_back ((float) (bins[b] * rate / length));
    return edges;
}
} // namespace

LoopSetBuilder& LoopSetBuilder::sampleRate (double r)
{
    rate = r;
    return *this;
}

LoopSetBuilder& LoopSetBuilder::loopLength (int n)
{
    // n & (n - 1) is zero only for a power of two, so length >> v stays an exact half from level
    // to level.
    jassert (n >= 4 && (n & (n - 1)) == 0);
    length = n;
    return *this;
}

LoopSetBuilder& LoopSetBuilder::pitch (double hz)
{
    pitchHz = hz;
    return *this;
}

LoopSetBuilder& LoopSetBuilder::method (int index, const MethodSpec& methodSpec)
{
    methods[(size_t) index] = methodSpec;
    return *this;
}

LoopSetBuilder& LoopSetBuilder::plainMethod (int index, float amplitude, float sideAmplitude)
{
    MethodSpec methodSpec;
    methodSpec.banded = false;
    methodSpec.bands = 1;
    methodSpec.amplitude = amplitude;
    methodSpec.sideAmplitude = sideAmplitude;
    return method (index, methodSpec);
}

LoopSetBuilder& LoopSetBuilder::unavailable (int index, const juce::String& why)
{
    methods[(size_t) index].reset();
    whyNot[(size_t) index] = why;
    return *this;
}

LoopSetBuilder& LoopSetBuilder::onset (const OnsetSpec& attackSpec)
{
    attack = attackSpec;
    return *this;
}

std::vector<int32_t> LoopSetBuilder::firstBins (int n, int bands)
{
    // For n = 1024 and 4 bands this gives 0, 128, 256, 384, 513. The end is n / 2 + 1 so that the
    // last band includes the Nyquist bin; the 64-bit product keeps b * (n / 2) from overflowing.
    std::vector<int32_t> bins;
    for (int b = 0; b < bands; ++b)
        bins.push_back ((int32_t) ((int64_t) b * (n / 2) / bands));
    bins.push_back (n / 2 + 1);
    return bins;
}

int LoopSetBuilder::partialBin (const std::vector<int32_t>& bins, int band)
{
    // Low in the band, so that the low bands fit many levels as real band loops do.
    return bins[(size_t) band] + 1;
}

float LoopSetBuilder::partialSample (float amplitude, int cycles, int levelLength, int t, bool sine)
{
    // At t = levelLength the angle is a whole number of turns, which makes the loop seamless.
    const double angle = twoPi * (double) cycles * (double) t / (double) levelLength;
    return (float) (amplitude * (sine ? std::sin (angle) : std::cos (angle)));
}

std::shared_ptr<LoopSet> LoopSetBuilder::build() const
{
    auto sound = std::make_shared<LoopSet>();

    if (pitchHz > 0.0)
    {
        // A pitch outside 30 to 2000 Hz is still recorded and still serves as the default root,
        // but it counts as unpitched, with aperiodicity 1.
        sound->measured.pitchHz = pitchHz;
        sound->measured.pitched = pitchHz >= minPitchedHz && pitchHz <= maxPitchedHz;
        sound->measured.aperiodicity = sound->measured.pitched ? 0.05 : 1.0;
    }

    for (int index = 0; index < numLoopMethods; ++index)
    {
        auto& m = sound->methods[(size_t) index];
        // Copied before the skip below, so that an unavailable method carries its reason.
        m.whyNot = whyNot[(size_t) index];
        if (! methods[(size_t) index].has_value())
            continue;

        const auto& methodSpec = *methods[(size_t) index];
        const int bands = methodSpec.banded ? std::max (1, methodSpec.bands) : 1;
        // Bands at least two bins wide keep partialBin, the first bin plus one, inside its own
        // band and below Nyquist.
        jassert (length / 2 >= 2 * bands);
        const auto bins = firstBins (length, bands);
        const int levels = std::clamp (methodSpec.levels, 1, Recipe::maxVersions);

        auto main = makeTable (length, bins, levels, methodSpec.amplitude, methodSpec.sideAmplitude, false);
        m.available = true;
        m.length = length;
        m.sampleRate = rate;
        m.rootHz = methodSpec.rootHz >= 0.0 ? methodSpec.rootHz : pitchHz;
        m.gain = methodSpec.gain;
        m.bandLoops = std::move (main.loops);
        m.banded = methodSpec.banded;
        m.bandLowHz = bandEdgesHz (bins, length, rate);
        m.numFrames = std::max (1, methodSpec.frames);
        m.frameSeconds = methodSpec.frameSeconds;

        if (methodSpec.banded)
        {
            m.envelope = frameTable (m.numFrames, bands, methodSpec.envelope);
            // A lone side is ignored, as findInvariantBreaks accepts only both stereo envelopes or
            // neither.
            if (methodSpec.envelopeLeft && methodSpec.envelopeRight)
            {
                m.envelopeLeft = frameTable (m.numFrames, bands, methodSpec.envelopeLeft);
                m.envelopeRight = frameTable (m.numFrames, bands, methodSpec.envelopeRight);
            }
            if (methodSpec.pitchCents)
            {
                for (int f = 0; f < m.numFrames; ++f)
                    m.pitchCents.push_back (methodSpec.pitchCents (f));
                for (auto c : m.pitchCents)
                    m.wobbleCents = std::max (m.wobbleCents, std::abs (c));
            }
        }

        // Every band has the same amplitude, hence the same level: 0.25 gives about -12 dB. An
        // amplitude of 0 has no finite logarithm and takes -120.
        for (int b = 0; b < bands; ++b)
            m.bandLevelDb.push_back (methodSpec.amplitude > 0.0f ? 20.0f * std::log10 (methodSpec.amplitude) : -120.0f);

        m.recipe.length = length;
        m.recipe.mid = std::move (main.mid);
        m.recipe.side = std::move (main.side);
        m.recipe.firstBin = bins;
        m.recipe.versions = main.versions;
        m.recipe.powerOne = false;

        if (methodSpec.phaseAmplitude > 0.0f)
        {
            // The same bins and levels as in the main table give the same level counts, so the one
            // versions list in the recipe describes both tables.
            auto phase = makeTable (length, bins, levels, methodSpec.phaseAmplitude, 0.0f, true);
            m.phaseBandLoops = std::move (phase.loops);
            m.recipe.phaseMid = std::move (phase.mid);
            m.recipe.phaseSide = std::move (phase.side);
        }
    }

    if (attack.has_value())
    {
        const auto& methodSpec = *attack;
        auto& o = sound->onset;
        const int n = methodSpec.length > 0 ? methodSpec.length : length;
        const int bands = std::max (1, methodSpec.bands);
        jassert (n / 2 >= 2 * bands);
        const auto bins = firstBins (n, bands);
        // A cosine of amplitude sqrt 2 has a mean square of 1 in both channels.
        const float unitPower = std::sqrt (2.0f);
        auto table = makeTable (n, bins, std::clamp (methodSpec.levels, 1, Recipe::maxVersions), unitPower, 0.0f, false);

        o.available = true;
        o.numFrames = std::max (1, methodSpec.frames);
        o.taperFrames = std::max (1, methodSpec.taperFrames);
        o.frameSeconds = methodSpec.frameSeconds;
        o.seconds = o.numFrames * o.frameSeconds;
        o.shape = frameTable (o.numFrames, bands, methodSpec.shape);
        o.gains = frameTable (o.numFrames, bands, methodSpec.gains);
        if (methodSpec.cents)
        {
            for (int f = 0; f < o.numFrames; ++f)
                o.cents.push_back (methodSpec.cents (f));
            for (auto c : o.cents)
                o.maxCents = std::max (o.maxCents, c);
        }
        o.bandLoops = std::move (table.loops);
        o.bandLowHz = bandEdgesHz (bins, n, rate);
        o.length = n;
        o.recipe.length = n;
        o.recipe.mid = std::move (table.mid);
        o.recipe.side = std::move (table.side);
        o.recipe.firstBin = bins;
        o.recipe.versions = table.versions;
        o.recipe.powerOne = true;
        // findInvariantBreaks compares the two without a tolerance, so this must be a copy of
        // o.seconds (8 * 0.005 = 0.04 s with the default spec) and not a value computed another
        // way.
        sound->measured.onsetSeconds = o.seconds;
    }

    return sound;
}
} // namespace vt::test
