// The LFO strip: which LFO shows, what its keys, wave menu and division menu write, and the FADE texts.
#include "EditorControlsKit.h"
#include "engine/MusicalTables.h"
#include "ui/ViewTestKit.h"

namespace
{
using vt::test::EditorFixture;
using vt::test::GestureCounter;
using vt::test::plain;
using vt::test::setPlain;

// Checks the LFO strip from its text conversions up to the live controls. The fade texts, the
// typed fade lengths and the division menu are tried as plain functions, without an editor. The
// remaining tests open a still editor, change parameters or use the keys, and call the strip's
// update by hand where the tick would do it. The chosen page is kept in the processor, while the
// values shown come from each LFO's own parameters.
TEST (LfoFade, TextsInSecondsOrBeats)
{
    struct Row
    {
        float fade;
        bool synced;
        const char* text;
        const char* edit;
    };
    // A full fade of 100 percent lasts 2 seconds, or 4 beats when synced, so 37.5 percent is 0.75
    // s and 25 percent is one beat. "1 bar" replaces the beats very near the top: 99.99 percent is
    // 3.9996 beats and still reads "4.00 beats", while 99.998 percent reads "1 bar". The edit text
    // stays a bare number in both cases.
    const Row rows[] = {
        { 100.0f, false, "2.00 s", "2.00" },    { 0.0f, false, "0.00 s", "0.00" },
        { 37.5f, false, "0.75 s", "0.75" },     { 100.0f, true, "1 bar", "4.00" },
        { 25.0f, true, "1.00 beat", "1.00" },   { 50.0f, true, "2.00 beats", "2.00" },
        { 99.99f, true, "4.00 beats", "4.00" }, { 99.998f, true, "1 bar", "4.00" },
        { 0.0f, true, "0.00 beats", "0.00" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.fade) + (row.synced ? " synced" : " free"));
        EXPECT_EQ (VizidazoziEditor::fadeText (row.fade, row.synced), row.text);
        EXPECT_EQ (VizidazoziEditor::fadeEditText (row.fade, row.synced), row.edit);
    }
}

TEST (LfoFade, TypedLengthsBecomePercent)
{
    struct Row
    {
        double typed;
        bool synced;
        std::optional<float> percent;
    };
    // The reverse of the texts above: 1 beat of 4 gives 25 percent, and so does 0.5 s of 2 s.
    // Lengths outside the range are refused, not clamped: 4.1 beats would be 102.5 percent. Both
    // ends, 0 and 4 beats, are accepted.
    const Row rows[] = {
        { 1.0, true, 25.0f },         { 4.0, true, 100.0f }, { 4.1, true, std::nullopt }, { 2.0, false, 100.0f },
        { 3.0, false, std::nullopt }, { 0.5, false, 25.0f }, { 0.0, true, 0.0f },         { -0.1, false, std::nullopt },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.typed) + (row.synced ? " beats" : " s"));
        const auto percent = VizidazoziEditor::fadeFromEntry (row.typed, row.synced);
        // Stops the row here when one side is empty, so the comparison below does not read an
        // empty optional.
        ASSERT_EQ (percent.has_value(), row.percent.has_value());
        if (percent)
            EXPECT_NEAR (*percent, *row.percent, 1.0e-4f);
    }
}

TEST (LfoDivisionMenu, ListsEveryDivisionWithTheCurrentTicked)
{
    // The argument is a division index counted from 0, so the ticked entry is the seventeenth.
    const auto menu = VizidazoziEditor::divisionMenu (16);
    juce::PopupMenu::MenuItemIterator it (menu);
    int row = 0;
    while (it.next())
    {
        const auto& item = it.getItem();
        // Item numbers start at 1 because a popup menu returns 0 when it is dismissed.
        EXPECT_EQ (item.itemID, row + 1);
        EXPECT_EQ (item.text, vt::lfoDivisionTable[(size_t) row].label);
        EXPECT_EQ (item.isTicked, row == 16) << item.text;
        EXPECT_TRUE (item.isEnabled);
        ++row;
    }
    // Checks the count after the loop, since a menu that ended early would pass every check inside
    // it.
    EXPECT_EQ (row, 23);
}

struct LfoStrip : EditorFixture
{
    void SetUp() override
    {
        EditorFixture::SetUp();
        vt::test::openStill (*this);
    }

    // Leaves out the RATE knob and the division key: which of those two shows depends on SYNC as
    // well as on the chosen page.
    static std::vector<juce::Component*> pageOf (VizidazoziEditor::LfoControls& set)
    {
        return { set.waveKey.get(), set.smoothKnob.get(), set.fadeKnob.get(), &set.retrigKey, &set.syncKey };
    }
};

TEST_F (LfoStrip, TabShowsItsLfoOnlyAndTheChoiceOutlivesTheEditor)
{
    auto& e = editor();
    // A plain component stands in for an open overlay, so the test can see that changing the page
    // removes it.
    e.modulationOverlay = std::make_unique<juce::Component>();
    vt::test::click (e.lfoTabKeys[2]);

    EXPECT_EQ (processor.lfoTab, 2);
    EXPECT_EQ (e.modulationOverlay, nullptr) << "its knob may just have been hidden";
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE ("LFO " + juce::String (i + 1));
        auto& set = e.lfoControls[(size_t) i];
        const bool shown = i == 2;
        EXPECT_EQ (e.lfoTabKeys[(size_t) i].getToggleState(), shown);
        for (auto* c : pageOf (set))
            EXPECT_EQ (c->isVisible(), shown);
        EXPECT_EQ (set.rateKnob->isVisible(), shown);
        // Hidden on the shown page too, as no LFO is synced here.
        EXPECT_FALSE (set.divisionKey.isVisible());
    }

    // The first editor is destroyed before the second opens, so the page can be remembered only by
    // the processor, which lives on. References into the old editor are invalid from here.
    window.reset();
    auto& reopened = vt::test::openStill (*this);
    EXPECT_TRUE (reopened.lfoTabKeys[2].getToggleState());
    EXPECT_TRUE (reopened.lfoControls[2].fadeKnob->isVisible());
    EXPECT_FALSE (reopened.lfoControls[0].fadeKnob->isVisible());
}

TEST_F (LfoStrip, AnIndexOutsideTheStripShowsTheNearestLfo)
{
    auto& e = editor();
    // An index past either end is clamped: 7 gives the last page, 2, and -1 gives the first, 0.
    // The stored page is the clamped one.
    for (auto [asked, shown] : { std::pair { 7, 2 }, std::pair { -1, 0 } })
    {
        SCOPED_TRACE (asked);
        e.showLfoPage (asked);
        EXPECT_EQ (processor.lfoTab, shown);
        EXPECT_TRUE (e.lfoControls[(size_t) shown].waveKey->isVisible());
        EXPECT_TRUE (e.lfoTabKeys[(size_t) shown].getToggleState());
    }
}

TEST_F (LfoStrip, SyncSwapsRateForTheDivisionOnTheShownLfoOnly)
{
    auto& e = editor();
    e.showLfoPage (0);
    setPlain (processor, "lfo1Sync", 1.0f);
    setPlain (processor, "lfo2Sync", 1.0f);
    // Only the second LFO gets a division. The first keeps its default, index 11, which reads
    // "1/4" below, so the two texts show that each key follows its own LFO.
    setPlain (processor, "lfo2Div", 16.0f);
    e.updateLfoControls();

    EXPECT_FALSE (e.lfoControls[0].rateKnob->isVisible());
    EXPECT_TRUE (e.lfoControls[0].divisionKey.isVisible());
    EXPECT_EQ (e.lfoControls[0].divisionKey.getButtonText(), "1/4");
    EXPECT_TRUE (e.lfoControls[0].syncKey.getToggleState());
    EXPECT_FALSE (e.lfoControls[1].divisionKey.isVisible()) << "a hidden LFO shows nothing";
    EXPECT_FALSE (e.lfoControls[1].rateKnob->isVisible());
    EXPECT_EQ (e.lfoControls[1].divisionKey.getButtonText(), "1/8T") << "hidden keys still follow";

    setPlain (processor, "lfo1Sync", 0.0f);
    e.updateLfoControls();
    EXPECT_TRUE (e.lfoControls[0].rateKnob->isVisible());
    EXPECT_FALSE (e.lfoControls[0].divisionKey.isVisible());
}

TEST_F (LfoStrip, KeysWaveAndDivisionWriteTheirLfosParameters)
{
    auto& e = editor();
    auto& set = e.lfoControls[1];

    GestureCounter wave (*processor.parameters.getParameter ("lfo2Wave"));
    // Calls the wave key's callback directly, as a choice from its menu would, without opening a
    // menu.
    set.waveKey->onWaveChosen (5);
    EXPECT_EQ (plain (processor, "lfo2Wave"), 5.0f);
    EXPECT_EQ (wave.begins(), 1);
    EXPECT_TRUE (wave.wellPaired());
    EXPECT_EQ (set.waveKey->wave, 0) << "the key redraws on the tick, not by itself";
    e.updateLfoControls();
    EXPECT_EQ (set.waveKey->wave, 5);

    GestureCounter division (*processor.parameters.getParameter ("lfo2Div"));
    // A menu result is one more than the division index, so 17 is stored as 16.
    e.divisionMenuResult ("lfo2", 17); // "1/8T"
    EXPECT_EQ (plain (processor, "lfo2Div"), 16.0f);
    e.divisionMenuResult ("lfo2", 0); // dismissed
    EXPECT_EQ (plain (processor, "lfo2Div"), 16.0f);
    // Counted over both calls, so the dismissed menu made no gesture as well as no change.
    EXPECT_EQ (division.begins(), 1);
    EXPECT_EQ (plain (processor, "lfo1Div"), 11.0f) << "another LFO's division";

    // Each key is tried from both states, as a key that could only switch on would pass from 0
    // alone.
    for (auto [key, id] : { std::pair { &set.retrigKey, "lfo2Retrig" }, std::pair { &set.syncKey, "lfo2Sync" } })
        for (float before : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (juce::String (id) + " from " + juce::String (before));
            setPlain (processor, id, before);
            // Read without an update after the write, so it may not match the parameter. The check
            // is only that the click leaves the key's look alone.
            const bool lit = key->getToggleState();
            GestureCounter counter (*processor.parameters.getParameter (id));
            vt::test::click (*key);
            EXPECT_EQ (plain (processor, id), 1.0f - before);
            EXPECT_EQ (counter.begins(), 1);
            EXPECT_EQ (key->getToggleState(), lit) << "toggled itself";
        }
}

// The strip is brought up to date every tick: the fade knob repaints when its SYNC changes what it reads, not on
// every tick.
TEST_F (LfoStrip, FadeKnobRepaintsWhenItsSyncChanges)
{
    auto& e = editor();
    auto& fade = *e.lfoControls[0].fadeKnob;
    ASSERT_TRUE (fade.isVisible());
    vt::test::RepaintCounter repaints (fade);
    // Settles the strip first; the count taken on the next line is thrown away so that repaints
    // from opening do not reach the first tick below.
    e.updateLfoControls();
    repaints.take();
    for (int tick = 0; tick < 3; ++tick)
    {
        e.updateLfoControls();
        EXPECT_EQ (repaints.take(), 0) << "tick " << tick;
    }
    // Both directions are tried, because the fade text changes unit each way: "0.00 s" when free,
    // "0.00 beats" when synced.
    for (const float sync : { 1.0f, 0.0f })
    {
        setPlain (processor, "lfo1Sync", sync);
        e.updateLfoControls();
        EXPECT_GT (repaints.take(), 0) << "SYNC " << sync;
    }
}

TEST_F (LfoStrip, FadeKnobReadsItsOwnLfo)
{
    auto& e = editor();
    setPlain (processor, "lfo3Fade", 25.0f);
    setPlain (processor, "lfo3Sync", 1.0f);
    auto& fade = *e.lfoControls[2].fadeKnob;
    EXPECT_EQ (fade.valueToText(), "1.00 beat");
    EXPECT_EQ (fade.valueToEditText(), "1.00");
    // Typed values are read in the unit of the knob's own LFO: 2 beats of 4 is 50 percent.
    EXPECT_EQ (fade.textToValue (2.0), std::optional<float> (50.0f));
    EXPECT_EQ (e.lfoControls[0].fadeKnob->valueToText(), "0.00 s") << "LFO 1 is neither faded nor synced";
    // The first LFO is free, so 3 means seconds and exceeds the 2 second limit. Read as beats it
    // would have been accepted as 75 percent.
    EXPECT_EQ (e.lfoControls[0].fadeKnob->textToValue (3.0), std::nullopt);
}
} // namespace
