// The filter row's keys and the VOICES field: what each writes, how, and what the snapshot lights and enables.
#include "EditorControlsKit.h"

namespace
{
using vt::test::EditorFixture;
using vt::test::GestureCounter;
using vt::test::plain;
using vt::test::setPlain;

// Checks the filter row and the voice count field by driving the editor's own controls and reading
// the processor's parameters back. A test puts a parameter in a known state, brings the controls
// up to date, acts on one of them, then compares the parameter, the gestures counted on it and the
// look of the control. Refreshing is a separate step that the tests call themselves, which is how
// they tell a key that follows its parameter from one that lights on its own. The voice entry
// parser is also tried alone, without an editor.
struct FilterAmpControls : EditorFixture
{
    void SetUp() override
    {
        EditorFixture::SetUp();
        vt::test::openStill (*this);
    }

    // Takes the snapshot at the moment of the call, so it must come after the parameter writes it
    // is meant to show.
    void refresh() { editor().refreshFilterControls (editor().takeSnapshot()); }
};

TEST_F (FilterAmpControls, EveryKeyWritesItsParameterAsOneGesture)
{
    auto& e = editor();
    struct Row
    {
        const char* name;
        juce::Button* key;
        const char* id;
        float before, after;
    };
    // The before values differ from the after values, so a key that writes nothing fails its row.
    // The exception is the repeated BP row, which checks that choosing the current type again
    // keeps it and still makes one gesture.
    const Row rows[] = {
        { "ON from off", &e.filterOnKey, "filterOn", 0.0f, 1.0f },
        { "ON from on", &e.filterOnKey, "filterOn", 1.0f, 0.0f },
        { "LP", &e.filterTypeKeys[0], "filterType", 2.0f, 0.0f },
        { "BP", &e.filterTypeKeys[1], "filterType", 0.0f, 1.0f },
        { "HP", &e.filterTypeKeys[2], "filterType", 0.0f, 2.0f },
        { "NOTCH", &e.filterTypeKeys[3], "filterType", 0.0f, 3.0f },
        { "BP again keeps BP", &e.filterTypeKeys[1], "filterType", 1.0f, 1.0f },
        { "12 dB", &e.filterSlopeKeys[0], "filterSlope", 1.0f, 0.0f },
        { "24 dB", &e.filterSlopeKeys[1], "filterSlope", 0.0f, 1.0f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        setPlain (processor, row.id, row.before);
        // The type and slope keys take clicks only while the filter is on.
        if (row.key != &e.filterOnKey)
            setPlain (processor, "filterOn", 1.0f);
        // Has to follow both writes above: the key must be enabled before the click, and its lit
        // state must match the starting value before it is recorded.
        e.refreshMakeState();
        const bool litBefore = row.key->getToggleState();
        // Created after the starting value is written, so that write is not counted with the
        // click's own gesture.
        GestureCounter counter (*processor.parameters.getParameter (row.id));
        vt::test::click (*row.key);
        EXPECT_EQ (plain (processor, row.id), row.after);
        EXPECT_EQ (counter.begins(), 1);
        EXPECT_TRUE (counter.wellPaired());
        // Nothing refreshes the row between the click and this line, so a key that flips its own
        // toggle state shows up here.
        EXPECT_EQ (row.key->getToggleState(), litBefore) << "toggled itself";
    }
}

TEST_F (FilterAmpControls, FilterOffDisablesOnlyWhatNeedsTheFilter)
{
    auto& e = editor();
    // Knobs 4 to 7 are cutoff, resonance, envelope amount and filter velocity. Knobs 0 to 3, the
    // filter's attack, decay, sustain and release, stay enabled with the filter off.
    std::vector<juce::Component*> followers { e.filterKnobs[4].get(), e.filterKnobs[5].get(), e.filterKnobs[6].get(),
                                              e.filterKnobs[7].get(), e.keyTrackSwitch.get() };
    for (auto& key : e.filterTypeKeys)
        followers.push_back (&key);
    for (auto& key : e.filterSlopeKeys)
        followers.push_back (&key);
    std::vector<juce::Component*> alwaysOn { e.filterKnobs[0].get(), e.filterKnobs[1].get(), e.filterKnobs[2].get(),
                                             e.filterKnobs[3].get(), &e.filterOnKey,         &e.voicesField };

    // Going back to off at the end checks that controls are disabled again after having been
    // enabled, not just that they start disabled.
    for (bool on : { false, true, false })
    {
        SCOPED_TRACE (on ? "filter on" : "filter off");
        setPlain (processor, "filterOn", on ? 1.0f : 0.0f);
        refresh();
        EXPECT_EQ (e.filterOnKey.getToggleState(), on);
        for (size_t i = 0; i < followers.size(); ++i)
            EXPECT_EQ (followers[i]->isEnabled(), on) << "follower " << i;
        for (size_t i = 0; i < alwaysOn.size(); ++i)
            EXPECT_TRUE (alwaysOn[i]->isEnabled()) << "always-enabled control " << i;
    }
}

TEST_F (FilterAmpControls, TypeAndSlopeKeysLightFromTheSnapshot)
{
    auto& e = editor();
    // All eight pairs are tried, so a type key that wrongly followed the slope, or the reverse,
    // would light in some pair. Exactly one key of each group may be lit.
    for (int type = 0; type < 4; ++type)
        for (int slope = 0; slope < 2; ++slope)
        {
            SCOPED_TRACE ("type " + juce::String (type) + " slope " + juce::String (slope));
            setPlain (processor, "filterType", (float) type);
            setPlain (processor, "filterSlope", (float) slope);
            refresh();
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ (e.filterTypeKeys[(size_t) j].getToggleState(), j == type) << "type key " << j;
            EXPECT_EQ (e.filterSlopeKeys[0].getToggleState(), slope == 0);
            EXPECT_EQ (e.filterSlopeKeys[1].getToggleState(), slope == 1);
        }
}

TEST (VoicesEntry, OnlyDigitsFromOneToThirtyTwo)
{
    struct Row
    {
        const char* typed;
        std::optional<int> expected;
    };
    // The range edges 1 and 32 are accepted and their neighbours 0 and 33 refused. A leading zero
    // is allowed, so "08" gives 8, while a space, sign, point or letter anywhere refuses the whole
    // entry instead of being skipped.
    const Row rows[] = {
        { "8", 8 },
        { "1", 1 },
        { "32", 32 },
        { "08", 8 },
        { "33", std::nullopt },
        { "0", std::nullopt },
        { "", std::nullopt },
        { "4a", std::nullopt },
        { " 8", std::nullopt },
        { "-1", std::nullopt },
        { "8.", std::nullopt },
        { "99", std::nullopt },
    };
    for (const auto& row : rows)
        EXPECT_EQ (VizidazoziEditor::parseVoicesEntry (row.typed), row.expected) << '"' << row.typed << '"';
}

TEST_F (FilterAmpControls, VoicesFieldWritesWithoutAGestureAndSnapsBackOnRefusal)
{
    auto& e = editor();
    auto& voices = *processor.parameters.getParameter ("voices");
    setPlain (processor, "voices", 16.0f);
    // Starts counting after 16 is set, so the one value change expected below is the entry of 8.
    GestureCounter counter (voices);

    e.voicesField.setText ("8", juce::sendNotificationSync);
    EXPECT_EQ (plain (processor, "voices"), 8.0f);
    EXPECT_EQ (e.voicesField.getText(), "8");
    EXPECT_EQ (counter.valueChanges(), 1);
    EXPECT_EQ (counter.begins(), 0) << "voices is not automatable: no gesture";

    // The synchronous notification runs the entry's handling inside setText, so the results can be
    // read on the next line. Each refused text differs from the restored "8", which matters
    // because a label does not notify when its text stays the same.
    for (const char* refused : { "40", "0", "x", "" })
    {
        SCOPED_TRACE (refused);
        e.voicesField.setText (refused, juce::sendNotificationSync);
        EXPECT_EQ (plain (processor, "voices"), 8.0f);
        EXPECT_EQ (e.voicesField.getText(), "8") << "shows the count again";
    }
    // Still one: a refusal puts the text back without writing the parameter again, even with the
    // same value.
    EXPECT_EQ (counter.valueChanges(), 1);
}

TEST_F (FilterAmpControls, VoicesEditorTakesTwoDigitsOverTheWholeNumber)
{
    auto& e = editor();
    setPlain (processor, "voices", 16.0f);
    e.voicesField.setText ("3", juce::dontSendNotification); // a stale text the editor must not start from
    e.voicesField.showEditor();
    auto* field = e.voicesField.getCurrentTextEditor();
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (field->getText(), "16");
    EXPECT_EQ (field->getHighlightedRegion(), juce::Range<int> (0, 2)) << "all selected, so typing replaces it";

    // The letter is dropped and the remaining digits 1, 2, 3 are cut to two, leaving 12. The old
    // 16 is gone because it was selected.
    field->insertTextAtCaret ("1a23");
    EXPECT_EQ (field->getText(), "12") << "digits only, at most two";
    // Passing false keeps the typed text and commits it; true would discard it.
    e.voicesField.hideEditor (false);
    EXPECT_EQ (plain (processor, "voices"), 12.0f);
    EXPECT_EQ (e.voicesField.getText(), "12");
}
} // namespace
