// A band whose side is silent (every band of a mono recording) keeps one block of samples for both channels:
// half the table memory, with the same samples, the same scaling and the same render as two blocks.
#include "making/BandLoops.h"
#include "making/MakeLoops.h"
#include "LoopFixtures.h"
#include "support/EngineTestKit.h"
#include "support/MakeFixtures.h"
#include <gtest/gtest.h>
#include <cstring>
#include <set>

namespace vt::test
{
namespace
{
// Compares addresses, not samples: two blocks with equal contents count as separate. The version
// must have at least two channels.
bool sharesChannels (const juce::AudioBuffer<float>& version)
{
    return version.getReadPointer (0) == version.getReadPointer (1);
}

// The bytes of the samples the table holds, each block once.
size_t distinctBytes (const BandLoopTable& table)
{
    // A block is known by its address, and insert reports true only the first time it is seen. A
    // shared version of 1000 samples therefore adds 4000 bytes, not 8000.
    std::set<const float*> blocks;
    size_t bytes = 0;
    for (const auto& band : table)
        for (const auto& version : band)
            for (int ch = 0; ch < version.getNumChannels(); ++ch)
                if (blocks.insert (version.getReadPointer (ch)).second)
                    bytes += (size_t) version.getNumSamples() * sizeof (float);
    return bytes;
}

size_t distinctBytes (const LoopSet& sound)
{
    // Each call keeps its own set of blocks, so sharing is recognised within one table, not
    // between tables.
    size_t bytes = distinctBytes (sound.onset.bandLoops);
    for (const auto& m : sound.methods)
        bytes += distinctBytes (m.bandLoops) + distinctBytes (m.phaseBandLoops);
    return bytes;
}

// Every table of the sound, and whether each version's channels share their samples.
std::vector<bool> sharing (const LoopSet& sound)
{
    // Filled in a fixed order, methods first and the attack last, so the lists of two sounds can
    // be compared entry by entry.
    std::vector<bool> shared;
    auto add = [&] (const BandLoopTable& table)
    {
        for (const auto& band : table)
            for (const auto& version : band)
                shared.push_back (sharesChannels (version));
    };
    for (const auto& m : sound.methods)
    {
        add (m.bandLoops);
        add (m.phaseBandLoops);
    }
    add (sound.onset.bandLoops);
    return shared;
}

// The sound with every table built again with two blocks per version, as before channels were shared.
std::shared_ptr<LoopSet> withTwoBlocks (const LoopSet& sound)
{
    // The tables are built anew from the copy's recipes, and the sound passed in stays as it was,
    // ready to be compared with the result. An empty string from the build means that it
    // succeeded.
    auto copy = storedCopy (sound);
    AnalysisWorkers workers (2);
    for (auto& m : copy->methods)
        if (m.available)
            EXPECT_EQ (buildBandLoops (m.recipe, m.bandLoops, m.phaseBandLoops, workers, nullptr, ChannelSharing::never),
                       juce::String());
    // The build needs somewhere to put a phase layer, but the attack keeps no such table, so this
    // one is dropped.
    BandLoopTable unused;
    if (copy->onset.available)
        EXPECT_EQ (buildBandLoops (copy->onset.recipe, copy->onset.bandLoops, unused, workers, &copy->onset.gains,
                                   ChannelSharing::never),
                   juce::String());
    return copy;
}

// Renders half a second of one held note. The result alternates between 256 samples of the left
// channel and 256 of the right, which is enough for comparing two renders but is not
// sample-interleaved audio. The last block is rendered whole: 24000 / 256 rounds up to 94 blocks,
// or 48128 values for both channels.
std::vector<float> renderNote (const LoopSet& sound, int method)
{
    auto engine = makeEngine();
    auto params = plainParams();
    params.method = method;
    // The engine is given the address of the sound, and blocks are rendered until it has been
    // adopted, so that the note below starts on this sound.
    engine->setPendingSound (&sound);
    EXPECT_TRUE (renderUntilAdopted (*engine, params));

    std::vector<float> out;
    constexpr int block = 256;
    for (int done = 0; done < 48000 / 2; done += block)
    {
        juce::MidiBuffer midi;
        // The note starts at the first sample of the first block and gets no note-off, so it is
        // held to the end.
        if (done == 0)
            addNoteOn (midi, 0, 57, 0.8f);
        const auto rendered = renderOneBlock (*engine, block, midi, params);
        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), rendered.getReadPointer (ch), rendered.getReadPointer (ch) + block);
    }
    return out;
}
} // namespace

// Builds each recipe once with sharing and once without, then compares samples, gains and memory.
// Sharing may change where the samples are stored, but not their values.
TEST (SharedChannels, SilentSideBandsShareOneBlockWithTheSamplesOfTwo)
{
    constexpr int n = 8192;
    // Band b covers the bins from firstBin[b] up to, but not including, firstBin[b + 1]. Four
    // bands need five entries, and the last is one past the top bin, n / 2.
    const std::vector<int32_t> firstBin { 0, 40, 300, 1200, n / 2 + 1 };
    struct Row
    {
        const char* name;
        std::vector<bool> silentSide;  // per band
        bool powerOne, phaseLayer;
    };
    const Row rows[] {
        { "stereo bands next to mono ones, with a phase layer", { false, true, false, true }, false, true },
        { "every band mono", { true, true, true, true }, false, false },
        // The attack noise's scaling to unit power must reach shared samples once, not once per channel; band 2
        // is silent altogether and is cleared.
        { "attack noise, mono", { true, true, true, true }, true, false },
        { "attack noise, stereo next to mono", { true, false, true, false }, true, false },
        { "every band stereo", { false, false, false, false }, false, true },
    };

    AnalysisWorkers workers (3);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Each row starts again from the same seed, so its spectra do not depend on the rows
        // before it.
        uint64_t state = makeRandomSeed;
        Recipe recipe;
        recipe.length = n;
        recipe.mid = loopSpectrum (n, 48000.0, state);
        recipe.side = loopSpectrum (n, 48000.0, state, 0.3f);
        if (row.phaseLayer)
        {
            recipe.phaseMid = loopSpectrum (n, 48000.0, state);
            recipe.phaseSide = loopSpectrum (n, 48000.0, state, 0.3f);
        }
        recipe.firstBin = firstBin;
        // One count per band. They differ, so the byte totals below also depend on each band being
        // counted with its own number of versions.
        recipe.versions = { 3, 3, 2, 1 };
        recipe.powerOne = row.powerOne;
        // The flag sits in the loop condition, so a band with a sounding side is passed over. For
        // a silent band 1, bins 40 to 299 are zeroed. Without a phase layer phaseSide is empty,
        // and the check inside keeps it from being indexed.
        for (size_t b = 0; b < row.silentSide.size(); ++b)
            for (auto k = (size_t) firstBin[b]; row.silentSide[b] && k < (size_t) firstBin[b + 1]; ++k)
                for (auto* side : { &recipe.side, &recipe.phaseSide })
                    if (! side->empty())
                        (*side)[k] = {};
        // Band 2 loses its side here as well, so a row with powerOne must also mark band 2 as
        // silent, or the sharing expected below would not match.
        if (row.powerOne)
            for (auto k = (size_t) firstBin[2]; k < (size_t) firstBin[3]; ++k)
                recipe.mid[k] = recipe.side[k] = {};

        BandLoopTable shared, sharedPhase, separate, separatePhase;
        // Both builds start from equal gains. They are passed by address, and what is left in them
        // afterwards is compared too.
        std::vector<float> sharedGains (8, 0.5f), separateGains (8, 0.5f);
        ASSERT_EQ (buildBandLoops (recipe, shared, sharedPhase, workers, &sharedGains), juce::String());
        ASSERT_EQ (buildBandLoops (recipe, separate, separatePhase, workers, &separateGains, ChannelSharing::never),
                   juce::String());

        // A silent side must lead to sharing and a sounding one must not, in the main table and in
        // the phase layer alike.
        for (const auto* tables : { &shared, &sharedPhase })
            for (size_t b = 0; b < tables->size(); ++b)
                for (const auto& version : (*tables)[b])
                    EXPECT_EQ (sharesChannels (version), row.silentSide[b]) << "band " << b;
        for (const auto* tables : { &separate, &separatePhase })
            for (const auto& band : *tables)
                for (const auto& version : band)
                    EXPECT_FALSE (sharesChannels (version));

        EXPECT_TRUE (sameBits (shared, separate)) << "the shared samples differ from those of two blocks";
        EXPECT_TRUE (sameBits (sharedPhase, separatePhase));
        EXPECT_EQ (sharedGains, separateGains);

        // Counted from the recipe, shared samples once: what was built, and a mono band half of two blocks.
        const size_t built = distinctBytes (shared) + distinctBytes (sharedPhase);
        EXPECT_EQ (loopTableBytes (recipe), built);
        // Adds up one channel of each version with a silent side, which is what sharing saves. A
        // version of 8192 samples takes 65536 bytes as two blocks; taking away 32768 leaves the
        // one shared block.
        size_t silentBytes = 0;
        for (const auto* tables : { &separate, &separatePhase })
            for (size_t b = 0; b < tables->size(); ++b)
                if (row.silentSide[b])
                    for (const auto& version : (*tables)[b])
                        silentBytes += (size_t) version.getNumSamples() * sizeof (float);
        EXPECT_EQ (built, distinctBytes (separate) + distinctBytes (separatePhase) - silentBytes);
    }
}

TEST (SharedChannels, AMonoSnippetTakesHalfTheTableMemoryAndPlaysTheSame)
{
    // A mono recording is imported as one channel.
    auto note = pluckedNote (220.0, 0.6);
    // The last argument keeps the existing samples, so channel 0 survives the change to one
    // channel.
    note.setSize (1, note.getNumSamples(), true);
    juce::String error;
    const auto sound = makeLoops (note, makeRate, nullptr, &error, nullptr, 4, -1.0, nullptr);
    ASSERT_NE (sound, nullptr) << error;
    // withTwoBlocks passes over an attack that is not available, so without this the comparisons
    // below could succeed with no attack built.
    ASSERT_TRUE (sound->onset.available) << "the attack's tables are checked too";

    const auto shares = sharing (*sound);
    // all_of is true for an empty list, so the list must be shown to have entries first.
    ASSERT_FALSE (shares.empty());
    EXPECT_TRUE (std::all_of (shares.begin(), shares.end(), [] (bool s) { return s; }))
        << "every band of a mono snippet has a silent side";

    const auto separate = withTwoBlocks (*sound);
    // Exactly double, because every version shares its channels. A single stereo band would take
    // the same memory in both sounds and break the equality.
    EXPECT_EQ (2 * distinctBytes (*sound), distinctBytes (*separate));
    EXPECT_EQ (loopSetTableBytes (*sound), distinctBytes (*sound)) << "the budget counts shared samples once";
    EXPECT_TRUE (sameLoops (*sound, *separate));

    // A loaded project rebuilds the same shared tables.
    const auto reloaded = storedCopy (*sound);
    ASSERT_EQ (rebuildLoopSet (*reloaded, 2), juce::String());
    EXPECT_TRUE (sameLoops (*reloaded, *sound));
    EXPECT_EQ (sharing (*reloaded), shares);

    for (int method = 0; method < numLoopMethods; ++method)
    {
        SCOPED_TRACE (method);
        const auto played = renderNote (*sound, method);
        const auto before = renderNote (*separate, method);
        // memcmp below reads as many bytes from both renders, so their sizes must match before it
        // runs.
        ASSERT_EQ (played.size(), before.size());
        // Compares bit for bit, with no tolerance: the two sounds differ in storage alone, so even
        // the last bit of a sample must agree.
        EXPECT_EQ (std::memcmp (played.data(), before.data(), played.size() * sizeof (float)), 0);
        // Two silent renders would be equal as well, so the note must also be heard.
        EXPECT_GT (*std::max_element (played.begin(), played.end()), 0.01f) << "the note sounds";
    }
}
} // namespace vt::test
