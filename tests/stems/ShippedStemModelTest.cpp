// The four-stem model the plug-in ships, on songs it never heard: held-out songs made now by the generator
// (a soundfont, seeds and tempos the training never saw) go through the real separation job, the path
// vt_separate takes. VT_STEM_MODEL names another model file of the same kind to check instead.
#include "stems/StemModelFiles.h"
#include "support/OrtTestLibrary.h"
#include "support/ScopedAppData.h"
#include "support/ShippedStemModel.h"
#include "support/StemScores.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace vt
{
namespace
{
constexpr int songSeed = 7;
constexpr double songSeconds = 6.0;

// Each stem's score on this song, a little under what the shipped model measured through the job (bass 0.6,
// drums 5.3, vocals 1.5, other 9.0 dB, where the unseparated mix scores -9.2, -2.2, -3.5 and -5.4 dB).
struct StemExpectation
{
    const char* name;
    double atLeastDb;
};
constexpr StemExpectation expectations[] { { "bass", 0.1 }, { "drums", 4.8 }, { "vocals", 1.1 }, { "other", 8.7 } };

// What a model must reach on the held-out songs below, measured through the job. Per stem: the median over the
// songs of its score above the better of silence and the unseparated mix, in dB; the share of the true vocals the
// vocals stem carries on songs with vocals, as a median over the songs and the least on the spoken songs; the vocals
// stem's share of the mix energy on the song without vocals. The test prints the measured figures; a better model
// raises these to just under them (the shipped model measured 3.69, 4.66, 0.76, 6.87 dB, 12.2 % and 46.3 %, and
// 0.34 %; a network of the same form with untrained weights reaches 0.9 dB on other and 1.1 dB on vocals, carries
// 25 % of every voice, an even share, and leaks 6 % into vocals). The generator's formant singers (three of these
// five songs) are carried far less than speech or voices of kinds it never trained on (recorded prompts and choirs,
// a diphone speaker), of which the shipped model carries about half: it was also taught that a synthesizer's vibrato
// lead in the singing range is not a voice, and that is what they sound like most. So the median only guards against
// a vocals stem that lets go of the voices altogether, and the spoken songs carry the floor on what a voice keeps.
struct ModelFloors
{
    double bassDb, drumsDb, vocalsDb, otherDb, vocalsCarried, spokenCarried, vocalsLeak;
};
constexpr ModelFloors floors { 3.5, 4.2, 0.6, 6.6, 0.08, 0.40, 0.010 };

// Held-out songs of songSeconds each, whose vocals are a formant singer (7, 11, 19) or espeak phrases (8, 13); in 7
// and 19 a choir patch plays the melody with the singer, an instrument in other. The first song is also heard with
// its vocals left out: the choir patch alone, which the vocals stem must not take for a voice.
constexpr int heldOutSeeds[] { 7, 11, 19, 8, 13 };
constexpr bool spokenVocals[] { false, false, false, true, true };
static_assert (std::size (spokenVocals) == std::size (heldOutSeeds));

juce::File modelUnderTest()
{
    const char* chosen = std::getenv ("VT_STEM_MODEL");
    return chosen != nullptr && *chosen != 0 ? juce::File (chosen) : test::shippedStemModel();
}

class ShippedStemModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE (test::realOrtLibrary().empty()) << test::missingOrtLibraryAdvice();
        ASSERT_TRUE (modelUnderTest().existsAsFile()) << modelUnderTest().getFullPathName();
        if (const auto why = test::stemSongGeneratorUnavailable(); why.isNotEmpty())
            GTEST_SKIP() << "No song with known stems can be made here: " << why;
    }

    test::ScopedAppData appData;
};
} // namespace

TEST_F (ShippedStemModelTest, AHeldOutSongComesApartIntoItsFourStemsThatAddBackToTheMix)
{
    const auto folder = appData.root.getChildFile ("song");
    ASSERT_TRUE (folder.createDirectory());
    test::StemSong song;
    const auto generated = test::generateStemSong (folder, songSeed, songSeconds, song);
    ASSERT_TRUE (generated.isEmpty()) << generated;
    ASSERT_EQ (installStemModelFile (test::shippedStemModel().getFullPathName()), "");
    if (modelUnderTest() != test::shippedStemModel())
        GTEST_SKIP() << "this song's figures belong to the shipped model";

    SeparationJob job;
    juce::String error;
    const auto separated = test::separateWithJob (job, test::songRecording (song.mix, 44100.0), error);
    ASSERT_NE (separated, nullptr) << error;
    EXPECT_EQ (separated->modelName, "Vizidazozi four stems");
    ASSERT_EQ (separated->entries.size(), 5u);
    EXPECT_EQ (separated->entries[0].name, "original");

    juce::AudioBuffer<float> sum (2, song.mix.getNumSamples());
    sum.clear();
    for (size_t s = 0; s < 4; ++s)
    {
        const auto& expected = expectations[s];
        const auto& entry = separated->entries[s + 1];
        ASSERT_EQ (entry.name, expected.name);
        const auto& stem = *entry.buffer;
        ASSERT_EQ (stem.getNumChannels(), 2);
        ASSERT_EQ (stem.getNumSamples(), song.mix.getNumSamples());
        const double score = test::signalToDistortion (song.stems[s], stem);
        const double doingNothing = test::signalToDistortion (song.stems[s], song.mix);
        std::cout << "  " << expected.name << " " << juce::String (score, 2) << " dB (the mix " << juce::String (doingNothing, 2) << " dB)\n";
        EXPECT_GE (score, expected.atLeastDb) << expected.name << " (the mix scores " << doingNothing << " dB)";
        for (int c = 0; c < 2; ++c)
            sum.addFrom (c, 0, stem, c, 0, stem.getNumSamples());
    }
    // The masks share out every bin of the mix, so the stems give the recording back.
    EXPECT_GT (test::signalToDistortion (song.mix, sum), 60.0);
}

TEST_F (ShippedStemModelTest, HeldOutSongsComeApartBetterThanSilenceOrTheMixAndVocalsStayWhereTheyBelong)
{
    // The generator runs once per song, side by side.
    std::vector<test::StemSong> songs (std::size (heldOutSeeds));
    std::vector<juce::String> generated (songs.size());
    {
        std::vector<std::thread> makers;
        for (size_t n = 0; n < songs.size(); ++n)
            makers.emplace_back ([&, n] {
                const auto folder = appData.root.getChildFile ("song" + juce::String (heldOutSeeds[n]));
                generated[n] = folder.createDirectory() ? test::generateStemSong (folder, heldOutSeeds[n], songSeconds, songs[n])
                                                        : juce::String ("the folder could not be made");
            });
        for (auto& maker : makers)
            maker.join();
    }
    for (const auto& why : generated)
        ASSERT_TRUE (why.isEmpty()) << why;

    // A song without vocals: the first song's other stems (its choir patch among them), summed again.
    test::StemSong instrumental;
    instrumental.stems = songs.front().stems;
    instrumental.stems[2].clear();
    instrumental.mix.makeCopyOf (songs.front().mix);
    for (int c = 0; c < instrumental.mix.getNumChannels(); ++c)
        instrumental.mix.addFrom (c, 0, songs.front().stems[2], c, 0, instrumental.mix.getNumSamples(), -1.0f);

    ASSERT_EQ (installStemModelFile (modelUnderTest().getFullPathName()), "");
    SeparationJob job;
    auto separate = [&job] (const test::StemSong& song)
    {
        juce::String error;
        auto stems = test::separateWithJob (job, test::songRecording (song.mix, 44100.0), error);
        EXPECT_NE (stems, nullptr) << error;
        if (stems != nullptr)
        {
            EXPECT_EQ (stems->entries.size(), 5u);
        }
        return stems != nullptr && stems->entries.size() == 5u ? stems : nullptr;
    };

    std::vector<std::vector<double>> gains (4);
    std::vector<double> vocalsCarried;
    double spokenCarried = 1.0;
    std::cout << "Model " << modelUnderTest().getFullPathName() << " on " << songs.size() << " held-out songs of "
              << songSeconds << " s:\n";
    for (size_t n = 0; n < songs.size(); ++n)
    {
        const auto separated = separate (songs[n]);
        ASSERT_NE (separated, nullptr);
        const juce::AudioBuffer<float> silence (2, songs[n].mix.getNumSamples());
        std::cout << "  seed " << heldOutSeeds[n] << ":";
        for (size_t s = 0; s < 4; ++s)
        {
            ASSERT_EQ (separated->entries[s + 1].name, test::shippedStemNames[s]);
            const auto& truth = songs[n].stems[s];
            const double score = test::signalToDistortion (truth, *separated->entries[s + 1].buffer);
            const double baseline = std::max (test::signalToDistortion (truth, songs[n].mix), 0.0); // silence scores 0 dB
            gains[s].push_back (score - baseline);
            std::cout << " " << test::shippedStemNames[s] << " " << juce::String (score - baseline, 2) << " dB";
        }
        const double carried = test::shareCarried (songs[n].stems[2], *separated->entries[3].buffer);
        vocalsCarried.push_back (carried);
        if (spokenVocals[n])
            spokenCarried = std::min (spokenCarried, carried);
        std::cout << " above max(silence, mix); vocals carried " << juce::String (100.0 * carried, 1) << " %\n";
    }

    const auto separatedInstrumental = separate (instrumental);
    ASSERT_NE (separatedInstrumental, nullptr);
    const double leak = test::energyOf (*separatedInstrumental->entries[3].buffer) / test::energyOf (instrumental.mix);
    std::cout << "  without vocals: the vocals stem holds " << juce::String (100.0 * leak, 2) << " % of the mix energy\n";

    const auto median = [] (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double wanted[] { floors.bassDb, floors.drumsDb, floors.vocalsDb, floors.otherDb };
    for (size_t s = 0; s < 4; ++s)
    {
        const double middle = median (gains[s]);
        std::cout << "  median " << test::shippedStemNames[s] << " " << juce::String (middle, 2) << " dB above max(silence, mix)"
                  << " (floor " << wanted[s] << " dB)\n";
        EXPECT_GE (middle, wanted[s]) << test::shippedStemNames[s];
    }
    const double carried = median (vocalsCarried);
    std::cout << "  median vocals carried " << juce::String (100.0 * carried, 1) << " % (floor " << 100.0 * floors.vocalsCarried
              << " %), on spoken songs at least " << juce::String (100.0 * spokenCarried, 1) << " % (floor "
              << 100.0 * floors.spokenCarried << " %), vocals without vocals " << juce::String (100.0 * leak, 2)
              << " % (ceiling " << 100.0 * floors.vocalsLeak << " %)\n";
    EXPECT_GE (carried, floors.vocalsCarried) << "the vocals stem lost the songs' vocals";
    EXPECT_GE (spokenCarried, floors.spokenCarried) << "the vocals stem keeps too little of a spoken voice";
    EXPECT_LE (leak, floors.vocalsLeak) << "the vocals stem is not near silence on a song without vocals";
}
} // namespace vt
