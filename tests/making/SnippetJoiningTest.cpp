/*
 * Checks how stretches of one recording are cut out, brought to a common level and, on request, a
 * common pitch, and cross-faded into one buffer. The tests run at 48 kHz, so lengths and offsets
 * given in seconds can be worked out by hand as sample counts. Noise shows whether samples and
 * levels are kept, constant signals show the shape of the fade, and sines show the pitch. Later
 * tests take the steps on their own: play order, pitch measurement, resampling, and the lengths
 * that are predicted without audio and have to agree with a real join.
 */
#include "making/SnippetJoining.h"
#include "making/PitchDetection.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

// The channels take successive draws from one generator, so they differ and a swap of channels
// would show up in an exact comparison.
juce::AudioBuffer<float> noiseSource (int channels, int length, juce::int64 seed, float amplitude = 0.5f)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, amplitude * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}

// One level for all channels together, over the samples from `from` up to but not including `to`.
// The range must not be empty, since its length is the divisor.
double rms (const juce::AudioBuffer<float>& b, int from, int to)
{
    double sum = 0.0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = from; i < to; ++i)
            sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return std::sqrt (sum / ((double) b.getNumChannels() * (to - from)));
}

// Measures channel 0 alone and searches between 30 and 2000 Hz, so the tones used in these tests
// must lie in that range.
double pitchOf (const juce::AudioBuffer<float>& b, int from, int to)
{
    return vt::detectPitch (b.getReadPointer (0) + from, to - from, rate, 30.0, 2000.0).frequency;
}
} // namespace

// From 0.25 s to 0.5 s is samples 12000 to 23999. Exact equality means that a lone snippet gets no
// fade at its ends and no change of level. The letter is carried through unchanged.
TEST (SnippetJoining, OneSnippetIsItsOwnSamples)
{
    const auto source = noiseSource (2, 48000, 1);
    const auto joined = vt::joinSnippetParts (source, rate, { { 0.25, 0.5, 3 } }, false);

    ASSERT_EQ (joined.audio.getNumChannels(), 2);
    ASSERT_EQ (joined.audio.getNumSamples(), 12000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 12000; ++i)
            ASSERT_EQ (joined.audio.getSample (ch, i), source.getSample (ch, 12000 + i)) << ch << " " << i;

    ASSERT_EQ (joined.parts.size(), 1u);
    EXPECT_EQ (joined.parts[0].start, 0.25);
    EXPECT_EQ (joined.parts[0].end, 0.5);
    EXPECT_EQ (joined.parts[0].offset, 0.0);
    EXPECT_EQ (joined.parts[0].ratio, 1.0);
    EXPECT_EQ (joined.parts[0].letter, 3);
}

// With no channels to read, even a snippet that was asked for leaves no entry in parts.
TEST (SnippetJoining, NothingToJoinGivesAnEmptyResult)
{
    const auto source = noiseSource (2, 4800, 1);
    EXPECT_EQ (vt::joinSnippetParts (source, rate, {}, false).parts.size(), 0u);

    const juce::AudioBuffer<float> noChannels;
    const auto joined = vt::joinSnippetParts (noChannels, rate, { { 0.0, 0.1, 0 } }, false);
    EXPECT_EQ (joined.audio.getNumChannels(), 0);
    EXPECT_EQ (joined.parts.size(), 0u);
}

TEST (SnippetJoining, TwoShortSnippetsCrossFadeOverHalfTheirLength)
{
    // Channel 0 holds +0.5 before 1 s and -0.5 after, channel 1 the same at -0.25 and +0.25: both parts have
    // the same level, so the fade is visible as it is.
    juce::AudioBuffer<float> source (2, 96000);
    // The step lies at 1 s, between the two snippets, so each of them is constant throughout.
    for (int i = 0; i < 96000; ++i)
    {
        source.setSample (0, i, i < 48000 ? 0.5f : -0.5f);
        source.setSample (1, i, i < 48000 ? -0.25f : 0.25f);
    }

    const std::vector<vt::Snippet> snippets { { 0.5, 0.8, 0 }, { 1.1, 1.4, 1 } };
    const auto joined = vt::joinSnippetParts (source, rate, snippets, false);

    // Each snippet has 14400 samples and the fade takes half of that, 7200, so the join has 2 *
    // 14400 - 7200 = 21600. The second part starts where the fade does, at 7200 samples or 0.15 s.
    ASSERT_EQ (joined.audio.getNumSamples(), 21600);
    ASSERT_EQ (joined.parts.size(), 2u);
    EXPECT_DOUBLE_EQ (joined.parts[1].offset, 0.15);
    EXPECT_EQ (joined.parts[1].ratio, 1.0);
    EXPECT_EQ (joined.parts[1].letter, 1);
    EXPECT_NEAR (vt::joinedLength (snippets), 0.45, 1.0e-12);

    const int fadeStart = 7200, fade = 7200;
    for (int k : { 0, 1, 3600, 7198, 7199 })
    {
        // The weights are the cosine and sine of one angle, so their squares add up to 1. The half
        // sample places each weight in the middle of its step: the first angle is just above 0 and
        // the last just below a quarter turn, which makes the fade symmetrical.
        const float theta = ((float) k + 0.5f) / (float) fade * juce::MathConstants<float>::halfPi;
        EXPECT_FLOAT_EQ (joined.audio.getSample (0, fadeStart + k), std::cos (theta) * 0.5f + std::sin (theta) * -0.5f) << k;
        EXPECT_FLOAT_EQ (joined.audio.getSample (1, fadeStart + k), std::cos (theta) * -0.25f + std::sin (theta) * 0.25f) << k;
    }
    // The samples on either side of the fade belong to one part alone, which pins down where it
    // starts and ends.
    EXPECT_EQ (joined.audio.getSample (0, fadeStart - 1), 0.5f);
    EXPECT_EQ (joined.audio.getSample (0, fadeStart + fade), -0.5f);
    EXPECT_EQ (joined.audio.getSample (0, 21599), -0.5f);
}

TEST (SnippetJoining, TwoLongSnippetsFadeForAQuarterSecond)
{
    const auto source = noiseSource (1, 5 * 48000, 7);
    const std::vector<vt::Snippet> snippets { { 0.0, 2.0, 0 }, { 2.5, 4.5, 1 } };
    const auto joined = vt::joinSnippetParts (source, rate, snippets, false);

    // Half of a 2 s snippet would be a fade of 1 s, but the fade stops growing at 0.25 s, or 12000
    // samples.
    EXPECT_EQ (joined.audio.getNumSamples(), 2 * 96000 - 12000);
    EXPECT_DOUBLE_EQ (joined.parts[1].offset, 1.75);
    EXPECT_DOUBLE_EQ (vt::joinedLength (snippets), 3.75);
}

TEST (SnippetJoining, LaterPartsTakeTheFirstPartsLevel)
{
    // The first part's level is taken after its first quarter, so a loud start does not count.
    auto source = noiseSource (2, 3 * 48000, 3, 0.1f);
    // The first 6000 samples are a quarter of the first part and are made eight times louder. The
    // second part is four times louder than the rest of the first, so it has to be scaled by about
    // a quarter.
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < 6000; ++i)
            source.setSample (ch, i, source.getSample (ch, i) * 8.0f);
        for (int i = 48000; i < 3 * 48000; ++i)
            source.setSample (ch, i, source.getSample (ch, i) * 4.0f);
    }

    const auto joined = vt::joinSnippetParts (source, rate, { { 0.0, 0.5, 0 }, { 1.0, 2.0, 1 } }, false);
    // Taken from the source after the loud start. Had that start counted, the second part would
    // come out far louder than the 3 % allowed here.
    const double reference = rms (source, 6000, 24000);
    const int tailStart = 24000; // past the 0.25 s fade that starts 0.25 s in
    EXPECT_NEAR (rms (joined.audio, tailStart, joined.audio.getNumSamples()), reference, reference * 0.03);
}

TEST (SnippetJoining, SilentPartsAreNotScaled)
{
    // The second from 1 s to 2 s is silent, and serves first as the later part and then as the
    // first one.
    auto source = noiseSource (1, 3 * 48000, 4);
    for (int i = 48000; i < 96000; ++i)
        source.setSample (0, i, 0.0f);

    // A silent later part stays silent (and finite).
    const auto joined = vt::joinSnippetParts (source, rate, { { 0.0, 0.5, 0 }, { 1.0, 1.5, 1 } }, false);
    // The fade covers samples 12000 to 23999, so from 24000 on only the silent part is heard. A
    // level ratio with a zero divisor would show up here as a value other than 0.
    for (int i = 24000; i < joined.audio.getNumSamples(); ++i)
        ASSERT_EQ (joined.audio.getSample (0, i), 0.0f) << i;

    // A silent first part turns level matching off: the later part keeps its own samples.
    const auto fromSilence = vt::joinSnippetParts (source, rate, { { 1.0, 1.5, 0 }, { 2.0, 2.5, 1 } }, false);
    const int fade = 12000;
    // The later part begins at joined sample 12000 and at source sample 96000, so joined sample
    // 24000 must equal source sample 108000.
    for (int i = 24000; i < fromSilence.audio.getNumSamples(); ++i)
        ASSERT_EQ (fromSilence.audio.getSample (0, i), source.getSample (0, 96000 + i - (24000 - fade))) << i;
}

TEST (SnippetJoining, SamePitchRetunesLaterPartsToTheFirst)
{
    juce::AudioBuffer<float> source (1, 2 * 48000);
    for (int i = 0; i < 2 * 48000; ++i)
        source.setSample (0, i, (float) (0.4 * std::sin (twoPi * (i < 48000 ? 220.0 : 440.0) * i / rate)));

    const std::vector<vt::Snippet> snippets { { 0.1, 0.6, 0 }, { 1.1, 1.6, 1 } };
    const auto retuned = vt::joinSnippetParts (source, rate, snippets, true);
    ASSERT_EQ (retuned.parts.size(), 2u);
    // The ratio is the first part's pitch over this part's, 220 / 440. It comes from measured
    // pitches, hence the tolerance.
    EXPECT_NEAR (retuned.parts[1].ratio, 0.5, 1.0e-4);

    // The second part is twice as long, an octave lower, and fades in over 0.25 s.
    const int resampled = (int) std::floor ((24000 - 2) / retuned.parts[1].ratio);
    EXPECT_EQ (retuned.audio.getNumSamples(), 24000 + resampled - 12000);
    EXPECT_DOUBLE_EQ (retuned.parts[1].offset, 0.25);
    const int tail = retuned.audio.getNumSamples();
    // The last 8192 samples lie well past the fade, so the first part's tone cannot influence the
    // measurement.
    EXPECT_NEAR (pitchOf (retuned.audio, tail - 8192, tail), 220.0, 0.3);

    const auto plain = vt::joinSnippetParts (source, rate, snippets, false);
    EXPECT_EQ (plain.parts[1].ratio, 1.0);
    EXPECT_EQ (plain.audio.getNumSamples(), 24000 + 24000 - 12000);
    // The join has 36000 samples and its fade ends at 24000, so this range holds the second tone
    // alone.
    EXPECT_NEAR (pitchOf (plain.audio, 48000 - 12000 - 8192, 48000 - 12000), 440.0, 0.5);

    // A silent first part has no pitch to retune to.
    juce::AudioBuffer<float> withSilence (source);
    withSilence.clear (0, 0, 48000);
    const auto fromSilence = vt::joinSnippetParts (withSilence, rate, snippets, true);
    EXPECT_EQ (fromSilence.parts[1].ratio, 1.0);
    EXPECT_EQ (fromSilence.audio.getNumSamples(), 36000);
}

// The source lasts 1 s, so the second snippet has no samples at all. It still keeps its entry in
// parts, which leaves parts and snippets in step, and it sits at the end of the first part without
// a fade.
TEST (SnippetJoining, ASnippetPastTheSourcesEndAddsNothing)
{
    const auto source = noiseSource (2, 48000, 9);
    const auto joined = vt::joinSnippetParts (source, rate, { { 0.0, 0.5, 0 }, { 2.0, 2.5, 1 }, { 0.5, 0.9, 2 } }, false);

    ASSERT_EQ (joined.parts.size(), 3u);
    EXPECT_DOUBLE_EQ (joined.parts[1].offset, 0.5);
    // The third part fades into the first over half of its own 0.4 s.
    EXPECT_EQ (joined.audio.getNumSamples(), 24000 + 19200 - 9600);
    // The third part starts at sample 14400, or 0.3 s, as if the empty one were not there.
    EXPECT_DOUBLE_EQ (joined.parts[2].offset, (24000.0 - 9600.0) / rate);

    // A source that ends partway through a snippet gives the part it has.
    const auto cut = vt::joinSnippetParts (source, rate, { { 0.75, 1.5, 0 } }, false);
    // Only 0.75 s to 1 s exists, which is 12000 samples, yet the part still reports the end that
    // was asked for.
    EXPECT_EQ (cut.audio.getNumSamples(), 12000);
    EXPECT_EQ (cut.parts[0].end, 1.5);
}

TEST (SnippetJoining, JoinedLengthAndPlayOrder)
{
    struct Row
    {
        std::vector<vt::Snippet> snippets;
        double expected;
    };
    // A fade is half of the shorter neighbour, at most 0.25 s. In the row with the 0.1 s snippet
    // both fades are therefore 0.05 s, although the snippets around it are long.
    const Row rows[] {
        { {}, 0.0 },
        { { { 1.0, 3.0, 0 } }, 2.0 },
        { { { 0.0, 0.3, 0 }, { 1.0, 1.3, 1 } }, 0.45 },
        { { { 0.0, 2.0, 0 }, { 3.0, 5.0, 1 } }, 3.75 },
        { { { 0.0, 2.0, 0 }, { 3.0, 3.1, 1 }, { 4.0, 6.0, 2 } }, 2.0 + 0.1 + 2.0 - 0.05 - 0.05 },
        { { { 0.0, 1.0, 0 }, { 2.0, 1.0, 1 } }, 1.0 }, // an empty snippet adds and overlaps nothing
    };
    for (size_t i = 0; i < std::size (rows); ++i)
        EXPECT_NEAR (vt::joinedLength (rows[i].snippets), rows[i].expected, 1.0e-12) << "row " << i;

    // Out-of-range entries and snippets under 0.02 s do not count.
    const std::vector<vt::Snippet> list { { 0.0, 2.0, 0 }, { 5.0, 5.019, 1 }, { 3.0, 5.0, 2 }, { 0.5, 0.52, 3 } };
    // Entries -1 and 7 point outside the list and entry 1 lasts 0.019 s, so 2, 0 and 3 remain in
    // the order asked for. The index in the result is the position in the original list.
    const auto ordered = vt::snippetsInPlayOrder (list, { 2, -1, 1, 7, 0, 3 });
    ASSERT_EQ (ordered.size(), 3u);
    EXPECT_EQ (ordered[0].index, 2);
    EXPECT_EQ (ordered[1].index, 0);
    EXPECT_EQ (ordered[2].index, 3);
    // The two snippets of 2 s overlap by 0.25 s and the one of 0.02 s by half its length, 0.01 s,
    // which gives 3.76 s.
    EXPECT_NEAR (vt::joinedSnippetSeconds (list, { 2, -1, 1, 7, 0, 3 }), 2.0 + 2.0 + 0.02 - 0.25 - 0.01, 1.0e-12);
    EXPECT_EQ (vt::joinedSnippetSeconds (list, {}), 0.0);
}

// A result of 0 stands for no pitch, so a caller has to check for it before dividing by it.
TEST (SnippetJoining, PartPitchNeedsEnoughSamplesAndARange)
{
    juce::AudioBuffer<float> stereo (2, 8192);
    for (int i = 0; i < 8192; ++i)
    {
        stereo.setSample (0, i, (float) (0.5 * std::sin (twoPi * 330.0 * i / rate)));
        stereo.setSample (1, i, (float) (0.5 * std::sin (twoPi * 330.0 * i / rate)));
    }
    EXPECT_NEAR (vt::measurePartPitch (stereo, rate), 330.0, 0.2);

    // Channels in opposite phase cancel in the mono mix: nothing periodic is left.
    juce::AudioBuffer<float> opposite (stereo);
    // Channel 1 becomes the exact negative of channel 0, so their sum is zero at every sample.
    opposite.applyGain (1, 0, 8192, -1.0f);
    EXPECT_EQ (vt::measurePartPitch (opposite, rate), 0.0);

    juce::AudioBuffer<float> shortPart (1, 63);
    shortPart.clear();
    EXPECT_EQ (vt::measurePartPitch (shortPart, rate), 0.0);
    EXPECT_EQ (vt::measurePartPitch (juce::AudioBuffer<float>(), rate), 0.0);
}

TEST (SnippetJoining, ResampleByRatio)
{
    // A ramp is reproduced exactly at any ratio away from the ends.
    juce::AudioBuffer<float> ramp (2, 100);
    for (int i = 0; i < 100; ++i)
    {
        ramp.setSample (0, i, (float) i);
        ramp.setSample (1, i, (float) -i);
    }
    const auto slower = vt::resampleByRatio (ramp, 0.5);
    // Output sample j reads the source at j * ratio, and the length is (100 - 2) / ratio rounded
    // down: 196 at 0.5, 98 at 1 and 49 at 2.
    ASSERT_EQ (slower.getNumSamples(), 196);
    // Each output draws on four source samples, one before and two after the position's own, so
    // the outputs near the ends are left out.
    for (int j = 2; j < 190; ++j)
    {
        EXPECT_FLOAT_EQ (slower.getSample (0, j), 0.5f * (float) j) << j;
        EXPECT_FLOAT_EQ (slower.getSample (1, j), -0.5f * (float) j) << j;
    }

    const auto same = vt::resampleByRatio (ramp, 1.0);
    ASSERT_EQ (same.getNumSamples(), 98);
    EXPECT_EQ (same.getSample (0, 97), 97.0f);

    const auto faster = vt::resampleByRatio (ramp, 2.0);
    ASSERT_EQ (faster.getNumSamples(), 49);
    EXPECT_EQ (faster.getSample (0, 48), 96.0f);

    // Catmull-Rom weights -1/16, 9/16, 9/16, -1/16 halfway between samples.
    juce::AudioBuffer<float> impulse (1, 6);
    impulse.clear();
    impulse.setSample (0, 2, 1.0f);
    const auto half = vt::resampleByRatio (impulse, 0.5);
    // Outputs 3 and 5 read positions 1.5 and 2.5, right beside the impulse at sample 2, and take
    // its weight of 9/16. Output 1 reads position 0.5, where the impulse is the outermost of the
    // four samples and weighs -1/16.
    EXPECT_FLOAT_EQ (half.getSample (0, 3), 0.5625f);
    EXPECT_FLOAT_EQ (half.getSample (0, 5), 0.5625f);
    EXPECT_FLOAT_EQ (half.getSample (0, 1), -0.0625f);

    // Shorter than two samples.
    const auto empty = vt::resampleByRatio (juce::AudioBuffer<float> (2, 0), 0.5);
    // An empty buffer keeps its channel count.
    EXPECT_EQ (empty.getNumChannels(), 2);
    EXPECT_EQ (empty.getNumSamples(), 0);
    juce::AudioBuffer<float> single (1, 1);
    single.setSample (0, 0, 0.75f);
    // A single sample leaves nothing to interpolate between and comes back unchanged, whatever the
    // length formula would give.
    const auto one = vt::resampleByRatio (single, 0.5);
    ASSERT_EQ (one.getNumSamples(), 1);
    EXPECT_EQ (one.getSample (0, 0), 0.75f);
}

// MAKE pressed refuses a joined snippet too short and names the joined length from the snippets' bounds alone; the
// count must be what the join then gives, fades, clamping at the source's end and truncation included.
TEST (SnippetJoining, SampleCountWithoutAudioIsTheJoinsLength)
{
    const int length = 3 * 48000;
    const auto source = noiseSource (2, length, 7);
    const struct
    {
        const char* what;
        std::vector<vt::Snippet> snippets;
    } rows[] {
        { "one snippet", { { 0.25, 0.5, 0 } } },
        { "three long snippets, quarter-second fades", { { 0.1, 1.0, 0 }, { 1.2, 2.0, 1 }, { 0.0, 0.7, 2 } } },
        { "short snippets fade over half their length", { { 0.1, 0.13, 0 }, { 0.5, 0.6, 1 }, { 1.0, 1.021, 2 } } },
        { "bounds between samples", { { 0.10001, 0.400007, 0 }, { 1.3333333, 1.77777, 1 } } },
        { "a part past the source's end", { { 2.9, 3.5, 0 }, { 1.0, 1.5, 1 }, { 3.1, 3.4, 2 } } },
        { "every part past the source's end", { { 2.995, 3.5, 0 }, { 2.99, 3.6, 1 } } },
        { "none", {} },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Joined without retuning, because a retuned part changes length by a ratio that only the
        // audio can tell.
        const auto joined = vt::joinSnippetParts (source, rate, row.snippets, false);
        // Whole samples are compared without tolerance, so both functions must round the bounds
        // alike; the row with bounds between samples would reveal a difference of one.
        EXPECT_EQ (vt::joinedSampleCount (length, rate, row.snippets), joined.audio.getNumSamples());
    }
}
