// The made sound's records: their initial values, the recipe check, and the hand-made sounds of the
// test kit, which must keep every invariant of a finished sound.
#include "support/LoopSetBuilder.h"
#include "support/LoopSetChecks.h"
#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>
#include <cmath>

namespace vt::test
{
TEST (LoopSetRecords, ANewSoundStartsFromTheInitialValues)
{
    const LoopSet sound;
    EXPECT_TRUE (sound.sourceId.isEmpty());
    EXPECT_TRUE (sound.recording.isEmpty());
    // A negative value leaves the attack end to be found automatically. Zero is a real choice by
    // hand: no attack.
    EXPECT_EQ (sound.attackEndByHand, -1.0);
    EXPECT_FALSE (sound.recordingNormalised);
    EXPECT_TRUE (sound.parts.empty());

    EXPECT_FALSE (sound.measured.pitched);
    EXPECT_EQ (sound.measured.aperiodicity, 1.0);
    EXPECT_TRUE (sound.measured.onsetSettled);
    EXPECT_EQ (sound.measured.toneWarning, 0);
    EXPECT_EQ (sound.measured.suggestion, 1);

    for (int i = 0; i < numLoopMethods; ++i)
    {
        SCOPED_TRACE (i);
        const auto& m = sound.methods[(size_t) i];
        EXPECT_FALSE (m.available);
        EXPECT_EQ (m.length, 0);
        EXPECT_EQ (m.sampleRate, 48000.0);
        EXPECT_EQ (m.gain, 1.0f);
        EXPECT_EQ (m.frameSeconds, 0.01);
        EXPECT_EQ (m.numFrames, 0);
        EXPECT_FALSE (m.banded);
        EXPECT_EQ (m.recipe.length, 0);
        EXPECT_FALSE (m.recipe.powerOne);
        // An unavailable method is given as a null pointer, so callers have to test the result
        // before using it.
        EXPECT_EQ (sound.playableMethod (i), nullptr);
    }

    EXPECT_FALSE (sound.onset.available);
    EXPECT_EQ (sound.onset.taperFrames, 1);
    EXPECT_EQ (sound.onset.frameSeconds, 0.005);
    EXPECT_FALSE (sound.onset.isPlayable());
    // An empty sound already counts as consistent. The check returns its findings as sentences,
    // which are printed on failure.
    EXPECT_TRUE (findInvariantBreaks (sound).isEmpty()) << findInvariantBreaks (sound).joinIntoString (" ");
}

TEST (LoopSetRecords, MethodDisplayNames)
{
    // The last two rows lie one step outside each end of the method range and must give an empty
    // name, not a read out of bounds.
    const std::pair<int, const char*> rows[] { { 0, "Frozen tone" }, { 1, "Moving frozen tone" },
                                               { 2, "Harmonics + remainder" }, { 3, "Moving harmonics" },
                                               { 4, "" }, { -1, "" } };
    for (auto [index, name] : rows)
        EXPECT_EQ (methodDisplayName (index), juce::String (name)) << "index " << index;
}

TEST (LoopSetRecords, RecipeValidity)
{
    // The smallest recipe that shows the rules. Length 8 has 8 / 2 + 1 = 5 bins; firstBin cuts
    // them into bins 0 to 1 and 2 to 4, and its last entry is one past the end, so it has one
    // entry more than there are bands. The versions 1 and 6 are the two ends of the allowed range.
    auto valid = []
    {
        Recipe r;
        r.length = 8;
        r.mid.resize (5);
        r.side.resize (5);
        r.firstBin = { 0, 2, 5 };
        r.versions = { 1, 6 };
        return r;
    };

    struct Row
    {
        const char* name;
        std::function<void (Recipe&)> change;
        bool valid;
    };

    // The row for length 6 also resizes the spectra to 4 bins and ends firstBin at 4, so that the
    // length alone is wrong. A phase layer is both spectra or neither, each as long as mid. The
    // row above 2^24 changes only the number and so needs no huge spectra.
    const std::vector<Row> rows {
        { "as made", [] (Recipe&) {}, true },
        { "with a phase layer", [] (Recipe& r) { r.phaseMid.resize (5); r.phaseSide.resize (5); }, true },
        { "shortest", [] (Recipe& r) { r.length = 2; r.mid.resize (2); r.side.resize (2); r.firstBin = { 0, 2 }; r.versions = { 1 }; }, true },
        { "length not a power of two", [] (Recipe& r) { r.length = 6; r.mid.resize (4); r.side.resize (4); r.firstBin = { 0, 2, 4 }; }, false },
        { "length 1", [] (Recipe& r) { r.length = 1; }, false },
        { "length above 2^24", [] (Recipe& r) { r.length = 1 << 25; }, false },
        { "mid too short", [] (Recipe& r) { r.mid.resize (4); }, false },
        { "side too long", [] (Recipe& r) { r.side.resize (6); }, false },
        { "only one phase spectrum", [] (Recipe& r) { r.phaseMid.resize (5); }, false },
        { "phase spectra of the wrong size", [] (Recipe& r) { r.phaseMid.resize (3); r.phaseSide.resize (3); }, false },
        { "no bands", [] (Recipe& r) { r.versions.clear(); r.firstBin = { 0 }; }, false },
        { "seven versions", [] (Recipe& r) { r.versions[1] = 7; }, false },
        { "zero versions", [] (Recipe& r) { r.versions[0] = 0; }, false },
        { "firstBin one short", [] (Recipe& r) { r.firstBin = { 0, 5 }; }, false },
        { "firstBin decreasing", [] (Recipe& r) { r.firstBin = { 0, 3, 2 }; }, false },
        { "firstBin negative", [] (Recipe& r) { r.firstBin = { -1, 2, 5 }; }, false },
        { "firstBin past the spectrum", [] (Recipe& r) { r.firstBin = { 0, 2, 6 }; }, false },
    };

    for (const auto& row : rows)
    {
        // Each row changes its own fresh recipe, so the changes never add up.
        auto r = valid();
        row.change (r);
        EXPECT_EQ (r.isValid(), row.valid) << row.name;
    }
}

//==============================================================================
namespace
{
struct BuilderRow
{
    const char* name;
    std::function<void (LoopSetBuilder&)> setUp;
};

// The setups share one signature, so a new kind of made sound is checked by adding a row here.
std::vector<BuilderRow> builderRows()
{
    return {
        { "plain", [] (LoopSetBuilder& b) { b.plainMethod (0, 0.3f, 0.1f); } },
        { "banded, 4 bands, 3 levels",
          [] (LoopSetBuilder& b)
          {
              MethodSpec s;
              s.bands = 4;
              s.levels = 3;
              s.frames = 5;
              // Rises with frame and band, from 0 at the first frame of band 0 to 0.7 at frame 4
              // of band 3, so a swap of the two indices would not show in the sum but a wrong
              // count would.
              s.envelope = [] (int f, int band) { return 0.1f * (float) (f + band); };
              b.method (1, s);
          } },
        { "banded, 6 levels, stereo envelope, pitch, phase layer",
          [] (LoopSetBuilder& b)
          {
              MethodSpec s;
              s.bands = 8;
              s.levels = 6;
              s.frames = 3;
              s.sideAmplitude = 0.05f;
              s.phaseAmplitude = 0.2f;
              // Left and right take opposite turns over even and odd bands, so neither envelope
              // can stand in for the other.
              s.envelopeLeft = [] (int, int band) { return band % 2 == 0 ? 1.0f : 0.5f; };
              s.envelopeRight = [] (int, int band) { return band % 2 == 0 ? 0.5f : 1.0f; };
              s.pitchCents = [] (int f) { return f == 1 ? -12.0f : 3.0f; };
              // The pitch is set on the builder because methods 2 and 3 are the harmonic ones,
              // which need one. Both are made from the same spec.
              b.pitch (220.0).method (2, s).method (3, s);
          } },
        { "with an attack model",
          [] (LoopSetBuilder& b)
          {
              OnsetSpec o;
              o.bands = 3;
              o.levels = 2;
              o.frames = 6;
              o.cents = [] (int f) { return (float) f; };
              b.plainMethod (0).onset (o);
          } },
    };
}

// The forward transform of the mid channel summed over bands at level 0, as the recipe must hold it.
std::vector<std::complex<float>> midSpectrum (const BandLoopTable& table, int length)
{
    // The transform works in place and needs room for twice the length: the signal goes in the
    // first half, and the rest must be there for the complex result.
    std::vector<float> work ((size_t) (2 * length), 0.0f);
    // Mid is half of left plus right. Each band needs its level 0, which has the full length; the
    // shorter levels would not line up in the sum.
    for (const auto& band : table)
        for (int t = 0; t < length; ++t)
            work[(size_t) t] += 0.5f * (band[0].getSample (0, t) + band[0].getSample (1, t));

    // The FFT is made from the power of two, not from the length: 512 gives 9. The length must
    // therefore be a power of two.
    juce::dsp::FFT fft (juce::roundToInt (std::log2 ((double) length)));
    fft.performRealOnlyForwardTransform (work.data(), true);

    std::vector<std::complex<float>> bins ((size_t) (length / 2 + 1));
    // Real and imaginary parts alternate, so bin k sits at 2k and 2k + 1. For length 8 the five
    // bins use floats 0 to 9 of the 16.
    for (size_t k = 0; k < bins.size(); ++k)
        bins[k] = { work[2 * k], work[2 * k + 1] };
    return bins;
}
} // namespace

TEST (LoopSetBuilderKit, MadeSoundsKeepTheInvariants)
{
    for (const auto& row : builderRows())
    {
        SCOPED_TRACE (row.name);
        LoopSetBuilder builder;
        row.setUp (builder);
        const auto sound = builder.build();
        const auto breaks = findInvariantBreaks (*sound);
        EXPECT_TRUE (breaks.isEmpty()) << breaks.joinIntoString (" ");

        for (const auto& m : sound->methods)
        {
            if (! m.available)
                continue;
            EXPECT_TRUE (m.isPlayable());

            // The recipe holds the spectra of the loops it stands for.
            const auto spectrum = midSpectrum (m.bandLoops, m.length);
            // The forward transform is not scaled, so a partial grows with the loop length and the
            // tolerance has to grow with it. At length 512 it is 0.512.
            for (size_t k = 0; k < spectrum.size(); ++k)
                ASSERT_LT (std::abs (spectrum[k] - m.recipe.mid[k]), 1e-3f * (float) m.length) << "bin " << k;
        }

        if (sound->onset.available)
        {
            EXPECT_TRUE (sound->onset.isPlayable());
            EXPECT_TRUE (sound->onset.recipe.powerOne);
            for (const auto& band : sound->onset.bandLoops)
            {
                const auto& loop = band[0];
                // Summed over both channels in double and divided by twice the length below, this
                // is the mean square of a sample. Only level 0 is measured.
                double power = 0.0;
                for (int c = 0; c < 2; ++c)
                    for (int t = 0; t < loop.getNumSamples(); ++t)
                        power += (double) loop.getSample (c, t) * loop.getSample (c, t);
                EXPECT_NEAR (power / (2.0 * loop.getNumSamples()), 1.0, 1e-4) << "onset loops are of unit power";
            }
        }
    }
}

TEST (LoopSetBuilderKit, EachLevelIsTheSameLoopAtHalfTheRate)
{
    MethodSpec methodSpec;
    methodSpec.bands = 4;
    methodSpec.levels = 6;
    // With side 0.1, left becomes 0.4 + 0.1 = 0.5 and right 0.4 - 0.1 = 0.3, the amplitudes
    // expected of the samples below.
    methodSpec.amplitude = 0.4f;
    methodSpec.sideAmplitude = 0.1f;
    const auto sound = LoopSetBuilder().loopLength (512).method (0, methodSpec).build();
    const auto& m = sound->methods[0];
    // Four bands give five entries; the last closes the top band, which is why bins[b + 1] can be
    // read for every band.
    const auto bins = LoopSetBuilder::firstBins (512, 4);

    ASSERT_EQ (m.bandLoops.size(), 4u);
    EXPECT_EQ (m.bandLoops[0].size(), 6u) << "the lowest band fits every level";
    EXPECT_LT (m.bandLoops[3].size(), 6u) << "the highest band leaves the levels it does not fit";

    for (size_t b = 0; b < m.bandLoops.size(); ++b)
    {
        // The band's one partial has to lie inside its own band, or the band's gain would act on a
        // frequency that belongs to a neighbour.
        const int k = LoopSetBuilder::partialBin (bins, (int) b);
        EXPECT_GE (k, bins[b]);
        EXPECT_LT (k, bins[b + 1]);
        // Turns the band's low edge from Hz into bins, which are 48000 / 512 = 93.75 Hz apart
        // here. The small allowance is for float rounding.
        EXPECT_GE (m.bandLowHz[b] * 512.0f / 48000.0f, (float) bins[b] - 1e-3f);

        const auto& top = m.bandLoops[b][0];
        for (size_t v = 0; v < m.bandLoops[b].size(); ++v)
        {
            const auto& level = m.bandLoops[b][v];
            // Each level halves the length: 512, 256, 128 and so on down to 16 at level 5. A wrong
            // length stops the test here, before the samples are read.
            ASSERT_EQ (level.getNumSamples(), 512 >> v);
            for (int t = 0; t < level.getNumSamples(); ++t)
            {
                // Sample t of level v falls at the same moment as sample t * 2^v of the top level:
                // at level 2, sample 3 goes with sample 12.
                ASSERT_NEAR (level.getSample (0, t), top.getSample (0, t << v), 1e-5f) << "band " << b << " level " << v;
                // The partial keeps its number of cycles per loop, k, while the loop gets shorter.
                // This check against the formula also catches an error that all levels share.
                ASSERT_NEAR (level.getSample (0, t), LoopSetBuilder::partialSample (0.5f, k, 512 >> v, t), 1e-6f);
                ASSERT_NEAR (level.getSample (1, t), LoopSetBuilder::partialSample (0.3f, k, 512 >> v, t), 1e-6f);
            }
        }
    }
}

TEST (LoopSetBuilderKit, InvariantChecksFindBrokenSounds)
{
    struct Row
    {
        const char* name;
        std::function<void (LoopSet&)> breakIt;
    };

    // The rows change method 1 or the onset, the parts that the sound below is built with. The
    // phase layer row sets both spectra at the right size, so only the presence of a layer in an
    // attack is wrong.
    const std::vector<Row> rows {
        { "envelope one value short", [] (LoopSet& s) { s.methods[1].envelope.pop_back(); } },
        { "length differs from the recipe", [] (LoopSet& s) { s.methods[1].length = 2048; } },
        { "a band table missing", [] (LoopSet& s) { s.methods[1].bandLoops.pop_back(); } },
        { "a level missing", [] (LoopSet& s) { s.methods[1].bandLoops[0].pop_back(); } },
        { "pitch values not per frame", [] (LoopSet& s) { s.methods[1].pitchCents = { 1.0f }; } },
        { "one stereo envelope", [] (LoopSet& s) { s.methods[1].envelopeLeft = s.methods[1].envelope; } },
        { "unavailable but filled", [] (LoopSet& s) { s.methods[1].available = false; } },
        { "sample rate out of range", [] (LoopSet& s) { s.methods[1].sampleRate = 4000.0; } },
        { "onset shape short", [] (LoopSet& s) { s.onset.shape.pop_back(); } },
        { "onset seconds not measured", [] (LoopSet& s) { s.measured.onsetSeconds = 0.0; } },
        { "onset with a phase layer", [] (LoopSet& s) { s.onset.recipe.phaseMid = s.onset.recipe.mid; s.onset.recipe.phaseSide = s.onset.recipe.mid; } },
    };

    MethodSpec methodSpec;
    // More than one frame is needed: with a single frame, the one pitch value set by a row above
    // would be the right count and break nothing.
    methodSpec.frames = 4;
    // Two levels, so that the row that removes one still leaves a band with a loop.
    methodSpec.levels = 2;
    for (const auto& row : rows)
    {
        auto sound = LoopSetBuilder().method (1, methodSpec).onset (OnsetSpec {}).build();
        // The sound must be sound before the change; otherwise a finding afterwards would not
        // prove that the change was noticed.
        ASSERT_TRUE (findInvariantBreaks (*sound).isEmpty());
        row.breakIt (*sound);
        EXPECT_FALSE (findInvariantBreaks (*sound).isEmpty()) << row.name;
    }
}
} // namespace vt::test
