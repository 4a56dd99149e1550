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

struct MenuCase
{
    const char* what;
    std::function<void (VizidazoziEditor&)> open;
    int tickedItem; // -1: the menu ticks nothing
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
        { "WAVE", [] (VizidazoziEditor& ed) { ed.lfoControls[0].waveKey->showWaveMenu(); }, 3 },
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

        juce::PopupMenu::dismissAllActiveMenus();
        vt::test::pumpMessages (50);
        EXPECT_EQ (openMenuWindow (window), nullptr);
    }
    window.removeFromDesktop();
}
} // namespace
