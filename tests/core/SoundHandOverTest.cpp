/*
 * Takes a processor's sounds through hand-over to its engine and checks that a replaced sound
 * outlives the engine's last use of it. Installing makes a sound the processor's current one and
 * the engine's pending one at once, and the sound it replaces moves to the retired list. The
 * engine switches later, in its own adopting step; only then may freeing empty that list, and the
 * memory goes in a pool job. So the tests keep to one order: install or retire, adopt, free, wait
 * for the pool, then look at weak pointers or poisoned values.
 */
#include "core/VizidazoziProcessor.h"
#include "support/EngineTestKit.h"
#include "support/LoopSetBuilder.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <thread>

namespace
{
// What the audio thread does once no voice sounds any more.
void engineAdopts (VizidazoziProcessor& p)
{
    // Called straight from the test, so the switch falls exactly where the test puts it and no
    // block has to be rendered.
    p.engine.adoptPendingSound();
}

// An empty loop set is enough where a test compares only addresses and lifetimes and plays no
// note.
std::shared_ptr<const vt::LoopSet> makeSound()
{
    return std::make_shared<const vt::LoopSet>();
}

// Sounds let go on the message thread are freed by a job; this waits for it.
void waitForFreeing (VizidazoziProcessor& p)
{
    // A failed ASSERT leaves only this helper; the calling test runs on into its own checks.
    ASSERT_TRUE (p.sourcesPool.waitForIdle (10000));
}
} // namespace

TEST (SoundHandOver, InstallIntoEmptyRetiresNothing)
{
    VizidazoziProcessor p;
    auto sound = makeSound();
    p.installSound (sound);
    EXPECT_TRUE (p.retiredSounds.empty());
    // Nothing has adopted yet: the engine knows the sound as pending by its bare address, while
    // the processor already owns it as current.
    EXPECT_EQ (p.engine.getPendingSound(), sound.get());
    EXPECT_EQ (p.getCurrentSound(), sound);
}

TEST (SoundHandOver, RetiredSoundsLiveUntilTheEngineSwitched)
{
    VizidazoziProcessor p;
    auto first = makeSound();
    // Weak pointers see whether a sound still lives without keeping it alive.
    std::weak_ptr<const vt::LoopSet> firstWatch = first, secondWatch;
    // Moved in, so the test holds no reference of its own; with one left, the watch could not
    // expire.
    p.installSound (std::move (first));
    engineAdopts (p); // the engine now plays the first sound

    {
        // The third sound replaces this one before any adoption, so the engine never takes it up,
        // yet it must be retired and freed like one that played.
        auto second = makeSound();
        secondWatch = second;
        p.installSound (std::move (second));
    }
    auto third = makeSound();
    p.installSound (third);
    // The first was retired by the second's install and the second by the third's.
    EXPECT_EQ (p.retiredSounds.size(), 2u);

    p.freeRetiredSounds(); // a timer tick before the switch frees nothing
    EXPECT_EQ (p.retiredSounds.size(), 2u);
    EXPECT_FALSE (firstWatch.expired()) << "the engine may still read the first sound";

    // The engine goes from the first sound straight to the third, which makes both retired ones
    // free to go.
    engineAdopts (p);
    p.freeRetiredSounds();
    EXPECT_TRUE (p.retiredSounds.empty());
    waitForFreeing (p);
    EXPECT_TRUE (firstWatch.expired());
    EXPECT_TRUE (secondWatch.expired());
    EXPECT_EQ (p.engine.getCurrentSound(), third.get());
}

TEST (SoundHandOver, RetireSilencesTheEngineAndWaitFreesAfterTheSwitch)
{
    VizidazoziProcessor p;
    p.retireCurrentSound(); // nothing current: nothing changes
    EXPECT_TRUE (p.retiredSounds.empty());

    auto sound = makeSound();
    std::weak_ptr<const vt::LoopSet> watch = sound;
    p.installSound (std::move (sound));
    engineAdopts (p);
    p.retireCurrentSound();
    // A null pending sound is the request for silence. The processor has no current sound from
    // here on, but the old one lives because the engine has not switched.
    EXPECT_EQ (p.engine.getPendingSound(), nullptr);
    EXPECT_EQ (p.getCurrentSound(), nullptr);
    EXPECT_FALSE (watch.expired());

    // No audio thread runs in this test, so the switch is made by hand before the wait for it.
    engineAdopts (p);
    // This wait also lets go of what was retired: the test makes no separate freeing call, yet the
    // sound expires.
    p.waitForSoundSwitch();
    waitForFreeing (p);
    EXPECT_TRUE (watch.expired());
}

// A sound the window still shows when it is retired is kept until the window lets go, and then freed by a job: giving
// back a made sound's loops costs milliseconds the window's message thread must not spend.
TEST (SoundHandOver, ASoundTheWindowLetGoOfIsFreedOffTheMessageThread)
{
    // The last check compares the freeing thread with this one, which tells something only if this
    // is the message thread.
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    VizidazoziProcessor p;
    std::atomic<bool> freed { false };
    std::atomic<std::thread::id> freedOn {};
    // The deleter notes its thread before it raises the flag, so a set flag means the thread is
    // known.
    std::shared_ptr<const vt::LoopSet> shown (new vt::LoopSet, [&] (const vt::LoopSet* sound)
                                              {
                                                  freedOn = std::this_thread::get_id();
                                                  delete sound;
                                                  freed = true;
                                              });
    p.installSound (shown); // the window keeps its own copy, as its views do
    engineAdopts (p);
    // A second install and adoption leave the window's copy as the only reason to keep the shown
    // sound.
    p.installSound (makeSound());
    engineAdopts (p);

    p.freeRetiredSounds();
    EXPECT_EQ (p.retiredSounds.size(), 1u) << "the processor let go of a sound the window still shows";
    // The retired list still holds a reference, so dropping the window's copy does not run the
    // deleter here.
    shown.reset();
    EXPECT_FALSE (freed.load()) << "the window's letting go freed the sound on the message thread";

    p.freeRetiredSounds();
    EXPECT_TRUE (p.retiredSounds.empty());
    waitForFreeing (p);
    EXPECT_TRUE (freed.load());
    EXPECT_NE (freedOn.load(), std::this_thread::get_id());
}

TEST (SoundHandOver, StatusAndAdviceMarks)
{
    VizidazoziProcessor p;
    p.setStatus ("Something failed.", true);
    EXPECT_EQ (p.getStatusText(), "Something failed.");
    EXPECT_TRUE (p.statusIsWarning());
    p.setStatus ({}, false);
    EXPECT_EQ (p.getStatusText(), "");
    EXPECT_FALSE (p.statusIsWarning());

    EXPECT_FALSE (p.wasAdviceShown (0)) << "no recording";
    // With no recording there is nothing to mark, so the call leaves no trace.
    p.markAdviceShown (0);
    EXPECT_FALSE (p.wasAdviceShown (0));

    auto recording = std::make_shared<vt::SourceSet>();
    recording->serial = 5;
    p.currentSource = recording;
    p.markAdviceShown (0);
    EXPECT_TRUE (p.wasAdviceShown (0));
    EXPECT_FALSE (p.wasAdviceShown (1));
    p.markAdviceShown (1);
    EXPECT_TRUE (p.wasAdviceShown (1));
    // A kind past the last one marks the last one.
    EXPECT_FALSE (p.wasAdviceShown (2));
    // Kind 7 counts as kind 2, the last.
    p.markAdviceShown (7);
    EXPECT_TRUE (p.wasAdviceShown (2));

    auto next = std::make_shared<vt::SourceSet>();
    next->serial = 6;
    p.currentSource = next;
    EXPECT_FALSE (p.wasAdviceShown (0)) << "shown once per recording";
}

namespace
{
// No real pitch is negative, so this value cannot pass for a live one.
constexpr double poisonedPitch = -1.0;
constexpr double livePitch = 440.0;

// A playable sound whose deleter poisons it first, so a read after release shows up even without sanitizers.
std::shared_ptr<const vt::LoopSet> makePlayableSound (const vt::LoopSet& prototype)
{
    // Each sound is a copy of its own, so poisoning its pitch leaves the prototype and the other
    // sounds untouched.
    auto* copy = new vt::LoopSet (prototype);
    copy->measured.pitchHz = livePitch;
    return std::shared_ptr<const vt::LoopSet> (copy, [] (const vt::LoopSet* s)
    {
        // Casting const away is allowed here because the object was created non-const.
        const_cast<vt::LoopSet*> (s)->measured.pitchHz = poisonedPitch;
        delete s;
    });
}

std::shared_ptr<vt::LoopSet> prototypeSound()
{
    return vt::test::LoopSetBuilder().loopLength (256).pitch (440.0).plainMethod (0).build();
}
} // namespace

TEST (SoundHandOver, EngineKeepsPlayingTheOldSoundUntilItsVoicesEnd)
{
    VizidazoziProcessor p;
    p.engine.prepare (48000.0);
    vt::test::seedEngine (p.engine);
    const auto params = vt::test::plainParams();
    const auto prototype = prototypeSound();

    auto first = makePlayableSound (*prototype);
    std::weak_ptr<const vt::LoopSet> firstWatch = first;
    p.installSound (std::move (first));
    ASSERT_TRUE (vt::test::renderUntilAdopted (p.engine, params));

    juce::MidiBuffer noteOn;
    vt::test::addNoteOn (noteOn, 0, 60, 1.0f);
    // No note-off follows, so the voice is still held when the second sound arrives.
    vt::test::renderOneBlock (p.engine, 64, noteOn, params);
    ASSERT_TRUE (p.engine.getVoice (0).active);

    auto second = makePlayableSound (*prototype);
    p.installSound (second);
    // No block has been rendered since the install, so the engine cannot have switched and this
    // must free nothing.
    p.freeRetiredSounds();
    EXPECT_FALSE (firstWatch.expired()) << "the held voice still plays the first sound";

    // The engine kills the voice (10 ms), adopts the second sound and replays the held note on it.
    ASSERT_TRUE (vt::test::renderUntilAdopted (p.engine, params));
    EXPECT_EQ (p.engine.getCurrentSound(), second.get());
    p.freeRetiredSounds();
    waitForFreeing (p);
    EXPECT_TRUE (firstWatch.expired());
    EXPECT_TRUE (p.engine.getVoice (0).active) << "the held note plays again on the new sound";
}

TEST (SoundHandOver, AudioThreadNeverReadsAFreedSound)
{
    VizidazoziProcessor p;
    p.engine.prepare (48000.0);
    vt::test::seedEngine (p.engine);
    const auto prototype = prototypeSound();
    std::atomic<bool> stop { false };
    std::atomic<long> badReads { 0 }, reads { 0 };

    std::thread audio ([&]
    {
        auto params = vt::test::plainParams();
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        // The fixed seed repeats the same notes in each run; how the two threads interleave still
        // varies.
        juce::Random random (3);
        while (! stop.load())
        {
            midi.clear();
            if (random.nextInt (4) == 0)
                vt::test::addNoteOn (midi, random.nextInt (64), 48 + random.nextInt (24), 0.8f);
            if (random.nextInt (4) == 0)
                vt::test::addNoteOff (midi, random.nextInt (64), 48 + random.nextInt (24));
            buffer.clear();
            p.engine.renderBlock (buffer, midi, params);
            // Null is normal here after a retire. Otherwise the sound is read after the block,
            // when the other thread may already have retired it.
            if (auto* sound = p.engine.getCurrentSound())
            {
                ++reads;
                // Exact comparison is right: the value is only ever assigned, never computed.
                if (sound->measured.pitchHz != livePitch)
                    ++badReads;
            }
        }
    });

   #if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int installs = 500;
   #else
    constexpr int installs = 3000;
   #endif
    for (int i = 0; i < installs; ++i)
    {
        // Retires at i = 3, 10, 17 and so on, mixing requests for silence with the installs.
        if (i % 7 == 3)
            p.retireCurrentSound();
        else
            p.installSound (makePlayableSound (*prototype));
        // Freeing on every third pass only lets several retired sounds gather before a tick looks
        // at them.
        if (i % 3 == 0)
            p.freeRetiredSounds();
        if (i % 50 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    // Must come before the stop: only the running audio thread can make the switch being waited
    // for.
    p.waitForSoundSwitch();
    stop = true;
    audio.join();

    EXPECT_EQ (badReads.load(), 0);
    // Without a single read, zero bad reads would prove nothing.
    EXPECT_GT (reads.load(), 0);
}

namespace
{
using AdoptStep = vt::VoiceEngine::AdoptStep;

// Acts for the message thread once, on the audio thread's call at the chosen step of a sound switch.
struct SwitchInterleaving
{
    VizidazoziProcessor& processor;
    AdoptStep step;
    void (*act) (VizidazoziProcessor&);
    bool acted = false;

    static void reached (void* user, AdoptStep at) noexcept
    {
        auto& self = *static_cast<SwitchInterleaving*> (user);
        if (self.acted || at != self.step)
            return;
        // Set before acting, so reaching the step again, even from within the action, does not act
        // twice.
        self.acted = true;
        self.act (self.processor);
    }
};

// Whether the engine's sound is none or one the processor keeps alive.
bool engineSoundIsOwned (VizidazoziProcessor& p)
{
    // Compares addresses and never reads through them, so it can be asked even about a sound
    // already freed.
    const auto* playing = p.engine.getCurrentSound();
    if (playing == nullptr || playing == p.currentSound.get())
        return true;
    return std::any_of (p.retiredSounds.begin(), p.retiredSounds.end(),
                        [playing] (const auto& retired) { return retired.get() == playing; });
}
} // namespace

TEST (SoundHandOver, ASoundRetiredWhileTheEngineTakesItUpIsNeverPlayed)
{
    const struct
    {
        const char* what;
        bool soundBefore; // the engine has taken one up before the new one comes
        AdoptStep step;
        void (*act) (VizidazoziProcessor&);
    } rows[] {
        { "MAKE pressed and a timer tick before the engine publishes the new sound", false, AdoptStep::beforePublish,
          [] (VizidazoziProcessor& p)
          {
              // Retiring first puts the new sound on the retired list, so the tick meets it there
              // while the engine has not yet published it.
              p.retireCurrentSound();
              p.freeRetiredSounds();
          } },
        { "a timer tick while the new sound stands published, then MAKE pressed", true, AdoptStep::published,
          [] (VizidazoziProcessor& p)
          {
              // The tick comes first, while the old sound is retired and the new one published;
              // the request for silence then must not send the engine back to the old one.
              p.freeRetiredSounds();
              p.retireCurrentSound();
          } },
    };

    const auto prototype = prototypeSound();
    const auto params = vt::test::plainParams();
    constexpr int note = 60, blockSize = 64;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        VizidazoziProcessor p;
        p.engine.prepare (48000.0);
        vt::test::seedEngine (p.engine);

        // Stays empty in the first row. An empty weak pointer counts as expired, so the check on
        // the old sound below also asks for an address.
        std::weak_ptr<const vt::LoopSet> before;
        if (row.soundBefore)
        {
            auto sound = makePlayableSound (*prototype);
            before = sound;
            p.installSound (std::move (sound));
            ASSERT_TRUE (vt::test::renderUntilAdopted (p.engine, params));
        }
        const auto* beforeAddress = before.lock().get();

        auto next = makePlayableSound (*prototype);
        std::weak_ptr<const vt::LoopSet> nextWatch = next;
        const auto* nextAddress = next.get();
        p.installSound (std::move (next));

        // The audio thread's step, with the message thread acting in the middle of it.
        SwitchInterleaving interleaving { p, row.step, row.act };
        // Both threads' parts run on this one thread, so the interleaving is the same in every
        // run.
        p.engine.setAdoptListener (&SwitchInterleaving::reached, &interleaving);
        p.engine.adoptPendingSound();
        // The listener points at a local of this loop pass, and the renders below must not call
        // it.
        p.engine.setAdoptListener (nullptr, nullptr);
        // A step that was never reached would let the row pass without testing anything.
        ASSERT_TRUE (interleaving.acted);

        // Checked before any block, which would play a freed sound.
        if (nextWatch.expired())
        {
            ASSERT_NE (p.engine.getCurrentSound(), nextAddress) << "the engine took up the freed new sound";
        }
        if (beforeAddress != nullptr && before.expired())
        {
            ASSERT_NE (p.engine.getCurrentSound(), beforeAddress) << "the engine went back to the freed old sound";
        }
        ASSERT_TRUE (engineSoundIsOwned (p));

        // MAKE asked for silence: the engine settles on none, everything retired goes, and a key plays nothing.
        ASSERT_TRUE (vt::test::renderUntilAdopted (p.engine, params));
        p.freeRetiredSounds();
        EXPECT_TRUE (p.retiredSounds.empty());
        waitForFreeing (p);
        EXPECT_TRUE (nextWatch.expired());
        EXPECT_TRUE (before.expired());
        juce::MidiBuffer noteOn;
        vt::test::addNoteOn (noteOn, 0, note, 1.0f);
        const auto output = vt::test::renderOneBlock (p.engine, blockSize, noteOn, params);
        // Exactly zero, since no voice may start without a sound.
        EXPECT_EQ (output.getMagnitude (0, blockSize), 0.0f);
        EXPECT_EQ (p.engine.getCurrentSound(), nullptr);
    }
}
