// A short explanation over the stage after a MAKE: why the held sound differs from the start of the snippet.
// It changes nothing; any press or key asks to close it.
#pragma once

#include "ui/look/ZavikLook.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace vt
{
class AdviceNote : public juce::Component
{
public:
    static constexpr const char* noteTitle = "ABOUT THIS SNIPPET";
    static constexpr const char* fadeAdvice =
        "As this note fades it loses much of its fundamental, so the loop, made from the fading part, sounds thinner "
        "than the start. For the note's true character, choose a shorter snippet nearer the start.";
    static constexpr const char* attackAdvice =
        "This sound has a strong attack, and its high frequencies fade away quickly after it. Held notes play the loop, "
        "which is made from the part after ATTACK END, so they can sound much duller than the start of the snippet. "
        "For a brighter held sound, drag ATTACK END close to the start of the snippet.";
    static constexpr const char* hint = "Click anywhere to close.";
    // A held sound quieter than this under the snippet's loudest moment gets the paragraph below.
    static constexpr double quietLoopDb = 15.0;
    // Why held notes of a fading sound play quiet, from where its attack ends and how far the part after it fell.
    static juce::String quietLoopAdvice (double attackEndSeconds, double dropDb);
    static constexpr int cardWidth = 600;
    static constexpr int minimumCardHeight = 160;

    // The stage, which the note darkens and centres its card on.
    static juce::Rectangle<int> stageArea() { return { 0, 57, 1280, 378 }; }
    // The chosen paragraphs, fade first, then the quiet loop's (when given), joined by an empty line.
    static juce::String adviceText (bool fade, bool attack, const juce::String& quietLoop = {});

    AdviceNote (ZavikLook& look, const juce::String& title, const juce::String& text, juce::Rectangle<int> area);

    std::function<void()> onClose;

    juce::TextLayout layoutText (int width) const;
    juce::Rectangle<int> cardBounds() const;
    // The title's colour: the pair's middle, a third of the way towards white.
    static juce::Colour titleColour (juce::Colour colour1, juce::Colour colour2);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress&) override;

    ZavikLook& look;
    const juce::String title, text;
    const juce::Rectangle<int> area;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdviceNote)
};
} // namespace vt
