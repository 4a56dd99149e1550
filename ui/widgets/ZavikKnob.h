// The knob of every continuous parameter: a rotary face with a gradient value arc (or, after
// useHorizontalBar, a bar with a thumb), its caption and value text, typed entry on double-click, Alt-click
// reset, Shift fine drag and a badge counting the modulation routes that reach the parameter.
#pragma once

#include "ui/widgets/PixelAlignedLayer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <optional>

namespace vt
{
class ZavikLook;

class ZavikKnob : public juce::Component
{
public:
    // Everything the rotary face's fixed parts (shadow, body, cap, rim, gloss, the value ring's track) are drawn
    // from: the parts a turn of the knob does not move.
    struct FixedLook
    {
        int width = 0, height = 0;
        float alpha = 1.0f;
        juce::Colour colour1, colour2;
        int style = 0;
        bool large = false;

        bool operator== (const FixedLook& o) const
        {
            return width == o.width && height == o.height && alpha == o.alpha && colour1 == o.colour1
                   && colour2 == o.colour2 && style == o.style && large == o.large;
        }
    };
    static void paintFixedParts (juce::Graphics&, const FixedLook&);

    class Face : public juce::Slider
    {
    public:
        explicit Face (ZavikKnob& owner);

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void startedDragging() override;
        void stoppedDragging() override;

        bool isDragging() const { return dragging; }
        bool isFineDrag() const { return fineDrag; }

        // The rotary face's fixed parts come from an image in device pixels; false draws them each time.
        bool cacheFixedParts = true;
        const PixelAlignedLayer& getFixedLayer() const { return fixedLayer; }

    private:
        void paintKnob (juce::Graphics&);
        void paintBar (juce::Graphics&);

        ZavikKnob* knob;
        PixelAlignedLayer fixedLayer;
        FixedLook fixedLook;
        bool dragging = false;
        bool fineDrag = false;
        bool fineShift = false;
        juce::Point<float> anchor, lastMouse;
        double anchorProportion = 0.0;
    };

    class Badge : public juce::Component
    {
    public:
        explicit Badge (ZavikKnob& owner) : knob (&owner) {}
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

    private:
        ZavikKnob* knob;
    };

    static constexpr int lightStyle = 0;

    ZavikKnob (ZavikLook& look, juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId,
               const juce::String& caption, const juce::String& tooltip, int style, bool bipolar, bool large);
    ~ZavikKnob() override;

    void useHorizontalBar();
    // "--" when disabled, else the hook's text, else the parameter's text with its unit.
    juce::String valueText() const;
    void finishTextEntry (bool commit, bool closeWhenInvalid);

    // The editor writes the modulation state every display tick: this stores it, shows the badge exactly
    // while routes exist and repaints only on a change. Returns whether anything changed.
    bool setModulation (int count, bool allMuted, float amount);

    std::function<juce::String()> valueToEditText;
    std::function<std::optional<float> (double)> textToValue;
    std::function<juce::String()> valueToText;
    std::function<juce::String()> valueSubText;
    std::function<void()> onRightClick;
    std::function<void()> onBadgeClick;
    std::function<void (bool)> onHover;
    std::function<void()> onAltClick; // when empty, Alt-click resets the parameter

    int routeCount = 0;
    bool routesMuted = false;
    float modulationAmount = 0.0f;
    float repaintedAmount = 0.0f;
    int captionLift = 0; // px the caption sits above its normal place

    Face& getFace() { return face; }
    Badge& getBadge() { return badge; }
    juce::TextEditor& getEntryField() { return entryField; }
    juce::RangedAudioParameter* getParameter() const { return parameter; }
    bool isBar() const { return barMode; }
    bool isEntryOpen() const { return entryField.isVisible(); }

    //==============================================================================================
    // Decisions, as plain values.
    struct Layout
    {
        juce::Rectangle<int> face, entry, badge;
        float entryFontHeight = 13.0f;
        int dragExtent = 220;
    };
    static Layout layoutFor (int width, int height, bool large, bool barMode);

    // The typed text's number when it follows the entry rules (digits, one ".", a sign only in front).
    static std::optional<double> parseEntry (const juce::String& typed);
    // The plain value a typed text sets, clamped and snapped; empty when refused.
    static std::optional<float> entryToValue (const juce::String& typed, const juce::NormalisableRange<float>& range,
                                              const std::function<std::optional<float> (double)>& textToValue);
    // The parameter's text with its unit label ("cents" reads " c", "%" follows without a space).
    static juce::String withUnit (const juce::String& text, const juce::String& unit);
    // What the entry field starts with for a plain value, without a text hook.
    static juce::String editText (float value, float interval);
    // The proportion a fine drag sets, from its anchor.
    static double fineDragProportion (double anchorProportion, juce::Point<float> anchorPos, juce::Point<float> pos,
                                      bool barMode, int dragExtent, bool shift);
    // Angle of a proportion on the value ring, radians clockwise from 12 o'clock (-135 to +135 degrees).
    static float angleFor (double proportion);
    static float valueTextHeight (float diameter, bool large, int characters);
    // The rotary face's circles in a face of width x height.
    struct FaceGeometry
    {
        juce::Point<float> centre;
        float diameter = 0.0f, radius = 0.0f, capRadius = 0.0f, ringRadius = 0.0f, ringThickness = 0.0f;
    };
    static FaceGeometry faceGeometry (int width, int height, bool large);

    bool modulationShown() const
    {
        return routeCount > 0 && ! routesMuted && std::abs (modulationAmount) > 5.0e-4f;
    }

    void enablementChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    friend class Face;
    friend class Badge;

    double proportion();
    void setParameterAsGesture (float normalised);
    void resetToDefault();
    void openEntry();
    juce::Colour mix (float t) const;

    Badge badge;
    Face face;
    ZavikLook& look;
    juce::String caption;
    int style;
    bool bipolar;
    bool large;
    bool barMode = false;
    juce::RangedAudioParameter* parameter = nullptr;
    juce::NormalisableRange<float> range { 0.0f, 1.0f };
    juce::TextEditor entryField;
    bool closing = false;
    int dragExtent = 220;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZavikKnob)
};
} // namespace vt
