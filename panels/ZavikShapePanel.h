// The SHAPE panel over the whole editor: eight process cards in the user's
// order, each with its on key and knobs, RANDOM, AS IT WAS and DONE. It edits
// the SHAPE parameters and the state properties "shapeOrder" and "shapeRecall"
// directly; the processor's SHAPE watch picks every change up. Escape or a
// press outside the box puts back everything as it was when the panel opened.
#pragma once

#include "making/ShapeSettings.h"
#include "ui/look/ZavikLook.h"
#include "ui/widgets/ZavikKnob.h"

#include <functional>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <utility>
#include <vector>

namespace vt
{
class ShapePanel : public juce::Component, public juce::Timer
{
public:
    static constexpr int boxWidth = 1018;
    static constexpr int boxHeight = 680;
    static constexpr int cardWidth = 241;
    static constexpr int cardHeight = 234;
    static constexpr int slotPitchX = 243;
    static constexpr int slotPitchY = 236;
    static constexpr int columns = 4;
    static constexpr int timerIntervalMs = 66;
    static constexpr int slideMs = 140;
    static constexpr int settleMs = 120;
    // Below this a parameter counts as where it was when the panel opened.
    static constexpr double sameValueTolerance = 1e-6;

    struct KnobSpec
    {
        const char* parameterId;
        const char* caption;
        const char* tooltip;
    };

    struct CardSpec
    {
        const char* title;
        const char* onParameterId;
        const char* help;
        std::vector<KnobSpec> knobs;
    };

    // The eight processes in process order, which is also the default card order.
    static const std::vector<CardSpec>& cardSpecs();

    class Card : public juce::Component
    {
    public:
        Card (ShapePanel& owner, int index, const CardSpec& layout);
        ~Card() override;

        void mouseMove (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void resized() override;

        // Where the card's name strip lies: presses there pick the card up.
        static juce::Rectangle<int> grabZone (int cardWidth);
        static juce::Rectangle<int> onKeyBounds (int cardWidth);
        static std::vector<juce::Rectangle<int>> knobBounds (int cardWidth, int knobCount);

        ShapePanel& panel;
        const int index;
        const juce::String title, help, onParameterId;
        juce::TextButton onKey { "ON" };
        std::unique_ptr<juce::ButtonParameterAttachment> onAttachment;
        std::vector<std::unique_ptr<ZavikKnob>> knobs;
        juce::StringArray knobIds;
        bool lit = false;

    private:
        bool isDragged() const { return panel.dragIndex == index; }

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Card)
    };

    // treeLock guards the tree's own properties (the card order and the recall), which a host's restore
    // replaces with the tree on its own thread; without one the panel uses a lock of its own.
    ShapePanel (ZavikLook& look, juce::AudioProcessorValueTreeState& parameters);
    ShapePanel (ZavikLook& look, juce::AudioProcessorValueTreeState& parameters, juce::CriticalSection& treeLock);
    ~ShapePanel() override;

    std::function<void (bool makeNow)> onDone;
    std::function<void()> onCancel;
    std::function<juce::String()> infoText;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void timerCallback() override;

    void addCard (const CardSpec& layout);
    void layoutCards (bool animate);
    void setParameter (const juce::String& parameterId, float plainValue);
    static ShapeOrder shuffledOrder (juce::Random& random);
    void randomise();
    void toggleRecall();
    bool hasChanged() const;
    void cancel();
    void updateDoneKey();

    //==============================================================================================
    // Decisions, as plain values.
    static juce::Point<int> boxOrigin (int width, int height);
    juce::Point<int> boxOrigin() const { return boxOrigin (getWidth(), getHeight()); }
    juce::Rectangle<int> boxBounds() const { return { boxOrigin().x, boxOrigin().y, boxWidth, boxHeight }; }
    static juce::Rectangle<int> slotBounds (juce::Point<int> box, int slot);
    // The slot whose centre is nearest, by truncated distance; a tie keeps the
    // lower slot.
    static int nearestSlot (juce::Point<int> box, juce::Point<int> cardCentre);
    // Where a card's top-left may go while it is dragged.
    static juce::Point<int> clampDragPosition (juce::Point<int> box, juce::Point<int> wanted, int width, int height);
    // The slot the process sits in; 0 when the order lacks it.
    static int slotOf (const ShapeOrder& order, int process);
    // The process taken out and put back at the slot; the others keep their
    // relative order.
    static ShapeOrder movedTo (const ShapeOrder& order, int process, int slot);
    // The process indices of a "shapeRecall" text; tokens that are not plain
    // numbers 0..7 are skipped.
    static std::vector<int> parseRecall (const juce::String& text);
    static juce::String doneText (bool changed);
    static juce::String doneTooltip (bool changed);
    // The box's bottom row of keys, for a panel of that size.
    static juce::Rectangle<int> randomKeyBounds (int width, int height);
    static juce::Rectangle<int> recallKeyBounds (int width, int height);
    static juce::Rectangle<int> doneKeyBounds (int width, int height);
    // The part of the panel left without the veil, so the stage above the box
    // stays visible.
    static juce::Rectangle<int> clearArea (int width, int height);
    juce::Rectangle<int> infoArea() const;

    static const juce::Identifier recallProperty;

    ZavikLook& look;
    juce::AudioProcessorValueTreeState& parameters;
    juce::CriticalSection ownTreeLock;
    juce::CriticalSection& treeLock;
    std::vector<std::unique_ptr<Card>> cards;
    ShapeOrder order = defaultShapeOrder, liveOrder = defaultShapeOrder, openOrder = defaultShapeOrder;
    int dragIndex = -1;
    juce::Point<int> dragOffset;
    std::vector<std::pair<juce::RangedAudioParameter*, float>> openValues;
    juce::var openRecall;
    juce::TextButton randomKey { "RANDOM" }, recallKey { "AS IT WAS" }, doneKey { "DONE" };
    juce::String info;

private:
    ShapePanel (ZavikLook& look, juce::AudioProcessorValueTreeState& parameters, juce::CriticalSection* sharedTreeLock);

    void cardPressed (Card& card, const juce::MouseEvent& e);
    void cardDragged (Card& card, const juce::MouseEvent& e);
    void cardReleased (Card& card);
    bool hasRecall() const;
    // The tree's properties, each read or written under treeLock; a void value removes the property.
    juce::var storedRecall() const;
    void storeRecall (const juce::var& value);
    ShapeOrder storedOrder() const;
    void storeOrder (const ShapeOrder& cardOrder);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShapePanel)
};
} // namespace vt
