// Recipes: the band division of the bins, the versions per band, the stored check against the band analysis,
// and the round trip from loop spectra through a recipe to band loops.
#include "LoopFixtures.h"
#include <gtest/gtest.h>
#include <cmath>

namespace vt::test
{
namespace
{
// The band division as a literal count: walk every bin up through the bands.
std::vector<int32_t> countedFirstBins (int bins, int s, int n, double rate, const std::vector<double>& edges)
{
    // An edge list holds one more entry than there are bands, so this makes one counter per band.
    std::vector<int32_t> counts (edges.size() - 1, 0);
    for (int i = s; i < bins; ++i)
    {
        size_t band = 0;
        // Stopping at band + 2 keeps the index on a real band, so a bin at or above the last edge
        // still counts into the last band. The >= puts a bin that lies exactly on an edge into the
        // band that starts there.
        while (band + 2 < edges.size() && (double) i * rate / n >= edges[band + 1])
            ++band;
        ++counts[band];
    }
    // The running sum turns counts into start bins: band b covers first[b] up to but not including
    // first[b + 1]. An empty band repeats the start of the next one, and the last entry is the end
    // of all bins.
    std::vector<int32_t> first { s };
    for (auto c : counts)
        first.push_back (first.back() + c);
    return first;
}

// Matches within 1 Hz, so the rows can give rounded edges such as 20318.7. The last edge is left
// out because no band starts there. A miss records a failure and returns band 0, which keeps the
// caller's indexing in range while the test goes on.
int bandWithLowEdge (const std::vector<double>& edges, double hz)
{
    for (size_t b = 0; b + 1 < edges.size(); ++b)
        if (std::abs (edges[b] - hz) < 1.0)
            return (int) b;
    ADD_FAILURE() << "no band starts at " << hz << " Hz";
    return 0;
}

// Takes a stereo loop whose length is a power of two, since the transform order is the rounded
// log2 of the length. The result is unscaled, like the spectra it is compared with.
std::vector<std::complex<float>> forwardOfMid (const juce::AudioBuffer<float>& loop)
{
    const int n = loop.getNumSamples();
    // The real-only transform works in place and needs room for twice the number of samples. Its
    // output is interleaved real and imaginary parts, of which only bins 0 to n/2 are asked for
    // and copied.
    std::vector<float> work (2 * (size_t) n);
    for (int t = 0; t < n; ++t)
        work[(size_t) t] = 0.5f * (loop.getSample (0, t) + loop.getSample (1, t));
    juce::dsp::FFT fft ((int) std::lround (std::log2 ((double) n)));
    fft.performRealOnlyForwardTransform (work.data(), true);
    std::vector<std::complex<float>> bins ((size_t) n / 2 + 1);
    for (size_t k = 0; k < bins.size(); ++k)
        bins[k] = { work[2 * k], work[2 * k + 1] };
    return bins;
}
} // namespace

TEST (Recipes, BandFirstBinsMatchTheCountedDivision)
{
    struct Row
    {
        int n;
        double rate;
        int s;
    };
    // A start bin of 1 leaves the bin at 0 Hz out of every band. The last row has only two bins,
    // so nearly all of its bands are empty and must still get a valid start.
    const Row rows[] { { 131072, 48000.0, 0 }, { 131072, 44100.0, 0 }, { 65536, 48000.0, 1 }, { 512, 51200.0, 0 },
                       { 4096, 8000.0, 0 }, { 1 << 20, 96000.0, 0 }, { 1 << 22, 768000.0, 1 }, { 2, 48000.0, 0 } };
    for (const auto& row : rows)
    {
        const auto edges = makeBandEdges (row.rate);
        const int bins = row.n / 2 + 1;
        EXPECT_EQ (bandFirstBins (bins, row.s, row.n, row.rate, edges), countedFirstBins (bins, row.s, row.n, row.rate, edges))
            << row.n << " points at " << row.rate << " Hz from bin " << row.s;
    }

    // Bins 100 Hz apart: bin 1 lies exactly on the 100 Hz edge and belongs to the band above it.
    const auto first = bandFirstBins (257, 0, 512, 51200.0, makeBandEdges (51200.0));
    EXPECT_EQ (first[0], 0);
    // Band 0 ends up with bin 0 alone, and bands 1 and 2 get one bin each. The final entry, 257,
    // is 512 / 2 + 1, one past the last bin.
    EXPECT_EQ (first[1], 1);
    EXPECT_EQ (first[2], 2);
    EXPECT_EQ (first[3], 3);
    EXPECT_EQ (first.back(), 257);
}

TEST (Recipes, VersionsPerBand)
{
    const auto edges = makeBandEdges (48000.0);
    struct Row
    {
        int n;
        double lowEdge;
        int method, onset;
    };
    // The method's count depends on the loop length: at 100 Hz it is 1 for 2048 points, 5 for
    // 32768 and 6 from 65536 on. The onset count for that band stays at 6 in each of these rows.
    const Row rows[] {
        { 131072, 0.0, 6, 6 },       { 131072, 100.0, 6, 6 },   { 131072, 635.0, 6, 6 }, { 131072, 800.0, 5, 5 },
        { 131072, 6400.0, 2, 2 },    { 131072, 12800.0, 1, 1 }, { 131072, 20318.7, 1, 1 },
        { 4096, 0.0, 2, 6 },         { 4096, 6400.0, 2, 2 },    { 2048, 100.0, 1, 6 },   { 65536, 100.0, 6, 6 },
        { 32768, 100.0, 5, 6 },
    };
    // Onset versions take no loop length, so one result serves all the rows.
    const auto onset = onsetBandVersions (48000.0, edges);
    for (const auto& row : rows)
    {
        const int band = bandWithLowEdge (edges, row.lowEdge);
        EXPECT_EQ (methodBandVersions (row.n, 48000.0, edges)[(size_t) band], row.method) << row.n << ", " << row.lowEdge << " Hz";
        EXPECT_EQ (onset[(size_t) band], row.onset) << row.lowEdge << " Hz";
    }
}

TEST (Recipes, ValidityBoundsTheBandCount)
{
    // A length of 256 goes with 129 bins. The first bins are all zero and still count as valid up
    // to the band limit, so isValid does not compare the layout with the band analysis;
    // checkRecipe does that.
    Recipe r;
    r.length = 256;
    r.mid.resize (129);
    r.side.resize (129);
    for (int bands : { 1, 48, 49, 300 })
    {
        r.versions.assign ((size_t) bands, 1);
        r.firstBin.assign ((size_t) bands + 1, 0);
        EXPECT_EQ (r.isValid(), bands <= Recipe::maxBands) << bands << " bands";
    }
}

TEST (Recipes, StoredRecipesMustFitTheBandAnalysisOfTheirRate)
{
    // Builds a recipe that agrees with its own rate and use, so a refused row fails only for what
    // that row changes. A method starts at bin 0, an onset at bin 1 with powerOne set. The bins
    // stay zero, so the accepted rows also show that silent spectra are no reason to refuse.
    const auto fit = [] (int n, double rate, RecipeUse use)
    {
        const auto edges = makeBandEdges (rate);
        Recipe r;
        r.length = n;
        r.mid.resize ((size_t) n / 2 + 1);
        r.side.resize ((size_t) n / 2 + 1);
        r.firstBin = bandFirstBins (n / 2 + 1, use == RecipeUse::method ? 0 : 1, n, rate, edges);
        r.versions = use == RecipeUse::method ? methodBandVersions (n, rate, edges) : onsetBandVersions (rate, edges);
        r.powerOne = use == RecipeUse::onset;
        return r;
    };

    struct Row
    {
        const char* name;
        Recipe recipe;
        double rate;
        RecipeUse use;
        bool fits;
    };
    // Both helpers take the recipe by value and return the altered copy, so each row can bend one
    // thing inside the table.
    const auto withPhase = [] (Recipe r) { r.phaseMid = r.mid; r.phaseSide = r.side; return r; };
    const auto changed = [] (Recipe r, auto change) { change (r); return r; };
    // The rate limits are inclusive: 8000 and 768000 Hz pass, 7999 and 800000 do not. A length of
    // 65536 suits an attack but is too short for a method. The row with one band missing also
    // moves the last end back to 65537, which is 131072 / 2 + 1, so the recipe agrees with itself
    // and only the comparison with the rate's own bands can refuse it.
    const Row rows[] {
        { "method at 48 kHz", fit (131072, 48000.0, RecipeUse::method), 48000.0, RecipeUse::method, true },
        { "long method at 44.1 kHz", fit (1 << 20, 44100.0, RecipeUse::method), 44100.0, RecipeUse::method, true },
        { "method at 8 kHz", fit (131072, 8000.0, RecipeUse::method), 8000.0, RecipeUse::method, true },
        { "method at 768 kHz", fit (1 << 24, 768000.0, RecipeUse::method), 768000.0, RecipeUse::method, true },
        { "method with a phase layer", withPhase (fit (131072, 48000.0, RecipeUse::method)), 48000.0, RecipeUse::method, true },
        { "attack at 48 kHz", fit (65536, 48000.0, RecipeUse::onset), 48000.0, RecipeUse::onset, true },
        { "attack with a phase layer", withPhase (fit (65536, 48000.0, RecipeUse::onset)), 48000.0, RecipeUse::onset, false },
        { "attack recipe as a method's", fit (131072, 48000.0, RecipeUse::onset), 48000.0, RecipeUse::method, false },
        { "method recipe as an attack's", fit (131072, 48000.0, RecipeUse::method), 48000.0, RecipeUse::onset, false },
        { "made at 48 kHz, read at 44.1 kHz", fit (131072, 48000.0, RecipeUse::method), 44100.0, RecipeUse::method, false },
        { "made at 48 kHz, read at 96 kHz", fit (131072, 48000.0, RecipeUse::method), 96000.0, RecipeUse::method, false },
        { "rate below 8 kHz", fit (131072, 7999.0, RecipeUse::method), 7999.0, RecipeUse::method, false },
        { "rate above 768 kHz", fit (131072, 800000.0, RecipeUse::method), 800000.0, RecipeUse::method, false },
        { "method loop of 65536", fit (65536, 48000.0, RecipeUse::method), 48000.0, RecipeUse::method, false },
        { "attack loop of 32768", fit (32768, 48000.0, RecipeUse::onset), 48000.0, RecipeUse::onset, false },
        { "one version too few", changed (fit (131072, 48000.0, RecipeUse::method), [] (Recipe& r) { r.versions[0] = 5; }), 48000.0, RecipeUse::method, false },
        { "a band starting a bin early", changed (fit (131072, 48000.0, RecipeUse::method), [] (Recipe& r) { r.firstBin[10] -= 1; }), 48000.0, RecipeUse::method, false },
        { "one band missing", changed (fit (131072, 48000.0, RecipeUse::method), [] (Recipe& r) { r.versions.pop_back(); r.firstBin.pop_back(); r.firstBin.back() = 65537; }), 48000.0, RecipeUse::method, false },
        { "mid one bin short", changed (fit (131072, 48000.0, RecipeUse::method), [] (Recipe& r) { r.mid.pop_back(); }), 48000.0, RecipeUse::method, false },
    };

    for (const auto& row : rows)
    {
        // An empty text means the recipe fits; otherwise the text is a full sentence saying why
        // not.
        const auto problem = checkRecipe (row.recipe, row.rate, row.use);
        EXPECT_EQ (problem.isEmpty(), row.fits) << row.name << ": " << problem;
        if (! row.fits)
        {
            EXPECT_TRUE (problem.endsWithChar ('.')) << row.name << ": " << problem;
        }
    }

    // A crafted recipe of 2^24 samples and 300 bands is refused on its band count, whatever its arrays hold.
    Recipe crafted;
    // Mid and side stay empty although the length calls for 2^23 + 1 bins, so the exact message
    // below also proves that the band count is reported ahead of the missing bins.
    crafted.length = 1 << 24;
    crafted.versions.assign (300, 6);
    crafted.firstBin.assign (301, 0);
    EXPECT_EQ (checkRecipe (crafted, 48000.0, RecipeUse::method), "The recipe has 300 bands where 48000 Hz has 23.");
}

//==============================================================================
TEST (Recipes, SpectrumToRecipeToLoops)
{
    constexpr double rate = 44100.0;
    constexpr int n = 131072;
    const auto edges = makeBandEdges (rate);
    AnalysisWorkers workers (4);
    uint64_t state = makeRandomSeed;
    const auto spectra = stereoSpectra (n, rate, state, true);
    const auto remainder = noiseBuffer (2, 20000, 3, 0.01f);

    // buildRecipe returns an empty text on success. The test stops on anything else, because the
    // later checks read the band loops it fills.
    Method m;
    ASSERT_EQ (buildRecipe (m, spectra, n, rate, edges, workers, remainder), juce::String());

    // The recipe keeps the spectra bit for bit, with the band layout of its rate.
    EXPECT_EQ (m.recipe.mid, spectra.mid);
    EXPECT_EQ (m.recipe.side, spectra.side);
    EXPECT_EQ (m.recipe.phaseMid, spectra.phaseMid);
    EXPECT_EQ (m.recipe.phaseSide, spectra.phaseSide);
    EXPECT_FALSE (m.recipe.powerOne);
    EXPECT_EQ (checkRecipe (m.recipe, rate, RecipeUse::method), juce::String());

    EXPECT_TRUE (m.available);
    EXPECT_TRUE (m.banded);
    EXPECT_EQ (m.length, n);
    EXPECT_EQ (m.sampleRate, rate);
    // Without movement there is a single frame, and its envelope is a gain of 1 for each band.
    EXPECT_EQ (m.numFrames, 1);
    EXPECT_EQ (m.frameSeconds, 0.01);
    const size_t bands = edges.size() - 1;
    EXPECT_EQ (m.envelope, std::vector<float> (bands, 1.0f));
    // The size must be right before the loop below indexes the list. The edges are narrowed to
    // float because that is how the method stores them, which makes an exact comparison possible.
    ASSERT_EQ (m.bandLowHz.size(), bands);
    for (size_t b = 0; b < bands; ++b)
        EXPECT_EQ (m.bandLowHz[b], (float) edges[b]);
    EXPECT_EQ (m.bandLoops.size(), bands);
    EXPECT_EQ (m.phaseBandLoops.size(), bands);

    // The band loops together are the loop of the spectrum: their summed mid gives the recipe back.
    juce::AudioBuffer<float> sum (2, n);
    // A new buffer's samples are not initialised, and addFrom adds to what is there. Only version
    // 0 of each band goes in, since one version per band already makes up the whole loop.
    sum.clear();
    for (const auto& band : m.bandLoops)
        for (int c = 0; c < 2; ++c)
            sum.addFrom (c, 0, band[0], c, 0, n);
    // A real loop has no imaginary part at the Nyquist bin.
    const auto back = forwardOfMid (sum);
    auto expected = spectra.mid;
    expected.back().imag (0.0f);
    // The tolerance grows with the bin: 0.002 for an empty bin, 0.02 for one of magnitude 9. The
    // fixed part keeps rounding noise from the loud bins from failing the quiet ones.
    for (size_t k = 0; k < back.size(); ++k)
        ASSERT_LT (std::abs (back[k] - expected[k]), 2e-3f * (1.0f + std::abs (expected[k]))) << "bin " << k;

    // The gain brings the loops to the remainder's loudness.
    double loopPower = 0.0, remainderPower = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        for (int t = 0; t < n; ++t)
            loopPower += (double) sum.getSample (c, t) * sum.getSample (c, t);
        for (int t = 0; t < remainder.getNumSamples(); ++t)
            remainderPower += (double) remainder.getSample (c, t) * remainder.getSample (c, t);
    }
    // The loop and the remainder differ in length, so each power is divided by its own sample
    // count. The root turns the power ratio into an amplitude gain: a remainder with a quarter of
    // the loop's power gives 0.5.
    const double expectedGain = std::sqrt ((remainderPower / remainder.getNumSamples()) / (loopPower / n));
    // Above this peak the gain would follow the peak limit instead, and the loudness formula would
    // no longer predict it.
    ASSERT_LT (sum.getMagnitude (0, n) * expectedGain, 0.89) << "the fixture stays below the peak limit";
    EXPECT_NEAR (m.gain, expectedGain, 1e-4 * expectedGain);
}

TEST (Recipes, GainOfSilentAndLoudRemainders)
{
    constexpr double rate = 48000.0;
    constexpr int n = 131072;
    const auto edges = makeBandEdges (rate);
    AnalysisWorkers workers (2);

    uint64_t state = makeRandomSeed;
    const auto spectra = stereoSpectra (n, rate, state, false);

    juce::AudioBuffer<float> silence (2, 5000);
    silence.clear();
    Method quiet;
    ASSERT_EQ (buildRecipe (quiet, spectra, n, rate, edges, workers, silence), juce::String());
    // Zero remainder power must give a gain of exactly zero, without an error from the build.
    EXPECT_EQ (quiet.gain, 0.0f);

    // A remainder so loud that matching its level would push the loops' peak past 0.89.
    Method loud;
    ASSERT_EQ (buildRecipe (loud, spectra, n, rate, edges, workers, noiseBuffer (2, 5000, 4, 1.0f)), juce::String());
    // The limit applies to the sum of the bands, not to single bands, and to the louder channel,
    // since one gain serves both. A summed peak of 2 would give a gain of 0.445.
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        std::vector<float> summed ((size_t) n, 0.0f);
        for (const auto& band : loud.bandLoops)
            for (int t = 0; t < n; ++t)
                summed[(size_t) t] += band[0].getSample (c, t);
        for (float x : summed)
            peak = std::max (peak, std::abs (x));
    }
    EXPECT_NEAR (loud.gain * peak, 0.89f, 1e-5f);
}

TEST (Recipes, MovingRecipeTakesTheMovementAndTheStereoBalance)
{
    constexpr double rate = 48000.0;
    const auto edges = makeBandEdges (rate);
    const int bands = (int) edges.size() - 1;
    const int frames = 4;
    AnalysisWorkers workers (4);
    uint64_t state = makeRandomSeed;
    const auto spectra = stereoSpectra (movingLoopLength, rate, state, false);
    const auto remainder = noiseBuffer (2, 20000, 5, 0.05f);

    // Values are stored frame by frame, so frame f, band b sits at f * bands + b. They all differ,
    // which exposes a swap of frames and bands: with 23 bands, frame 2, band 7 is entry 53 and
    // holds 0.78.
    std::vector<float> envelope ((size_t) (frames * bands));
    for (size_t i = 0; i < envelope.size(); ++i)
        envelope[i] = 0.25f + 0.01f * (float) i;
    // One value per frame. The largest swing is negative, so the wobble of 7.5 expected below
    // comes out only if the sign is dropped; a plain maximum would give 3.
    const std::vector<float> cents { 0.5f, -7.5f, 3.0f, 0.0f };
    std::vector<double> ratios ((size_t) bands, 1.0);
    ratios[3] = 4.0;

    // First with the loops' own left shares everywhere: no stereo envelopes.
    Method plain;
    // This build only serves to measure the loops' balance. With unit ratios the moving build
    // starts from the same spectra, so its loops have the same shares.
    ASSERT_EQ (buildRecipe (plain, spectra, movingLoopLength, rate, edges, workers, remainder), juce::String());
    std::vector<float> ownShare ((size_t) (frames * bands));
    for (int b = 0; b < bands; ++b)
    {
        const auto& loop = plain.bandLoops[(size_t) b][0];
        // The squared RMS level is the mean power, so a share is the left channel's part of the
        // power, with 0.5 for equal channels. The loop's balance is the same in each frame, so the
        // share is repeated for all of them.
        const double l = std::pow (loop.getRMSLevel (0, 0, movingLoopLength), 2.0);
        const double r = std::pow (loop.getRMSLevel (1, 0, movingLoopLength), 2.0);
        for (int f = 0; f < frames; ++f)
            ownShare[(size_t) (f * bands + b)] = (float) (l / (l + r));
    }
    std::vector<double> unit ((size_t) bands, 1.0);
    Method same;
    ASSERT_EQ (buildMovingRecipe (same, spectra, rate, edges, { frames, 0.005, envelope, cents, ownShare, unit },
                                  workers, remainder), juce::String());
    EXPECT_TRUE (same.envelopeLeft.empty());
    EXPECT_TRUE (same.envelopeRight.empty());
    EXPECT_EQ (same.numFrames, frames);
    EXPECT_EQ (same.frameSeconds, 0.005);
    EXPECT_EQ (same.envelope, envelope);
    EXPECT_EQ (same.pitchCents, cents);
    EXPECT_EQ (same.wobbleCents, 7.5f);
    EXPECT_EQ (same.recipe.mid, spectra.mid) << "unit ratios leave the spectra alone";

    // Band 7 leans left in frame 2; a share of -1 means no value.
    auto share = ownShare;
    share[(size_t) (2 * bands + 7)] = 0.9f;
    share[(size_t) (1 * bands + 7)] = -1.0f;
    Method moving;
    ASSERT_EQ (buildMovingRecipe (moving, spectra, rate, edges, { frames, 0.005, envelope, cents, share, ratios },
                                  workers, remainder), juce::String());
    ASSERT_EQ (moving.envelopeLeft.size(), envelope.size());
    ASSERT_EQ (moving.envelopeRight.size(), envelope.size());

    // The ratios moved the band levels before the loops were built.
    auto corrected = spectra;
    // Applying the correction separately gives the expected spectra bit for bit. The check that
    // they differ from the input guards against a correction that does nothing.
    correctBandLevels (corrected.mid, corrected.side, movingLoopLength, rate, edges, ratios);
    EXPECT_EQ (moving.recipe.mid, corrected.mid);
    EXPECT_NE (moving.recipe.mid, spectra.mid);

    const auto& loop = moving.bandLoops[7][0];
    const double l = std::pow (loop.getRMSLevel (0, 0, movingLoopLength), 2.0);
    const double r = std::pow (loop.getRMSLevel (1, 0, movingLoopLength), 2.0);
    const double own = l / (l + r);
    const size_t leaning = (size_t) (2 * bands + 7), unknown = (size_t) (bands + 7);
    // Each side's gain is the root of wanted share over own share, capped at 4. With an own share
    // of 0.5, left gets about 1.342 and right about 0.447, which keeps the total power: 0.9 + 0.1.
    EXPECT_NEAR (moving.envelopeLeft[leaning], envelope[leaning] * std::min (4.0, std::sqrt (0.9 / own)), 1e-5);
    EXPECT_NEAR (moving.envelopeRight[leaning], envelope[leaning] * std::min (4.0, std::sqrt (0.1 / (1.0 - own))), 1e-5);
    // With no share to aim for, both sides fall back to the common envelope.
    EXPECT_EQ (moving.envelopeLeft[unknown], envelope[unknown]);
    EXPECT_EQ (moving.envelopeRight[unknown], envelope[unknown]);
    // Bands away from the raised one keep the loops' own balance, so their gains stay at 1.
    for (size_t i = 0; i < envelope.size(); ++i)
    {
        // The remainder of i by the band count is the band, so this skips bands 2, 3 and 4. The
        // shares were measured before band 3 was raised, so around it they may no longer match the
        // loops.
        if (i != leaning && i != unknown && std::abs ((int) (i % (size_t) bands) - 3) > 1)
        {
            ASSERT_NEAR (moving.envelopeLeft[i], envelope[i], 1e-4f * envelope[i]) << i;
        }
    }

    // A share matrix of the wrong size is ignored.
    share.pop_back();
    // The build still succeeds with 91 shares where 92 are needed; it just makes no stereo
    // envelopes.
    Method ignored;
    ASSERT_EQ (buildMovingRecipe (ignored, spectra, rate, edges, { frames, 0.005, envelope, cents, share, ratios },
                                  workers, remainder), juce::String());
    EXPECT_TRUE (ignored.envelopeLeft.empty());
}
} // namespace vt::test
