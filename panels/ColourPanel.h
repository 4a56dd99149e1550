// The settings panel the cog opens over the whole editor: the project's colour pair, the per-computer
// settings and the stem model. It keeps no copy of a setting: refreshTexts derives every text, toggle and
// enablement again from vt::GlobalSettings and the look's gradient pair.
#pragma once

#include "ui/look/ZavikLook.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <array>
#include <functional>
#include <optional>

namespace vt
{
// "#" and the colour's red, green and blue as six upper-case hex digits; alpha is dropped.
juce::String colourToHex (juce::Colour colour);
// An opaque colour from six hex digits once spaces round it and every "#" are gone; none otherwise.
std::optional<juce::Colour> parseHexColour (const juce::String& text);

class ColourPanel : public juce::Component
{
public:
    static constexpr int boxWidth = 1020;
    static constexpr int boxHeight = 638;
    static constexpr int pairCount = 5;
    static constexpr int scaleKeyCount = 5;
    // Scale keys run from the largest window to the smallest; key k stores this "windowScale" index.
    static constexpr std::array<int, scaleKeyCount> scaleIndexOfKey { 4, 3, 0, 1, 2 };
    static const std::array<std::pair<juce::uint32, juce::uint32>, pairCount> readyMadePairs;

    ColourPanel (ZavikLook& look, juce::Colour defaultColour1, juce::Colour defaultColour2);
    ~ColourPanel() override;

    std::function<void (juce::Colour, juce::Colour)> onColoursChanged;
    std::function<void()> onClose;
    std::function<void (float)> onScaleChanged;
    // The scale the window shows (its key is the lit one) and whether a scale fits the screen (sizes that do
    // not are greyed, so the panel's own keys stay on the screen). Without them the stored size is lit and
    // every size is offered.
    std::function<float()> shownScale;
    std::function<bool (float)> scaleFits;
    std::function<void()> onChooseModel;
    std::function<void (bool)> onTooltipsChanged;

    void refreshTexts();
    void stepMakeCores (int step);
    void stepMaxVoices (int step);
    void stepBendRange (int step);
    void stepMpeBendRange (int step);
    void chooseScaleKey (int key);
    void chooseCompactKey();
    void chooseTooltips (bool on);
    void applyPair (juce::Colour colour1, juce::Colour colour2);
    void commitHexField (int which);
    // Opens the colour call-out for colour 1 (0) or colour 2 (1) over its swatch.
    void openPicker (int which);
    // The stem-model line as the editor's refresh built it; repaints the STEM MODEL section when it changed.
    void showModelStatus (const juce::String& line, bool isError);

    // Box-relative rectangles.
    static juce::Rectangle<int> pairSwatchBounds (int i) { return { 30 + 78 * i, 296, 64, 28 }; }
    // The ring around the ready-made pair that matches the colours, and the row that names the pairs above them,
    // clear of the ring.
    static juce::Rectangle<float> pairRingBounds (int i) { return { 27.5f + 78.0f * (float) i, 293.5f, 69.0f, 33.0f }; }
    static constexpr float pairRingStroke = 1.5f;
    static juce::Rectangle<int> pairsLabelBounds() { return { 30, 256, 200, 28 }; }
    static juce::Rectangle<int> colourSwatchBounds (int which) { return { 30, 102 + 58 * which, 64, 42 }; }
    static juce::Rectangle<int> stemModelSection() { return { 530, 420, 460, 104 }; }
    static juce::String scaleKeyText (int key);
    // "1 VOICE", "2 VOICES"; "0 SEMITONES", "1 SEMITONE".
    static juce::String countText (int n, const juce::String& unit);
    // The ready-made pair equal to the colours exactly, -1 for a pair of one's own.
    static int matchingPair (juce::Colour colour1, juce::Colour colour2);

    juce::Point<int> boxOrigin() const { return { (getWidth() - boxWidth) / 2, (getHeight() - boxHeight) / 2 }; }

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    class Picker : public juce::ColourSelector, private juce::ChangeListener
    {
    public:
        Picker (ColourPanel& owner, int which);
        ~Picker() override;

        const juce::Component::SafePointer<ColourPanel> panel; // the call-out may outlive the panel
        const int which;

    private:
        void changeListenerCallback (juce::ChangeBroadcaster*) override;
    };

    ZavikLook& look;
    const juce::Colour defaultColour1, defaultColour2;
    std::array<juce::TextEditor, 2> hexFields;
    juce::TextButton resetKey { "RESET" }, doneKey { "DONE" }, installKey { "INSTALL MODEL" };
    juce::String modelStatus;
    bool modelStatusIsError = false;
    juce::TextButton coresDown { "-" }, coresUp { "+" }, coresValue;
    juce::TextButton voicesDown { "-" }, voicesUp { "+" }, voicesValue;
    juce::TextButton bendDown { "-" }, bendUp { "+" }, bendValue;
    juce::TextButton mpeBendDown { "-" }, mpeBendUp { "+" }, mpeBendValue;
    std::array<juce::TextButton, scaleKeyCount> scaleKeys;
    // Shown only where the smallest stored size does not fit the screen.
    juce::TextButton compactKey;
    std::array<juce::TextButton, 2> tooltipKeys;

private:
    void pickerChanged (int which, juce::Colour colour);
    void placeChild (juce::Component& c, int x, int y, int w, int h);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColourPanel)
};
} // namespace vt
