// What one voice sounds like: the loop read with its gains, pan law and spread, the phase layer, the band
// envelopes, the attack and its hand-over at the onset and steady levels, the kill fade, the start delay,
// the filter crossfade and cutoff, the pitch tracks, the level and kernel choice with their headroom, and
// sounds whose data would otherwise hang or poison the audio thread.
#include "engine/RootNote.h"
#include "support/EngineTestKit.h"
#include "support/LoopSetBuilder.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>

namespace vt::test
{
namespace
{
// The sample counts below are worked out from this rate: 10 ms are 480 samples and 100 ms are
// 4800. A loop stored at the same rate moves by exactly one loop sample per output sample on its
// root note, which lets tests compare the output with the loop data directly.
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;
// A render longer than this wraps round the loop, so expected values index the loop with i %
// loopLength.
constexpr int loopLength = 1024;

// One rendered channel pair. render() appends the same number of samples to both vectors in each
// block, so one index addresses the same moment in left and right.
struct Stereo
{
    std::vector<float> left, right;
};

// Renders `samples` in blocks, with `midi` in the first block.
Stereo render (VoiceEngine& engine, int samples, const juce::MidiBuffer& midi, const EngineParams& params,
               int blockSize = 256)
{
    Stereo out;
    // The last block is cut to what is left: 1500 samples in blocks of 256 give five full blocks
    // and one of 220. The same params serve the whole run, so a test whose host position must move
    // drives the blocks itself.
    for (int done = 0; done < samples; done += blockSize)
    {
        const int n = std::min (blockSize, samples - done);
        // The whole MIDI buffer goes to the first block and the later blocks get an empty one.
        // Event positions must therefore lie below the first block's length; a test with a later
        // event has to pass a larger blockSize.
        const auto block = renderOneBlock (engine, n, done == 0 ? midi : juce::MidiBuffer {}, params);
        out.left.insert (out.left.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
        out.right.insert (out.right.end(), block.getReadPointer (1), block.getReadPointer (1) + n);
    }
    return out;
}

// Hands the sound over and renders until the engine has taken it up, so a note sent afterwards
// plays this sound. The engine gets a plain pointer: the caller keeps ownership, and the tests
// declare the sound before the engine so that it is destroyed after it. A failed assertion here
// leaves this helper but not the calling test, so failures that follow it may just be
// consequences.
void adopt (VoiceEngine& engine, const LoopSet* sound, const EngineParams& params)
{
    engine.setPendingSound (sound);
    ASSERT_TRUE (renderUntilAdopted (engine, params));
}

juce::MidiBuffer noteOn (int note, float velocity = 1.0f, int position = 0)
{
    juce::MidiBuffer midi;
    addNoteOn (midi, position, note, velocity);
    return midi;
}

// Amplitude of the cosine with `cycles` periods per `period` samples in x[from, from + period).
double partialAmplitude (const std::vector<float>& x, int from, int cycles, int period)
{
    // This is one bin of a discrete Fourier transform. A cosine of amplitude A adds up to A *
    // period / 2 in magnitude, hence the factor 2 / period on return. Partials with another whole
    // number of cycles in the window cancel out. Starting at `from` merely turns the phase of the
    // sum, which the magnitude drops. `cycles` must lie above 0 and below period / 2, because at 0
    // Hz the result would be twice the amplitude.
    std::complex<double> sum = 0.0;
    for (int i = 0; i < period; ++i)
        sum += (double) x[(size_t) (from + i)] * std::polar (1.0, -2.0 * pi * cycles * (from + i) / period);
    return 2.0 * std::abs (sum) / period;
}

// Counts voice slots, not keys: one key with a unison of 4 occupies four of them.
int activeVoices (const VoiceEngine& engine)
{
    int n = 0;
    for (int i = 0; i < numVoiceSlots; ++i)
        n += engine.getVoice (i).active ? 1 : 0;
    return n;
}
} // namespace

//==============================================================================
TEST (VoiceRender, PlainLoopAtRateOneIsTheLoopTimesItsGainsAndThePanLaw)
{
    // Checks each gain in isolation by comparing the output with the stored loop sample by sample.
    // That works because the note is the root and nothing moves the pitch, so no interpolated
    // value has to be modelled.
    const float sqrt2 = std::sqrt (2.0f);
    struct Row
    {
        const char* name;
        double sensitivity;   // "velocity" / 100
        float velocity;
        double volumeDb;
        float pan;
        float methodGain;
        int unison;
        float left, right;    // expected gain on each channel, besides the velocity's
    };
    // The pan law is equal power: pan -1..1 maps to an angle of 0..pi/2, and the factor sqrt 2
    // brings the centre to 1 on both sides. Pan 0.5 gives an angle of 67.5 degrees, so left is
    // 0.541 and right 1.307; their squares add up to 2 as they do at any pan.
    const auto panGains = [sqrt2] (float pan)
    {
        const double theta = (pan + 1.0) * pi / 4.0;
        return std::pair<float, float> { sqrt2 * (float) std::cos (theta), sqrt2 * (float) std::sin (theta) };
    };
    // The unison row expects 2 because its four voices start in phase and each plays at 0.5, so
    // they add up to 4 * 0.5. The volume row is 10^(-6/20) = 0.5011872.
    const Row rows[] {
        { "centre is unity", 0.0, 1.0f, 0.0, 0.0f, 1.0f, 1, 1.0f, 1.0f },
        { "hard left", 0.0, 1.0f, 0.0, -1.0f, 1.0f, 1, sqrt2, 0.0f },
        { "hard right", 0.0, 1.0f, 0.0, 1.0f, 1.0f, 1, 0.0f, sqrt2 },
        { "half right", 0.0, 1.0f, 0.0, 0.5f, 1.0f, 1, panGains (0.5f).first, panGains (0.5f).second },
        { "full velocity sensitivity", 1.0, 0.5f, 0.0, 0.0f, 1.0f, 1, 1.0f, 1.0f },
        { "half sensitivity", 0.5, 0.5f, 0.0, 0.0f, 1.0f, 1, 1.0f, 1.0f },
        { "no sensitivity ignores velocity", 0.0, 0.1f, 0.0, 0.0f, 1.0f, 1, 1.0f, 1.0f },
        { "volume -6 dB", 0.0, 1.0f, -6.0, 0.0f, 1.0f, 1, 0.5011872f, 0.5011872f },
        { "method gain", 0.0, 1.0f, 0.0, 0.0f, 0.25f, 1, 0.25f, 0.25f },
        { "unison 4 at half each", 0.0, 1.0f, 0.0, 0.0f, 1.0f, 4, 2.0f, 2.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        MethodSpec methodSpec;
        methodSpec.banded = false;
        methodSpec.bands = 1;
        methodSpec.amplitude = 0.25f;
        methodSpec.sideAmplitude = 0.1f;
        methodSpec.gain = row.methodGain;
        auto sound = LoopSetBuilder().loopLength (loopLength).method (0, methodSpec).build();

        auto engine = makeEngine();
        auto params = plainParams();
        params.velocity = row.sensitivity;
        params.volumeDb = row.volumeDb;
        params.pan = row.pan;
        params.unison = row.unison;
        adopt (*engine, sound.get(), params);

        // Note 60 is the root of a sound without a pitch: the voice reads the loop sample by sample.
        const auto velocityByte = (float) juce::roundToInt (row.velocity * 127.0f);
        // MIDI carries velocity in 7 bits, so the expected gain starts from the rounded byte. A
        // velocity of 0.5 becomes 64, or 0.504 of full scale; at half sensitivity the gain is
        // 0.504 * 0.5 + 0.5 = 0.752, and at sensitivity 0 it is 1 whatever the velocity.
        const auto velocityGain = (float) (velocityByte / 127.0 * row.sensitivity + 1.0 - row.sensitivity);
        const auto out = render (*engine, 1500, noteOn (60, row.velocity), params);
        // bandLoops is indexed by band and then by level. A rate of 1 reads level 0.
        const auto& loop = sound->methods[0].bandLoops[0][0];
        // 1500 samples run past the loop's end at 1024, so the seam is checked as well.
        for (int i = 0; i < 1500; ++i)
        {
            // rampGain gives the gain of a note's start, counted in samples from its first
            // sounding one. Expected values need it because a voice does not begin at full level.
            const float gain = rampGain (i) * velocityGain;
            ASSERT_NEAR (out.left[(size_t) i], loop.getSample (0, i % loopLength) * row.left * gain, 2e-6f) << "sample " << i;
            ASSERT_NEAR (out.right[(size_t) i], loop.getSample (1, i % loopLength) * row.right * gain, 2e-6f) << "sample " << i;
        }
    }
}

// Measures the amplitude of one partial per band over a window of one loop length and compares it
// with the envelope interpolated between two frames. A window of that length holds a whole number
// of periods of every loop partial, so the bands do not leak into each other.
TEST (VoiceRender, BandLevelsFollowTheirEnvelopeFrames)
{
    constexpr int frames = 4;
    constexpr double frameSeconds = 0.1;   // 4800 samples a frame
    // No two neighbouring frames are equal, including the last and the first, so a movement that
    // stands still or skips a frame shows. Band 2 runs through the same values backwards, which
    // tells the two bands apart.
    const float levels[frames] { 1.0f, 0.5f, 0.25f, 0.75f };

    struct Row
    {
        const char* name;
        bool stereo;
    };
    for (const Row row : { Row { "mono envelope", false }, Row { "stereo envelopes", true } })
    {
        SCOPED_TRACE (row.name);
        // Bands 1 and 2 carry the envelopes (their partials are far from 0 Hz, so a one-loop window
        // tells them apart cleanly); bands 0 and 3 are silent.
        const auto level = [&] (int f, int b) { return b == 1 ? levels[f] : (b == 2 ? levels[frames - 1 - f] : 0.0f); };
        MethodSpec methodSpec;
        methodSpec.bands = 4;
        methodSpec.frames = frames;
        methodSpec.frameSeconds = frameSeconds;
        methodSpec.envelope = level;
        if (row.stereo)
        {
            // The right envelope is half the left one, so a swap of the channels, or one envelope
            // used for both, would miss the expected values.
            methodSpec.envelopeLeft = level;
            methodSpec.envelopeRight = [&] (int f, int b) { return 0.5f * level (f, b); };
        }
        auto sound = LoopSetBuilder().loopLength (loopLength).method (0, methodSpec).build();
        const auto bins = LoopSetBuilder::firstBins (loopLength, 4);

        auto engine = makeEngine();
        const auto params = plainParams();
        adopt (*engine, sound.get(), params);
        // Four frames take 19200 samples. The 200 extra samples carry the movement over its wrap
        // once, which the cycle count at the end relies on, while the last measuring window still
        // ends well before, at 16800 + 512.
        const auto out = render (*engine, (int) (frames * frameSeconds * rate) + 200, noteOn (60), params);

        // The movement runs at one frame per 4800 samples. Within a frame a band's level is linear, so
        // over a window it averages to its value at the window's centre, taken when the centre's source
        // sample entered the ring (17 samples ahead of the read at level 0).
        const int lead = sincKernels().level (0).halfWidth;
        for (int f = 0; f < frames; ++f)
        {
            const int centre = (int) ((f + 0.5) * frameSeconds * rate);
            // Frame 0 as an example: the centre is sample 2400, so the fraction is (2400 - 17) /
            // 4800 = 0.4965. Band 1 falls from 1 to 0.5 there, which gives 0.25 * (1 - 0.4965 *
            // 0.5) = 0.188. Without the lead the expected value would be off by more than the
            // tolerance of 1e-4.
            const double fraction = (centre - lead) / (frameSeconds * rate) - f;
            for (int b = 1; b <= 2; ++b)
            {
                const float e0 = level (f, b);
                // The last frame blends towards the first, as the movement is a cycle: band 1
                // rises from 0.75 back to 1 in frame 3.
                const float e1 = level ((f + 1) % frames, b);
                const double expected = 0.25 * (e0 + fraction * (e1 - e0));
                const int cycles = LoopSetBuilder::partialBin (bins, b);
                EXPECT_NEAR (partialAmplitude (out.left, centre - loopLength / 2, cycles, loopLength), expected, 1e-4)
                    << "frame " << f << " band " << b;
                EXPECT_NEAR (partialAmplitude (out.right, centre - loopLength / 2, cycles, loopLength),
                             row.stereo ? 0.5 * expected : expected, 1e-4)
                    << "frame " << f << " band " << b;
            }
        }
        EXPECT_EQ (engine->getVoice (0).cycles, 1);
    }
}

// Builds the expected output from bare partials: the attack, the loop bands that take over from it
// and the loop bands that play from the start. The attack lasts 8 * 240 = 1920 samples, and the
// hand-over fills its last four frames, from sample 960 on.
TEST (VoiceRender, AttackHandsOverToTheLoopOverItsTaperFrames)
{
    constexpr int onsetLength = 512;
    constexpr int attackFrames = 8;
    constexpr int taperFrames = 4;
    constexpr double onsetFrameSeconds = 0.005;   // 240 samples a frame
    MethodSpec methodSpec;
    methodSpec.bands = 4;
    OnsetSpec attack;
    // The attack covers two bands and the loop has four, so the hand-over must leave loop bands 2
    // and 3 alone.
    attack.bands = 2;
    attack.frames = attackFrames;
    attack.taperFrames = taperFrames;
    attack.frameSeconds = onsetFrameSeconds;
    // The attack's own loop is half as long as the steady loop. Its position therefore wraps at
    // 512, and a voice that read it with the steady loop's length would fail.
    attack.length = onsetLength;
    attack.shape = [] (int, int) { return 0.0f; };
    auto sound = LoopSetBuilder().loopLength (loopLength).method (0, methodSpec).onset (attack).build();

    // ONSET scales the attack, STEADY the loop, during the hand-over as well as after it.
    struct Row
    {
        const char* name;
        float onset, steady;
    };
    const Row rows[] {
        { "both at full", 1.0f, 1.0f },
        { "onset at half", 0.5f, 1.0f },
        { "steady at 0.4", 1.0f, 0.4f },
        { "onset 0.3, steady 0.7", 0.3f, 0.7f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto engine = makeEngine();
        auto params = plainParams();
        params.onset = row.onset;
        params.steady = row.steady;
        adopt (*engine, sound.get(), params);
        // Leaves 680 samples after the attack's end, where the loop must play alone at its steady
        // level.
        const int samples = 2600;
        const auto out = render (*engine, samples, noteOn (60), params);

        const auto loopBins = LoopSetBuilder::firstBins (loopLength, 4);
        const auto onsetBins = LoopSetBuilder::firstBins (onsetLength, 2);
        // A cosine with amplitude sqrt 2 has a mean square of 1, the power that a band of the
        // attack carries in this fixture.
        const float unitPower = std::sqrt (2.0f);
        const double framesPerSample = 1.0 / (onsetFrameSeconds * rate);

        // A source sample takes the gains of the output sample at which it enters the ring: 17 samples
        // ahead of the read at level 0. The attack is read while it plays at the output.
        const int lead = sincKernels().level (0).halfWidth;
        // Share of the loop in the hand-over, a raised cosine over the taper frames. At sample
        // 1440 the attack stands at frame 6, so t = (6 - 4) / 4 = 0.5 and the share is 0.5. Before
        // frame 4 it is 0, and from frame 8 on it is 1.
        const auto taperAt = [&] (int sample)
        {
            const double onsetFrame = sample * framesPerSample;
            if (onsetFrame >= attackFrames)
                return 1.0;
            const double t = (onsetFrame - (attackFrames - taperFrames)) / taperFrames;
            return t <= 0.0 ? 0.0 : (t >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos (pi * t));
        };
        // Rounded rather than cut off, because framesPerSample is an inexact reciprocal and the
        // quotient may land just below 1920.
        const int attackEnd = (int) std::lround (attackFrames / framesPerSample);
        for (int i = 0; i < samples; ++i)
        {
            if (std::abs (i - attackEnd) <= 1)
                continue;   // where the attack ends within the rounding of its frame clock
            // The samples that fill the ring for the first output have no earlier output sample to
            // take their gains from, so they count as entering at sample 0.
            const double taper = taperAt (std::max (0, i - lead));
            double attackPart = 0.0, tapered = 0.0, untapered = 0.0;
            if (i < attackEnd)
                for (int b = 0; b < 2; ++b)
                    attackPart += LoopSetBuilder::partialSample (unitPower, LoopSetBuilder::partialBin (onsetBins, b), onsetLength, i % onsetLength);
            // Loop bands the attack model covers hand over; the others play from the start.
            for (int b = 0; b < 4; ++b)
                (b < 2 ? tapered : untapered) += LoopSetBuilder::partialSample (0.25f, LoopSetBuilder::partialBin (loopBins, b), loopLength, i % loopLength);

            // The two halves of the hand-over add up to 1 before onset and steady scale them. At
            // taper 0.5 in the row with steady at 0.4 this is 0.5 * attack + 0.4 * (0.5 * tapered
            // + untapered). The untapered bands follow steady from the first sample.
            const double expected = rampGain (i) * ((1.0 - taper) * row.onset * attackPart
                                                    + row.steady * (taper * tapered + untapered));
            ASSERT_NEAR (out.left[(size_t) i], expected, 2e-5) << "sample " << i;
        }
        EXPECT_GE (engine->getVoice (0).onsetFrame, (double) attackFrames);
        // A negative onset time is what the display gets once the attack is over.
        EXPECT_EQ (engine->getVoiceDisplay (0).load().onsetTime, -1.0f);
    }
}

//==============================================================================
TEST (VoiceRender, AKilledVoiceFadesOutInTenMilliseconds)
{
    auto sound = LoopSetBuilder().loopLength (loopLength).plainMethod (0).build();
    auto engine = makeEngine();
    const auto params = plainParams();
    adopt (*engine, sound.get(), params);

    // Pressing the key again after 30 ms kills the voice and starts the note again once it has faded.
    constexpr int repeatAt = 1440;
    juce::MidiBuffer midi;
    addNoteOn (midi, 0, 60, 1.0f);
    addNoteOn (midi, repeatAt, 60, 1.0f);
    // The block is as long as the whole run because render() passes MIDI to the first block alone,
    // and the second note lies at sample 1440.
    const auto out = render (*engine, 3000, midi, params, 3000);

    const auto& loop = sound->methods[0].bandLoops[0][0];
    const int fade = (int) (0.01 * rate);
    const float step = (float) (1.0 / (0.01 * rate));
    float fadeGain = 1.0f;
    // The gain drops before it is applied, so the first faded sample already plays at 479/480. The
    // last of the 480 samples is left out: its gain is 0 but for the rounding of the repeated
    // float subtraction. No ramp appears in the expected value because the note's start is long
    // over after 30 ms.
    for (int k = 0; k < fade - 1; ++k)
    {
        fadeGain -= step;
        const int i = repeatAt + k;
        ASSERT_NEAR (out.left[(size_t) i], loop.getSample (0, i % loopLength) * fadeGain, 1e-5f) << "fade sample " << k;
    }

    // Silence until the chunk in which the old voice ended is over; then the note starts again on the
    // same slot from the loop's start.
    ASSERT_EQ (activeVoices (*engine), 1);
    // sampleCount tells how many samples the new note has rendered, so counting back from the end
    // of the run finds its first one. The exact place depends on where the engine's chunk ends,
    // hence the search instead of a fixed number.
    const int restart = 3000 - engine->getVoice (0).sampleCount;
    ASSERT_GE (restart, repeatAt + fade - 1);
    for (int i = repeatAt + fade; i < restart; ++i)
        ASSERT_EQ (out.left[(size_t) i], 0.0f) << "sample " << i;
    // The new note is compared with the loop from index 0 and with a fresh start ramp, so neither
    // the old loop position nor the old gain may carry over.
    for (int k : { 0, 100, 500 })
        EXPECT_NEAR (out.left[(size_t) (restart + k)], loop.getSample (0, k) * rampGain (k), 1e-5f) << k;
}

// Renders one sample per block so that the voice's state can be read after each sample. The
// release must be put off by the start delay too: a key let go while the voice still waits would
// otherwise make a shorter note than the one played, or none.
TEST (VoiceRender, AKeyReleasedDuringTheStartDelaySoundsForAsLongAsItWasHeld)
{
    auto sound = LoopSetBuilder().loopLength (loopLength).plainMethod (0).build();
    auto engine = makeEngine();
    auto params = plainParams();
    params.fluctuations = 1.0f;
    adopt (*engine, sound.get(), params);

    auto first = renderOneBlock (*engine, 1, noteOn (60), params);
    // A reference into the engine, not a copy: the loop below watches its stage change from block
    // to block.
    const auto& v = engine->getVoice (0);
    const int delay = v.startDelayTotal;
    // Half of the delay is used as the time the key is held, so it has to be long enough for a
    // meaningful length and for the release to fall inside the wait.
    ASSERT_GT (delay, 100) << "this seed must draw a start delay";
    ASSERT_LE (delay, (int) (0.1 * rate));
    EXPECT_EQ (first.getSample (0, 0), 0.0f);

    const int held = delay / 2;
    int firstSound = -1, releaseAt = -1;
    // Sample 0 was rendered above. Three delays leave room for the wait, the held time of half a
    // delay and a remainder.
    for (int i = 1; i < 3 * delay; ++i)
    {
        juce::MidiBuffer midi;
        if (i == held)
            addNoteOff (midi, 0, 60);
        const auto block = renderOneBlock (*engine, 1, midi, params);
        if (firstSound < 0 && block.getSample (0, 0) != 0.0f)
            firstSound = i;
        if (releaseAt < 0 && v.ampEnvelope.stage == Envelope::releaseStage)
            releaseAt = i;
    }
    EXPECT_EQ (firstSound, delay);
    // The stage is read after its sample has been rendered, hence the + 1. With a delay of 1000
    // and a held time of 500, the key goes up at sample 500, the sound starts at 1000 and the
    // release first shows after sample 1499: 1499 - 1000 + 1 = 500.
    EXPECT_EQ (releaseAt - firstSound + 1, held);

    // A killed voice that is still waiting ends at once.
    juce::MidiBuffer again, off;
    addNoteOn (again, 0, 64, 1.0f);
    renderOneBlock (*engine, 1, again, params);
    // The first voice may still be releasing, so the slot of the new note has to be looked up by
    // its note number.
    const int waiting = [&] { for (int i = 0; i < numVoiceSlots; ++i) if (engine->getVoice (i).active && engine->getVoice (i).note == 64) return i; return -1; }();
    ASSERT_GE (waiting, 0);
    ASSERT_GT (engine->getVoice (waiting).startDelay, 0);
    // Controller 123 is MIDI's All Notes Off. The voice has to be inside its start delay at this
    // point, which the assertion above makes sure of.
    addController (off, 0, 123, 0);
    renderOneBlock (*engine, 1, off, params);
    EXPECT_FALSE (engine->getVoice (waiting).active);
}

// Tries 16 seeds with the amount at 0 and at 1, since a single draw could come out near zero by
// chance and prove little.
TEST (VoiceRender, FluctuationDelaysTheStartAndPicksTheLoopPosition)
{
    auto sound = LoopSetBuilder().loopLength (loopLength).plainMethod (0).build();
    for (float amount : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (amount);
        int delayed = 0, moved = 0;
        for (int seed = 0; seed < 16; ++seed)
        {
            // A fresh engine per seed starts with no voices, so the note is found in slot 0.
            auto engine = makeEngine (rate, seed);
            auto params = plainParams();
            params.fluctuations = amount;
            adopt (*engine, sound.get(), params);
            renderOneBlock (*engine, 1, noteOn (60), params);
            const auto& v = engine->getVoice (0);
            // The bound scales with the amount: at most 4800 samples at 1, and exactly 0 without
            // fluctuation.
            EXPECT_LE (v.startDelayTotal, (int) (0.1 * rate * amount));
            delayed += v.startDelayTotal > 0 ? 1 : 0;
            // Without fluctuation the voice sounded one sample from position 0; with it, it still waits.
            const double start = amount > 0.0f ? v.loopPosition : v.loopPosition - 1.0;
            EXPECT_GE (start, 0.0);
            moved += start > 0.0 ? 1 : 0;
            EXPECT_LT (v.loopPosition, loopLength);
        }
        // Counts instead of single checks: with fluctuation all 16 seeds must wait and start
        // inside the loop, without it none may.
        EXPECT_EQ (delayed, amount > 0.0f ? 16 : 0);
        EXPECT_EQ (moved, amount > 0.0f ? 16 : 0);
    }
}

//==============================================================================
TEST (VoiceRender, SwitchingTheFilterOffCrossfadesToDryInTenMilliseconds)
{
    auto sound = LoopSetBuilder().loopLength (loopLength).plainMethod (0, 0.25f, 0.1f).build();
    auto params = plainParams();
    params.filterOn = true;
    params.cutoff = 100.0;
    // Three engines play the same note and differ in the filter alone: `engine` switches it off
    // midway, `dry` plays without it from the start and `wet` keeps it. The last two supply the
    // two ends of the crossfade, so the filter itself needs no model here.
    auto engine = makeEngine();
    auto dry = makeEngine();
    auto wet = makeEngine();
    for (auto* e : { engine.get(), dry.get(), wet.get() })
        adopt (*e, sound.get(), params);

    auto dryParams = params;
    dryParams.filterOn = false;
    // The long lead-in brings the mix to rest at 1 or 0 before the switch, which the two checks on
    // filterMix confirm.
    render (*engine, 4096, noteOn (60), params);
    render (*wet, 4096, noteOn (60), params);
    const auto before = render (*dry, 4096, noteOn (60), dryParams);
    EXPECT_EQ (engine->getVoice (0).filterMix, 1.0f);
    EXPECT_EQ (dry->getVoice (0).filterMix, 0.0f);

    // After the switch the mix falls by 1/480 a sample from the filtered signal (which the engine that
    // keeps its filter on shows) to the dry one.
    const auto fading = render (*engine, 490, {}, dryParams);
    const auto dryFading = render (*dry, 490, {}, dryParams);
    const auto wetFading = render (*wet, 490, {}, params);
    // Makes sure that the 100 Hz cutoff changes the signal audibly. If wet and dry were alike, the
    // comparison below would pass with any mix.
    EXPECT_GT (std::abs (wetFading.left[100] - dryFading.left[100]), 0.01f);
    float mix = 1.0f;
    for (int k = 0; k < 490; ++k)
    {
        // The mix falls before it is used, so it is 479/480 on the first sample and 0.5 at k =
        // 239. After 480 steps the clamp holds it at 0, and the last ten of the 490 samples cover
        // that end.
        mix = std::max (0.0f, mix - (float) (1.0 / (0.01 * rate)));
        const float expected = dryFading.left[(size_t) k] + (wetFading.left[(size_t) k] - dryFading.left[(size_t) k]) * mix;
        ASSERT_NEAR (fading.left[(size_t) k], expected, 1e-5f) << "sample " << k;
    }
    EXPECT_EQ (engine->getVoice (0).filterMix, 0.0f);
    // Exact equality, not a tolerance: with the mix at 0 the output must be the dry signal itself.
    EXPECT_EQ (fading.left[485], dryFading.left[485]);

    // Once dry, the filter stops running: its rings no longer move.
    const auto ring = engine->getFilter (0).getChannel (0).inputIndex;
    // `dry` has to render the same number of samples, or the two voices would no longer stand at
    // the same loop position in the comparison below.
    const auto after = render (*engine, 256, {}, dryParams);
    const auto dryAfter = render (*dry, 256, {}, dryParams);
    EXPECT_EQ (engine->getFilter (0).getChannel (0).inputIndex, ring);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (after.left[(size_t) i], dryAfter.left[(size_t) i]) << "sample " << i;
}

// Plays the same bend over two sounds that differ in their number of levels and takes the largest
// difference between the outputs. A jump or a shift in time at the level switch would show in that
// difference, while the sweep itself cancels out.
TEST (VoiceRender, SweepingTheRateAcrossALevelSwitchDoesNotClick)
{
    // A tone whose second level is the same loop at half the rate. Bending note 71 up by two semitones
    // sweeps the rate from 1.89 across 2.0, where the voice moves to that level. The same sweep over a
    // sound without the second level is the reference.
    constexpr int shortLoop = 64;
    const auto makeSound = [] (int levels)
    {
        MethodSpec methodSpec;
        methodSpec.banded = false;
        methodSpec.bands = 1;
        methodSpec.levels = levels;
        return LoopSetBuilder().loopLength (shortLoop).method (0, methodSpec).build();
    };
    auto twoLevels = makeSound (3);
    auto oneLevel = makeSound (1);
    // Both conditions are needed for the comparison to mean something: one sound must have a
    // second level to move to, and the reference must have none.
    ASSERT_GE (twoLevels->methods[0].bandLoops[0].size(), 2u);
    ASSERT_EQ (oneLevel->methods[0].bandLoops[0].size(), 1u);

    const auto sweep = [&] (const LoopSet& sound, std::vector<int>& levels)
    {
        auto engine = makeEngine();
        const auto params = plainParams();
        adopt (*engine, &sound, params);
        std::vector<float> out;
        constexpr int blockSize = 64;
        constexpr int blocks = 750;   // one second
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                addNoteOn (midi, 0, 71, 1.0f);
            // The wheel starts at its centre, 8192, and climbs to 16372 in the last block. Rates
            // run from 2^(11/12) = 1.888 to almost 2^(13/12) = 2.119; a bend of one semitone,
            // half-way through the blocks, gives the rate of 2 where the level changes.
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + 8191 * b / blocks), 0);
            const auto block = renderOneBlock (*engine, blockSize, midi, params);
            out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
            // Read once per block after rendering, which is enough to tell the first level from
            // the last.
            levels.push_back (engine->getVoice (0).loopRingLevel);
        }
        return out;
    };

    std::vector<int> levelsA, levelsB;
    const auto switched = sweep (*twoLevels, levelsA);
    const auto reference = sweep (*oneLevel, levelsB);
    EXPECT_EQ (levelsA.front(), 0);
    EXPECT_EQ (levelsA.back(), 1) << "the sweep must cross the level switch";

    float largest = 0.0f;
    for (size_t i = 0; i < switched.size(); ++i)
        largest = std::max (largest, std::abs (switched[i] - reference[i]));
    EXPECT_LT (largest, 1e-3f) << "a click at the level switch";
    // A silent voice would also differ little from a silent reference, so the tone must reach a
    // real peak.
    EXPECT_GT (*std::max_element (switched.begin(), switched.end()), 0.2f);
}

//==============================================================================
TEST (VoiceRender, RootNoteAndPlaybackRate)
{
    // Each row states the inputs that decide the root, then the root, snap state and rate they
    // must lead to. A suggestedRoot of -1 means that there is none.
    struct Row
    {
        const char* name;
        double rootHz;
        bool rootAuto;
        int rootNote;
        int suggestedRoot;
        bool snap;
        double methodRate;
        int note;
        int expectedRoot;
        bool expectedSnap;
        double expectedRate;
    };
    // 223 Hz lies 23 cents above note 57, so snapping slows the loop to 220/223 = 0.987 of its
    // speed. The suggestion 45 keeps that ratio because it is the same pitch class two notes A
    // apart; the suggestion 58 is not, so snap stays off there.
    const double ratio = 220.0 / 223.0;
    const Row rows[] {
        { "root 220 Hz plays at its pitch on note 57", 220.0, true, 60, -1, false, rate, 57, 57, false, 1.0 },
        { "an octave above", 220.0, true, 60, -1, false, rate, 69, 57, false, 2.0 },
        { "the suggested root wins", 220.0, true, 60, 62, false, rate, 62, 62, false, 1.0 },
        { "root by hand", 220.0, false, 48, -1, false, rate, 48, 48, false, 1.0 },
        { "no measured root: the parameter", 0.0, true, 50, -1, false, rate, 50, 50, false, 1.0 },
        { "snap pulls 223 Hz to 220 Hz", 223.0, true, 60, -1, true, rate, 57, 57, true, ratio },
        { "snap with a matching suggestion", 223.0, true, 60, 45, true, rate, 45, 45, true, ratio },
        { "snap off for another pitch class", 223.0, true, 60, 58, true, rate, 58, 58, false, 1.0 },
        { "the loop's own rate", 220.0, true, 60, -1, false, 44100.0, 57, 57, false, 44100.0 / rate },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        MethodSpec methodSpec;
        methodSpec.banded = false;
        methodSpec.bands = 1;
        methodSpec.rootHz = row.rootHz;
        auto sound = LoopSetBuilder().sampleRate (row.methodRate).loopLength (loopLength).method (0, methodSpec).build();
        const auto& method = sound->methods[0];

        auto params = plainParams();
        params.rootAuto = row.rootAuto;
        params.rootNote = row.rootNote;
        params.suggestedRoot = row.suggestedRoot;
        params.snap = row.snap;
        // The two free functions and the engine are checked against the same row, so the root that
        // they report cannot drift away from the pitch that is played.
        EXPECT_EQ (rootNoteFor (method, params), row.expectedRoot);
        EXPECT_EQ (isSnapActive (method, params), row.expectedSnap);

        auto engine = makeEngine();
        adopt (*engine, sound.get(), params);
        // The last three arguments are coarse in semitones, fine in cents and bend in semitones;
        // they are 0 here to leave the root, snap and sample rate of the loop.
        EXPECT_NEAR (engine->playbackRate (method, row.note, 0.0, 0.0, 0.0), row.expectedRate, 1e-12);

        // The voice moves through its loop at that rate.
        render (*engine, 500, noteOn (row.note), params);
        // The rate is also measured from the voice itself: at a rate of 2 it stands at 1000 after
        // 500 samples, at the snapped rate at 493.27.
        EXPECT_NEAR (engine->getVoice (0).loopPosition, std::fmod (500.0 * row.expectedRate, loopLength), 1e-6);
    }

    // Coarse, fine and bend add up in semitones.
    MethodSpec methodSpec;
    methodSpec.banded = false;
    methodSpec.bands = 1;
    auto sound = LoopSetBuilder().loopLength (loopLength).method (0, methodSpec).build();
    auto engine = makeEngine();
    adopt (*engine, sound.get(), plainParams());
    // 7 semitones, 50 cents and a bend of -0.5 semitones make exactly 7 semitones, a rate of
    // 1.498. A fine value taken as semitones or a bend taken as cents would miss it by far.
    EXPECT_NEAR (engine->playbackRate (sound->methods[0], 60, 7.0, 50.0, -0.5), std::exp2 (7.0 / 12.0), 1e-12);
}

//==============================================================================
TEST (VoiceRender, TempoSyncLocksTheMovementToTheHostPhase)
{
    constexpr int frames = 8;
    MethodSpec methodSpec;
    methodSpec.bands = 4;
    methodSpec.frames = frames;
    auto sound = LoopSetBuilder().loopLength (loopLength).method (0, methodSpec).build();

    for (float fluctuations : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (fluctuations);
        auto engine = makeEngine();
        auto params = plainParams();
        params.sync = true;
        params.syncLength = 4;   // one bar of four quarters: two seconds at 120 BPM
        params.hostBpm = 120.0;
        params.isPlaying = true;
        params.hasPosition = true;
        params.fluctuations = fluctuations;
        constexpr double startPpq = 1.3;
        // Two quarters a second at 120 BPM, spread over 48000 samples. The host position has to be
        // advanced by this much by hand, because the engine is told it anew with each block.
        const double quartersPerSample = 120.0 / 60.0 / rate;
        params.ppqPosition = startPpq;
        adopt (*engine, sound.get(), params);

        // Sample by sample until the voice sounds: its first sample jumps to the host's phase.
        params.ppqPosition = startPpq;
        renderOneBlock (*engine, 1, noteOn (60), params);
        // Number of samples rendered so far, and so also the index of the next one. The host
        // position for a block is worked out from it before the block is rendered.
        int sample = 1;
        const auto& v = engine->getVoice (0);
        // Without a start delay the first block has already sounded and the loop is skipped. With
        // one, the position keeps moving while the voice waits, so a phase taken at the note-on
        // would be out of date when it sounds.
        while (v.startDelay > 0 || v.sampleCount == 0)
        {
            params.ppqPosition = startPpq + sample * quartersPerSample;
            renderOneBlock (*engine, 1, {}, params);
            ++sample;
        }
        const double framesPerSample = frames * quartersPerSample / 4.0;
        // sample - 1 is the index of the first sounding sample. With no delay the host is at 1.3
        // of 4 quarters, a phase of 0.325 or frame 2.6 of 8; the voice has then moved on by one
        // step of 8 / 96000 frames.
        const double phaseAtStart = (startPpq + (sample - 1) * quartersPerSample) / 4.0;
        // Fluctuation scales the step by 0.5..1.5.
        EXPECT_NEAR (v.framePosition, frames * phaseAtStart + framesPerSample, fluctuations > 0.0f ? framesPerSample : 1e-9);

        // Afterwards it follows the host through its 10 ms lock, moved only by its fluctuation offset.
        for (int b = 0; b < 150; ++b, sample += 512)
        {
            // The 150 blocks last 1.6 seconds, 0.8 of a bar, so the movement passes the bar line
            // on the way and the lock must hold across the wrap.
            params.ppqPosition = startPpq + sample * quartersPerSample;
            renderOneBlock (*engine, 512, {}, params);
        }
        const double cycles = (startPpq + sample * quartersPerSample) / 4.0;
        // Wraps the difference into half a movement on either side of 0, because frames 0.1 and
        // 7.9 are close together. There it computes -7.8 + 12 = 4.2, and 4.2 - 4 = 0.2. The 1.5
        // cycles added first keep the argument of fmod positive. The voice's own syncOffset is
        // taken out, as it is meant to stay.
        double error = std::fmod (v.framePosition - frames * (cycles - std::floor (cycles)) - v.syncOffset + 1.5 * frames, frames) - 0.5 * frames;
        EXPECT_NEAR (error, 0.0, 0.01);
        EXPECT_EQ (v.syncOffset != 0.0, fluctuations > 0.0f);
    }
}

// Reads the detune from how far each voice moves through its loop in one block. Note 60 plays at a
// rate of 1 here, so the logarithm of the advance is directly the detune in cents.
TEST (VoiceRender, AnalogDetunesEachVoiceWithinItsRange)
{
    auto sound = LoopSetBuilder().loopLength (loopLength).plainMethod (0).build();
    auto engine = makeEngine();
    auto params = plainParams();
    params.analog = 1.0f;
    // One key then fills the slots 0 to 3 with voices that differ in their random draws.
    params.unison = 4;
    adopt (*engine, sound.get(), params);
    render (*engine, 4800, noteOn (60), params);

    std::vector<double> rates;
    std::array<double, 4> before {};
    for (int i = 0; i < 4; ++i)
        before[(size_t) i] = engine->getVoice (i).loopPosition;
    renderOneBlock (*engine, 256, {}, params);
    for (int i = 0; i < 4; ++i)
    {
        const auto& v = engine->getVoice (i);
        // Adding one loop length undoes a wrap between the two readings. At 55 cents the voice
        // moves about 264 samples in the block, far less than the loop, so it cannot wrap twice.
        const double advance = std::fmod (v.loopPosition - before[(size_t) i] + loopLength, loopLength) / 256.0;
        const double cents = 1200.0 * std::log2 (advance);
        // 55 cents are the 40 of the fixed draw plus the 15 of the drift.
        EXPECT_LE (std::abs (cents), 55.0) << "voice " << i;
        // The fixed part of the detune is the voice's own draw; the drift wanders within 15 cents of it.
        EXPECT_NEAR (cents, 40.0 * v.analogPitchRandom, 15.0) << "voice " << i;
        rates.push_back (advance);
    }
    std::sort (rates.begin(), rates.end());
    // After sorting, equal rates would be neighbours, so finding no equal pair shows that the four
    // voices differ.
    EXPECT_EQ (std::adjacent_find (rates.begin(), rates.end()), rates.end()) << "each voice draws its own detune";
}

//==============================================================================
TEST (VoiceRender, SoundsWithHostileDataRenderFiniteAudio)
{
    // Each row spoils one aspect of an otherwise well-formed sound or of the host position, then
    // plays it with the other features switched on.
    struct Row
    {
        const char* name;
        // Runs on the finished sound, before the engine adopts it, so the builder works with sound
        // values and the engine meets the spoilt ones.
        std::function<void (LoopSet&)> spoil;
        int rootNote;   // the note that plays at the loop's own rate
        bool sync;
        double hostPosition = 0.0;
        int syncLength = 4;   // "1 BAR"
    };
    // Sets the frame length of the movement and of the attack together, since both divide by their
    // own frameSeconds to get a frame rate.
    const auto frameSeconds = [] (double s) { return [s] (LoopSet& l) { l.methods[1].frameSeconds = s; l.onset.frameSeconds = s; }; };
    // Being constexpr, it can be used inside the lambdas below without a capture.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] {
        { "frameSeconds 0", frameSeconds (0.0), 60, false },
        { "frameSeconds 1e-30", frameSeconds (1.0e-30), 60, false },
        { "frameSeconds -1", frameSeconds (-1.0), 60, false },
        { "frameSeconds NaN", frameSeconds (nan), 60, false },
        { "frameSeconds 0 in tempo sync", frameSeconds (0.0), 60, true },
        { "frameSeconds 1e-30 in tempo sync", frameSeconds (1.0e-30), 60, true },
        { "rate 1000x", [] (LoopSet&) {}, 0, false },
        { "rate 1000x from the loop's rate", [] (LoopSet& l) { l.methods[1].sampleRate = 1000.0 * rate; }, 60, false },
        { "loop rate NaN", [] (LoopSet& l) { l.methods[1].sampleRate = nan; }, 60, false },
        { "length beyond the loops", [] (LoopSet& l) { l.methods[1].length = 1 << 20; l.onset.length = 1 << 20; }, 60, false },
        { "length 0", [] (LoopSet& l) { l.methods[1].length = 0; l.onset.length = 0; }, 60, false },
        { "more frames than the envelope holds", [] (LoopSet& l) { l.methods[1].numFrames = 1 << 30; l.onset.numFrames = 1 << 30; }, 60, false },
        { "root NaN with snap", [] (LoopSet& l) { l.methods[1].rootHz = nan; }, 60, false },
        { "band edges all at 0 Hz, fast", [] (LoopSet& l) { for (auto& hz : l.methods[1].bandLowHz) hz = 0.0f; }, 0, false },
        { "host position NaN in tempo sync", [] (LoopSet&) {}, 60, true, nan },
        // Finite, but its count of 1/16T movement cycles is not.
        { "largest host position in tempo sync", [] (LoopSet&) {}, 60, true, std::numeric_limits<double>::max(), 16 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        MethodSpec methodSpec;
        methodSpec.bands = 8;
        methodSpec.levels = 3;
        methodSpec.frames = 8;
        methodSpec.pitchCents = [] (int f) { return 10.0f * (float) (f % 3); };
        OnsetSpec attack;
        attack.bands = 4;
        auto sound = LoopSetBuilder().loopLength (loopLength).pitch (220.0).method (1, methodSpec).onset (attack).build();
        // The spoil functions reach into methods[1], the slot the builder filled and params.method
        // selects.
        row.spoil (*sound);

        auto engine = makeEngine();
        auto params = plainParams();
        params.method = 1;
        params.rootAuto = false;
        params.rootNote = row.rootNote;
        params.snap = true;
        params.analog = 1.0f;
        params.fluctuations = 1.0f;
        params.filterOn = true;
        params.sync = row.sync;
        params.isPlaying = row.sync;
        params.hasPosition = row.sync;
        params.ppqPosition = row.hostPosition;
        params.syncLength = row.syncLength;
        adopt (*engine, sound.get(), params);

        juce::MidiBuffer midi;
        // With the root at 0, note 120 lies ten octaves up and plays at 1024 times the loop's
        // rate; otherwise note 72 plays one octave above the root. The second note starts ten
        // samples later, so more than one voice runs on the spoilt data.
        addNoteOn (midi, 0, row.rootNote == 0 ? 120 : 72, 1.0f);
        addNoteOn (midi, 10, 60, 1.0f);
        const auto out = render (*engine, (int) rate, midi, params, 512);
        for (size_t i = 0; i < out.left.size(); ++i)
            ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << "sample " << i;
        // The output can look fine while a voice's clocks are already NaN or infinite, so these
        // are checked too, in every slot whether it is active or not.
        for (int i = 0; i < numVoiceSlots; ++i)
        {
            const auto& v = engine->getVoice (i);
            EXPECT_TRUE (std::isfinite (v.framePosition) && std::isfinite (v.loopPosition) && std::isfinite (v.onsetFrame));
        }
    }
}

//==============================================================================
TEST (VoiceRender, SpreadMovesEachVoiceFromThePanByItsOwnDraw)
{
    // Rows differ in pan and spread; the draws come from the voices themselves, so the expected
    // gains are built from what each voice drew.
    struct Row
    {
        const char* name;
        float pan, spread;
    };
    const Row rows[] {
        { "spread alone", 0.0f, 1.0f },
        { "half spread", 0.0f, 0.5f },
        { "spread around a left pan", -0.4f, 0.6f },
        { "spread past the right edge stops at it", 0.7f, 1.0f },
    };

    auto sound = LoopSetBuilder().loopLength (loopLength).plainMethod (0).build();
    const auto& loop = sound->methods[0].bandLoops[0][0];
    // Gathered over all rows, so that the test can tell at the end whether the clamp at the edges
    // was reached at all.
    bool pastAnEdge = false;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto engine = makeEngine();
        auto params = plainParams();
        params.pan = row.pan;
        params.spread = row.spread;
        params.unison = 4;
        adopt (*engine, sound.get(), params);
        const auto out = render (*engine, 600, noteOn (60), params);

        // The four voices of the key read the loop together at unity rate, each at half gain, each at
        // its own place in the stereo field.
        double gainL = 0.0, gainR = 0.0;
        for (int i = 0; i < 4; ++i)
        {
            const auto& v = engine->getVoice (i);
            ASSERT_TRUE (v.active);
            // The draw moves a voice away from the pan, scaled by the spread. A draw of 0.5 at pan
            // 0.7 and full spread lands at 1.2, which is held at 1: that voice then adds 0 on the
            // left and 0.5 * sqrt 2 = 0.707 on the right.
            const float moved = row.pan + row.spread * v.spreadRandom;
            pastAnEdge = pastAnEdge || std::abs (moved) > 1.0f;
            const double theta = (std::clamp (moved, -1.0f, 1.0f) + 1.0) * pi / 4.0;
            gainL += 0.5 * std::sqrt (2.0) * std::cos (theta);
            gainR += 0.5 * std::sqrt (2.0) * std::sin (theta);
        }
        for (int i = 0; i < 600; ++i)
        {
            // Channel 0 serves as the source for both outputs, so this test relies on a loop that
            // is the same on both channels. Giving plainMethod a side amplitude here would break
            // the right-hand comparison.
            const double source = loop.getSample (0, i % loopLength) * rampGain (i);
            ASSERT_NEAR (out.left[(size_t) i], source * gainL, 5e-6) << "sample " << i;
            ASSERT_NEAR (out.right[(size_t) i], source * gainR, 5e-6) << "sample " << i;
        }
    }
    EXPECT_TRUE (pastAnEdge) << "the draws must push a voice past an edge";
}

// Compares the output with a sum over the stored loops: every band's main loop plus its side loop
// scaled by phase, and the whole scaled by steady.
TEST (VoiceRender, PhaseMixesInTheSideLoopsAndSteadyScalesTheLoop)
{
    struct Row
    {
        const char* name;
        bool banded;
        float phase, steady;
    };
    const Row rows[] {
        { "plain, no phase", false, 0.0f, 1.0f },
        { "plain, half phase", false, 0.5f, 1.0f },
        { "plain, full phase at low steady", false, 1.0f, 0.5f },
        { "banded, half phase", true, 0.5f, 1.0f },
        { "banded, phase and steady", true, 0.8f, 0.3f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        MethodSpec methodSpec;
        methodSpec.banded = row.banded;
        methodSpec.bands = row.banded ? 4 : 1;
        methodSpec.sideAmplitude = 0.1f;
        methodSpec.phaseAmplitude = 0.2f;
        auto sound = LoopSetBuilder().loopLength (loopLength).method (0, methodSpec).build();
        const auto& method = sound->methods[0];
        // The side loops are addressed with the band index of the main loops, so there must be one
        // for each band.
        ASSERT_EQ (method.phaseBandLoops.size(), method.bandLoops.size());

        auto engine = makeEngine();
        auto params = plainParams();
        params.phase = row.phase;
        params.steady = row.steady;
        adopt (*engine, sound.get(), params);
        const auto out = render (*engine, 1500, noteOn (60), params);

        // At unity rate every band and its side loop are read sample by sample.
        for (int i = 0; i < 1500; ++i)
        {
            double left = 0.0, right = 0.0;
            for (size_t b = 0; b < method.bandLoops.size(); ++b)
            {
                const auto& mid = method.bandLoops[b][0];
                const auto& side = method.phaseBandLoops[b][0];
                // Phase acts on the side loop alone and steady on both. In the last row the main
                // loop plays at 0.3 and the side loop at 0.8 * 0.3 = 0.24.
                left += mid.getSample (0, i % loopLength) + row.phase * side.getSample (0, i % loopLength);
                right += mid.getSample (1, i % loopLength) + row.phase * side.getSample (1, i % loopLength);
            }
            // Steady applies from the first sample because this sound has no attack to hand over
            // from.
            const double gain = rampGain (i) * row.steady;
            ASSERT_NEAR (out.left[(size_t) i], left * gain, 5e-6) << "sample " << i;
            ASSERT_NEAR (out.right[(size_t) i], right * gain, 5e-6) << "sample " << i;
        }
    }
}

//==============================================================================
TEST (VoiceRender, AttackPitchFollowsItsCentsByTheOnsetShare)
{
    // Long enough that the voice cannot wrap: the highest bend in the track is 275 cents, a rate
    // of 1.172, or at most 1759 loop samples in this run. loopPosition is therefore the plain sum
    // of the rates.
    constexpr int longLoop = 4096;
    constexpr int attackFrames = 8;
    constexpr double onsetFrameSeconds = 0.005;   // 240 samples a frame, 1920 in all
    const auto cents = [] (int f) { return 100.0f + 25.0f * (float) f; };
    OnsetSpec attack;
    attack.frames = attackFrames;
    attack.frameSeconds = onsetFrameSeconds;
    attack.cents = cents;

    struct Row
    {
        const char* name;
        double pitchHz;
        float onset, steady;
        // The rows follow onset / steady, capped at 1: 0.5 / 1 gives 0.5, 0.2 / 0.8 gives 0.25,
        // and 1 / 0.25 stays at 1. A sound without a pitch has nothing to bend, so its share is 0.
        double share;   // of the attack's cents that bends the pitch
    };
    const Row rows[] {
        { "attack at full", 220.0, 1.0f, 1.0f, 1.0 },
        { "onset below steady", 220.0, 0.5f, 1.0f, 0.5 },
        { "steady below onset", 220.0, 1.0f, 0.25f, 1.0 },
        { "both low", 220.0, 0.2f, 0.8f, 0.25 },
        { "a sound without a pitch", 0.0, 1.0f, 1.0f, 0.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto sound = LoopSetBuilder().loopLength (longLoop).pitch (row.pitchHz).plainMethod (0).onset (attack).build();
        auto engine = makeEngine();
        auto params = plainParams();
        // Keeps the root at the rootNote parameter. With the automatic root a pitch of 220 Hz
        // would move it to note 57, and note 60 would no longer play at a rate of 1.
        params.rootAuto = false;
        params.onset = row.onset;
        params.steady = row.steady;
        adopt (*engine, sound.get(), params);

        // Note 60 is the root: but for the attack's cents the voice moves one loop sample a sample.
        constexpr int samples = 1500;
        render (*engine, samples, noteOn (60), params);
        const double framesPerSample = 1.0 / (onsetFrameSeconds * rate);
        double expected = 0.0;
        for (int i = 0; i < samples; ++i)
        {
            const double frame = i * framesPerSample;
            const int of = (int) frame;
            // The attack plays once, so its last frame blends with itself and does not wrap to the
            // first.
            const int of2 = std::min (attackFrames - 1, of + 1);
            // Cents are interpolated between frames before they become a rate. Sample 360 is frame
            // 1.5: 125 + 0.5 * 25 = 137.5 cents, which at a share of 0.5 is 68.75 cents and a rate
            // of 1.0405.
            const double c = cents (of) + (cents (of2) - cents (of)) * (frame - of);
            expected += std::exp2 (c * row.share / 1200.0);
        }
        EXPECT_NEAR (engine->getVoice (0).loopPosition, expected, 0.01);
    }
}

// Adds up the rate sample by sample and compares the sum with the voice's position. An error at a
// single frame or at the wrap would stay in the sum to the end.
TEST (VoiceRender, BandPitchFollowsTheMovementsCentsTrack)
{
    constexpr int longLoop = 4096;
    constexpr int frames = 4;
    constexpr double frameSeconds = 0.005;   // 240 samples a frame
    // The steps go up, down and up again by different amounts, so a track read out of order gives
    // another sum.
    const float track[frames] { 0.0f, 100.0f, -50.0f, 200.0f };

    for (const bool pitched : { true, false })
    {
        SCOPED_TRACE (pitched ? "pitched sound" : "a sound without a pitch");
        MethodSpec methodSpec;
        methodSpec.frames = frames;
        methodSpec.frameSeconds = frameSeconds;
        methodSpec.pitchCents = [&] (int f) { return track[f]; };
        auto sound = LoopSetBuilder().loopLength (longLoop).pitch (pitched ? 220.0 : 0.0).method (0, methodSpec).build();
        auto engine = makeEngine();
        auto params = plainParams();
        params.rootAuto = false;
        adopt (*engine, sound.get(), params);

        // Two movement cycles and a bit, across the wrap from the last frame to the first.
        constexpr int samples = 2000;
        // 2000 samples are 8.33 frames of 240, or 2.08 cycles of the movement; hence the count of
        // 2 below. Even at 200 cents throughout, the voice would stay inside the loop of 4096.
        render (*engine, samples, noteOn (60), params);
        const double framesPerSample = 1.0 / (frameSeconds * rate);
        double expected = 0.0;
        for (int i = 0; i < samples; ++i)
        {
            const double position = std::fmod (i * framesPerSample, frames);
            const int f0 = (int) position;
            // Unlike the attack, the movement repeats, so frame 3 blends into frame 0: half-way
            // through it the pitch is 100 cents up, a rate of 1.059.
            const int f1 = (f0 + 1) % frames;
            const double c = track[f0] + (track[f1] - track[f0]) * (position - f0);
            // Without a pitch the track must have no effect, and the voice moves one loop sample
            // per sample.
            expected += pitched ? std::exp2 (c / 1200.0) : 1.0;
        }
        const auto& v = engine->getVoice (0);
        EXPECT_NEAR (v.loopPosition, expected, 0.01);
        EXPECT_EQ (v.cycles, 2);
    }
}

// Checks the level picked in the first block against the pitch that might still come. A choice
// made from the present rate alone would let a later rise take the voice past a rate of 2 on the
// first level.
TEST (VoiceRender, WhatMayRaiseThePitchCountsTowardsTheLevelChoice)
{
    // Note 72 with fine at -40 cents reads the loop 1.955 times as fast, just below the rate of 2 from
    // which the second level is read. Pitch the chunk may still add (the movement's wobble, the
    // attack's cents by its share, analog drift by the square of its amount) counts as if it were there.
    struct Row
    {
        const char* name;
        float wobbleCents;
        bool pitched;
        float analog;
        float attackCents;   // 0: no attack model
        float onset;
        int level;
    };
    // Note 72 at -40 cents stands at 1160 cents above the root, and the second level begins at
    // 1200. A headroom of 60 gives 1220 and switches; 30 gives 1190 and does not. Analog at 0.8
    // counts as 0.64 * 55 = 35.2 cents, which ends at 1195.2, just short of it.
    const Row rows[] {
        { "nothing raises the pitch", 0.0f, true, 0.0f, 0.0f, 1.0f, 0 },
        { "a wobble of 60 cents", 60.0f, true, 0.0f, 0.0f, 1.0f, 1 },
        { "a wobble of 30 cents", 30.0f, true, 0.0f, 0.0f, 1.0f, 0 },
        { "a wobble of a sound without a pitch", 60.0f, false, 0.0f, 0.0f, 1.0f, 0 },
        { "analog at full: 55 cents", 0.0f, true, 1.0f, 0.0f, 1.0f, 1 },
        { "analog at 0.8: 35 cents", 0.0f, true, 0.8f, 0.0f, 1.0f, 0 },
        { "attack cents of 60", 0.0f, true, 0.0f, 60.0f, 1.0f, 1 },
        { "attack cents of 60 at half the onset share", 0.0f, true, 0.0f, 60.0f, 0.5f, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        MethodSpec methodSpec;
        methodSpec.levels = 3;
        methodSpec.frames = 2;
        methodSpec.pitchCents = [] (int) { return 0.0f; };
        LoopSetBuilder builder;
        builder.loopLength (loopLength).pitch (220.0).method (0, methodSpec);
        if (row.attackCents > 0.0f)
        {
            OnsetSpec attack;
            attack.cents = [c = row.attackCents] (int) { return c; };
            builder.onset (attack);
        }
        auto sound = builder.build();
        // The track itself stays flat: only the headroom its wobble asks for is left.
        sound->methods[0].wobbleCents = row.wobbleCents;
        // Set directly on the finished sound, so the rows without a pitch differ from the others
        // in this flag and in nothing else.
        sound->measured.pitched = row.pitched;
        // Without a second level the voice would stay at level 0 in all rows, and the rows that
        // expect 1 could not pass.
        ASSERT_GE (sound->methods[0].bandLoops[0].size(), 2u);

        auto engine = makeEngine();
        auto params = plainParams();
        params.rootAuto = false;
        params.fine = -40.0;
        params.analog = row.analog;
        params.onset = row.onset;
        adopt (*engine, sound.get(), params);
        renderOneBlock (*engine, 64, noteOn (72), params);
        EXPECT_EQ (engine->getVoice (0).loopRingLevel, row.level);
    }
}

// Reads the same loops a second time through a ring of its own with the kernel that the row names,
// and expects the voice to match it. The kernel thus is found from the sound, not from a field of
// the voice.
TEST (VoiceRender, KernelBandwidthLeavesRoomForThePitchTheChunkMayReach)
{
    // Four bands up to three quarters of the loop's Nyquist frequency on a single level, a flat pitch
    // track, and a rate set by fine tuning. The wobble the method reports may raise the pitch later, so
    // it narrows the kernel now: the voice reads with the widest kernel whose cutoff 2^(-3k/127) stays
    // within 1 / (rate x headroom).
    struct Row
    {
        const char* name;
        double fine;
        float wobbleCents;
        int kernel;
    };
    // The kernel is the first k with 3k/127 >= cents / 1200, where cents is the fine tuning plus
    // the wobble. For 60 cents that is 2.12, so 3; for 600 it is 21.2, so 22; for 300 plus 60 it
    // is 12.7, so 13. Rounding down would leave the cutoff above the limit.
    const Row rows[] {
        { "unity rate", 0.0, 0.0f, 0 },
        { "unity rate, a wobble of 60 cents", 0.0, 60.0f, 3 },
        { "unity rate, a wobble of 600 cents", 0.0, 600.0f, 22 },
        { "300 cents up", 300.0, 0.0f, 11 },
        { "300 cents up, a wobble of 60 cents", 300.0, 60.0f, 13 },
    };

    constexpr int bands = 4;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        MethodSpec methodSpec;
        methodSpec.bands = bands;
        methodSpec.frames = 2;
        methodSpec.pitchCents = [] (int) { return 0.0f; };
        auto sound = LoopSetBuilder().loopLength (loopLength).pitch (220.0).method (0, methodSpec).build();
        // Set after the build, as the track itself is flat. The rate does not change, so in the
        // rows at unity rate the kernel alone changes the sound.
        sound->methods[0].wobbleCents = row.wobbleCents;
        const auto& method = sound->methods[0];

        auto engine = makeEngine();
        auto params = plainParams();
        params.rootAuto = false;
        params.fine = row.fine;
        adopt (*engine, sound.get(), params);
        constexpr int samples = 1200;
        const auto out = render (*engine, samples, noteOn (60), params);

        // The feed keeps plain pointers into these arrays, so they have to live as long as it is
        // read.
        std::array<const float*, bands> left {}, right {};
        for (int b = 0; b < bands; ++b)
        {
            left[(size_t) b] = method.bandLoops[(size_t) b][0].getReadPointer (0);
            right[(size_t) b] = method.bandLoops[(size_t) b][0].getReadPointer (1);
        }
        const std::array<float, bands> unity { 1.0f, 1.0f, 1.0f, 1.0f };
        BandFeed feed;
        feed.length = loopLength;
        feed.numBands = bands;
        feed.left = left.data();
        feed.right = right.data();
        // One array of ones serves as the common, left and right gain, because the fixture's bands
        // have no envelope to follow.
        feed.gain = feed.gainLeft = feed.gainRight = unity.data();

        // Hides the file's sample rate inside this loop: here it is the step through the loop per
        // output sample, 1.189 at 300 cents.
        const double rate = std::exp2 (row.fine / 1200.0);
        SincRing ring;
        ring.reset (0.0);
        for (int i = 0; i < samples; ++i)
        {
            float l = 0.0f, r = 0.0f;
            // Reads first and moves on afterwards, so output sample 0 is taken at loop position 0
            // as in the voice.
            readBandRing (ring, sincKernels().level (row.kernel), feed, l, r);
            ring.readPosition += rate;
            ASSERT_NEAR (out.left[(size_t) i], l * rampGain (i), 1e-6f) << "sample " << i;
        }
    }
}

//==============================================================================
TEST (VoiceRender, CutoffFollowsTheEnvelopeKeyVelocityAndAnalogOffset)
{
    // `octaves` is the offset expected from key, velocity and envelope together. The analog part
    // is kept apart because it depends on what the voice draws.
    struct Row
    {
        const char* name;
        int note;
        int velocityByte;
        std::function<void (EngineParams&)> setUp;
        double octaves;       // above the cutoff lane
        float analog;         // adds the voice's own analog offset on top
    };
    // Offsets are worked out from note 60 as the centre. Half tracking on note 48 with coarse 6
    // gives 0.5 * (48 - 60 + 6) / 12 = -0.25. Velocity spans 4 octaves at full amount, and an
    // envelope amount of 0.1 is one octave.
    const Row rows[] {
        { "nothing moves it", 72, 127, [] (EngineParams&) {}, 0.0, 0.0f },
        { "full key tracking: an octave up", 72, 127, [] (EngineParams& p) { p.keyTrack = 1.0f; }, 1.0, 0.0f },
        { "half tracking counts coarse", 48, 127, [] (EngineParams& p) { p.keyTrack = 0.5f; p.coarse = 6.0; }, -0.25, 0.0f },
        { "tracking counts fine in cents", 60, 127, [] (EngineParams& p) { p.keyTrack = 1.0f; p.fine = 50.0; }, 50.0 / 1200.0, 0.0f },
        { "half velocity amount at full velocity", 60, 127, [] (EngineParams& p) { p.filterVelocity = 0.5f; }, 2.0, 0.0f },
        { "full velocity amount at half velocity", 60, 64, [] (EngineParams& p) { p.filterVelocity = 1.0f; }, 4.0 * 64.0 / 127.0, 0.0f },
        { "envelope amount 0.1: one octave", 60, 127, [] (EngineParams& p) { p.envAmount = 0.1f; }, 1.0, 0.0f },
        { "analog at full", 60, 127, [] (EngineParams& p) { p.analog = 1.0f; }, 0.0, 1.0f },
        { "analog at half counts squared", 60, 127, [] (EngineParams& p) { p.analog = 0.5f; }, 0.0, 0.5f },
    };

    auto sound = LoopSetBuilder().loopLength (loopLength).plainMethod (0).build();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto engine = makeEngine();
        auto params = plainParams();
        params.filterOn = true;
        params.cutoff = 1000.0;
        params.fAttack = 0.0;   // the filter envelope stands at 1 from the first sample
        row.setUp (params);
        adopt (*engine, sound.get(), params);

        renderOneBlock (*engine, 128, noteOn (row.note, (float) row.velocityByte / 127.0f), params);
        const auto& v = engine->getVoice (0);
        // The engine's working buffers for slot 0, which hold the cutoff per sample of the chunk
        // rendered last. This shows the cutoff itself, without having to infer it from filtered
        // audio.
        const auto& s = engine->getScratch (0);
        ASSERT_EQ (s.count, 128);

        // The first chunk's drift is 0: only the voice's fixed offset shows.
        const double analog2 = (double) row.analog * row.analog;
        // Analog counts squared, so at 0.5 a draw of 1 moves the cutoff by 0.5 * 0.25 = 0.125
        // octaves.
        const double first = row.octaves + 0.5 * v.analogCutoffRandom * analog2;
        for (int i = 0; i < 128; ++i)
        {
            // The cutoff lane holds the logarithm to base 2 of a frequency in Hz, so offsets in
            // octaves are simply added before exp2: one octave on top of 1000 Hz gives 2000 Hz.
            const double expected = std::exp2 (engine->getCutoffLane()[i] + first);
            ASSERT_NEAR (s.cutoffHz[i], expected, 2e-5 * expected) << "sample " << i;
        }
        if (row.analog <= 0.0f)
            continue;

        // A third of a second on, the drift has moved along its first raised-cosine segment.
        for (int b = 0; b < 56; ++b)
            renderOneBlock (*engine, 256, {}, params);
        const auto& d = v.drift;
        // The formula below covers the first segment alone, where the drift starts from 0. These
        // checks stop the test if the segment has ended or the drift is too small to be told from
        // none.
        ASSERT_LT (d.phase, 1.0) << "still the first segment";
        ASSERT_EQ (d.cutoffFrom, 0.0f);
        ASSERT_GT (std::abs (d.cutoffTo), 0.1f) << "the fixture must draw a drift that shows";
        const auto raised = [] (double phase) { return 0.5 - 0.5 * std::cos (pi * phase); };
        // The phase is read after the block, so going back 256 steps gives the value at the
        // block's start.
        const double q0 = raised (d.phase - 256 * d.step);
        const double q1 = raised (d.phase);
        for (int i = 0; i < 256; ++i)
        {
            // Inside a block the drift runs in a straight line between the two ends of the curve.
            // i + 1 makes the last sample reach the end value, from which the next block goes on.
            const double drift = d.cutoffTo * (q0 + (q1 - q0) * (i + 1) / 256.0);
            const double expected = std::exp2 (engine->getCutoffLane()[i] + row.octaves
                                               + (0.25 * drift + 0.5 * v.analogCutoffRandom) * analog2);
            ASSERT_NEAR (s.cutoffHz[i], expected, 2e-5 * expected) << "sample " << i;
        }
    }
}
} // namespace vt::test
