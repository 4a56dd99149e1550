// Every pop-up menu of the editor, opened from its key as a user opens it: the menu's own window on the
// desktop must be drawn in the editor's look (its background, and the tick beside the current item).
#include "EditorControlsKit.h"
#include "engine/ModRoute.h"
#include "panels/ZavikModOverlay.h"

namespace
{
using vt::test::EditorFixture;

// The open menu's window: the one desktop component that is not the plug-in window.
juce::Component* openMenuWindow (const juce::Component& besides)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != &besides && c->isShowing())
            return c;
    return nullptr;
}

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
           && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
           && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

// Pixels of the given colour in the tick column of each item of the menu window, as the look lays an item out.
std::vector<int> tickPixelsPerItem (juce::Component& menu, const juce::Image& picture, juce::Colour tick)
{
    std::vector<int> counts;
    for (auto* item : menu.getChildren())
    {
        const auto r = DesignSystem::popupItemLayout (item->getLocalBounds(), false).tick + item->getPosition();
        int n = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                n += near (picture.getPixelAt (x, y), tick, 10) ? 1 : 0;
        counts.push_back (n);
    }
    return counts;
}

// In each item's row, the columns between the tick's rightmost pixel and the text's leftmost pixel: the text's
// are the light pixels right of the tick column. -1 for an item without a tick.
std::vector<int> tickToTextGaps (juce::Component& menu, const juce::Image& picture, juce::Colour tick)
{
    std::vector<int> gaps;
    for (auto* item : menu.getChildren())
    {
        const auto bounds = item->getBounds();
        const auto column = DesignSystem::popupItemLayout (item->getLocalBounds(), false).tick + item->getPosition();
        int tickRight = -1, textLeft = -1;
        for (int y = bounds.getY(); y < bounds.getBottom(); ++y)
            for (int x = bounds.getX(); x < bounds.getRight(); ++x)
            {
                const auto c = picture.getPixelAt (x, y);
                if (near (c, tick, 40) && x < column.getRight() + 4)
                    tickRight = std::max (tickRight, x);
                else if (c.getBrightness() > 0.55f && x >= column.getRight() - 2 && (textLeft < 0 || x < textLeft))
                    textLeft = x;
            }
        gaps.push_back (tickRight < 0 || textLeft < 0 ? -1 : textLeft - tickRight - 1);
    }
    return gaps;
}

struct MenuCase
{
    const char* what;
    std::function<void (VizidazoziEditor&)> open;
    int tickedItem; // -1: the menu ticks nothing
    bool icons = false;
};

using EditorMenuWindows = EditorFixture;

TEST_F (EditorMenuWindows, EveryMenuIsDrawnInTheEditorsLook)
{
    auto& window = open();
    window.addToDesktop (0);
    window.setVisible (true);
    auto& e = window.editor;
    e.stopTimer();
    vt::test::setPlain (processor, "lfo1Wave", 3.0f);
    e.timerCallback();
    ASSERT_EQ (e.lfoControls[0].waveKey->wave, 3);

    const int currentDivision = juce::roundToInt (vt::test::plain (processor, "lfo1Div"));
    const MenuCase cases[] = {
        { "WAVE", [] (VizidazoziEditor& ed) { ed.lfoControls[0].waveKey->showWaveMenu(); }, 3, true },
        { "division", [] (VizidazoziEditor& ed) { ed.showDivisionMenu (0); }, currentDivision },
        { "NORM", [] (VizidazoziEditor& ed) { ed.clickNormalise(); }, -1 },
        { "+ ADD SOURCE",
          [] (VizidazoziEditor& ed)
          {
              ed.showModulationOverlay ((int) vt::ModTarget::cutoff);
              auto* overlay = dynamic_cast<vt::ZavikModOverlay*> (ed.modulationOverlay.get());
              ASSERT_NE (overlay, nullptr);
              overlay->getAddSourceKey().onClick();
          },
          -1 },
    };
    const auto tick = e.look.gradientColourAt (0.5f).interpolatedWith (juce::Colours::white, 0.45f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.open (e);
        // Xvfb gives no window the focus, and an open menu soon closes itself on seeing that: the picture is
        // taken before any message is dispatched.
        auto* menu = openMenuWindow (window);
        ASSERT_NE (menu, nullptr);
        ASSERT_GT (menu->getNumChildComponents(), 0);
        const auto picture = menu->createComponentSnapshot (menu->getLocalBounds(), true, 1.0f);
        vt::test::writeSnapshot (picture, juce::String ("menu-") + c.what);

        // The background beside the first item, clear of any text: the look's dark violet, not the slate
        // of the framework's own menus.
        const auto first = menu->getChildComponent (0)->getBounds();
        const auto background = picture.getPixelAt (first.getRight() - 3, first.getCentreY());
        EXPECT_TRUE (near (background, DesignSystem::popupMenuTop, 12))
            << background.toDisplayString (true) << " wanted near " << DesignSystem::popupMenuTop.toDisplayString (true);

        const auto ticks = tickPixelsPerItem (*menu, picture, tick);
        for (int i = 0; i < (int) ticks.size(); ++i)
        {
            if (i == c.tickedItem)
            {
                EXPECT_GT (ticks[(size_t) i], 6) << "no tick beside item " << i;
            }
            else
            {
                EXPECT_EQ (ticks[(size_t) i], 0) << "a tick beside item " << i;
            }
        }
        if (c.tickedItem >= 0)
            EXPECT_LT (c.tickedItem, (int) ticks.size());
        // The tick stands clear of its item's words, by a gap the eye reads as one.
        if (! c.icons && c.tickedItem >= 0 && c.tickedItem < menu->getNumChildComponents())
        {
            const auto gaps = tickToTextGaps (*menu, picture, tick);
            EXPECT_GE (gaps[(size_t) c.tickedItem], 5) << "tick and text of item " << c.tickedItem;
        }

        juce::PopupMenu::dismissAllActiveMenus();
        vt::test::pumpMessages (50);
        EXPECT_EQ (openMenuWindow (window), nullptr);
    }
    window.removeFromDesktop();
}
} // namespace
