// The key of an LFO's WAVE setting: shows the chosen wave with a drop-down arrow and offers the seven waves
// in a menu. It writes no parameter itself: the owner's onWaveChosen does, and the owner sets `wave`.
#pragma once

#include "ui/look/DesignSystem.h"

namespace vt
{
class ZavikLfoWaveKey : public juce::Button
{
public:
    static constexpr int numWaves = 7;

    // A key named "WAVE" in the light pill style; the owner installs showWaveMenu as its click handler.
    explicit ZavikLfoWaveKey (DesignSystem& look);

    int wave = 0;
    std::function<void (int)> onWaveChosen;
    DesignSystem& look;

    static juce::Path wavePath (int wave, float x, float y, float w, float h);

    struct Geometry
    {
        juce::Rectangle<float> wave;
        std::array<juce::Point<float>, 3> arrow;
    };
    static Geometry geometry (int width, int height);

    juce::PopupMenu buildWaveMenu() const;
    void showWaveMenu();
    // The menu's answer; a key deleted while its menu was open takes none.
    static void waveMenuResult (juce::Component::SafePointer<ZavikLfoWaveKey> key, int result);

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};
} // namespace vt
