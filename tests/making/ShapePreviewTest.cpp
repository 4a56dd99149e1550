// The SHAPE preview player: its looped sounds, voices, stealing, the crossfade between sounds, and the
// hand-over from the SHAPE thread against the audio thread.
#include "making/ShapePreview.h"
#include "making/ShapeTestSignals.h"
#include "support/AllocationCounter.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

// Every sample has the same value, so what a player puts out shows its gains directly: envelope
// level, velocity, output gain and fade, with no waveform to separate out.
juce::AudioBuffer<float> constant (float value, int length, int channels = 1)
{
    juce::AudioBuffer<float> b (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, length);
    return b;
}

// Each event is three raw bytes: status, key, velocity. All of them land on sample 0 of the block
// and keep their order, so a note's age in samples can be counted from the block's start.
juce::MidiBuffer notes (std::initializer_list<std::array<int, 3>> events)
{
    juce::MidiBuffer midi;
    for (const auto& e : events)
    {
        const juce::uint8 bytes[] { (juce::uint8) e[0], (juce::uint8) e[1], (juce::uint8) e[2] };
        midi.addEvent (bytes, 3, 0);
    }
    return midi;
}

// The buffer is cleared first and each call moves the player on by the given length, so successive
// calls form one continuous output. The velocity amount passed is 0, so tests using this helper
// hear every note at full strength whatever its velocity.
juce::AudioBuffer<float> renderBlock (vt::ShapePreview& player, const juce::MidiBuffer& midi = {}, int length = blockSize,
                                      float gain = 1.0f)
{
    juce::AudioBuffer<float> out (2, length);
    out.clear();
    player.render (out, midi, gain, 0.0f, 0.0);
    return out;
}

// The player after enough blocks that its output gain has settled.
void settle (vt::ShapePreview& player)
{
    // 40 blocks are 10240 samples, about 213 ms. With a glide of 0.002 of the remaining gap per
    // sample, roughly 1e-9 of the gap is left. The 3 ms attack of a note already playing is over
    // by then too.
    for (int i = 0; i < 40; ++i)
        renderBlock (player);
}
} // namespace

TEST (ShapePreviewSound, TheTailFadesIntoTheHead)
{
    struct Row
    {
        double rate;
        int length;
        double fadeLength;
    };
    // The fade is 30 ms or a quarter of the sound, whichever is shorter: 48000 samples give 1440,
    // while 1000 give 250. Eight samples still get a fade of 2, but 7 get none, although a quarter
    // would round down to 1.
    const Row rows[] { { 48000.0, 48000, 1440 }, { 44100.0, 44100, 1323 }, { 48000.0, 1000, 250 },
                       { 48000.0, 8, 2 },        { 48000.0, 7, 0 },         { 48000.0, 1, 0 } };
    for (const auto& row : rows)
    {
        juce::AudioBuffer<float> ramp (2, row.length);
        // Each sample's value is its position plus one, so a value tells where it was read from.
        // The second channel is negated so that mixed-up channels would show.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < row.length; ++i)
                ramp.setSample (ch, i, (float) (i + 1) * (ch == 0 ? 1.0f : -1.0f));
        const auto sound = vt::ShapePreview::makeSound (ramp, row.rate, 61.5);
        const auto label = testing::Message() << row.length << " samples at " << row.rate;
        EXPECT_EQ (sound->fadeLength, row.fadeLength) << label;
        EXPECT_EQ (sound->length, row.length) << label;
        EXPECT_EQ (sound->rootNote, 61.5) << label;
        EXPECT_EQ (sound->sampleRate, row.rate) << label;

        const int count = (int) row.fadeLength;
        for (int j = 0; j < count; ++j)
        {
            // Angles are taken at the middle of each step, so neither end reaches exactly 0 or 1.
            // For 8 samples with a fade of 2, sample 6 gets cos(22.5°) * 7 + sin(22.5°) * 1, about
            // 6.85, and sample 7 gets about 4.91.
            const float a = ((float) j + 0.5f) / (float) count * juce::MathConstants<float>::halfPi;
            const int at = row.length - count + j;
            // Floats above 32768 are 1/256 apart, more than the 1e-3 allowed here. For the long
            // ramps this therefore asks for the very same float, and a change in how makeSound
            // rounds its sum can fail the test.
            ASSERT_NEAR (sound->audio.getSample (1, at), -(std::cos (a) * (float) (at + 1) + std::sin (a) * (float) (j + 1)), 1e-3)
                << label << " sample " << at;
        }
        if (count == 0)
            for (int i = 0; i < row.length; ++i)
                ASSERT_EQ (sound->audio.getSample (0, i), (float) (i + 1)) << label;
    }
}

TEST (ShapePreviewPlayer, NotesWaitSilentlyForTheFirstSound)
{
    vt::ShapePreview player;
    player.setSampleRate (rate);
    // The notes come on two channels and take voices 0 and 1 in order. They must stay held
    // although there is nothing to play, so that a key pressed before the first sound is ready is
    // heard once it arrives.
    auto out = renderBlock (player, notes ({ { 0x90, 60, 100 }, { 0x91, 64, 90 } }));
    EXPECT_EQ (out.getMagnitude (0, blockSize), 0.0f);
    EXPECT_TRUE (player.getVoices()[0].active && player.getVoices()[1].active);
    EXPECT_EQ (player.getVoices()[0].level, 0.0f) << "the envelope stands still without a sound";
    EXPECT_EQ (player.getVoices()[0].position, 0.0);

    // addSound just queues the sound; the next render call picks it up. The waiting notes then
    // begin with their attack from level 0 at position 0.
    player.addSound (vt::ShapePreview::makeSound (constant (0.5f, 4800), rate, 60.0));
    out = renderBlock (player);
    EXPECT_GT (out.getMagnitude (0, blockSize), 0.0f);
    EXPECT_GT (player.getVoices()[0].level, 0.0f);
}

TEST (ShapePreviewPlayer, KeysPlayAtTheirPitchAndTheSeventeenthStealsTheOldest)
{
    // A sound made at 44100 must also be resampled to the output rate: one octave up, a voice
    // moves 2 * 44100 / 48000 = 1.8375 samples of the sound per output sample.
    for (const double soundRate : { 44100.0, 48000.0 })
    {
        vt::ShapePreview player;
        player.setSampleRate (rate);
        player.addSound (vt::ShapePreview::makeSound (vt::test::sineBuffer (440.0, 1.0, soundRate, 0.5f, 1), soundRate, 69.0));

        // An octave above the root plays twice as fast: 880 Hz at the output rate.
        renderBlock (player, notes ({ { 0x90, 81, 127 } }));
        juce::AudioBuffer<float> played (2, 24000);
        for (int b = 0; b < 24000 / blockSize; ++b)
        {
            auto block = renderBlock (player);
            for (int ch = 0; ch < 2; ++ch)
                played.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
        }
        // 93 whole blocks fit, which is 23808 samples. The last 192 of the buffer are never
        // written, so the measurement stops before them. It starts at 4800 to leave out the attack
        // and the gain glide.
        const int end = 24000 / blockSize * blockSize;
        EXPECT_GT (vt::test::amplitudeAt (played, 1, 880.0, rate, 4800, end), 0.4) << soundRate;
        EXPECT_LT (vt::test::amplitudeAt (played, 1, 440.0, rate, 4800, end), 0.01) << soundRate;
    }

    vt::ShapePreview player;
    // Sixteen held keys fill voices 0 to 15. Key 70 then takes voice 0, which becomes the newest,
    // so key 71 has to take voice 1 rather than voice 0 again.
    for (int key = 40; key < 56; ++key)
        renderBlock (player, notes ({ { 0x90, key, 100 } }));
    renderBlock (player, notes ({ { 0x90, 70, 100 } }));
    EXPECT_EQ (player.getVoices()[0].note, 70) << "the oldest voice is taken";
    EXPECT_EQ (player.getVoices()[1].note, 41);
    renderBlock (player, notes ({ { 0x90, 71, 100 } }));
    EXPECT_EQ (player.getVoices()[1].note, 71);
}

TEST (ShapePreviewPlayer, ReleasesDecayAndFreeTheirVoices)
{
    vt::ShapePreview player;
    player.setSampleRate (rate);
    player.addSound (vt::ShapePreview::makeSound (constant (0.5f, 4800), rate, 60.0));
    renderBlock (player, notes ({ { 0x90, 60, 127 }, { 0x90, 62, 127 }, { 0x90, 64, 127 } }));
    settle (player);
    // Exactly 1, not nearly: the attack must stop at full level, since the decay check below
    // starts from it.
    ASSERT_EQ (player.getVoices()[0].level, 1.0f);

    // A note-on at velocity 0 releases like a note-off, on any channel.
    renderBlock (player, notes ({ { 0x93, 60, 0 } }), 1);
    const float decay = (float) std::exp (-1.0 / (rate * 0.08));
    EXPECT_TRUE (player.getVoices()[0].released);
    EXPECT_FLOAT_EQ (player.getVoices()[0].level, decay);
    EXPECT_FALSE (player.getVoices()[1].released);

    // A request to the audio thread: the next render releases every held voice and clears the
    // flag, so it acts once.
    player.releaseAll = true;
    renderBlock (player);
    EXPECT_FALSE (player.releaseAll.load());
    EXPECT_TRUE (player.getVoices()[1].released && player.getVoices()[2].released);
    // From level 1, reaching 1e-4 takes 0.08 s * ln(10000), about 35400 samples or 139 blocks. The
    // limit of 200 leaves room and keeps a voice that never ends from hanging the test.
    for (int b = 0; b < 200 && player.hasActiveVoice(); ++b)
        renderBlock (player);
    EXPECT_FALSE (player.hasActiveVoice()) << "silent below 1e-4 after about 0.74 s";
}

TEST (ShapePreviewPlayer, GainGlidesInAndVelocityScales)
{
    vt::ShapePreview player;
    player.setSampleRate (rate);
    player.addSound (vt::ShapePreview::makeSound (constant (1.0f, 4800), rate, 60.0));
    juce::AudioBuffer<float> out (2, 2000);
    out.clear();
    // Calls render directly because renderBlock leaves velocity out. The 2000 samples end before
    // the loop's fade at 3600, where the equal-power sum of a flat sound rises above 1 and would
    // spoil the upper bound.
    player.render (out, notes ({ { 0x90, 60, 64 } }), 0.5f, 1.0f, 0.0);
    // First sample: one attack step, one glide step, velocity 64 of 127 at full velocity amount.
    const float attack = (float) (1.0 / (rate * 0.003));
    // The attack is 144 samples long, so this is 1/144 * 0.504 * 0.001, about 3.5e-6. The glide
    // closes 0.002 of the remaining gap each sample: after 2000 samples the gain is near 0.491,
    // still short of 0.5, as the next two checks expect.
    EXPECT_NEAR (out.getSample (0, 0), attack * (64.0f / 127.0f) * 0.5f * 0.002f, 1e-9);
    EXPECT_LT (out.getSample (0, 1999), 0.5f * 64.0f / 127.0f);
    EXPECT_GT (out.getSample (0, 1999), 0.45f * 64.0f / 127.0f);
}

TEST (ShapePreviewPlayer, ANewSoundFadesInUnderPlayingVoices)
{
    vt::ShapePreview player;
    player.setSampleRate (rate);
    // The other three sounds are silent, so during a fade the output is the outgoing gain of this
    // one alone. They are told apart by their addresses.
    const auto a = vt::ShapePreview::makeSound (constant (1.0f, 48000), rate, 60.0);
    const auto b = vt::ShapePreview::makeSound (constant (0.0f, 48000), rate, 60.0);
    const auto c = vt::ShapePreview::makeSound (constant (0.0f, 48000), rate, 60.0);
    const auto d = vt::ShapePreview::makeSound (constant (0.0f, 48000), rate, 60.0);

    // With no voice playing a new sound replaces the old one at once.
    player.addSound (a);
    renderBlock (player);
    player.addSound (c);
    renderBlock (player);
    EXPECT_EQ (player.getCurrentSound(), c.get());
    EXPECT_EQ (player.getIncomingSound(), nullptr);
    player.addSound (a);
    renderBlock (player);
    ASSERT_EQ (player.getCurrentSound(), a.get());

    renderBlock (player, notes ({ { 0x90, 60, 127 } }));
    settle (player);
    const double position = player.getVoices()[0].position;

    player.addSound (b);
    auto out = renderBlock (player, {}, 720); // half the 30 ms fade
    EXPECT_EQ (player.getIncomingSound(), b.get());
    EXPECT_NEAR (out.getSample (0, 719), std::cos (0.25 * juce::MathConstants<double>::pi), 0.01) << "equal power";
    EXPECT_EQ (player.getVoices()[0].position, position + 720) << "the voice keeps its place";

    // Sounds arriving during the fade wait; only the newest does.
    player.addSound (c);
    player.addSound (d);
    // This block completes the fade, yet the sounds change places at the start of a block, not at
    // its end. The old sound is still current here with the fade at 1, and the one-sample block
    // below makes the change and starts the next fade.
    renderBlock (player, {}, 720);
    EXPECT_EQ (player.getCurrentSound(), a.get());
    EXPECT_EQ (player.getIncomingSound(), b.get());
    EXPECT_FLOAT_EQ (player.getFade(), 1.0f);

    renderBlock (player, {}, 1);
    EXPECT_EQ (player.getCurrentSound(), b.get());
    EXPECT_EQ (player.getIncomingSound(), d.get());
}

TEST (ShapePreviewPlayer, RenderingAllocatesNothing)
{
    vt::ShapePreview player;
    player.setSampleRate (rate);
    const auto first = vt::ShapePreview::makeSound (vt::test::noiseBuffer (0.3, rate, 4), rate, 60.0);
    const auto second = vt::ShapePreview::makeSound (vt::test::noiseBuffer (0.2, 44100.0, 5), 44100.0, 57.3);
    player.addSound (first);

    juce::MidiBuffer midi = notes ({ { 0x90, 60, 100 }, { 0x90, 67, 90 }, { 0x80, 60, 0 } });
    // A MidiMessage keeps short messages inside itself but allocates for one this long, so a
    // render that turned every event into a MidiMessage would be counted.
    std::vector<juce::uint8> sysEx (300, 0x11);
    sysEx.front() = 0xf0;
    sysEx.back() = 0xf7;
    midi.addEvent (sysEx.data(), (int) sysEx.size(), 100);
    juce::MidiBuffer quiet;
    juce::AudioBuffer<float> out (2, blockSize);

    juce::int64 allocations = 0, frees = 0;
    // The counter lives just for this call, so the hand-over between the two calls stays out of
    // the sums. The second call starts with a voice playing, and 70 blocks are far more than the
    // roughly 6 a 30 ms fade needs.
    const auto renderCounted = [&] (int from, int to)
    {
        const vt::test::AllocationCounter counter;
        for (int b = from; b < to; ++b)
        {
            if (b == 60)
                player.releaseAll = true;
            out.clear();
            player.render (out, b % 10 == 0 ? midi : quiet, 1.0f, 0.3f, 0.25);
        }
        allocations += counter.allocations();
        frees += counter.deallocations();
    };
    renderCounted (0, 30);
    player.addSound (second); // the SHAPE thread's share, not the audio thread's
    renderCounted (30, 100);

    EXPECT_EQ (player.getCurrentSound(), second.get()) << "the crossfade ran";
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
}

TEST (ShapePreviewPlayer, TheAudioThreadNeverWaitsForAHandOverAndNothingIsFreedUnderTheLock)
{
    vt::ShapePreview player;
    player.setSampleRate (rate);
    auto old = vt::ShapePreview::makeSound (constant (1.0f, 4800), rate, 60.0);
    player.addSound (old);
    renderBlock (player);
    ASSERT_EQ (player.getCurrentSound(), old.get());

    // A sound that only waits in the queue; the next hand-over drops it.
    // A sound that only waits in the queue; the next hand-over drops it.
    auto waiting = vt::ShapePreview::makeSound (constant (0.25f, 4800), rate, 60.0);
    // Watches the sound without owning it. The queue gets the last owning pointer through the
    // move, so this expires at the moment the player lets go.
    std::weak_ptr<const vt::ShapePreview::Sound> waitingLife = waiting;
    player.addSound (std::move (waiting));

    std::atomic<int> step { 0 };
    bool droppedStillAlive = false;
    // addSound calls this while it holds the lock. Step goes to 1 when the lock is known to be
    // held and to 2 when the test lets it go. The plain bool is written before step 1 and read
    // after join, so the threads do not race on it.
    player.whileAddingLocked = [&]
    {
        droppedStillAlive = ! waitingLife.expired();
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
    };
    auto newest = vt::ShapePreview::makeSound (constant (0.5f, 4800), rate, 60.0);
    const auto* newestRaw = newest.get();
    std::thread job ([&] { player.addSound (std::move (newest)); });
    while (step.load() != 1)
        std::this_thread::yield();

    // The SHAPE thread holds the lock: this block must neither wait nor change its sounds.
    auto out = renderBlock (player, notes ({ { 0x90, 60, 127 } }));
    EXPECT_EQ (player.getCurrentSound(), old.get());
    EXPECT_GT (out.getMagnitude (0, blockSize), 0.0f);
    step = 2;
    job.join();

    EXPECT_TRUE (droppedStillAlive) << "the dropped sound was freed while the lock was held";
    EXPECT_TRUE (waitingLife.expired()) << "the dropped sound was not freed after the lock";
    renderBlock (player);
    EXPECT_EQ (player.getIncomingSound(), newestRaw) << "a voice plays, so the newest fades in";
}

TEST (ShapePreviewPlayer, AddingWhileRenderingOnTwoThreads)
{
    vt::ShapePreview player;
    player.setSampleRate (rate);
    constexpr int sounds = 150;
    std::vector<std::shared_ptr<const vt::ShapePreview::Sound>> made;
    for (int i = 0; i < sounds; ++i)
        made.push_back (vt::ShapePreview::makeSound (constant (0.1f + 0.001f * (float) i, 400 + i, 2), rate, 50.0 + i % 20));
    // Taken before the pointers are moved out of the vector. The last sound has no newer one to
    // push it out of the queue, so the player keeps it alive until the final comparison.
    const auto* last = made.back().get();

    std::atomic<bool> done { false };
    std::thread job ([&]
                     {
                         for (auto& s : made)
                         {
                             player.addSound (std::move (s));
                             std::this_thread::yield();
                         }
                         done = true;
                     });

    bool finite = true;
    // At least 400 blocks run even if the other thread finishes early, and the upper limit bounds
    // the loop if it never does.
    for (int b = 0; (! done.load() || b < 400) && b < 200000; ++b)
    {
        // A key is released 20 note-ons after it was pressed: key 40 starts at block 0 and is let
        // go at block 140. That is more held keys than the sixteen voices, so stealing also
        // happens while sounds are being swapped.
        const auto out = renderBlock (player, b % 7 == 0 ? notes ({ { 0x90, 40 + b % 40, 100 }, { 0x80, 40 + (b + 20) % 40, 0 } })
                                                         : juce::MidiBuffer {}, 64);
        finite = finite && std::isfinite (out.getMagnitude (0, 64));
    }
    job.join();
    EXPECT_TRUE (finite);
    // 6400 samples are enough for a fade still under way and then the last sound's own, 1440 each.
    for (int b = 0; b < 100; ++b)
        renderBlock (player, {}, 64);
    EXPECT_EQ (player.getCurrentSound(), last);
}

TEST (ShapePreviewPlayer, TheLoopRestartsAfterTheCrossfadeNotAtTheStart)
{
    // A ramp played at its own speed, so every output sample is one sample of the sound: past the end the voice
    // reads on from the end of the crossfade, which the faded tail leads into.
    constexpr int length = 4800, fade = 1200; // a quarter of the sound, under 30 ms
    // One step of the ramp is 0.8 / 4800, about 1.7e-4, more than the tolerance below, so reading
    // even one sample off fails on the ramp.
    juce::AudioBuffer<float> ramp (1, length);
    for (int i = 0; i < length; ++i)
        ramp.setSample (0, i, 0.1f + 0.8f * (float) i / (float) length);
    const auto sound = vt::ShapePreview::makeSound (ramp, rate, 60.0);
    ASSERT_EQ (sound->fadeLength, fade);

    vt::ShapePreview player;
    player.setSampleRate (rate);
    player.addSound (sound);
    // Run before the note so that the gain is already settled when it starts, and output sample k
    // then matches position k of the sound.
    settle (player);
    // 42 blocks give 10752 samples, enough for two wraps: at 4800, and 3600 later at 8400.
    constexpr int blocks = (2 * length + fade) / blockSize;
    juce::AudioBuffer<float> played (1, blocks * blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        const auto block = renderBlock (player, b == 0 ? notes ({ { 0x90, 60, 127 } }) : juce::MidiBuffer());
        played.copyFrom (0, b * blockSize, block, 0, 0, blockSize);
    }

    // Once the attack is over, the level is 1 and the gain has settled to within float steps.
    for (int k = 1000; k < played.getNumSamples(); ++k)
    {
        // The faded tail has already played the first 1200 samples, so after sample 4799 comes
        // 1200, not 0. For k = 4800 this gives 1200 + 3600 % 3600 = 1200, and k = 8400 gives 1200
        // again.
        const int at = k < length ? k : fade + (k - fade) % (length - fade);
        ASSERT_NEAR (played.getSample (0, k), sound->audio.getSample (0, at), 1e-4) << "output sample " << k;
    }
}
