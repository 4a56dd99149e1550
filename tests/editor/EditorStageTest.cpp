// The stage: snippets drawn, moved, reordered and deleted through the waveform views and the snippet bar
// reach the processor's list; the view keys; what every refresh pushes into the views; the caption.
#include "EditorTestKit.h"

#include <cmath>

namespace
{
using vt::test::EditorFixture;
using vt::test::pumpMessages;

// A low rate keeps the buffers small: 20 s are 160000 samples and the 80 s recordings 640000.
constexpr double rate = 8000.0;

// Unlike the source section's fixture, this one opens the editor on request, so a test can choose
// the length of its recording, do without one, or reset the window and start afresh for each row
// of a table. The helpers write the processor's state directly; the tests then call the refresh
// that carries it into the views.
struct EditorStage : EditorFixture
{
    // Puts the same set into the processor and the editor, and its buffer into both waveform
    // views. No snippet is set here, so a test that needs some calls setSnippets afterwards.
    VizidazoziEditor& openWithRecording (double seconds = 20.0)
    {
        auto& e = open().editor;
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (1, (int) (seconds * rate));
        for (int i = 0; i < buffer->getNumSamples(); ++i)
            buffer->setSample (0, i, 0.5f * (float) std::sin (0.05 * i));
        auto set = std::make_shared<vt::SourceSet>();
        set->name = "C:\\Music\\take.wav";
        set->sampleRate = rate;
        set->length = buffer->getNumSamples();
        // The entry's name has to match the shownSourceName set below, because the shown audio is
        // looked up by it; the playhead test breaks the match on purpose.
        set->entries.push_back ({ "original", buffer });
        {
            const juce::ScopedLock sl (processor.stateLock);
            processor.currentSource = set;
        }
        // The source section hands the views their audio; done here directly.
        e.shownSource = set;
        e.shownSourceName = "original";
        for (auto* view : { &e.sourceWave, &e.snippetWave })
            view->setSource (buffer, rate, true);
        // The bar reads the shown recording to decide on its visibility and its keys, so it is
        // refreshed last, once everything is in place.
        e.refreshSnippetBar();
        return e;
    }

    // The x comes from the view's own mapping, so a test can speak in seconds whatever the zoom.
    // The y is the middle of the wave area, away from its edges.
    static juce::Point<float> at (vt::SnippetWaveView& view, double seconds)
    {
        return { view.xForTime (seconds), (float) (vt::SnippetWaveView::areaY + view.waveArea().getHeight() / 2) };
    }

    // A press, two moves and a release; the moves carry the press position, as the framework's do.
    static void gesture (juce::Component& c, juce::Point<float> from, juce::Point<float> to)
    {
        // Builds every event of the gesture from the same press point, with a click count of 1.
        // The last argument says whether the mouse has moved since the press: false for the press,
        // true for the rest, so the release does not pass for a plain click.
        const auto event = [&] (juce::Point<float> p, bool dragged) {
            const auto now = juce::Time::getCurrentTime();
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p,
                                     juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                                     juce::MouseInputSource::defaultOrientation,
                                     juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                     juce::MouseInputSource::defaultTiltY, &c, &c, now, from, now, 1, dragged);
        };
        c.mouseDown (event (from, false));
        // The halfway move gives the component a drag in two steps, so a handler that added up
        // each distance from the press would end in the wrong place.
        c.mouseDrag (event ((from + to) / 2.0f, true));
        c.mouseDrag (event (to, true));
        c.mouseUp (event (to, true));
    }

    static void drag (vt::SnippetWaveView& view, double from, double to)
    {
        gesture (view, at (view, from), at (view, to));
    }

    // A button press as the framework delivers it: posted, and ignored while the button is disabled.
    static void click (juce::Button& b)
    {
        b.triggerClick();
        // The posted click is delivered during this pump, so callers can check its effect on the
        // next line.
        pumpMessages (30);
    }

    // Sets the list, an order that follows it and the selection. The live span has to repeat the
    // selected entry, because the processor reads the selected snippet from there. The list must
    // not be empty and selected must be an index in it. The editor is not told: call
    // refreshSnippetBar or refreshStageViews afterwards.
    void setSnippets (std::vector<vt::Snippet> list, int selected)
    {
        processor.snippets = list;
        processor.snippetOrder.clear();
        for (int i = 0; i < (int) list.size(); ++i)
            processor.snippetOrder.push_back (i);
        processor.selectedSnippet = selected;
        processor.liveSpan = { list[(size_t) selected].start, list[(size_t) selected].end };
    }

    // A null pointer is allowed and takes the sound away, which the caption test uses for its rows
    // without one.
    void installSound (std::shared_ptr<vt::LoopSet> sound)
    {
        const juce::ScopedLock sl (processor.stateLock);
        processor.currentSound = std::move (sound);
    }

    // Takes the value in the parameter's own units, such as 99 for percent, and converts it to the
    // 0 to 1 that the host call expects. The id must exist, as the pointer is used without a
    // check.
    void setParameter (const juce::String& id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // The selected snippet is given with its live span, not with the list entry that may lag
    // behind it. Plain pairs let a whole list be compared in one check.
    std::vector<std::pair<double, double>> spans() const
    {
        std::vector<std::pair<double, double>> result;
        for (const auto& s : processor.getSnippetsWithLiveSpan())
            result.emplace_back (s.start, s.end);
        return result;
    }
};

// One beat of slack for the pixel grid: times come back through x positions.
constexpr double pixelSlack = 0.05;

//==================================================================================================
// Snippet edits through the views and the bar

TEST_F (EditorStage, DrawMoveAddReorderAndDeleteReachTheProcessor)
{
    auto& e = openWithRecording();
    auto& wave = e.sourceWave;

    // With no snippets yet a drag on empty wave draws the first one, with no need for add mode.
    drag (wave, 1.0, 2.0);
    ASSERT_EQ (processor.snippets.size(), 1u);
    EXPECT_NEAR (processor.liveSpan[0], 1.0, pixelSlack);
    EXPECT_NEAR (processor.liveSpan[1], 2.0, pixelSlack);
    EXPECT_NEAR (e.snippetWave.selectionStart(), processor.liveSpan[0], 1e-12) << "the other view follows";

    // The press at 1.5 s falls inside the snippet, so this drag moves it: one second to the right
    // gives 2 to 3 s with the length unchanged.
    drag (wave, 1.5, 2.5);
    EXPECT_NEAR (processor.liveSpan[0], 2.0, pixelSlack);
    EXPECT_NEAR (processor.liveSpan[1], 3.0, pixelSlack);

    click (e.snippetBar.getAddKey());
    ASSERT_TRUE (e.addMode);
    drag (wave, 5.0, 6.0);
    EXPECT_FALSE (e.addMode) << "drawing ends add mode";
    ASSERT_EQ (processor.snippets.size(), 2u);
    EXPECT_EQ (processor.selectedSnippet, 1);
    // The order holds list indices in the order of playing, so a new snippet is appended at the
    // end.
    EXPECT_EQ (processor.snippetOrder, (std::vector<int> { 0, 1 }));
    auto list = spans();
    EXPECT_NEAR (list[0].first, 2.0, pixelSlack);
    EXPECT_NEAR (list[1].first, 5.0, pixelSlack);
    EXPECT_NEAR (list[1].second, 6.0, pixelSlack);
    EXPECT_EQ (e.snippetBar.committedOrder(), processor.snippetOrder);

    // Chip A dragged past chip B: A is selected by the press and played second.
    auto& bar = e.snippetBar;
    const auto chipA = vt::SnippetBar::chipBounds (0, bar.getHeight()).getCentre();
    // The bar grows by 29 pixels for each chip, so 40 pixels to the right carries A past B. Only
    // the order changes; the list keeps its places, and so the result is { 1, 0 }.
    gesture (bar, chipA.toFloat(), chipA.translated (40, 0).toFloat());
    EXPECT_EQ (processor.snippetOrder, (std::vector<int> { 1, 0 }));
    EXPECT_EQ (bar.committedOrder(), processor.snippetOrder);

    // "−" deletes the selected snippet A; B is lettered A again.
    click (bar.getDeleteKey());
    // Index 0 is removed while the order is { 1, 0 }. B moves down to index 0, so the order must
    // be renumbered to { 0 } and not left pointing at 1.
    ASSERT_EQ (processor.snippets.size(), 1u);
    list = spans();
    EXPECT_NEAR (list[0].first, 5.0, pixelSlack);
    EXPECT_EQ (bar.committedOrder(), (std::vector<int> { 0 }));
}

// The snippet that goes is neither the selected one nor the last, so the test also covers the
// renumbering: the old index 2 becomes 1 in the bar's order.
TEST_F (EditorStage, DoubleClickOnARegionRemovesThatSnippet)
{
    auto& e = openWithRecording();
    setSnippets ({ { 1.0, 2.0, 0 }, { 4.0, 5.0, 1 }, { 7.0, 8.0, 2 } }, 0);
    e.refreshSnippetBar();

    const auto p = at (e.sourceWave, 4.5);
    e.sourceWave.mouseDoubleClick (vt::test::mouseEventFor (e.sourceWave, p, juce::ModifierKeys::leftButtonModifier, 2));
    ASSERT_EQ (processor.snippets.size(), 2u);
    // Compared exactly, with no pixel slack: the snippets that stay must not be rewritten from
    // screen positions.
    EXPECT_EQ (spans(), (std::vector<std::pair<double, double>> { { 1.0, 2.0 }, { 7.0, 8.0 } }));
    EXPECT_EQ (e.snippetBar.committedOrder(), (std::vector<int> { 0, 1 }));
}

TEST_F (EditorStage, PressOnAnotherRegionSelectsIt)
{
    auto& e = openWithRecording();
    setSnippets ({ { 1.0, 2.0, 0 }, { 4.0, 5.0, 1 } }, 0);
    e.refreshSnippetBar();

    // A press and release without movement inside B. The selection moves, but the span must stay
    // exactly 4 to 5 s, so a click cannot nudge a snippet.
    vt::test::clickAt (e.sourceWave, at (e.sourceWave, 4.5));
    EXPECT_EQ (processor.selectedSnippet, 1);
    EXPECT_EQ (processor.liveSpan, (std::array<double, 2> { 4.0, 5.0 }));
    EXPECT_DOUBLE_EQ (e.snippetWave.selectionStart(), 4.0);
}

TEST_F (EditorStage, AbandonedDrawRestoresTheListAndTheSelection)
{
    auto& e = openWithRecording();
    // B is selected and not the first, so a restore that simply fell back to index 0 would be
    // caught.
    setSnippets ({ { 1.0, 2.0, 0 }, { 4.0, 5.0, 1 } }, 1);
    e.addMode = true;
    e.refreshSnippetBar();
    const auto before = spans();

    // A click on free wave in add mode starts a draw and ends it with no width. Whatever the press
    // added must be taken back, together with the selection and the order.
    vt::test::clickAt (e.sourceWave, at (e.sourceWave, 10.0));
    EXPECT_EQ (spans(), before);
    EXPECT_EQ (processor.selectedSnippet, 1) << "B was selected before the draw, not the lead snippet";
    EXPECT_EQ (processor.snippetOrder, (std::vector<int> { 0, 1 }));
    EXPECT_FALSE (e.addMode);
}

TEST_F (EditorStage, AtEightSnippetsADrawAddsAndRemovesNothing)
{
    auto& e = openWithRecording();
    std::vector<vt::Snippet> eight;
    // The spans are 1 to 2 s, 3 to 4 s and so on up to 15 to 16 s, which leaves the click at 18.5
    // s on free wave inside the 20 s recording.
    for (int i = 0; i < vt::maxSnippets; ++i)
        eight.push_back ({ 1.0 + 2.0 * i, 2.0 + 2.0 * i, i });
    setSnippets (eight, 3);

    e.addMode = true;
    e.refreshSnippetBar();
    // The refresh itself ends the mode, so the test need not click anything.
    EXPECT_FALSE (e.addMode) << "add mode ends when the list is full";
    EXPECT_FALSE (e.snippetBar.getAddKey().isEnabled());

    // Forced: the view still in add mode, as after a list that filled up behind its back.
    e.sourceWave.setAddMode (true);
    const auto before = spans();
    vt::test::clickAt (e.sourceWave, at (e.sourceWave, 18.5));
    // The press could add nothing at the limit, so there is nothing for the abandoned draw to take
    // back. Removing the selected snippet regardless would lose one that the user made.
    EXPECT_EQ (spans(), before) << "the selected snippet must survive an abandoned draw that added nothing";
    EXPECT_EQ (processor.selectedSnippet, 3);
    EXPECT_EQ (processor.snippetOrder.size(), 8u);
}

TEST_F (EditorStage, SamePitchKeyWritesTheProcessorFlag)
{
    auto& e = openWithRecording();
    // Two snippets are needed because the key is disabled for a single one, and a click on a
    // disabled key is ignored.
    setSnippets ({ { 1.0, 2.0, 0 }, { 4.0, 5.0, 1 } }, 0);
    e.refreshSnippetBar();
    click (e.snippetBar.getSamePitchKey());
    EXPECT_TRUE (processor.samePitch);
    EXPECT_TRUE (e.snippetBar.getSamePitchKey().getToggleState());
    click (e.snippetBar.getSamePitchKey());
    EXPECT_FALSE (processor.samePitch);
}

TEST_F (EditorStage, AttackEndCallbacksWriteTheHandSetValue)
{
    auto& e = openWithRecording();
    setSnippets ({ { 1.0, 3.0, 0 } }, 0);
    e.refreshSnippetBar();
    e.refreshStageViews();

    // The callback is called directly with a time in seconds on the recording. The value must
    // reach the processor and also come back to the other view, which did not send it.
    e.snippetWave.onAttackEndMoved (1.4);
    EXPECT_DOUBLE_EQ (processor.handAttackEnd, 1.4);
    EXPECT_DOUBLE_EQ (e.sourceWave.attackEnd(), 1.4);
    EXPECT_TRUE (e.sourceWave.attackEndIsByHand());

    e.sourceWave.onAttackEndReset();
    // A negative value means that no end was set by hand. The views then fall back to the analysis
    // of a matching sound or, as here without one, to the snippet's start at 1.0 s.
    EXPECT_LT (processor.handAttackEnd, 0.0);
    EXPECT_DOUBLE_EQ (e.sourceWave.attackEnd(), 1.0) << "no matching sound: the snippet's start";
    EXPECT_FALSE (e.sourceWave.attackEndIsByHand());
}

//==================================================================================================
// The bar

TEST_F (EditorStage, BarKeysFollowTheSnippetList)
{
    // One situation and the keys it should leave enabled. The last three flags are the expected
    // results; the fields before them set the scene.
    struct Row
    {
        const char* what;
        bool source, stage3D;
        int count;
        double length; // of each snippet
        bool emptySpan, addMode;
        bool plus, minus, samePitch;
    };
    // "+" needs a recording, the flat view, a chosen span, fewer than eight snippets and a total
    // under 19.95 s, which is why 19.95 turns it off and 19.9 does not. In add mode it stays on
    // despite the length, so the mode can be left again. SAME PITCH goes by the number of
    // snippets, even when one of them is empty.
    const Row rows[] = {
        { "one snippet", true, false, 1, 1.0, false, false, true, true, false },
        { "no recording", false, false, 1, 1.0, false, false, false, false, false },
        { "3D", true, true, 1, 1.0, false, false, false, true, false },
        { "empty span", true, false, 1, 1.0, true, false, false, false, false },
        { "empty span, others left", true, false, 2, 1.0, true, false, false, true, true },
        { "eight", true, false, 8, 1.0, false, false, false, true, true },
        { "19.95 s", true, false, 1, 19.95, false, false, false, true, false },
        { "just under 19.95 s", true, false, 1, 19.9, false, false, true, true, false },
        { "too long but in add mode", true, false, 1, 19.95, false, true, true, true, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Each row gets a new editor, so no key state is carried over. The reference taken in the
        // row before must not be used after this.
        window.reset();
        // Eight snippets spaced 7 s apart end at 50 s, which would not fit into the default 20 s.
        auto& e = openWithRecording (80.0);
        if (! row.source)
            e.shownSource = nullptr;
        processor.stage3D = row.stage3D;
        std::vector<vt::Snippet> list;
        for (int i = 0; i < row.count; ++i)
            list.push_back ({ 7.0 * i, 7.0 * i + row.length, i });
        setSnippets (list, row.count - 1);
        // Only the live span is emptied and the list entry keeps its times. The key states must
        // therefore follow the live span.
        if (row.emptySpan)
            processor.liveSpan = { 0.0, 0.0 };
        e.addMode = row.addMode;
        e.refreshSnippetBar();

        auto& bar = e.snippetBar;
        EXPECT_EQ (bar.getAddKey().isEnabled(), row.plus);
        EXPECT_EQ (bar.getDeleteKey().isEnabled(), row.minus);
        EXPECT_EQ (bar.getSamePitchKey().isEnabled(), row.samePitch);
        // A fixed part plus 29 pixels for each chip: 207 for one snippet and 410 for eight. The
        // left edge stays at 493, so the bar grows to the right only.
        const int width = 178 + 29 * row.count;
        EXPECT_EQ (bar.getBounds(), juce::Rectangle<int> (493, 70, width, 28));
        EXPECT_EQ (bar.isVisible(), row.source);
    }
}

// A second snippet is drawn by clicking "+" where the first click was: the key must still be there however many
// chips the bar has grown, and a full bar must stay clear of the view keys' plate.
TEST_F (EditorStage, PlusKeyStaysWhereItWasClickedAsSnippetsAreDrawn)
{
    auto& e = openWithRecording (80.0);
    setSnippets ({ { 1.0, 2.0, 0 } }, 0);
    e.refreshSnippetBar();
    // Taken once, in the editor's coordinates, and never measured again: the loop clicks at the
    // place where the key was first seen.
    const auto plus = e.getLocalArea (&e.snippetBar, e.snippetBar.getAddKey().getBounds()).getCentre();
    for (int n = 1; n < vt::maxSnippets; ++n)
    {
        SCOPED_TRACE (n);
        // Asks which component is on top at that point, so a key that moved away fails here, and
        // so does one covered by a chip.
        ASSERT_EQ (e.getComponentAt (plus), &e.snippetBar.getAddKey());
        click (e.snippetBar.getAddKey());
        ASSERT_TRUE (e.addMode);
        // The last draw, with n at 7, ends at 47 s and the eight snippets total 8 s. Neither the
        // recording's end nor the length limit can stop the loop early.
        drag (e.sourceWave, 4.0 + 6.0 * n, 5.0 + 6.0 * n);
        EXPECT_EQ (processor.snippets.size(), (size_t) n + 1);
        e.refreshSnippetBar();
    }
    EXPECT_EQ (e.getComponentAt (plus), &e.snippetBar.getAddKey());
    EXPECT_LT (e.snippetBar.getRight(), e.viewKeys[0].getX() - 4) << "the full bar reaches the view keys' plate";
}

TEST_F (EditorStage, BarIsHiddenOnTheMadeViewAndStaysUnderAnOpenPanel)
{
    auto& e = openWithRecording();
    processor.stageView = 2;
    e.refreshSnippetBar();
    EXPECT_FALSE (e.snippetBar.isVisible());
    processor.stageView = 1;
    e.refreshSnippetBar();
    EXPECT_TRUE (e.snippetBar.isVisible());

    e.openPanel (e.settingsPanel, std::make_unique<juce::Component>());
    // A second snippet makes the bar change while the panel is open, which is when a refresh could
    // bring it to the front.
    setSnippets ({ { 1.0, 2.0, 0 }, { 4.0, 5.0, 1 } }, 1);
    e.refreshSnippetBar();
    e.snippetsChanged();
    // A higher child index is drawn nearer the front. The bar has to lie above the plate to be
    // seen and below the panel so as not to cover it.
    EXPECT_LT (e.getIndexOfChildComponent (&e.snippetBar), e.getIndexOfChildComponent (e.settingsPanel.get()));
    EXPECT_GT (e.getIndexOfChildComponent (&e.snippetBar), e.getIndexOfChildComponent (&e.stagePlate));
}

TEST_F (EditorStage, ListKeyChangesWithEveryShownDetail)
{
    auto& e = openWithRecording();
    setSnippets ({ { 1.0, 2.0, 0 }, { 4.0, 5.0, 1 } }, 0);
    const auto key = e.snippetListKey();
    const std::pair<const char*, std::function<void()>> changes[] = {
        { "a tiny span change", [&] { processor.liveSpan[1] += 1e-12; } },
        { "order", [&] { processor.snippetOrder = { 1, 0 }; } },
        { "selection", [&] { processor.selectedSnippet = 1; } },
        { "same pitch", [&] { processor.samePitch = true; } },
        { "add mode", [&] { e.addMode = true; } },
        { "source", [&] { e.shownSource = nullptr; } },
        { "view", [&] { processor.stageView = 1; } },
        { "3D", [&] { processor.stage3D = true; } },
    };
    for (const auto& [what, change] : changes)
    {
        SCOPED_TRACE (what);
        // The tuple holds copies, so std::tie can put all eight fields back afterwards. Both lists
        // must name the fields in the same order.
        auto saved = std::make_tuple (processor.liveSpan, processor.snippetOrder, processor.selectedSnippet,
                                      processor.samePitch, e.addMode, e.shownSource, processor.stageView,
                                      processor.stage3D);
        change();
        EXPECT_NE (e.snippetListKey(), key);
        std::tie (processor.liveSpan, processor.snippetOrder, processor.selectedSnippet, processor.samePitch,
                  e.addMode, e.shownSource, processor.stageView, processor.stage3D) = saved;
        // Going back to the old state must give the old key. So the key may depend on nothing but
        // the state; a running change counter would fail here.
        EXPECT_EQ (e.snippetListKey(), key);
    }
}

//==================================================================================================
// View keys

TEST_F (EditorStage, ViewAndDimensionKeysWriteTheProcessor)
{
    auto& e = openWithRecording();
    // Counting down makes each later press a change from the one before it, so a key that did
    // nothing would be noticed.
    for (int view : { 2, 1, 0 })
    {
        click (e.viewKeys[(size_t) view]);
        EXPECT_EQ (processor.stageView, view);
    }
    click (e.dimensionKeys[1]);
    EXPECT_TRUE (processor.stage3D);
    click (e.dimensionKeys[0]);
    EXPECT_FALSE (processor.stage3D);
}

TEST_F (EditorStage, ThreeDEndsAddModeAndDisablesAdding)
{
    auto& e = openWithRecording();
    setSnippets ({ { 1.0, 2.0, 0 } }, 0);
    e.addMode = true;
    e.refreshSnippetBar();
    // Add mode has to be visibly on first, or the checks after the switch to 3D would pass without
    // showing anything.
    ASSERT_TRUE (e.snippetBar.getAddKey().getToggleState());

    click (e.dimensionKeys[1]);
    e.refreshSnippetBar();
    EXPECT_FALSE (e.addMode);
    EXPECT_FALSE (e.snippetBar.getAddKey().getToggleState());
    EXPECT_FALSE (e.snippetBar.getAddKey().isEnabled());
}

//==================================================================================================
// What a refresh pushes into the views

std::shared_ptr<vt::LoopSet> soundFor (double start, double end)
{
    // Builds the least that the stage needs to match a sound to a snippet: the source's name, the
    // span and the analysis times. The onset counts from the snippet's start, so 0.1 on a snippet
    // at 1.0 s puts the attack's end at 1.1 s on the recording.
    auto sound = std::make_shared<vt::LoopSet>();
    sound->sourceId = "original";
    sound->snippetStart = start;
    sound->snippetEnd = end;
    sound->onset.available = true;
    sound->onset.seconds = 0.1;
    sound->measured.steadyStart = 0.2;
    sound->measured.steadyEnd = 0.5;
    return sound;
}

TEST_F (EditorStage, AnalysisMarksOnlyForASoundMadeFromWhatIsShown)
{
    // Rows that show a second snippet B (5..6 s) join A and B in the sound, unless they say otherwise.
    struct Row
    {
        const char* what;
        bool showB;
        std::function<void (vt::LoopSet&)> change;
        bool matches;
    };
    // The times may differ by up to about a microsecond: 0.9 µs still matches and 1.1 µs does not.
    // Joined sounds must also agree in their number of parts, in each part's span and in the
    // same-pitch choice.
    const Row rows[] = {
        { "same snippet", false, [] (vt::LoopSet&) {}, true },
        { "start 0.9 µs off", false, [] (vt::LoopSet& s) { s.snippetStart += 0.9e-6; }, true },
        { "end 1.1 µs off", false, [] (vt::LoopSet& s) { s.snippetEnd -= 1.1e-6; }, false },
        { "another stem", false, [] (vt::LoopSet& s) { s.sourceId = "bass"; }, false },
        { "two snippets shown, one made", true, [] (vt::LoopSet& s) { s.parts.clear(); }, false },
        { "joined parts that agree", true, [] (vt::LoopSet&) {}, true },
        { "joined parts, other same-pitch choice", true, [] (vt::LoopSet& s) { s.samePitch = true; }, false },
        { "joined parts, second 2 µs off", true, [] (vt::LoopSet& s) { s.parts[1].end += 2e-6; }, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        window.reset();
        auto& e = openWithRecording();
        auto sound = soundFor (1.0, 3.0);
        if (row.showB)
        {
            setSnippets ({ { 1.0, 3.0, 0 }, { 5.0, 6.0, 1 } }, 0);
            // A part holds its start and end on the recording, its start in the joined sound and
            // its ratio. A lasts 2.0 s and B begins at 1.9 s, so the two overlap by 0.1 s.
            sound->parts = { { 1.0, 3.0, 0.0, 1.0, 0 }, { 5.0, 6.0, 1.9, 1.0, 1 } };
        }
        else
            setSnippets ({ { 1.0, 3.0, 0 } }, 0);
        // Applied after the parts are filled in, so a row can spoil one detail of a sound that
        // otherwise matches.
        row.change (*sound);
        installSound (sound);
        e.refreshStageViews();

        EXPECT_EQ (e.snippetLandscape.marksValid, row.matches);
        EXPECT_DOUBLE_EQ (e.snippetLandscape.onsetEnd, row.matches ? 0.1 : 0.0);
        // With a match the attack ends at 1.0 + 0.1 = 1.1 s. Without one the marker falls back to
        // the snippet's start at 1.0 s, and both waveforms must show the same.
        EXPECT_DOUBLE_EQ (e.sourceWave.attackEnd(), row.matches ? 1.1 : 1.0);
        EXPECT_DOUBLE_EQ (e.snippetWave.attackEnd(), e.sourceWave.attackEnd());
        EXPECT_FALSE (e.sourceWave.attackEndIsByHand());
    }
}

TEST_F (EditorStage, AnalysisMarksNeedTheLeadSnippetSelected)
{
    auto& e = openWithRecording();
    // B is selected while the sound itself matches, so only the selection can be the reason for
    // the missing marks.
    setSnippets ({ { 1.0, 3.0, 0 }, { 5.0, 6.0, 1 } }, 1);
    auto sound = soundFor (1.0, 3.0);
    sound->parts = { { 1.0, 3.0, 0.0, 1.0, 0 }, { 5.0, 6.0, 1.9, 1.0, 1 } };
    installSound (sound);
    e.refreshStageViews();
    EXPECT_FALSE (e.snippetLandscape.marksValid) << "the close-up shows B, the analysis is A's";
    EXPECT_DOUBLE_EQ (e.sourceWave.attackEnd(), 1.1) << "ATTACK END follows the lead snippet all the same";
}

// Two parts retuned by 2 and 0.5 after a 0.1 s attack: A (1..2 s) lasts 0.5 s joined, B (4..5 s) starts at
// 0.45 s and lasts 2 s, so the loop spans 2.45 - 0.1 = 2.35 s.
std::shared_ptr<vt::LoopSet> retunedSound()
{
    auto sound = soundFor (1.0, 2.0);
    // The time a part takes in the joined sound is its length divided by its ratio: 1 s at 2.0
    // gives 0.5 s and 1 s at 0.5 gives 2 s. A ends at 0.5 s and B starts at 0.45 s, an overlap of
    // 0.05 s.
    sound->parts = { { 1.0, 2.0, 0.0, 2.0, 0 }, { 4.0, 5.0, 0.45, 0.5, 1 } };
    auto& moving = sound->methods[1];
    // Ten frames of 0.1 s make one movement cycle last 1 s, so cycles and position add up directly
    // to seconds: 1 cycle and 0.2 are 1.2 s.
    moving.numFrames = 10;
    moving.frameSeconds = 0.1;
    return sound;
}

// A sounding voice: in the attack (onset time 0 or more) or in the loop (cycles and movement position, or the
// loop play time for a still method).
vt::VoiceDisplayValues row (int state, int method, float onsetTime, int cycles, float position, float loopTime)
{
    // Fields that are not named keep their defaults. Designated initialisers must follow the order
    // of declaration in the struct, which is why the position comes before the cycles.
    return { .state = state, .method = method, .onsetTime = onsetTime, .movementPos = position,
             .cyclesDone = cycles, .loopTime = loopTime };
}

TEST_F (EditorStage, VoiceMarksMapThroughRetunedParts)
{
    // No recording is loaded, because stageVoiceMarks gets its sound as an argument and reads only
    // the voice rows.
    auto& e = open().editor;
    const auto sound = retunedSound();
    e.voiceRows = {};
    e.voiceRows[0] = row (1, 1, 0.05f, 0, 0.0f, 0.0f); // in the attack: A at 1 + 0.05 x 2
    e.voiceRows[1] = row (1, 1, -1.0f, 1, 0.2f, 0.0f); // 1.2 s in the loop: joined 1.3, B at 4 + 0.85 x 0.5
    e.voiceRows[2] = row (2, 1, -1.0f, 3, 0.0f, 0.0f); // 3.0 s wraps to 0.65: joined 0.75, B at 4.15
    e.voiceRows[3] = row (1, 2, 0.05f, 0, 0.0f, 0.0f); // another method
    e.voiceRows[4] = row (0, 1, 0.05f, 0, 0.0f, 0.0f); // idle

    const auto marks = e.stageVoiceMarks (*sound, 1);
    // Rows 3 and 4 must drop out, one for its method and one for being idle. The marks keep the
    // order of the rows, so the checks below can go by index.
    ASSERT_EQ (marks.size(), 3u);
    // The tolerance is wider than for spans because the voice rows hold floats.
    EXPECT_NEAR (marks[0].seconds, 1.1, 1e-5);
    EXPECT_TRUE (marks[0].held);
    EXPECT_NEAR (marks[1].seconds, 4.425, 1e-5);
    EXPECT_TRUE (marks[1].held);
    EXPECT_NEAR (marks[2].seconds, 4.15, 1e-5);
    // State 2 still gives a mark, but one that is not held, while state 1 gives a held mark.
    EXPECT_FALSE (marks[2].held);

    // A still method (one frame) counts its loop play time; the single snippet adds its start.
    auto single = soundFor (2.0, 3.0);
    e.voiceRows = {};
    // The cycles and position are set to values that would give another result, so using them for
    // a still method would show. The loop is the 1.0 s snippet less its 0.1 s attack; 0.35 s into
    // it is 0.45 s after the start.
    e.voiceRows[0] = row (1, 0, -1.0f, 5, 0.5f, 1.25f); // 1.25 wraps in a 0.9 s loop to 0.35: 2 + 0.45
    const auto still = e.stageVoiceMarks (*single, 0);
    ASSERT_EQ (still.size(), 1u);
    EXPECT_NEAR (still[0].seconds, 2.45, 1e-5);
}

TEST_F (EditorStage, DamagedPartRatioCountsAsTheFloorInTheLoopSpan)
{
    auto& e = open().editor;
    auto sound = retunedSound();
    sound->parts.back().ratio = 1e-6; // damaged: B would last 10^6 s joined
    e.voiceRows = {};
    e.voiceRows[0] = row (1, 1, -1.0f, 1500, 0.0f, 0.0f);
    // Counted as 0.001, B lasts 1000 s: the loop spans 1000.45 - 0.1 s and 1500 s wraps once.
    const double joined = 1500.0 - 1000.35 + 0.1;
    const auto marks = e.stageVoiceMarks (*sound, 1);
    ASSERT_EQ (marks.size(), 1u);
    // Only the loop span uses the floor; the way back to the recording uses the part's own ratio,
    // so 499.3 s into B move the mark by about 0.0005 s. Without the floor nothing would wrap and
    // the mark would lie near 4.0015, well outside the tolerance.
    EXPECT_NEAR (marks[0].seconds, 4.0 + (joined - 0.45) * 1e-6, 1e-5);
}

TEST_F (EditorStage, RefreshHandsVoiceMarksOnlyForAMatchingSound)
{
    auto& e = openWithRecording();
    setSnippets ({ { 1.0, 2.0, 0 }, { 4.0, 5.0, 1 } }, 0);
    setParameter ("method", 1.0f);
    // The engine hands its displays out as read-only, and the cast lets the test write one as a
    // sounding voice would. Voice 7 is used so that a refresh which read only the first voices
    // would fail.
    auto& display = const_cast<vt::VoiceDisplay&> (processor.engine.getVoiceDisplay (7));
    display.store (row (1, 1, 0.05f, 0, 0.0f, 0.0f));

    installSound (retunedSound());
    e.refreshStageViews();
    EXPECT_EQ (e.voiceRows[7].state, 1);
    ASSERT_EQ (e.sourceLandscape.voiceMarks.size(), 1u);
    EXPECT_NEAR (e.sourceLandscape.voiceMarks[0].seconds, 1.1, 1e-5);

    // The parts and times stay the same and only the source differs, so the marks must go because
    // of the name alone.
    auto other = retunedSound();
    other->sourceId = "vocals";
    installSound (other);
    e.refreshStageViews();
    EXPECT_TRUE (e.sourceLandscape.voiceMarks.empty());
    // Puts the display back to its default, so the invented voice does not outlast the test.
    display.store ({});
}

TEST_F (EditorStage, JoinedPlayheadMapsToTheRecording)
{
    auto& e = openWithRecording();
    // Only this landscape is made visible. The refresh skips hidden views, which the check on the
    // other landscape relies on.
    e.sourceLandscape.setVisible (true);
    auto& audition = processor.audition;
    audition.joinedParts = retunedSound()->parts;
    audition.joinedActive = true;
    audition.publishedSeconds = 1.3;
    audition.publishedPlaying = true;
    e.refreshStageViews();
    EXPECT_TRUE (e.sourceLandscape.playing);
    // 1.3 s in the joined sound is 0.85 s into B, which starts at 0.45. At a ratio of 0.5 that is
    // 0.425 s on the recording, so the playhead stands at 4.0 + 0.425.
    EXPECT_NEAR (e.sourceLandscape.playheadSeconds, 4.425, 1e-9);
    EXPECT_FALSE (e.snippetLandscape.playing) << "a hidden view is left alone";

    // The audition is still marked as playing, but the source on show has no entry in the set, so
    // no playhead may be drawn over it.
    e.shownSourceName = "drums"; // not in the shown set
    e.refreshStageViews();
    EXPECT_FALSE (e.sourceLandscape.playing);
    audition.publishedPlaying = false;
}

TEST_F (EditorStage, MadeViewsRedrawOnlyForRealChanges)
{
    auto& e = openWithRecording();
    installSound (soundFor (1.0, 2.0));
    // 100 percent reaches the views as a level of 1.0, which the offsets below are measured from.
    setParameter ("onset", 100.0f);
    e.refreshStageViews();
    EXPECT_EQ (e.madeLanes.sound, processor.getCurrentSound());
    EXPECT_EQ (e.madeRing.sound, processor.getCurrentSound());

    // The parameter moves in whole percent, so the views are set off by less than that against it.
    const std::pair<float, bool> shown[] = { { 0.997f, false }, { 1.0045f, false }, { 0.994f, true } };
    for (auto [level, redraw] : shown)
    {
        SCOPED_TRACE (level);
        // The casts give both views their common base type, which the braced list needs in order
        // to hold them together.
        for (vt::MadeViewBase* view : { (vt::MadeViewBase*) &e.madeLanes, (vt::MadeViewBase*) &e.madeRing })
        {
            view->onsetLevel = level;
            view->imageStale = false;
        }
        e.refreshStageViews();
        EXPECT_EQ (e.madeLanes.imageStale, redraw);
        EXPECT_EQ (e.madeRing.imageStale, redraw);
        // When no redraw is due, the stored level must be left as it was. Changing it quietly
        // would part the level from the image that was drawn with it.
        EXPECT_FLOAT_EQ (e.madeLanes.onsetLevel, redraw ? 1.0f : level);
    }

    // One step down, to 0.99, is the smallest change a user can make and must be enough for a
    // redraw.
    setParameter ("onset", 99.0f);
    e.madeRing.imageStale = false;
    e.refreshStageViews();
    EXPECT_TRUE (e.madeRing.imageStale);
    EXPECT_FLOAT_EQ (e.madeRing.onsetLevel, 0.99f);

    e.madeLanes.imageStale = false;
    setParameter ("method", 3.0f);
    e.refreshStageViews();
    EXPECT_EQ (e.madeLanes.method, 3);
    EXPECT_TRUE (e.madeLanes.imageStale);
}

//==================================================================================================
// Texts

TEST_F (EditorStage, CaptionForEveryView)
{
    struct Row
    {
        int view;
        bool stage3D;
        bool loaded;
        const char* sourceName;
        double start, end;
        bool sound;
        int method;
        const char* expected;
    };
    // Views outside 0 to 2 are covered as well: -1 reads as the source view and 3 as the made
    // view. Equal start and end count as no snippet. The method's name appears only when there is
    // a sound, while the 3D wording appears without one.
    const Row rows[] = {
        { 0, false, true, "", 0.0, 0.0, false, 1, "SOURCE  \xc2\xb7  NOTHING LOADED" },
        // The source name stays "original" with nothing loaded.
        { 0, false, false, "original", 0.0, 0.0, false, 1, "SOURCE  \xc2\xb7  NOTHING LOADED" },
        { 0, true, true, "vocals", 0.0, 0.0, false, 1, "SOURCE  \xc2\xb7  VOCALS" },
        { -1, false, true, "original", 0.0, 0.0, false, 1, "SOURCE  \xc2\xb7  ORIGINAL" },
        { 1, false, true, "original", 1.25, 2.5, false, 1, "SNIPPET  \xc2\xb7  1.25 s to 2.50 s" },
        { 1, true, true, "original", 2.5, 2.5, false, 1, "SNIPPET  \xc2\xb7  NONE CHOSEN YET" },
        { 2, false, true, "original", 0.0, 0.0, false, 1, "MADE" },
        { 2, true, true, "original", 0.0, 0.0, false, 1, "MADE  \xc2\xb7  THE ENDLESS LOOP" },
        { 2, false, true, "original", 0.0, 0.0, true, 2, "MADE  \xc2\xb7  HARMONICS + REMAINDER" },
        { 3, true, true, "original", 0.0, 0.0, true, 0, "MADE  \xc2\xb7  THE ENDLESS LOOP  \xc2\xb7  FROZEN TONE" },
    };
    auto& e = openWithRecording();
    // Kept so that a row without a recording can clear the editor's pointer and the next row can
    // put the same set back.
    const auto loadedSet = e.shownSource;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.expected);
        processor.stageView = row.view;
        processor.stage3D = row.stage3D;
        e.shownSource = row.loaded ? loadedSet : nullptr;
        e.shownSourceName = row.sourceName;
        processor.liveSpan = { row.start, row.end };
        installSound (row.sound ? soundFor (0.0, 1.0) : nullptr);
        setParameter ("method", (float) row.method);
        // The expected texts contain the middle dot as UTF-8 bytes, so they must be decoded as
        // such; the plain constructor is meant for ASCII.
        EXPECT_EQ (e.stageCaption(), juce::String::fromUTF8 (row.expected));
    }
}

TEST_F (EditorStage, EmptyTextsOfferTheRecordingToReload)
{
    struct Row
    {
        const char* path;
        bool sourceShown;
        const char* expected;
        bool hand;
    };
    // The offer needs both a saved path and no recording on show. Only the file's name is printed,
    // whether the path has Windows folders or none at all.
    const Row rows[] = {
        { "C:\\Music\\Takes\\bell.wav", false,
          "Drag a recording here (up to 60 seconds), or click to reload bell.wav", true },
        { "", false, "Drag a recording here (up to 60 seconds)", false },
        { "C:\\Music\\Takes\\bell.wav", true, "Drag a recording here (up to 60 seconds)", false },
        { "take.aiff", false, "Drag a recording here (up to 60 seconds), or click to reload take.aiff", true },
    };
    auto& e = open().editor;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.expected);
        {
            const juce::ScopedLock sl (processor.stateLock);
            processor.savedSound = std::make_unique<juce::XmlElement> ("Sound");
            processor.savedSound->setAttribute ("recording", row.path);
        }
        // An empty set is enough, since only its presence matters here and not its audio.
        e.shownSource = row.sourceShown ? std::make_shared<vt::SourceSet>() : nullptr;
        e.refreshEmptyTexts();
        for (auto* view : { &e.sourceLandscape, &e.snippetLandscape })
            EXPECT_EQ (view->emptyText, juce::String (row.expected));
        const auto expectedCursor = row.hand ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor;
        // The hand must come and go with the offer, on the waveform as well as on the landscape,
        // since a click does something only while there is a file to reload.
        EXPECT_EQ (e.sourceWave.getMouseCursor(), juce::MouseCursor (expectedCursor));
        EXPECT_EQ (e.snippetLandscape.getMouseCursor(), juce::MouseCursor (expectedCursor));
    }
}

TEST_F (EditorStage, MadeViewsCarryTheirEmptyText)
{
    auto& e = open().editor;
    // Checked right after opening, with no refresh called, so the text has to be set while the
    // editor is built.
    const juce::String text ("Choose a snippet and press MAKE: the sound it makes is drawn here as you play it.");
    EXPECT_EQ (e.madeLanes.emptyText, text);
    EXPECT_EQ (e.madeRing.emptyText, text);
}

TEST_F (EditorStage, BpmFieldShowsTheRecordingTempo)
{
    auto& e = openWithRecording();
    processor.sourceBpm = 120.5;
    e.refreshStageViews();
    EXPECT_EQ (e.bpmField.getText(), "120.50");
    EXPECT_TRUE (e.bpmField.isVisible());

    // The processor still holds 120.5 at this point. The field must go by the shown recording and
    // not by the stored tempo, so it shows "--" and is hidden.
    e.shownSource = nullptr;
    e.refreshStageViews();
    EXPECT_EQ (e.bpmField.getText(), "--");
    EXPECT_FALSE (e.bpmField.isVisible());
}
} // namespace
