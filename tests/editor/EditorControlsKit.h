// Small helpers shared by the tests of the editor's controls: a made sound with a measured movement and
// pitch, direct parameter writes and reads, and host tempo.
#pragma once

#include "EditorTestKit.h"
#include "engine/EngineParams.h"
#include "making/LoopSet.h"

namespace vt::test
{
// The banded methods carry a movement of `frames` frames lasting cycleSeconds; every method has the root.
inline std::shared_ptr<const LoopSet> soundWithMovement (double cycleSeconds, double rootHz = 0.0,
                                                         std::initializer_list<int> bandedMethods = { 0, 1, 2, 3 },
                                                         int frames = 400)
{
    auto sound = std::make_shared<LoopSet>();
    for (int m : bandedMethods)
    {
        auto& method = sound->methods[(size_t) m];
        method.banded = true;
        method.numFrames = frames;
        method.frameSeconds = cycleSeconds / frames;
    }
    for (auto& method : sound->methods)
        method.rootHz = rootHz;
    return sound;
}

inline void setPlain (VizidazoziProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float plain (VizidazoziProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// The editor's own tick would refresh the keys between a click and the check; the tests refresh by hand.
inline VizidazoziEditor& openStill (EditorFixture& fixture)
{
    auto& e = fixture.open().editor;
    e.stopTimer();
    return e;
}

inline void setHostTiming (VizidazoziProcessor& p, double bpm, double barQuarters)
{
    p.hostTiming.bpm.store (bpm);
    p.hostTiming.barQuarters.store (barQuarters);
}

// A button clicked the way the framework delivers it, so a key that toggled itself would show it.
inline void click (juce::Button& b)
{
    b.triggerClick();
    pumpMessages (5);
}
} // namespace vt::test
