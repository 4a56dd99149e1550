/*
 * Works a settings panel through presses, key clicks, typed text and a colour picker, then
 * compares what it reports by callback, stores in the settings file and paints. Colours run in a
 * loop: the panel reports a pair, the fixture writes it into the look, and refreshTexts shows what
 * the look now holds. Clicks and text commits travel as posted messages, so the message pump has
 * to run before a result is read. The settings are one instance shared by the whole process, so
 * the fixture wipes them before and after each test. Points are mostly given relative to the box
 * and shifted by its origin.
 */
#include "core/GlobalSettings.h"
#include "panels/ColourPanel.h"
#include "support/GuiTestSupport.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

namespace
{
using vt::ColourPanel;
using vt::GlobalSettings;

// The panel over a whole canvas, wired as the editor wires it: a colour change goes into the look and the
// panel refreshes; every other callback is recorded.
struct PanelFixture : ::testing::Test
{
    // Declared before the panel, which holds a reference to it as its look, so that it is
    // destroyed after the panel.
    vt::ZavikLook look;
    std::unique_ptr<ColourPanel> panel;
    std::vector<std::pair<juce::uint32, juce::uint32>> colourCalls;
    std::vector<float> scales;
    std::vector<bool> tooltipCalls;
    int closes = 0, chooses = 0;

    PanelFixture()
    {
        // This comes before the panel is built, so that its keys and texts start from the default
        // settings and not from values an earlier run left in the file.
        resetSettings();
        // The reset key is expected to bring back this same pair, which is also ready-made pair 0.
        panel = std::make_unique<ColourPanel> (look, juce::Colour (0xff7a2cff), juce::Colour (0xffff2bd6));
        panel->setLookAndFeel (&look);
        panel->setBounds (0, 0, 1280, 1080);
        panel->setVisible (true);
        panel->onColoursChanged = [this] (juce::Colour a, juce::Colour b)
        {
            colourCalls.emplace_back (a.getARGB(), b.getARGB());
            // The look has to hold the new pair before refreshTexts runs, because the hex fields
            // take their text from the look; in the other order they would show the old colours.
            look.gradientColour1 = a;
            look.gradientColour2 = b;
            panel->refreshTexts();
        };
        panel->onClose = [this] { ++closes; };
        panel->onScaleChanged = [this] (float s) { scales.push_back (s); };
        panel->onTooltipsChanged = [this] (bool on) { tooltipCalls.push_back (on); };
        panel->onChooseModel = [this] { ++chooses; };
    }

    ~PanelFixture() override
    {
        // JUCE wants no component to refer to a look that is being deleted, so the panel lets go
        // of it first.
        panel->setLookAndFeel (nullptr);
        panel.reset();
        resetSettings();
    }

    static void resetSettings()
    {
        // The file goes first and the reload second: the reload then finds nothing stored and the
        // cached values fall back to their defaults. Without the reload the instance would keep
        // the last test's values in memory.
        GlobalSettings::settingsFile().deleteFile();
        GlobalSettings::instance().reloadForTesting();
    }

    static juce::String storedValue (const juce::String& key)
    {
        // Parses the file on disk instead of asking the settings object, so a match proves that
        // the value was written and not just cached. A missing file or an unknown key gives an
        // empty string, which equals none of the expected values.
        auto xml = juce::parseXML (GlobalSettings::settingsFile());
        if (xml != nullptr)
            for (auto* e : xml->getChildIterator())
                if (e->getStringAttribute ("name") == key)
                    return e->getStringAttribute ("val");
        return {};
    }

    // The key found at a box-relative point, as a press there would find it.
    juce::Button* keyAt (int x, int y)
    {
        // With no child at the point, getComponentAt returns the panel itself, which is not a
        // button, so the cast turns empty space into null.
        return dynamic_cast<juce::Button*> (panel->getComponentAt (juce::Point<int> (x, y) + panel->boxOrigin()));
    }

    // A click the way the framework delivers one; a disabled key ignores it.
    static void click (juce::Button& key)
    {
        key.triggerClick();
        // triggerClick just posts a message; the key's action runs while the messages are pumped.
        vt::test::pumpMessagesFor (10);
    }

    void pressBox (int x, int y) { vt::test::pressAt (*panel, (juce::Point<int> (x, y) + panel->boxOrigin()).toFloat()); }
};

TEST_F (PanelFixture, BoxStandsCentredAndKeysSitAtTheirRectangles)
{
    // The box is 1020 by 638 in a panel of 1280 by 1080: (1280 - 1020) / 2 = 130 and (1080 - 638)
    // / 2 = 221.
    EXPECT_EQ (panel->boxOrigin(), juce::Point<int> (130, 221));
    struct Row { int x, y; juce::Button* expected; };
    // The points are relative to the box. The last scale key is probed at x 383 and at x 461,
    // which pins its width as well as its place.
    const Row rows[] = {
        { 531, 101, &panel->coresDown }, { 733, 129, &panel->coresUp }, { 531, 217, &panel->voicesDown },
        { 701, 217, &panel->voicesUp }, { 531, 333, &panel->bendDown }, { 763, 361, &panel->bendUp },
        { 531, 373, &panel->mpeBendDown }, { 731, 373, &panel->mpeBendUp }, { 31, 405, &panel->scaleKeys[0] },
        { 383, 433, &panel->scaleKeys[4] }, { 461, 405, &panel->scaleKeys[4] }, { 119, 405, &panel->scaleKeys[1] }, { 31, 521, &panel->tooltipKeys[0] }, { 119, 521, &panel->tooltipKeys[1] },
        { 531, 495, &panel->installKey }, { 781, 581, &panel->resetKey }, { 989, 613, &panel->doneKey },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.x) + ", " + juce::String (row.y));
        EXPECT_EQ (keyAt (row.x, row.y), row.expected);
    }
    // A value pill lets presses through to the panel; the hex fields are where the table puts them.
    EXPECT_EQ (keyAt (600, 110), nullptr);
    // These bounds are in panel coordinates: less the origin of 130, 221, the first field sits at
    // 370, 108 in the box and the second 58 lower.
    EXPECT_EQ (panel->hexFields[0].getBounds(), juce::Rectangle<int> (500, 329, 120, 30));
    EXPECT_EQ (panel->hexFields[1].getBounds(), juce::Rectangle<int> (500, 387, 120, 30));
    EXPECT_TRUE (panel->doneKey.getToggleState());
    click (panel->doneKey);
    EXPECT_TRUE (panel->doneKey.getToggleState()) << "DONE is always lit";
    EXPECT_EQ (closes, 1);
}

TEST_F (PanelFixture, HexCommitTable)
{
    struct Row
    {
        const char* what;
        int field;
        juce::String text;
        bool byReturn;
        // Zero can stand for no change because each expected colour is opaque and so starts with
        // ff.
        juce::uint32 expected1, expected2; // 0: no colour change
        const char* shown;
    };
    // The look starts from pair 2, so every accepted colour is a change.
    const Row rows[] = {
        { "six digits", 0, "7a2cff", true, 0xff7a2cff, 0xffff2b6a, "#7A2CFF" },
        { "with its #", 0, "#7a2cff", false, 0xff7a2cff, 0xffff2b6a, "#7A2CFF" },
        { "upper case, colour 2", 1, "#ABCDEF", true, 0xffff8a00, 0xffabcdef, "#ABCDEF" },
        { "spaces round it", 1, " 12ab34 ", true, 0xffff8a00, 0xff12ab34, "#12AB34" },
        { "five digits", 0, "7a2cf", true, 0, 0, "#FF8A00" },
        { "a doubled #", 0, "##7a2cf", true, 0, 0, "#FF8A00" },
        { "empty", 1, "", false, 0, 0, "#FF2B6A" },
        { "with alpha", 0, "807a2cff", true, 0, 0, "#FF8A00" },
        { "a # inside", 0, "7a#2cff", true, 0xff7a2cff, 0xffff2b6a, "#7A2CFF" },
        { "not hex", 1, "#12345g", true, 0, 0, "#FF2B6A" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // An accepted row changes the look through the callback, so each row puts the starting
        // pair back. The calls are cleared last, so that what is counted comes from this row's
        // commit.
        look.gradientColour1 = juce::Colour (0xffff8a00);
        look.gradientColour2 = juce::Colour (0xffff2b6a);
        panel->refreshTexts();
        colourCalls.clear();
        auto& field = panel->hexFields[(size_t) row.field];
        // The second argument suppresses the change message, and setText also bypasses the field's
        // input filter. That is how texts that could not be typed, such as eight digits or a g,
        // reach the commit.
        field.setText (row.text, false);
        // Both arrive as posted messages, as the framework sends them.
        if (row.byReturn)
            field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        else
            field.focusLost (juce::Component::focusChangedByMouseClick); // a click elsewhere
        vt::test::pumpMessagesFor (10);
        if (row.expected1 == 0)
            EXPECT_TRUE (colourCalls.empty());
        else
        {
            // An assertion that stops the test, since the next lines read the first element and an
            // empty list has none.
            ASSERT_EQ (colourCalls.size(), 1u);
            EXPECT_EQ (colourCalls[0].first, row.expected1);
            EXPECT_EQ (colourCalls[0].second, row.expected2);
        }
        // Holds for both outcomes: an accepted text is rewritten as # and upper case digits, and a
        // refused one such as 7a2cf gives way to the look's colour, #FF8A00.
        EXPECT_EQ (field.getText(), row.shown);
    }
}

TEST_F (PanelFixture, HexFieldsTakeOnlyHexDigitsAndSevenCharacters)
{
    auto& field = panel->hexFields[0];
    field.setText ({}, false);
    // Unlike setText, this goes through the input filter. Foreign characters are dropped before
    // the length is cut: #12zz3-4 5678 becomes #12345678 and then #123456. Cutting to seven first
    // would leave #12zz3- and so just #123.
    field.insertTextAtCaret ("#12zz3-4 5678");
    EXPECT_EQ (field.getText(), "#123456");
    // The leading zeros matter too: 01, 02 and 03 must keep two digits each.
    EXPECT_EQ (vt::colourToHex (juce::Colour (0x40010203)), "#010203") << "alpha dropped";
}

TEST_F (PanelFixture, PairsAndResetMoveTheRingAndKeepTheOtherColourAsTheLookHasIt)
{
    // The swatches are 78 apart from x 30, so 30 + 78 + 10 lies ten pixels into the second one,
    // index 1.
    pressBox (30 + 78 + 10, 300); // ready-made pair 1
    ASSERT_EQ (colourCalls.size(), 1u);
    EXPECT_EQ (colourCalls[0], (std::pair<juce::uint32, juce::uint32> (0xff1fb6ff, 0xff7a2cff)));
    EXPECT_EQ (ColourPanel::matchingPair (look.gradientColour1, look.gradientColour2), 1);
    EXPECT_EQ (panel->hexFields[0].getText(), "#1FB6FF");

    // A colour of one's own leaves no ring; the other colour is the look's at that moment.
    look.gradientColour2 = juce::Colour (0xff00ff00);
    panel->hexFields[0].setText ("123456", false);
    // Called directly, without a key or a focus change, so no messages need pumping before the
    // result is read.
    panel->commitHexField (0);
    EXPECT_EQ (colourCalls.back(), (std::pair<juce::uint32, juce::uint32> (0xff123456, 0xff00ff00)));
    EXPECT_EQ (ColourPanel::matchingPair (look.gradientColour1, look.gradientColour2), -1);

    click (panel->resetKey);
    EXPECT_EQ (colourCalls.back(), (std::pair<juce::uint32, juce::uint32> (0xff7a2cff, 0xffff2bd6)));
    EXPECT_EQ (ColourPanel::matchingPair (look.gradientColour1, look.gradientColour2), 0);

    // The ring is drawn round the matching swatch only: ink at its left edge (x 27.5 + 78 j).
    pressBox (30 + 78 * 4 + 5, 310);
    const auto image = vt::test::paintComponent (*panel, 1.0f, 0);
    vt::test::writeSnapshot (image, "ColourPanel_pair4");
    const auto inkAt = [&] (int j)
    {
        // Pixel 27 spans x 27 to 28 and so contains the ring's edge at 27.5. For swatch 4 the
        // point is 130 + 27 + 312 = 469, 531.
        const auto c = image.getPixelAt (130 + 27 + 78 * j, 221 + 310);
        // The tolerance of 24 per channel allows for the smoothed edge of the line.
        return std::abs ((int) c.getRed() - 0x3f) < 24 && std::abs ((int) c.getBlue() - 0x54) < 24;
    };
    EXPECT_TRUE (inkAt (4));
    for (int j = 0; j < 4; ++j)
        EXPECT_FALSE (inkAt (j)) << j;
}

TEST_F (PanelFixture, PressesOutsideTheBoxCloseAndEmptyBoxSpaceDoesNothing)
{
    // These points are the first pixels past the left, right and bottom edges; 1019, 637 further
    // down is the last pixel inside.
    pressBox (-1, 300);
    pressBox (1020, 300);
    pressBox (500, 638);
    EXPECT_EQ (closes, 3);
    pressBox (0, 0);
    pressBox (300, 500);
    pressBox (1019, 637);
    EXPECT_EQ (closes, 3);
    EXPECT_TRUE (colourCalls.empty());

    EXPECT_TRUE (panel->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (closes, 4);
    // Escape with a modifier is a different key press, so the panel returns false and leaves it to
    // other components.
    EXPECT_FALSE (panel->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (panel->keyPressed (juce::KeyPress ('a')));
    EXPECT_EQ (closes, 4);
}

TEST_F (PanelFixture, StepKeysWriteTheirKeyWithBoundsAndTexts)
{
    struct Row
    {
        const char* key;
        juce::TextButton *down, *up, *value;
        int lowest, highest, start;
        juce::String lowText, oneText, highText;
        std::function<int()> cached;
    };
    auto& s = GlobalSettings::instance();
    // On a machine with one processor the lowest, highest and starting number of cores are all 1,
    // so neither loop runs and both keys end up disabled.
    const int n = GlobalSettings::processorCount();
    const Row rows[] = {
        { "maxVoices", &panel->voicesDown, &panel->voicesUp, &panel->voicesValue, 1, 32, 16, "1 VOICE", "1 VOICE", "32 VOICES",
          [&] { return s.maxVoices(); } },
        { "bendRange", &panel->bendDown, &panel->bendUp, &panel->bendValue, 0, 48, 2, "0 SEMITONES", "1 SEMITONE",
          "48 SEMITONES", [&] { return s.bendRange(); } },
        { "mpeBendRange", &panel->mpeBendDown, &panel->mpeBendUp, &panel->mpeBendValue, 0, 48, 48, "0 SEMITONES",
          "1 SEMITONE", "48 SEMITONES", [&] { return s.mpeBendRange(); } },
        { "makeCores", &panel->coresDown, &panel->coresUp, &panel->coresValue, 1, n, std::max (1, n - 1),
          "1 of " + juce::String (n), "1 of " + juce::String (n), juce::String (n) + " of " + juce::String (n),
          [&] { return s.makeCores(); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.key);
        EXPECT_EQ (row.cached(), row.start);
        // Down to the bottom, one click at a time; each click writes the file at once.
        for (int v = row.start - 1; v >= row.lowest; --v)
        {
            click (*row.down);
            EXPECT_EQ (row.cached(), v);
            EXPECT_EQ (storedValue (row.key), juce::String (v));
            // The singular is checked on the way down, because a range that ends at 0 passes 1
            // without stopping there.
            if (v == 1)
            {
                EXPECT_EQ (row.value->getButtonText(), row.oneText);
            }
        }
        EXPECT_EQ (row.value->getButtonText(), row.lowText);
        EXPECT_FALSE (row.down->isEnabled());
        click (*row.down);
        EXPECT_EQ (row.cached(), row.lowest) << "a disabled key writes nothing";

        for (int v = row.lowest + 1; v <= row.highest; ++v)
        {
            click (*row.up);
            EXPECT_EQ (storedValue (row.key), juce::String (v));
        }
        EXPECT_EQ (row.value->getButtonText(), row.highText);
        EXPECT_FALSE (row.up->isEnabled());
        // False for a single processor, where the highest value is also the lowest.
        EXPECT_EQ (row.down->isEnabled(), row.highest > row.lowest);

        // Another process's value shows at the next refresh, and the keys step from it.
        GlobalSettings::instance().reloadForTesting();
        // The last click left the highest value in the file, so the text must survive the reload
        // unchanged.
        panel->refreshTexts();
        EXPECT_EQ (row.value->getButtonText(), row.highText);
    }
    EXPECT_TRUE (scales.empty());
    EXPECT_TRUE (tooltipCalls.empty());
}

TEST_F (PanelFixture, ScaleKeysStoreTheirIndexLightAloneAndRescaleTheWindow)
{
    const juce::StringArray texts { "150 %", "125 %", "100 %", "85 %", "75 %" };
    // The stored index does not follow the order of the keys: 100 % is 0 and the first key, 150 %,
    // is 4. These numbers are in users' settings files, so moving a key must not change its index.
    const int indices[] = { 4, 3, 0, 1, 2 };
    const float factors[] = { 1.5f, 1.25f, 1.0f, 0.85f, 0.75f };
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (panel->scaleKeys[(size_t) k].getButtonText(), texts[k]);
    EXPECT_TRUE (panel->scaleKeys[2].getToggleState()) << "100 % at the default";

    // The order starts away from the default key 2 and ends on it, so each click is a real change.
    for (int k : { 3, 0, 4, 1, 2 })
    {
        SCOPED_TRACE (k);
        scales.clear();
        click (panel->scaleKeys[(size_t) k]);
        EXPECT_EQ (GlobalSettings::instance().windowScale(), indices[k]);
        EXPECT_EQ (storedValue ("windowScale"), juce::String (indices[k]));
        ASSERT_EQ (scales.size(), 1u);
        EXPECT_FLOAT_EQ (scales[0], factors[k]);
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ (panel->scaleKeys[(size_t) j].getToggleState(), j == k) << j;
    }
}

TEST_F (PanelFixture, TooltipKeysWriteTheSettingAndTellTheEditor)
{
    // Off is clicked first because tooltips start switched on; both clicks then change the
    // setting.
    click (panel->tooltipKeys[1]);
    EXPECT_FALSE (GlobalSettings::instance().tooltips());
    EXPECT_EQ (storedValue ("tooltips"), "0");
    EXPECT_FALSE (panel->tooltipKeys[0].getToggleState());
    EXPECT_TRUE (panel->tooltipKeys[1].getToggleState());
    click (panel->tooltipKeys[0]);
    EXPECT_TRUE (GlobalSettings::instance().tooltips());
    EXPECT_EQ (storedValue ("tooltips"), "1");
    EXPECT_TRUE (panel->tooltipKeys[0].getToggleState());
    EXPECT_EQ (tooltipCalls, (std::vector<bool> { false, true }));
}

// What the editor's tooltip handler does with the setting: a window while it is on, none while it is off.
struct TooltipHost : juce::Component
{
    std::unique_ptr<juce::TooltipWindow> window;
    // While tooltips are on, an existing window is kept, so repeated calls do not stack up
    // windows. Resetting the pointer deletes the window, which also takes it out of the host's
    // children.
    void update()
    {
        if (GlobalSettings::instance().tooltips() && window == nullptr)
            window = std::make_unique<juce::TooltipWindow> (this, 700);
        else if (! GlobalSettings::instance().tooltips())
            window.reset();
    }
};

TEST_F (PanelFixture, OffRemovesTheTooltipWindowAtOnceAndOnBringsItBack)
{
    TooltipHost host;
    host.setBounds (0, 0, 1280, 1080);
    host.addAndMakeVisible (*panel);
    host.update();
    ASSERT_NE (host.window, nullptr);
    panel->onTooltipsChanged = [&] (bool) { host.update(); };
    click (panel->tooltipKeys[1]);
    EXPECT_EQ (host.window, nullptr);
    EXPECT_EQ (host.getNumChildComponents(), 1) << "no tooltip window left among the children";
    click (panel->tooltipKeys[0]);
    EXPECT_NE (host.window, nullptr);
    // The host is a local and goes before the fixture's panel, so the panel is taken out of it
    // first.
    host.removeChildComponent (panel.get());
}

TEST_F (PanelFixture, InstallKeyAsksTheEditorAndAFailedInstallShowsInTheErrorColour)
{
    click (panel->installKey);
    EXPECT_EQ (chooses, 1);
    panel->showModelStatus ("The file x was not found.", true);
    EXPECT_EQ (panel->modelStatus, "The file x was not found.");
    EXPECT_TRUE (panel->modelStatusIsError);

    const auto image = vt::test::paintComponent (*panel, 1.0f, 0);
    vt::test::writeSnapshot (image, "ColourPanel_installError");
    // Some pixel of the line is in the error colour.
    bool errorInk = false;
    // The area covers the status line, shifted by the box origin. One pixel is enough, as thin
    // smoothed letters have few pixels in the full colour; the search stops at the first.
    for (int y = 221 + 488; y < 221 + 530 && ! errorInk; ++y)
        for (int x = 130 + 694; x < 130 + 990 && ! errorInk; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            errorInk = c.getRed() > 0xa0 && c.getGreen() < 0x80 && c.getBlue() < 0x50;
        }
    EXPECT_TRUE (errorInk);
}

TEST_F (PanelFixture, PickerChangesReachThePairAndKeepTheOtherColour)
{
    juce::Component host;
    host.setBounds (0, 0, 1280, 1080);
    host.addAndMakeVisible (*panel);
    // A component counts as showing just when it sits in a native window, so the host is given one
    // before the panel opens its call-out box.
    host.addToDesktop (0);
    host.setVisible (true);

    // The look is changed without a refresh, so the picker can open on this green only by reading
    // the look at the press.
    look.gradientColour2 = juce::Colour (0xff00ff00);
    pressBox (40, 170); // the colour 2 swatch
    vt::test::pumpMessagesFor (20);
    ColourPanel::Picker* picker = nullptr;
    for (auto* child : panel->getChildren())
        if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
            picker = dynamic_cast<ColourPanel::Picker*> (box->getChildComponent (0));
    ASSERT_NE (picker, nullptr);
    EXPECT_EQ (picker->which, 1);
    EXPECT_EQ (picker->getCurrentColour().getARGB(), 0xff00ff00u);
    EXPECT_TRUE (colourCalls.empty()) << "opening reports nothing";

    look.gradientColour1 = juce::Colour (0xff102030); // changed by a pair meanwhile
    // The picker's colour carries an alpha of 80, but the pair must come out opaque: 80abcdef is
    // reported as ffabcdef.
    picker->setCurrentColour (juce::Colour (0x80abcdef));
    vt::test::pumpMessagesFor (20);
    ASSERT_EQ (colourCalls.size(), 1u);
    EXPECT_EQ (colourCalls[0], (std::pair<juce::uint32, juce::uint32> (0xff102030, 0xffabcdef)));
    EXPECT_EQ (panel->hexFields[1].getText(), "#ABCDEF");

    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    // Closing a modal component finishes through posted messages, so they run while the panel and
    // its host still exist.
    vt::test::pumpMessagesFor (20);
    host.removeChildComponent (panel.get());
}

TEST_F (PanelFixture, PaintSnapshot)
{
    panel->showModelStatus ("Installed: Demo.onnx. It loads when you press SEPARATE.", false);
    // Outside the box just the dimming is painted, so alpha gives its strength: 0x8c is 140 of
    // 255, about 55 %.
    const auto image = vt::test::paintComponent (*panel, 1.0f, 0);
    vt::test::writeSnapshot (image, "ColourPanel");
    // Dimmed outside the box, the box's light top inside it.
    EXPECT_EQ (image.getPixelAt (20, 20).getAlpha(), 0x8c);
    EXPECT_GT (image.getPixelAt (130 + 500, 221 + 5).getBrightness(), 0.9f);
}
// The row that names the ready-made pairs keeps clear of the ring around the chosen pair, whichever pair it is,
// with room to spare at every window scale.
TEST_F (PanelFixture, ReadyMadePairsLabelClearsTheRingOfTheChosenPair)
{
    const auto font = look.regularFont (12.5f);
    juce::GlyphArrangement label;
    const auto box = ColourPanel::pairsLabelBounds().toFloat();
    label.addFittedText (font, "Ready-made pairs", box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                         juce::Justification::centredLeft, 1);
    // Measures the laid-out text and not the label's row, which may be wider; -1 takes the glyphs
    // up to the last.
    const auto text = label.getBoundingBox (0, -1, true);
    for (int pair = 0; pair < ColourPanel::pairCount; ++pair)
    {
        SCOPED_TRACE (pair);
        // A stroke lies half outside its path, so the ring's outer edge is half a stroke beyond
        // its bounds.
        const auto ring = ColourPanel::pairRingBounds (pair).expanded (ColourPanel::pairRingStroke / 2.0f);
        // A ring that starts to the right of the text cannot touch it, whatever its height.
        if (ring.getX() > text.getRight())
            continue;
        // The gap is measured at 100 %; at the smallest window scale, 75 %, 4 pixels shrink to 3.
        EXPECT_GE (ring.getY() - text.getBottom(), 4.0f) << "the label at " << text.toString() << ", the ring at "
                                                          << ring.toString();
    }

    // The colours of the first pair put the ring around it; the pictures show the label above it.
    look.gradientColour1 = juce::Colour (ColourPanel::readyMadePairs[0].first);
    look.gradientColour2 = juce::Colour (ColourPanel::readyMadePairs[0].second);
    ASSERT_EQ (ColourPanel::matchingPair (look.gradientColour1, look.gradientColour2), 0);
    for (const float scale : { 0.85f, 1.0f, 1.5f })
    {
        const auto image = vt::test::paintComponent (*panel, scale, 0);
        const auto origin = panel->boxOrigin();
        // The image is painted at the window scale, so the cut-out is scaled too: at 1.5 its
        // corner moves from 130, 421 to 195, 631.5.
        const auto area = juce::Rectangle<int> (origin.x, origin.y + 200, 520, 160).toFloat() * scale;
        vt::test::writeSnapshot (image.getClippedImage (area.toNearestInt()),
                                 "colour-panel-pairs-" + juce::String (juce::roundToInt (scale * 100.0f)));
    }
}
} // namespace
