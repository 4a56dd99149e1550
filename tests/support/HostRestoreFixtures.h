// Two saved projects and a gate that holds a host's restore half-written, for the tests of readers that must
// never see one project's snippet list with another's span or view.
#pragma once

#include "core/VizidazoziProcessor.h"
#include "making/ShapeSettings.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vt::test
{
inline juce::MemoryBlock savedState (VizidazoziProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline void restoreState (VizidazoziProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Project 0 or 1; they differ in the snippet list, span, attack end, view, SHAPE cards and card order.
// Every span lies within the first 8 s of a recording.
inline juce::MemoryBlock restoreProject (int which)
{
    VizidazoziProcessor p;
    if (which == 0)
    {
        p.snippets = { { 0.5, 1.5, 0 }, { 2.0, 2.75, 1 }, { 4.0, 5.0, 2 } };
        p.snippetOrder = { 1, 2, 0 };
        p.selectedSnippet = 2;
        p.liveSpan = { 4.0, 5.0 };
        p.handAttackEnd = 2.2;
        p.stageView = 1;
        vt::writeShapeOrder (p.parameters, { 7, 6, 5, 4, 3, 2, 1, 0 });
        p.parameters.getParameter ("shapeDriveOn")->setValueNotifyingHost (1.0f);
    }
    else
    {
        p.snippets = { { 6.0, 6.5, 0 }, { 3.0, 3.8, 1 } };
        p.snippetOrder = { 0, 1 };
        p.selectedSnippet = 0;
        p.liveSpan = { 6.0, 6.5 };
        p.samePitch = true;
        p.stageView = 2;
        p.stage3D = true;
        vt::writeShapeOrder (p.parameters, { 1, 0, 3, 2, 5, 4, 7, 6 });
    }
    return savedState (p);
}

// Holds a restore half-written (span written, snippet list and view not yet) until the reader on the message
// thread has finished, or for heldFor when the reader waits for the restore instead: long enough for a
// reader that does not wait to finish meanwhile.
struct MidwayGate
{
    static constexpr auto heldFor = std::chrono::milliseconds (300);

    explicit MidwayGate (VizidazoziProcessor& p) : processor (p)
    {
        p.restoreMidwayHook = [this] {
            std::unique_lock<std::mutex> sl (lock);
            held = true;
            changed.notify_all();
            changed.wait_for (sl, heldFor, [this] { return readerDone; });
        };
    }

    ~MidwayGate() { processor.restoreMidwayHook = nullptr; }

    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> sl (lock);
        return changed.wait_for (sl, std::chrono::seconds (10), [this] { return held; });
    }

    void finishReader()
    {
        const std::lock_guard<std::mutex> sl (lock);
        readerDone = true;
        changed.notify_all();
    }

    VizidazoziProcessor& processor;
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, readerDone = false;
};
} // namespace vt::test
