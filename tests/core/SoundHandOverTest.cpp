#include "core/VizidazoziProcessor.h"
#include <gtest/gtest.h>

namespace
{
// What the audio thread does once no voice sounds any more.
void engineAdopts (VizidazoziProcessor& p)
{
    p.engine.adoptPendingSound();
}

std::shared_ptr<const vt::LoopSet> makeSound()
{
    return std::make_shared<const vt::LoopSet>();
}
} // namespace

TEST (SoundHandOver, InstallIntoEmptyRetiresNothing)
{
    VizidazoziProcessor p;
    auto sound = makeSound();
    p.installSound (sound);
    EXPECT_TRUE (p.retiredSounds.empty());
    EXPECT_EQ (p.engine.getPendingSound(), sound.get());
    EXPECT_EQ (p.getCurrentSound(), sound);
}

TEST (SoundHandOver, RetiredSoundsLiveUntilTheEngineSwitched)
{
    VizidazoziProcessor p;
    auto first = makeSound();
    std::weak_ptr<const vt::LoopSet> firstWatch = first, secondWatch;
    p.installSound (std::move (first));
    engineAdopts (p); // the engine now plays the first sound

    {
        auto second = makeSound();
        secondWatch = second;
        p.installSound (std::move (second));
    }
    auto third = makeSound();
    p.installSound (third);
    EXPECT_EQ (p.retiredSounds.size(), 2u);

    p.freeRetiredSounds(); // a timer tick before the switch frees nothing
    EXPECT_EQ (p.retiredSounds.size(), 2u);
    EXPECT_FALSE (firstWatch.expired()) << "the engine may still read the first sound";

    engineAdopts (p);
    p.freeRetiredSounds();
    EXPECT_TRUE (p.retiredSounds.empty());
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
    EXPECT_EQ (p.engine.getPendingSound(), nullptr);
    EXPECT_EQ (p.getCurrentSound(), nullptr);
    EXPECT_FALSE (watch.expired());

    engineAdopts (p);
    p.waitForSoundSwitch();
    EXPECT_TRUE (watch.expired());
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
    p.markAdviceShown (0);
    EXPECT_FALSE (p.wasAdviceShown (0));

    auto recording = std::make_shared<vt::SourceSet>();
    recording->serial = 5;
    p.currentSource = recording;
    p.markAdviceShown (0);
    EXPECT_TRUE (p.wasAdviceShown (0));
    EXPECT_FALSE (p.wasAdviceShown (1));
    p.markAdviceShown (7);
    EXPECT_TRUE (p.wasAdviceShown (1));

    auto next = std::make_shared<vt::SourceSet>();
    next->serial = 6;
    p.currentSource = next;
    EXPECT_FALSE (p.wasAdviceShown (0)) << "shown once per recording";
}
