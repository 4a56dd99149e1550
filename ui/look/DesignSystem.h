// The system's look-and-feel: fixed palette, the two embedded Inter faces, the project's gradient pair and
// the drawing of the framework's own controls. The editor installs its subclass vt::ZavikLook.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <optional>
#include <vector>

class DesignSystem : public juce::LookAndFeel_V4
{
public:
    static constexpr int paletteSize = 44;
    // The palette entries anything reads.
    static constexpr int lightKeyFace = 1;
    static constexpr int accent = 8;
    static constexpr int ink = 10;
    static constexpr int mutedInk = 11;
    static constexpr int tooltipBackground = 35;

    DesignSystem();
    ~DesignSystem() override;

    // Fonts of exactly the height asked (within the framework's 0.1..10000); fontScale does not apply.
    juce::Font regularFont (float height) const;
    juce::Font mediumFont (float height) const;

    juce::Colour gradientColourAt (float t) const;
    // From gradientColour1 at the bottom-left corner to gradientColour2 at the top-right corner.
    juce::ColourGradient gradientFill (juce::Rectangle<float> r) const;

    const std::array<juce::Colour, paletteSize> palette;
    float fontScale = 1.0f; // nothing in the system changes it
    const juce::Typeface::Ptr regularFace;
    const juce::Typeface::Ptr mediumFace;
    // Written by the editor from the project's colour pair.
    juce::Colour gradientColour1;
    juce::Colour gradientColour2;

    // The "ds_" component properties, read with their defaults. No component of the system sets them.
    struct ComponentStyle
    {
        juce::Colour accent, gradStart;
        std::optional<juce::Colour> gradMid;
        juce::Colour gradEnd;
        bool bipolar = false, macroGlow = false;
        std::vector<double> detentPositions;
        bool whiteTicks = false;
        double modOffset = 0.0;
        int buttonStyle = -1, toggleStyle = -1;
        bool browserKey = false;
        juce::Colour buttonAccent;
        bool darkKey = false, lcdKey = false, litKey = false, keyOwnText = false;
        double fontScale = 1.0;
        bool lcd = false, insetField = false;
    };
    static ComponentStyle readStyle (const juce::Component& c);

    //==============================================================================================
    // Decisions the drawing follows, as plain values (tested as tables).
    struct KeyColours
    {
        juce::Colour fill, border;
        bool pressed = false;
    };
    // The light small key of a plain text button.
    static KeyColours textButtonKeyColours (bool on, bool down, bool highlighted);
    static float smallKeyCorner (float height);

    struct ComboGeometry
    {
        juce::Rectangle<int> label;
        std::array<juce::Point<float>, 3> arrow;
    };
    static ComboGeometry comboGeometry (int width, int height);

    // The alert's message: its accessible description less the "title. " prefix the framework adds.
    static juce::String alertMessage (const juce::String& description, const juce::String& title);
    static juce::String alertMessage (const juce::AlertWindow& alert);
    static float alertTitleLeft (juce::MessageBoxIconType icon);
    static juce::Colour alertIconColour (juce::MessageBoxIconType icon);
    // Where the message goes: above the alert's text fields, combo boxes and buttons.
    static juce::Rectangle<float> alertMessageBox (const juce::AlertWindow& alert);
    static int alertMessageMaxLines (float boxHeight);

    static juce::Rectangle<int> tooltipBox (int textWidth, int textHeight, juce::Point<int> screenPos,
                                            juce::Rectangle<int> parentArea);
    juce::Font tooltipFont() const;
    // Tips longer than this wrap onto more lines.
    static constexpr int tooltipTextWidth = 320;
    static constexpr float tooltipLeading = 2.0f;
    // The tip in the tooltip font, wrapped by word at the width, its first line's top at y 0.
    struct TooltipText
    {
        juce::GlyphArrangement glyphs;
        int lines = 0;
        int width = 0, height = 0; // of the text, whole pixels
    };
    TooltipText tooltipText (const juce::String& text, float width) const;

    static void drawSmallKeyBody (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour fill, juce::Colour border,
                                  bool pressed, bool enabled);

    //==============================================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    // Alerts shown asynchronously are top-level windows that would otherwise take the default look.
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    int getAlertWindowButtonHeight() override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    juce::Font getPopupMenuFont() override;
    // Where an item's tick, icon and text go: the tick keeps its column when the item has an icon too.
    struct PopupItemLayout
    {
        juce::Rectangle<int> tick, icon, text;
    };
    static PopupItemLayout popupItemLayout (juce::Rectangle<int> area, bool hasIcon);
    static const juce::Colour popupMenuTop, popupMenuBottom, popupMenuText;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DesignSystem)
};

namespace vt
{
// The embedded resources by name, for the look and the editor.
struct EmbeddedData
{
    const void* data = nullptr;
    size_t size = 0;
};
EmbeddedData interRegularData();
EmbeddedData interMediumData();
EmbeddedData displayFaceData();
EmbeddedData logoData();
} // namespace vt
