// Paints every widget and key style of the look in each of its states at scales 1 and 1.5: nothing may
// crash, come out blank or draw outside its bounds. The pictures go to the snapshot folder for review.
#include "support/GuiTestSupport.h"
#include "ui/look/ZavikLook.h"
#include "ui/widgets/MakeProgressKey.h"
#include "ui/widgets/OutputMeter.h"
#include "ui/widgets/ZavikLfoWaveKey.h"
#include "ui/widgets/ZavikThreeWaySwitch.h"

#include <gtest/gtest.h>

namespace
{
// Each test builds a look and one or more components, walks them through states and sizes, and
// hands every combination to a Sheet, which paints it, checks the pixels and keeps the image.
// Components are reused from one combination to the next, so each pass sets again whatever the one
// before it changed. A Sheet writes its pictures only when it is destroyed at the end of the test.
// The look is declared first in each test and so outlives the sheet and the components that use
// it.
constexpr float scales[] = { 1.0f, 1.5f };

// Checks one picture and collects it into a contact sheet per family and scale.
class Sheet
{
public:
    explicit Sheet (juce::String familyName) : family (std::move (familyName)) {}

    // `overflow`: how far beyond its bounds the component may draw (px), negative for no check.
    void add (const juce::String& what, juce::Component& c, float scale, float overflow = 0.0f, bool blank = false)
    {
        // The expectations run deep inside the callers' loops, so this trace is what names the
        // failing combination.
        SCOPED_TRACE (family + ": " + what + " at " + juce::String (scale));
        const auto image = vt::test::paintComponent (c, scale);
        // A negative overflow is only a flag for the check below, so it is raised to 0 before it
        // serves as a distance.
        const auto stats = vt::test::statsOf (image, scale, 8, std::max (overflow, 0.0f));
        // Works both ways: a state expected to be blank fails on a single painted pixel, any other
        // state fails on none.
        EXPECT_EQ (stats.paintedPixels == 0, blank);
        if (overflow >= 0.0f)
        {
            EXPECT_EQ (stats.pixelsOutside, 0);
        }
        // The float works as a map key because callers pass the same constants each time, so equal
        // scales compare exactly equal.
        pictures[scale].push_back (image);
    }

    // For a picture drawn without a component, which has no bounds to check. It counts as scale 1
    // and joins the components painted at that scale.
    void add (const juce::String& what, const juce::Image& image)
    {
        SCOPED_TRACE (family + ": " + what);
        EXPECT_GT (vt::test::statsOf (image, 1.0f, 0).paintedPixels, 0);
        pictures[1.0f].push_back (image);
    }

    // Lays the images out in rows of up to 900 px in two passes: the first measures the sheet, the
    // second draws. Both wrap by the same test and must be changed together, or images would land
    // outside the sheet. Widths of 400, 400 and 300 would reach 1100, so the third starts a new
    // row and the sheet is 800 wide.
    ~Sheet()
    {
        for (auto& [scale, images] : pictures)
        {
            int width = 0, height = 0, rowWidth = 0, rowHeight = 0;
            for (auto& im : images)
            {
                // An image wider than 900 px wraps even from an empty row. As the first image it
                // then adds a row of no width and no height, which does no harm.
                if (rowWidth + im.getWidth() > 900)
                {
                    width = std::max (width, rowWidth);
                    height += rowHeight;
                    rowWidth = rowHeight = 0;
                }
                rowWidth += im.getWidth();
                rowHeight = std::max (rowHeight, im.getHeight());
            }
            // The last row never reaches the wrap branch, so it is counted here.
            width = std::max (width, rowWidth);
            height += rowHeight;
            juce::Image sheet (juce::Image::ARGB, std::max (width, 1), std::max (height, 1), true);
            juce::Graphics g (sheet);
            g.fillAll (juce::Colour (0xff1d1830));
            int x = 0, y = 0;
            rowHeight = 0;
            for (auto& im : images)
            {
                if (x + im.getWidth() > 900)
                {
                    x = 0;
                    y += rowHeight;
                    rowHeight = 0;
                }
                g.drawImageAt (im, x, y);
                x += im.getWidth();
                rowHeight = std::max (rowHeight, im.getHeight());
            }
            // Gives names such as "keys-1.5x". The family names differ between the tests, which
            // keeps the files apart.
            vt::test::writeSnapshot (sheet, family + "-" + juce::String (scale) + "x");
        }
    }

private:
    juce::String family;
    std::map<float, std::vector<juce::Image>> pictures;
};

// One row of the state table. Toggle, mouse state and enablement are separate properties of a JUCE
// button, so a row fixes all three.
struct ButtonState
{
    const char* name;
    bool on;
    juce::Button::ButtonState state;
    bool enabled;
};
// Not the full product: a pressed key is tried only while off, and disabled keys only in the
// normal mouse state.
const ButtonState buttonStates[] = {
    { "off", false, juce::Button::buttonNormal, true }, { "hover", false, juce::Button::buttonOver, true },
    { "down", false, juce::Button::buttonDown, true },  { "on", true, juce::Button::buttonNormal, true },
    { "on hover", true, juce::Button::buttonOver, true }, { "disabled", false, juce::Button::buttonNormal, false },
    { "on disabled", true, juce::Button::buttonNormal, false },
};

// The mouse state goes last because JUCE works it out anew when a button is enabled or disabled,
// which would wipe a hover or press set earlier.
void applyState (juce::Button& b, const ButtonState& s)
{
    b.setEnabled (s.enabled);
    b.setToggleState (s.on, juce::dontSendNotification);
    b.setState (s.state);
}

TEST (SmokePaint, KeysAndPillsInEveryState)
{
    vt::ZavikLook look;
    Sheet sheet ("keys");
    juce::TextButton key ("PRESET");
    key.setLookAndFeel (&look);
    // Style -1 is the plain key, on which setPill has not been called. It must come first, as the
    // key is shared and no later pass takes a pill style off again. The loops give 7 styles x 7
    // states x 2 sizes x 2 scales = 196 pictures.
    for (int style = -1; style <= 5; ++style)
        for (const auto& s : buttonStates)
            for (auto size : { juce::Point<int> (84, 26), juce::Point<int> (30, 14) })
                for (float scale : scales)
                {
                    if (style >= 0)
                        vt::ZavikLook::setPill (key, style);
                    key.setSize (size.x, size.y);
                    applyState (key, s);
                    // Styles past the five draw nothing when off, caption included.
                    const auto blank = style == 5 && ! s.on;
                    // The plain key's drop shadow reaches past its bounds, where the framework clips it.
                    sheet.add ("style " + juce::String (style) + " " + s.name, key, scale, style < 0 ? 5.0f : 0.0f, blank);
                }
    key.setLookAndFeel (nullptr);
}

TEST (SmokePaint, FrameworkControls)
{
    vt::ZavikLook look;
    Sheet sheet ("controls");
    juce::ComboBox box;
    box.setLookAndFeel (&look);
    box.addItem ("Frozen tone", 1);
    // Selects by the id given to addItem, so the box has a text to draw.
    box.setSelectedId (1);
    box.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff2e2a37));
    box.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff57506a));
    box.setColour (juce::ComboBox::arrowColourId, juce::Colours::white);
    box.setColour (juce::ComboBox::textColourId, juce::Colours::white);
    juce::TextEditor field;
    field.setLookAndFeel (&look);
    field.setText ("Bright pluck");
    for (float scale : scales)
    {
        // The second size leaves hardly any room for text and arrow, and the bounds check applies
        // there too.
        for (auto size : { juce::Point<int> (150, 24), juce::Point<int> (16, 10) })
        {
            box.setSize (size.x, size.y);
            sheet.add ("combo box", box, scale);
        }
        field.setSize (150, 24);
        sheet.add ("text field", field, scale, -1.0f); // the framework's fill covers the whole clip
    }

    using Icon = juce::MessageBoxIconType;
    for (auto icon : { Icon::NoIcon, Icon::WarningIcon, Icon::InfoIcon, Icon::QuestionIcon })
    {
        // The caller owns the returned window, hence the unique_ptr. The 2 is the number of
        // buttons, so the third caption stays empty.
        std::unique_ptr<juce::AlertWindow> alert (look.createAlertWindow (
            "Install model", "The model file could not be read. Choose another file and try again.", "OK", "Cancel",
            {}, icon, 2, nullptr));
        // One of the four alerts also gets an input field, to cover the layout with one.
        if (icon == Icon::QuestionIcon)
            alert->addTextEditor ("name", "Vocals", "Name");
        for (float scale : scales)
            sheet.add ("alert " + juce::String ((int) icon), *alert, scale);
    }

    // The look draws straight into an image of the size it is told to fill, so only blankness is
    // checked here.
    for (auto text : { juce::String ("Makes the loops from the snippet"), juce::String ("A tip far too long to fit in the box it is given") })
        sheet.add ("tooltip", vt::test::paintInto (160, 21, [&] (juce::Graphics& g) { look.drawTooltip (g, text, 160, 21); }));
    box.setLookAndFeel (nullptr);
    field.setLookAndFeel (nullptr);
}

TEST (SmokePaint, MakeKeyInEveryState)
{
    vt::ZavikLook look;
    Sheet sheet ("make-key");
    vt::MakeProgressKey key ("MAKE");
    key.setLookAndFeel (&look);
    struct Row { const char* name; float progress; bool textVisible; };
    // Covers a negative progress for the idle key, both ends of the range, a hidden caption and a
    // value past the end.
    const Row rows[] = { { "idle", -1.0f, true }, { "start", 0.0f, true }, { "running", 0.4f, true },
                         { "blink", 1.0f, false }, { "over", 1.7f, true } };
    for (const auto& row : rows)
        for (const auto& s : buttonStates)
            for (float scale : scales)
            {
                key.progress = row.progress;
                key.textVisible = row.textVisible;
                // Only "start" and "running" read MAKING; at -1, 1 and 1.7 the caption is MAKE.
                key.setButtonText (row.progress >= 0.0f && row.progress < 1.0f ? "MAKING" : "MAKE");
                key.setSize (160, 44);
                applyState (key, s);
                sheet.add (juce::String (row.name) + " " + s.name, key, scale);
            }
    // The key still has the loops' last state, on and disabled at progress 1.7, and must paint
    // nothing even so.
    key.setSize (5, 5);
    sheet.add ("tiny", key, 1.0f, 0.0f, true); // no body, no room for the caption
    key.setLookAndFeel (nullptr);
}

TEST (SmokePaint, OutputMeterLevels)
{
    vt::ZavikLook look;
    Sheet sheet ("meter");
    vt::OutputMeter meter (look);
    // From silence in both channels to one channel above 1.
    const std::array<float, 2> levels[] = { { 0.0f, 0.0f }, { 0.001f, 0.01f }, { 0.25f, 0.7f }, { 1.0f, 2.0f } };
    for (auto size : { juce::Point<int> (140, 64), juce::Point<int> (140, 10), juce::Point<int> (4, 40) })
        for (const auto& l : levels)
            for (float scale : scales)
            {
                meter.setSize (size.x, size.y);
                meter.levels = l;
                // On a meter too small for them the dB labels run past its edges, where the framework clips them.
                const auto roomy = size.x >= 60 && size.y >= 60;
                // Only 140 by 64 gets the bounds check. The other two sizes pass -1 and must still
                // paint something.
                sheet.add (juce::String (l[0]) + "/" + juce::String (l[1]), meter, scale, roomy ? 0.0f : -1.0f);
            }
}

TEST (SmokePaint, ThreeWaySwitchPositions)
{
    vt::ZavikLook look;
    Sheet sheet ("switch");
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterChoice> ("keyTrack", "Key track", juce::StringArray { "0", "0.5", "1" }, 1));
    // Declared before the switches, which are given its tree, so that it is destroyed after them.
    vt::test::ParameterHost host (std::move (layout));
    auto& p = host.parameter ("keyTrack");
    vt::ZavikThreeWaySwitch sw (look, host.tree(), "keyTrack", "KEY TRACK", {});
    // Names a parameter the layout does not have: the switch must still be built and painted.
    vt::ZavikThreeWaySwitch inert (look, host.tree(), "missing", "NONE", {});
    for (int h : { 80, 60, 20 })
        for (int k = 0; k < 3; ++k)
            for (bool enabled : { true, false })
                for (float scale : scales)
                {
                    // The host takes normalised values, so the choice indices 0, 1 and 2 become 0,
                    // 0.5 and 1.
                    p.setValueNotifyingHost (p.convertTo0to1 ((float) k));
                    sw.setSize (70, h);
                    sw.setEnabled (enabled);
                    sheet.add ("stop " + juce::String (k), sw, scale);
                }
    inert.setSize (70, 60);
    sheet.add ("inert", inert, 1.0f);
}

TEST (SmokePaint, WaveKeyEveryWave)
{
    vt::ZavikLook look;
    Sheet sheet ("wave-key");
    vt::ZavikLfoWaveKey key (look);
    key.setLookAndFeel (&look);
    for (int wave = 0; wave < vt::ZavikLfoWaveKey::numWaves; ++wave)
        for (const auto& s : buttonStates)
            for (float scale : scales)
            {
                key.wave = wave;
                key.setSize (60, 30);
                applyState (key, s);
                sheet.add ("wave " + juce::String (wave) + " " + s.name, key, scale);
            }
    // Unlike the make key at its smallest, this one must still draw something.
    key.setSize (12, 8);
    sheet.add ("tiny", key, 1.0f);

    // The menu's icons.
    for (int wave = 0; wave < vt::ZavikLfoWaveKey::numWaves; ++wave)
        sheet.add ("icon " + juce::String (wave), vt::test::paintInto (34, 18, [wave, &look] (juce::Graphics& g)
        {
            g.setColour (look.gradientColourAt (0.5f).brighter (0.7f));
            // The box leaves 2 px free on each side of the 34 by 18 image, more than the 0.8 px by
            // which half the stroke sticks out.
            g.strokePath (vt::ZavikLfoWaveKey::wavePath (wave, 2, 2, 30, 14),
                          juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }));
    key.setLookAndFeel (nullptr);
}
} // namespace
