/*
 * Checks a key that shows one of seven waves and opens a menu to choose another. The static parts,
 * the wave outlines, the key's layout and the handling of a menu result, are called directly with
 * fixed numbers and need no window. The menu's items are read from the built menu without opening
 * it. The last test runs the whole path on the desktop: click, open menu, key presses, then the
 * callback once messages have been dispatched.
 */
#include "support/GuiTestSupport.h"
#include "ui/look/ZavikLook.h"
#include "ui/widgets/ZavikLfoWaveKey.h"

#include <gtest/gtest.h>

namespace
{
std::vector<juce::Point<float>> pointsOf (const juce::Path& path)
{
    std::vector<juce::Point<float>> points;
    // Only x1 and y1 are read, which is the end point of a start or line element. For a curve they
    // would be its first control point, so the expected lists hold for outlines made of straight
    // pieces.
    for (juce::Path::Iterator it (path); it.next();)
        points.emplace_back (it.x1, it.y1);
    return points;
}

TEST (LfoWaveKey, WaveShapes)
{
    using P = juce::Point<float>;
    // A 50 x 20 box at (10, 30): centre line 40, top 30, bottom 50.
    struct Row { int wave; std::vector<P> points; };
    // The x values are fractions of the width: wave 1 turns at a quarter and three quarters, 10 +
    // 12.5 = 22.5 and 10 + 37.5 = 47.5. Wave 5 holds five levels for 10 each, so every level
    // appears twice, while wave 6 joins six points 10 apart.
    const Row rows[] = {
        { 1, { { 10, 40 }, { 22.5f, 30 }, { 47.5f, 50 }, { 60, 40 } } },
        { 2, { { 10, 50 }, { 60, 30 }, { 60, 50 } } },
        { 3, { { 10, 50 }, { 10, 30 }, { 60, 50 } } },
        { 4, { { 10, 40 }, { 10, 30 }, { 35, 30 }, { 35, 50 }, { 60, 50 }, { 60, 40 } } },
        { 5, { { 10, 34.5f }, { 20, 34.5f }, { 20, 43.5f }, { 30, 43.5f }, { 30, 30.5f }, { 40, 30.5f }, { 40, 48.5f },
               { 50, 48.5f }, { 50, 38.5f }, { 60, 38.5f } } },
        { 6, { { 10, 39 }, { 20, 32 }, { 30, 45 }, { 40, 35.5f }, { 50, 49 }, { 60, 38 } } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.wave);
        const auto points = pointsOf (vt::ZavikLfoWaveKey::wavePath (row.wave, 10, 30, 50, 20));
        // Stops here on a mismatch, because the loop below indexes both lists with the same i.
        ASSERT_EQ (points.size(), row.points.size());
        for (size_t i = 0; i < points.size(); ++i)
        {
            EXPECT_NEAR (points[i].x, row.points[i].x, 1e-4) << i;
            EXPECT_NEAR (points[i].y, row.points[i].y, 1e-4) << i;
        }
    }

    // A width of 48 gives 49 points, one per unit. It divides by four, so the crest and trough
    // fall exactly on points 12 and 36.
    const auto sine = pointsOf (vt::ZavikLfoWaveKey::wavePath (0, 10, 30, 48, 20));
    ASSERT_EQ (sine.size(), 49u);
    EXPECT_NEAR (sine[0].y, 40.0f, 1e-4);
    EXPECT_NEAR (sine[12].x, 22.0f, 1e-4);
    EXPECT_NEAR (sine[12].y, 30.0f, 1e-4);
    EXPECT_NEAR (sine[36].y, 50.0f, 1e-4);
    EXPECT_NEAR (sine[48].x, 58.0f, 1e-4);
}

TEST (LfoWaveKey, KeyGeometry)
{
    struct Row { int w, h; juce::Rectangle<float> wave; float ax, aw, mid; };
    // The wave box is the key less 29 across and 14 down, never below zero: 60 x 30 leaves 31 x
    // 16. The arrow ends 9 from the right edge, 44 + 7 = 51, and shrinks once its left end is held
    // at 9: a width of 20 leaves 2. Its height follows mid, half the wave box's height.
    const Row rows[] = { { 60, 30, { 9, 7, 31, 16 }, 44, 7, 8 }, { 30, 20, { 9, 7, 1, 6 }, 14, 7, 3 },
                         { 20, 10, { 9, 7, 0, 0 }, 9, 2, 0 }, { 0, 0, { 9, 7, 0, 0 }, 9, 0, 0 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.w) + "x" + juce::String (row.h));
        const auto g = vt::ZavikLfoWaveKey::geometry (row.w, row.h);
        EXPECT_EQ (g.wave, row.wave);
        EXPECT_EQ (g.arrow[0], juce::Point<float> (row.ax, row.mid + 5.0f));
        EXPECT_EQ (g.arrow[1], juce::Point<float> (row.ax + row.aw, row.mid + 5.0f));
        EXPECT_EQ (g.arrow[2], juce::Point<float> (row.ax + row.aw / 2.0f, row.mid + 9.5f));
    }
}

TEST (LfoWaveKey, BuiltAsALightPillNamedWave)
{
    vt::ZavikLook look;
    vt::ZavikLfoWaveKey key (look);
    EXPECT_EQ (key.getName(), "WAVE");
    EXPECT_EQ (vt::ZavikLook::pillStyleOf (key), 0);
    EXPECT_EQ (key.wave, 0);
    EXPECT_FALSE (key.onWaveChosen);
}

TEST (LfoWaveKey, MenuTicksExactlyTheShownWave)
{
    vt::ZavikLook look;
    vt::ZavikLfoWaveKey key (look);
    const char* names[] = { "Sine", "Tri", "Saw", "Ramp", "Square", "S&H", "Random" };
    for (int shown = 0; shown < 7; ++shown)
    {
        SCOPED_TRACE (shown);
        key.wave = shown;
        const auto menu = key.buildWaveMenu();
        int index = 0, ticked = 0;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++index)
        {
            const auto& item = it.getItem();
            // IDs start at 1 because JUCE reports 0 for a menu closed without a choice.
            EXPECT_EQ (item.itemID, index + 1);
            EXPECT_EQ (item.text, names[index]);
            EXPECT_EQ (item.isTicked, index == shown);
            ticked += item.isTicked ? 1 : 0;
            ASSERT_NE (item.image, nullptr);
            auto* icon = dynamic_cast<juce::DrawablePath*> (item.image.get());
            ASSERT_NE (icon, nullptr);
            EXPECT_EQ (icon->getStrokeFill().colour,
                       look.gradientColour1.interpolatedWith (look.gradientColour2, 0.5f).brighter (0.7f));
            // The icon is an outline only, so its colour is checked on the stroke.
            EXPECT_TRUE (icon->getFill().colour.isTransparent());
        }
        // The checks above run only for items that exist, so the count is what catches a short
        // menu.
        EXPECT_EQ (index, 7);
        EXPECT_EQ (ticked, 1);
    }
}

TEST (LfoWaveKey, MenuResultReachesOnWaveChosen)
{
    vt::ZavikLook look;
    auto key = std::make_unique<vt::ZavikLfoWaveKey> (look);
    std::vector<int> chosen;
    key->onWaveChosen = [&chosen] (int w) { chosen.push_back (w); };
    juce::Component::SafePointer<vt::ZavikLfoWaveKey> safe (key.get());

    // The result is an item ID, one above the wave: 5 gives wave 4, 0 gives no call and 1 gives
    // wave 0.
    vt::ZavikLfoWaveKey::waveMenuResult (safe, 5);
    vt::ZavikLfoWaveKey::waveMenuResult (safe, 0);
    vt::ZavikLfoWaveKey::waveMenuResult (safe, 1);
    EXPECT_EQ (chosen, (std::vector<int> { 4, 0 }));

    // A key deleted while its menu was open drops the result.
    key.reset();
    vt::ZavikLfoWaveKey::waveMenuResult (safe, 3);
    EXPECT_EQ (chosen.size(), 2u);
}

// The menu's own window on the desktop: the one that is not the test's window.
juce::Component* openMenuWindow (const juce::Component& besides)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != &besides && c->isShowing())
            return c;
    return nullptr;
}

// Xvfb gives no window the focus, and an open menu closes itself 10 ms after it sees that; so the keys
// go to the menu straight after it opens, before any message is dispatched.
TEST (LfoWaveKey, ChoosingSquareFromTheOpenMenu)
{
    vt::ZavikLook look;
    juce::Component window;
    window.setBounds (100, 100, 200, 100);
    window.addToDesktop (0);
    window.setVisible (true);
    // Declared after look and window, so it is destroyed before both.
    vt::ZavikLfoWaveKey key (look);
    window.addAndMakeVisible (key);
    key.setBounds (10, 10, 60, 30);
    key.onClick = [&key] { key.showWaveMenu(); };
    int chosen = -1;
    key.onWaveChosen = [&chosen] (int w) { chosen = w; };

    key.onClick();
    auto* menu = openMenuWindow (window);
    ASSERT_NE (menu, nullptr);
    EXPECT_GE (menu->getWidth(), 150);
    // With nothing highlighted the first press lands on the first item, so five presses reach the
    // fifth, Square, whose ID 5 arrives as wave 4.
    for (int i = 0; i < 5; ++i)
        menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The choice is delivered through the message queue, so chosen and the closed window can be
    // checked only after pumping.
    vt::test::pumpMessages (100);
    EXPECT_EQ (chosen, 4);
    EXPECT_EQ (openMenuWindow (window), nullptr);

    // Dismissed without a choice: nothing is chosen.
    chosen = -1;
    key.onClick();
    ASSERT_NE (openMenuWindow (window), nullptr);
    juce::PopupMenu::dismissAllActiveMenus();
    vt::test::pumpMessages (100);
    EXPECT_EQ (chosen, -1);
    window.removeFromDesktop();
}
} // namespace
