// The four-stem model the plug-in ships, on a song it never heard: a held-out song made now by the generator
// (a soundfont, seed and tempo the training never saw) goes through the real separation job.
#include "stems/StemModelFiles.h"
#include "support/OrtTestLibrary.h"
#include "support/ScopedAppData.h"
#include "support/ShippedStemModel.h"

#include <gtest/gtest.h>

namespace vt
{
namespace
{
constexpr int songSeed = 7;
constexpr double songSeconds = 6.0;

// Each stem's score on this song, a few dB under what the shipped model measured through the job (bass 0.2,
// drums 4.6, vocals 0.0, other 11.7 dB, where the unseparated mix scores -9.0, -3.2, -0.4 and -4.1 dB).
struct StemExpectation
{
    const char* name;
    double atLeastDb;
};
constexpr StemExpectation expectations[] { { "bass", -2.5 }, { "drums", 2.0 }, { "vocals", -2.5 }, { "other", 9.0 } };

class ShippedStemModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE (test::realOrtLibrary().empty()) << test::missingOrtLibraryAdvice();
        ASSERT_TRUE (test::shippedStemModel().existsAsFile()) << test::shippedStemModel().getFullPathName();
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
        EXPECT_GE (score, expected.atLeastDb) << expected.name << " (the mix scores " << doingNothing << " dB)";
        for (int c = 0; c < 2; ++c)
            sum.addFrom (c, 0, stem, c, 0, stem.getNumSamples());
    }
    // The masks share out every bin of the mix, so the stems give the recording back.
    EXPECT_GT (test::signalToDistortion (song.mix, sum), 60.0);
}
} // namespace vt
