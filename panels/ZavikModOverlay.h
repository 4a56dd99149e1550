// The route editor that opens next to a modulation knob: one row per route of the knob's target, with
// depth bar, polarity, steps, scale, octaves, VIA and remove, and COPY / PASTE of the knob's whole set.
// Every edit goes through the model's operations; everything shown is read from a copy of the route list
// taken under the model's lock, since a host may replace the list on another thread.
#pragma once

#include "engine/ModulationModel.h"
#include "ui/look/ZavikLook.h"
#include <functional>
#include <memory>
#include <vector>

namespace vt
{
class ZavikModOverlay : public juce::Component, private juce::Timer
{
public:
    ZavikModOverlay (ModulationModel& model, const ZavikLook& look, int target);
    ~ZavikModOverlay() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    struct Row
    {
        explicit Row (int source);
        ~Row();
        int source;
        std::unique_ptr<juce::TextButton> polarityKey, quantKey, scaleKey, octaveKey, viaKey, removeKey;
        std::unique_ptr<juce::Slider> viaAmountSlider;
    };

    std::function<void()> onClose;

    int getTarget() const noexcept { return target; }
    int contentHeight() const;
    int rowTop (int row) const;
    // The height the overlay takes for its routes: 146 with none.
    int wantedHeight() const { return std::max (contentHeight(), minContentHeight) + 90; }
    void rebuildRows();
    void updateRowTexts();
    void relayout();
    void closeLater();
    void flashKey (juce::Button& key);
    void setDepthFromX (int x);

    // The menus' contents and their result handlers (a result of 0 is a dismissed menu).
    juce::PopupMenu makeAddSourceMenu() const;
    static juce::PopupMenu makeScaleMenu (int currentScale);
    static juce::PopupMenu makeViaMenu();
    void addSourceChosen (int result);
    void scaleChosen (int source, int result);
    void viaChosen (int source, int result);

    void copyRoutes();
    void pasteRoutes();

    // The next value of the Q and octave keys' cycles.
    static int nextQuant (int quant) noexcept;
    static int nextOctaves (int octaves) noexcept;
    static juce::String scaleKeyText (int scale);

    const std::vector<std::unique_ptr<Row>>& getRows() const noexcept { return rows; }
    juce::TextButton& getCopyKey() noexcept { return copyKey; }
    juce::TextButton& getPasteKey() noexcept { return pasteKey; }
    juce::TextButton& getAddSourceKey() noexcept { return addSourceKey; }
    int getDragRow() const noexcept { return dragRow; }
    int getMenusOpen() const noexcept { return menusOpen; }
    bool isListeningForOutsideClicks() const noexcept { return listening; }
    // The refusal of the last add or paste, shown on the overlay's own message line; empty when none.
    const juce::String& getMessage() const noexcept { return message; }

    static constexpr int minContentHeight = 56;
    static constexpr int plainRowHeight = 56;
    static constexpr int viaRowHeight = 84;
    static constexpr int barLeft = 118;

private:
    void timerCallback() override;
    void listenForOutsideClicks();
    void showMenu (juce::PopupMenu menu, juce::Component& at, std::function<void (int)> handler);
    std::vector<int> rowHeights (const std::vector<ModRoute>& routes) const;
    // The route's index in the list (and the copy) or -1.
    static int indexIn (const std::vector<ModRoute>& routes, int source, int target) noexcept;
    int indexOf (int source) const { return indexIn (model.copyRoutes(), source, target); }
    void setMessage (const juce::String& text);
    void paintRow (juce::Graphics& g, const ModRoute& route, int index, int row, int top);

    const ZavikLook* look;
    ModulationModel& model;
    int target;
    std::vector<std::unique_ptr<Row>> rows;
    juce::TextButton copyKey { "COPY" }, pasteKey { "PASTE" }, addSourceKey { "+ ADD SOURCE" };
    int dragRow = -1;
    int menusOpen = 0;
    bool listening = false;
    juce::String message;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZavikModOverlay)
};
} // namespace vt
