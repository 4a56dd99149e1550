// The floating bar that lists the snippets as lettered chips in play order, with the add, delete and
// SAME PITCH keys. A click on a chip selects it, a sideways drag reorders; the editor owns the list and
// writes its state back after every change.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <vector>

namespace vt
{
class ZavikLook;

class SnippetBar : public juce::Component
{
public:
    explicit SnippetBar (ZavikLook& look);
    ~SnippetBar() override;

    std::function<void (bool)> onAddToggled;
    std::function<void()> onDelete;
    std::function<void (int)> onSelect;
    std::function<void (std::vector<int>)> onReorder;
    std::function<void (bool)> onSamePitchToggled;

    // What the editor applies after every snippet change.
    struct State
    {
        std::vector<int> order; // snippet ids in play order
        int selectedId = 0;
        bool addMode = false;
        bool addAllowed = true;
        bool deleteAllowed = false;
        bool samePitch = false;
        bool severalSnippets = false;

        bool operator== (const State&) const = default;
    };
    // Skips a state equal to the one applied last, except while a chip is dragged. Returns whether it applied.
    bool setState (const State& state);

    // The chip under a point, -1 for none.
    int chipAt (juce::Point<int> p) const;
    static juce::Rectangle<int> chipBounds (int index, int height);
    // Where a chip dragged to this left edge lands among n slots.
    static int targetSlot (int dragX, int count);
    // The left edge of a dragged chip for a pointer x.
    static int dragLeft (int mouseX, int grabOffset, int count);
    static juce::String letterFor (int id) { return juce::String::charToString ((juce::juce_wchar) ('A' + id)); }

    const std::vector<int>& shownOrder() const { return shown; }
    const std::vector<int>& committedOrder() const { return committed; }
    int draggedChip() const { return draggedId; }
    juce::TextButton& getAddKey() { return addKey; }
    juce::TextButton& getDeleteKey() { return deleteKey; }
    juce::TextButton& getSamePitchKey() { return samePitchKey; }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void drawChip (juce::Graphics&, juce::Rectangle<int> r, int id, bool lifted) const;

    ZavikLook& look;
    juce::TextButton addKey { "+" };
    juce::TextButton deleteKey { juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) };
    juce::TextButton samePitchKey { "SAME PITCH" };
    std::vector<int> committed;
    int selectedId = 0;
    State applied;
    std::vector<int> shown;
    bool addModeCopy = false;
    int pressedId = -1;
    int draggedId = -1;
    int grabOffset = 0;
    int dragX = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SnippetBar)
};
} // namespace vt
