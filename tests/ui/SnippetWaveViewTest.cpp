// The waveform view's model and gestures, driven by synthesised mouse events.
#include "support/GuiTestSupport.h"
#include "support/MessagePump.h"
#include "ui/look/ZavikLook.h"
#include "ui/widgets/SnippetWaveView.h"
#include "WidgetEvents.h"

#include <gtest/gtest.h>

namespace
{
using vt::SnippetWaveView;
using Region = SnippetWaveView::Region;
using namespace vt::test;

constexpr double rate = 1000.0;

// A 10 s source at 1 kHz in a view whose wave area is 1000 px wide: whole, one pixel is 10 ms and
// x = 12 + 100 t.
struct ViewFixture : ::testing::Test
{
    vt::ZavikLook look;
    SnippetWaveView view { look };
    std::shared_ptr<juce::AudioBuffer<float>> source = std::make_shared<juce::AudioBuffer<float>> (1, 10000);
    std::vector<std::pair<double, double>> ranges;
    juce::StringArray calls;

    ViewFixture()
    {
        for (int i = 0; i < source->getNumSamples(); ++i)
            source->setSample (0, i, 0.5f * (float) std::sin (i * 0.05));
        view.setBounds (0, 0, 1024, 400);
        view.setSource (source, rate, true);
        view.onRangeChanged = [this] (double a, double b) { ranges.emplace_back (a, b); };
        view.onEmptyClick = [this] { calls.add ("empty"); };
        view.onAttackEndMoved = [this] (double t) { calls.add ("attack " + juce::String (t, 3)); };
        view.onAttackEndReset = [this] { calls.add ("attack reset"); };
        view.onDrawStarted = [this] { calls.add ("draw started"); };
        view.onDrawAbandoned = [this] { calls.add ("draw abandoned"); };
        view.onSnippetDoubleClicked = [this] (int id) { calls.add ("double " + juce::String (id)); };
        view.onSnippetPressed = [this] (int id)
        {
            calls.add ("pressed " + juce::String (id));
            editorSelects (shownRegions, id);
        };
    }

    static float x (double t) { return (float) (12.0 + 100.0 * t); }
    float mid() const { return (float) (34 + view.waveArea().getHeight() / 2); }
    juce::Point<float> at (double t) const { return { x (t), mid() + 40.0f }; }

    // Acts as the editor: a pressed snippet becomes the selection.
    std::vector<Region> shownRegions;
    void editorSelects (std::vector<Region> regions, int selected)
    {
        shownRegions = regions;
        for (const auto& r : regions)
            if (r.id == selected)
                view.setSelection (r.start, r.end);
        view.setRegions (regions, selected);
    }

    void doubleClick (juce::Point<float> p) { view.mouseDoubleClick (eventFrom (view, p, p, juce::ModifierKeys::leftButtonModifier, 2)); }
};

const auto shift = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);

TEST (SnippetWaveViewEmpty, NoSourceOrASingleSampleCallsForARecording)
{
    vt::ZavikLook look;
    using Buffer = std::shared_ptr<const juce::AudioBuffer<float>>;
    const auto empty = [] (int channels, int samples) { return std::make_shared<juce::AudioBuffer<float>> (channels, samples); };
    for (const Buffer& buffer : { Buffer(), Buffer (empty (2, 0)), Buffer (empty (2, 1)), Buffer (empty (0, 100)) })
    {
        SnippetWaveView view { look };
        view.setBounds (0, 0, 600, 300);
        view.setEmptyText ("Drop a recording here");
        view.setSource (buffer, 48000.0, true);
        int empties = 0;
        view.onEmptyClick = [&] { ++empties; };
        pressAt (view, { 100, 100 });
        EXPECT_EQ (empties, 1);
        EXPECT_FALSE (view.hasSource());
        EXPECT_GT (statsOf (paintComponent (view, 1.0f), 1.0f).paintedPixels, 50); // the empty text
    }
}

TEST_F (ViewFixture, DisplayGainFollowsThePeak)
{
    struct Row { float peak, gain; };
    for (const auto& row : { Row { 0.5f, 1.9f }, Row { 0.95f, 1.0f }, Row { 0.01f, 8.0f }, Row { 0.0f, 1.0f } })
    {
        auto stereo = std::make_shared<juce::AudioBuffer<float>> (2, 1000);
        stereo->clear();
        stereo->setSample (0, 400, row.peak);
        stereo->setSample (1, 400, row.peak); // the mean of both channels
        stereo->setSample (1, 600, row.peak); // half as loud in the mono mix
        view.setSource (stereo, rate, true);
        ASSERT_TRUE (pumpMessagesUntil ([this] { return ! view.overviewPending(); }, 10000));
        EXPECT_FLOAT_EQ (view.peak(), row.peak);
        EXPECT_NEAR (view.displayGain(), row.gain, 1e-5) << row.peak;
    }
}

TEST_F (ViewFixture, DrawingNeedsThreePixelsAndAddModeReportsStartAndAbandon)
{
    Gesture g (view, at (1.0));
    g.to (at (1.0).translated (2, 0));
    EXPECT_TRUE (ranges.empty());
    EXPECT_FALSE (view.hasSelection());
    g.to (at (1.0).translated (3, 0));
    ASSERT_EQ (ranges.size(), 1u);
    EXPECT_NEAR (ranges[0].first, 1.0, 1e-9);
    EXPECT_NEAR (ranges[0].second, 1.03, 1e-9);
    g.to (at (0.5)); // drawn backwards: still ordered
    EXPECT_NEAR (ranges.back().first, 0.5, 1e-9);
    EXPECT_NEAR (ranges.back().second, 1.0, 1e-9);
    g.release();
    EXPECT_EQ (view.dragMode(), SnippetWaveView::noDrag);

    // A press outside the selection without moving changes nothing.
    ranges.clear();
    Gesture (view, at (5.0)).release();
    EXPECT_TRUE (ranges.empty());
    EXPECT_TRUE (calls.isEmpty());

    // In add mode the press reports the start, and the release without movement the abandon.
    view.setAddMode (true);
    Gesture (view, at (0.7)).to (at (0.7).translated (1, 1)).release();
    EXPECT_EQ (calls.joinIntoString ("|"), "draw started|draw abandoned");
    EXPECT_TRUE (ranges.empty());

    // Moved far enough, the draw stands; add mode draws even inside the selection.
    calls.clear();
    Gesture (view, at (0.7)).to (at (0.9)).release();
    EXPECT_EQ (calls.joinIntoString ("|"), "draw started");
    EXPECT_NEAR (view.selectionStart(), 0.7, 1e-9);
    EXPECT_NEAR (view.selectionEnd(), 0.9, 1e-9);

    // Without the callback nothing is reported as started, so nothing is abandoned.
    calls.clear();
    view.onDrawStarted = nullptr;
    Gesture (view, at (3.0)).release();
    EXPECT_TRUE (calls.isEmpty());
}

TEST_F (ViewFixture, MovingSnapsToBeatsButNeverPastTheEnd)
{
    view.setTempo (240.0, 4, 4); // a beat is a quarter second, 25 px
    struct Row { double dropAt; bool noSnap; double start; };
    const Row rows[] = {
        { 3.16, false, 3.0 },  // start would be 2.96: 4 px from a beat, snapped
        { 3.30, false, 3.1 },  // 10 px from any beat: left alone
        { 3.16, true, 2.96 },  // Shift: no snapping
        { 9.92, false, 9.5 },  // snapped to 9.75 it would run past the end: steps back a whole beat
        { 9.92, true, 9.6 },   // unsnapped it stops at the end
        { 0.1, false, 0.0 },   // and at the start
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.dropAt) + (row.noSnap ? " shift" : ""));
        view.setSelection (2.0, 2.4);
        Gesture g (view, at (2.2));
        EXPECT_EQ (view.dragMode(), SnippetWaveView::moveDrag);
        g.to (at (row.dropAt), row.noSnap ? shift : juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        g.release();
        EXPECT_NEAR (view.selectionStart(), row.start, 1e-6);
        EXPECT_NEAR (view.selectionEnd() - view.selectionStart(), 0.4, 1e-9);
        EXPECT_NEAR (ranges.back().first, row.start, 1e-6);
    }
}

TEST_F (ViewFixture, DraggingAnEdgePastTheOtherSwapsThemAndReportsAnOrderedRange)
{
    view.setSelection (2.0, 3.0);
    Gesture g (view, at (2.0).translated (4, 0));
    EXPECT_EQ (view.dragMode(), SnippetWaveView::startEdgeDrag);
    EXPECT_EQ (view.labelSet(), SnippetWaveView::startLabel);
    g.to (at (3.5));
    EXPECT_EQ (view.dragMode(), SnippetWaveView::endEdgeDrag);
    EXPECT_NEAR (ranges.back().first, 3.0, 1e-9);
    EXPECT_NEAR (ranges.back().second, 3.5, 1e-9);
    g.to (at (1.0));
    EXPECT_EQ (view.dragMode(), SnippetWaveView::startEdgeDrag);
    EXPECT_NEAR (ranges.back().first, 1.0, 1e-9);
    EXPECT_NEAR (ranges.back().second, 3.0, 1e-9);
    g.release();

    // The nearer edge wins; 7 px from both is a move, not an edge.
    view.setSelection (2.0, 2.1);
    EXPECT_EQ (view.selectionEdgeAt (x (2.04)), SnippetWaveView::startEdgeDrag);
    EXPECT_EQ (view.selectionEdgeAt (x (2.05)), SnippetWaveView::endEdgeDrag);
    view.setSelection (2.0, 2.14);
    EXPECT_EQ (view.selectionEdgeAt (x (2.07)), 0);
}

TEST_F (ViewFixture, ShiftExtendKeepsTheShortestSnippet)
{
    struct Row { double from, to, pressAt, start, end; int mode; };
    const Row rows[] = {
        { 2.0, 3.0, 1.0, 1.0, 3.0, SnippetWaveView::startEdgeDrag },
        { 2.0, 3.0, 2.6, 2.0, 2.6, SnippetWaveView::endEdgeDrag },
        { 2.0, 2.01, 2.004, 1.99, 2.01, SnippetWaveView::startEdgeDrag },
        { 2.0, 2.01, 2.006, 2.0, 2.02, SnippetWaveView::endEdgeDrag },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.pressAt);
        view.setSelection (row.from, row.to);
        ranges.clear();
        Gesture g (view, at (row.pressAt), shift);
        EXPECT_EQ (view.dragMode(), row.mode);
        ASSERT_EQ (ranges.size(), 1u);
        EXPECT_NEAR (ranges[0].first, row.start, 1e-9);
        EXPECT_NEAR (ranges[0].second, row.end, 1e-9);
        g.release();
    }
}

TEST_F (ViewFixture, PressingAnotherSnippetSelectsItBeforeTheGestureStarts)
{
    const std::vector<Region> regions { { 1.0, 2.0, 0 }, { 4.0, 6.0, 1 }, { 7.0, 8.0, 2 } };
    editorSelects (regions, 0);

    // A press in the middle of B selects it, and the same press then moves it.
    Gesture g (view, at (5.0));
    EXPECT_EQ (calls.joinIntoString ("|"), "pressed 1");
    EXPECT_EQ (view.dragMode(), SnippetWaveView::moveDrag);
    g.to (at (5.5)).release();
    EXPECT_NEAR (view.selectionStart(), 4.5, 1e-9);

    // C's end line grabs its edge; its letter tab selects it too.
    calls.clear();
    Gesture (view, at (8.0).translated (-5, 0)).release();
    EXPECT_EQ (calls.joinIntoString ("|"), "pressed 2");
    calls.clear();
    editorSelects (regions, 0);
    const auto tab = view.regionTabBounds (4.0, 6.0).getCentre().toFloat();
    EXPECT_EQ (view.snippetAt (tab), 1);
    EXPECT_EQ (view.snippetAt (at (3.0)), -1); // between snippets
    EXPECT_EQ (view.snippetAt (at (1.5)), -1); // inside the selection

    // Shift and add mode never select.
    Gesture (view, at (7.5), shift).release();
    view.setAddMode (true);
    Gesture (view, at (7.5)).release();
    EXPECT_EQ (calls.joinIntoString ("|"), "draw started|draw abandoned");

    // With a single snippet there are no tabs and no other snippets to hit.
    view.setAddMode (false);
    editorSelects ({ { 1.0, 2.0, 0 } }, 0);
    EXPECT_EQ (view.snippetAt (at (5.0)), -1);
    EXPECT_TRUE (view.otherRegions().empty());
}

TEST_F (ViewFixture, DoubleClickRules)
{
    // Fewer than two snippets: the selection is cleared and reported.
    editorSelects ({ { 1.0, 2.0, 0 } }, 0);
    doubleClick (at (1.5));
    EXPECT_FALSE (view.hasSelection());
    ASSERT_EQ (ranges.size(), 1u);
    EXPECT_EQ (ranges[0], std::make_pair (0.0, 0.0));

    editorSelects ({ { 1.0, 2.0, 0 }, { 4.0, 6.0, 1 } }, 0);
    doubleClick (at (5.0));   // on B
    doubleClick (at (1.5));   // inside the selection: the selected one
    doubleClick (at (3.0));   // on nothing
    doubleClick ({ 500.0f, 20.0f }); // above the wave area
    EXPECT_EQ (calls.joinIntoString ("|"), "double 1|double 0");
    EXPECT_EQ (ranges.size(), 1u);

    view.setSnippetBounds (1.0, 2.0);
    view.setAttackEnd (1.2, false);
    calls.clear();
    doubleClick ({ x (1.2) + 5.0f, mid() - 5.0f });
    EXPECT_EQ (calls.joinIntoString ("|"), "attack reset");
}

TEST_F (ViewFixture, AttackEndStaysBetweenTheSnippetStartAndItsLimit)
{
    struct Row { double from, to, dropAt, expected; };
    const Row rows[] = {
        { 2.0, 4.0, 1.0, 2.0 },  // not before the start
        { 2.0, 4.0, 3.2, 3.2 },
        { 2.0, 4.0, 3.8, 3.5 },  // at most 0.5 s before the end
        { 2.0, 2.6, 2.5, 2.3 },  // or half the snippet, whichever is less
        { 2.0, 2.6, 2.2, 2.2 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.dropAt);
        view.setSnippetBounds (row.from, row.to);
        view.setAttackEnd (row.from + 0.1, false);
        calls.clear();
        Gesture g (view, { x (row.from + 0.1) + 3.0f, mid() + 8.0f });
        EXPECT_EQ (view.dragMode(), SnippetWaveView::attackEndDrag);
        EXPECT_TRUE (calls.isEmpty()); // nothing until it moves
        g.to ({ x (row.dropAt), mid() });
        g.release();
        EXPECT_NEAR (view.attackEnd(), row.expected, 1e-9);
        EXPECT_TRUE (view.attackEndIsByHand());
        EXPECT_EQ (calls.joinIntoString ("|"), "attack " + juce::String (row.expected, 3));
    }

    // Off the mark (too far below, or with no snippet range) the press draws instead.
    view.setSnippetBounds (2.0, 4.0);
    view.setAttackEnd (2.5, false);
    EXPECT_FALSE (view.isOnAttackEndMark ({ x (2.5), mid() + 12.0f }));
    EXPECT_TRUE (view.isOnAttackEndMark ({ x (2.5) + 9.0f, mid() - 11.0f }));
    view.setSnippetBounds (2.0, 2.0);
    EXPECT_FALSE (view.isOnAttackEndMark ({ x (2.5), mid() }));
}

TEST_F (ViewFixture, DraggingPastTheEdgeScrollsWhileTheDragLasts)
{
    view.setSelection (0.0, 0.0);
    view.zoomAround (x (5.0), 0.25);
    view.clampView();
    const double startBefore = view.viewStart();
    Gesture g (view, { 900.0f, mid() });
    g.to ({ 1030.0f, mid() }); // 18 px right of the area
    EXPECT_TRUE (view.isTimerRunning());
    view.timerCallback();
    EXPECT_GT (view.viewStart(), startBefore);
    EXPECT_NEAR (view.selectionEnd(), view.timeAtX (1030.0f), 1e-9); // the drag follows the scrolled view
    g.release();
    EXPECT_FALSE (view.isTimerRunning());
}

TEST_F (ViewFixture, WheelUpZoomsInAboutThePointerAndShiftOrSidewaysScrolls)
{
    const auto wheelBy = [this] (float dx, float dy, juce::ModifierKeys mods, double t)
    {
        juce::MouseWheelDetails wheel {};
        wheel.deltaX = dx;
        wheel.deltaY = dy;
        const auto p = at (t);
        view.mouseWheelMove (eventFrom (view, p, p, mods), wheel);
    };
    const double whole = view.viewLength();

    // Up (positive) zooms in by exp (1.8 x 0.25), keeping the time under the pointer where it was.
    wheelBy (0.0f, 0.25f, {}, 4.0);
    EXPECT_NEAR (view.viewLength(), whole * std::exp (-1.8 * 0.25), 1.0);
    EXPECT_NEAR (view.xForTime (4.0), x (4.0), 0.5);
    const double zoomed = view.viewLength();
    wheelBy (0.0f, -0.25f, {}, 4.0);
    EXPECT_NEAR (view.viewLength(), zoomed * std::exp (1.8 * 0.25), 1.0) << "down zooms out";

    wheelBy (0.0f, 0.5f, {}, 5.0);
    const double start = view.viewStart(), length = view.viewLength();
    wheelBy (0.0f, 0.2f, juce::ModifierKeys::shiftModifier, 5.0);
    EXPECT_NEAR (view.viewStart(), start - 0.2 * length * 0.5, 1.0) << "Shift scrolls without zooming";
    EXPECT_DOUBLE_EQ (view.viewLength(), length);
    wheelBy (-0.2f, 0.05f, {}, 5.0);
    EXPECT_NEAR (view.viewStart(), start, 1.0) << "sideways scrolls back";
    EXPECT_DOUBLE_EQ (view.viewLength(), length);
}

TEST_F (ViewFixture, ViewLimitsHoldUnderRandomWheelPinchAndOverviewSequences)
{
    auto tiny = std::make_shared<juce::AudioBuffer<float>> (2, 20);
    tiny->clear();
    for (const std::shared_ptr<juce::AudioBuffer<float>>& buffer : { source, tiny })
    {
        view.setSource (buffer, rate, true);
        const double n = buffer->getNumSamples();
        juce::Random random (20261214);
        for (int step = 0; step < 3000; ++step)
        {
            const float px = random.nextFloat() * 1100.0f - 40.0f;
            const auto p = juce::Point<float> (px, 40.0f + random.nextFloat() * 250.0f);
            juce::MouseWheelDetails wheel {};
            wheel.deltaX = random.nextInt (4) == 0 ? random.nextFloat() * 4.0f - 2.0f : 0.0f;
            wheel.deltaY = random.nextFloat() * 6.0f - 3.0f;
            switch (random.nextInt (6))
            {
                case 0: view.mouseWheelMove (eventFrom (view, p, p, juce::ModifierKeys()), wheel); break;
                case 1: view.mouseWheelMove (eventFrom (view, p, p, juce::ModifierKeys::shiftModifier), wheel); break;
                case 2: view.mouseMagnify (eventFrom (view, p, p), random.nextFloat() * 4.0f - 0.5f); break;
                case 3: Gesture (view, { px, 390.0f }).to ({ px + random.nextFloat() * 300.0f - 150.0f, 390.0f }).release(); break;
                case 4:
                    view.setSelection (random.nextDouble() * n / rate, random.nextDouble() * n / rate);
                    view.zoomToSelection();
                    break;
                default: view.setSource (buffer, rate, false); break;
            }
            SCOPED_TRACE (step);
            ASSERT_GE (view.viewLength(), std::min (48.0, n));
            ASSERT_LE (view.viewLength(), n);
            ASSERT_GE (view.viewStart(), 0.0);
            ASSERT_LE (view.viewStart() + view.viewLength(), n + 1e-6);
        }
    }
}

TEST_F (ViewFixture, ZoomKeepsTheTimeUnderThePointer)
{
    const double before = view.timeAtX (300.0f);
    view.zoomAround (300.0f, 0.3);
    EXPECT_NEAR (view.timeAtX (300.0f), before, 1e-9);
    EXPECT_NEAR (view.viewLength(), 3000.0, 1e-9);

    view.setSelection (2.0, 3.0);
    view.zoomToSelection();
    EXPECT_NEAR (view.viewStart(), 1940.0, 1e-9);
    EXPECT_NEAR (view.viewLength(), 1120.0, 1e-9);

    // The overview strip centres the view on the press.
    Gesture (view, { 512.0f, 390.0f }).release();
    EXPECT_NEAR (view.viewStart() + view.viewLength() / 2, 5000.0, 1e-6);
}

TEST_F (ViewFixture, CursorsTable)
{
    using C = juce::MouseCursor;
    editorSelects ({ { 2.0, 3.0, 0 }, { 5.0, 6.0, 1 } }, 0);
    view.setSnippetBounds (2.0, 3.0);
    view.setAttackEnd (2.5, false);
    struct Row { juce::Point<float> p; bool shift; C::StandardCursorType cursor; };
    const Row rows[] = {
        { at (1.0), false, C::IBeamCursor },        { at (2.4), false, C::DraggingHandCursor },
        { at (2.0), false, C::LeftRightResizeCursor }, { { x (2.5), mid() }, false, C::LeftRightResizeCursor },
        { at (5.5), false, C::DraggingHandCursor }, { at (6.0), false, C::LeftRightResizeCursor },
        { at (1.0), true, C::LeftEdgeResizeCursor }, { at (2.7), true, C::RightEdgeResizeCursor },
        { { 500.0f, 390.0f }, false, C::DraggingHandCursor }, { { 500.0f, 10.0f }, false, C::NormalCursor },
    };
    for (const auto& row : rows)
        EXPECT_EQ (view.cursorFor (row.p, row.shift), row.cursor) << row.p.toString() << " shift " << row.shift;
    view.setAddMode (true);
    EXPECT_EQ (view.cursorFor (at (2.4), false), C::IBeamCursor);
}
} // namespace

namespace
{
// A neighbour's letter tab stands at its start, or nowhere when the snippet is out of view: a tab held far
// inside the view would look, and click, like a snippet starting there.
TEST_F (ViewFixture, LetterTabsStandWhereTheirSnippetsStart)
{
    const std::vector<Region> regions { { 1.0, 2.0, 0 }, { 9.5, 9.9, 1 } };
    editorSelects (regions, 0);
    const auto tab = view.regionTabBounds (9.5, 9.9);
    ASSERT_FALSE (tab.isEmpty());
    EXPECT_GE (tab.getX(), (int) x (9.5) - 2);
    EXPECT_LE (tab.getRight(), view.rightEdge() + 2);
    // Where the tab used to be held, 260 px from the right edge, there is no snippet to press.
    EXPECT_EQ (view.snippetAt ({ (float) (view.rightEdge() - 250), 62.0f }), -1);
    EXPECT_EQ (view.snippetAt (tab.getCentre().toFloat()), 1);

    // Zoomed onto A, B is out of view: no tab at all.
    view.zoomToSelection();
    EXPECT_TRUE (view.regionTabBounds (9.5, 9.9).isEmpty());
    for (float px = (float) SnippetWaveView::areaX; px < (float) view.rightEdge(); px += 4.0f)
        ASSERT_NE (view.snippetAt ({ px, 62.0f }), 1) << px;
}

TEST (SnippetWaveLabels, RangeLabelKeepsClearOfTheEndHandle)
{
    struct Row
    {
        const char* what;
        float startX, endX, width, left;
    };
    const Row rows[] = {
        { "long snippet: right of the start", 100.0f, 600.0f, 150.0f, 108.0f },
        { "short snippet: past the end handle", 100.0f, 130.0f, 150.0f, 138.0f },
        { "short, at the right edge: before the start", 950.0f, 980.0f, 150.0f, 792.0f },
        { "start out of view on the left: past the end", -50.0f, 20.0f, 150.0f, 28.0f },
        { "nowhere clear: where it was", 100.0f, 130.0f, 900.0f, 108.0f },
    };
    for (const auto& row : rows)
        EXPECT_FLOAT_EQ (SnippetWaveView::rangeLabelLeft (row.startX, row.endX, row.width, 12.0f, 1012.0f), row.left)
            << row.what;
}

// The close-up of a short snippet: the range label, the handles, the tab and the steadiest part's caption
// never cover each other.
TEST_F (ViewFixture, CloseUpCaptionsDoNotCollide)
{
    struct Row
    {
        const char* what;
        double start, end, steadyStart, steadyEnd;
        bool twoSnippets;
    };
    const Row rows[] = {
        { "steady part at the start", 3.0, 4.4, 0.0, 0.35, false },
        { "steady part in the middle", 3.0, 4.4, 0.5, 0.85, true },
        { "steady part at the end", 3.0, 4.4, 1.05, 1.4, true },
        { "a short steady part against the end", 3.0, 4.4, 1.3, 1.4, false },
        { "whole snippet steady", 3.0, 3.3, 0.0, 0.3, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        std::vector<Region> regions { { row.start, row.end, 0 } };
        if (row.twoSnippets)
            regions.push_back ({ row.end + 0.2, row.end + 0.5, 1 });
        editorSelects (regions, 0);
        view.setSnippetBounds (row.start, row.end);
        view.setCloseUp();
        view.zoomToSelection();
        view.setAnalysisMarks (true, 0.0, row.steadyStart, row.steadyEnd);

        const auto label = view.rangeLabelBox (row.start, row.end);
        const juce::Rectangle<float> endHandle (view.xForTime (row.end) - 3.5f, 32.0f, 7.0f, 14.0f);
        EXPECT_FALSE (label.intersects (endHandle));

        const auto taken = view.closeUpTakenBoxes();
        const float a = view.xForTime (row.start + row.steadyStart), b = view.xForTime (row.start + row.steadyEnd);
        const auto caption = SnippetWaveView::steadyCaptionBox (a, b, 110.0f, taken, (float) view.rightEdge());
        for (const auto& t : taken)
            EXPECT_FALSE (caption.intersects (t)) << t.toString();
        EXPECT_LE (caption.getRight(), (float) view.rightEdge());
        // The edges' lines run down the whole wave: the caption crosses neither.
        for (const double edge : { row.start, row.end })
        {
            const juce::Rectangle<float> line (view.xForTime (edge) - 0.75f, (float) view.waveArea().getY(), 1.5f,
                                               (float) view.waveArea().getHeight());
            EXPECT_FALSE (caption.intersects (line)) << "crosses the line at " << edge << " s";
        }
    }
}
// Range labels of several snippets along the handle row: each label keeps clear of every snippet's handles
// and of every other label; the selected snippet's label is always there.
TEST_F (ViewFixture, RangeLabelsOfNeighbouringSnippetsKeepClearOfHandlesAndEachOther)
{
    struct Row
    {
        const char* what;
        std::vector<Region> regions;
        int selected;
        size_t labelsShown; // where there is no room, a label is left out
    };
    const Row rows[] = {
        { "a neighbour's label runs under the next start handle", { { 1.0, 1.1875, 0 }, { 1.5, 2.5, 1 } }, 1, 1 },
        { "a long selected snippet after a short one", { { 7.7, 7.95, 0 }, { 8.4, 10.0, 1 } }, 1, 2 },
        { "the short one selected", { { 7.7, 7.95, 0 }, { 8.4, 10.0, 1 } }, 0, 2 },
        { "eight short snippets close together",
          { { 1.0, 1.2, 0 }, { 1.5, 1.7, 1 }, { 2.0, 2.2, 2 }, { 2.5, 2.7, 3 }, { 3.0, 3.2, 4 }, { 3.5, 3.7, 5 },
            { 4.0, 4.2, 6 }, { 4.5, 4.7, 7 } },
          3, 2 },
        { "snippets far apart", { { 0.5, 2.0, 0 }, { 4.0, 5.5, 1 }, { 7.5, 9.0, 2 } }, 2, 3 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        editorSelects (row.regions, row.selected);
        const auto labels = view.rangeLabelBoxes();
        std::vector<juce::Rectangle<float>> handles;
        for (const auto& r : row.regions)
            for (const double t : { r.start, r.end })
                handles.push_back ({ view.xForTime (t) - 3.5f, 32.0f, 7.0f, 14.0f });

        ASSERT_EQ (labels.size(), row.labelsShown);
        EXPECT_EQ (labels.front().first, row.selected) << "the selected snippet's label is always there";
        // Where no place is clear even for the selected snippet's label, it stands as it always did; every other
        // label keeps clear of it and of every handle.
        const bool selectedCrowded = row.regions.size() > 3;
        for (size_t i = 0; i < labels.size(); ++i)
        {
            const auto box = labels[i].second;
            EXPECT_GE (box.getX(), (float) SnippetWaveView::areaX);
            EXPECT_LE (box.getRight(), (float) view.rightEdge());
            for (const auto& h : handles)
                EXPECT_FALSE ((i > 0 || ! selectedCrowded) && box.expanded (1.0f, 0.0f).intersects (h))
                    << "label of " << labels[i].first << " at " << box.toString() << " under the handle " << h.toString();
            for (size_t j = i + 1; j < labels.size(); ++j)
                EXPECT_FALSE (box.expanded (4.0f, 0.0f).intersects (labels[j].second))
                    << "labels of " << labels[i].first << " and " << labels[j].first;
        }
        const auto picture = vt::test::paintComponent (view, 1.0f, 0);
        vt::test::writeSnapshot (picture.getClippedImage ({ 0, 20, view.getWidth(), 80 }),
                                 juce::String ("wave-range-labels-") + juce::String (&row - rows));
    }
}

// While a short snippet is drawn, its two edge times stand side by side, never over each other.
TEST_F (ViewFixture, EdgeTimesOfAShortSnippetStandApartWhileItIsDrawn)
{
    struct Row
    {
        const char* what;
        double from, to;
    };
    const Row rows[] = {
        { "a few pixels long", 5.0, 5.04 },
        { "one label's width", 5.0, 5.3 },
        { "at the right edge", 9.9, 9.96 },
        { "at the left edge", 0.0, 0.05 },
        { "long", 2.0, 6.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        view.setSelection (0.0, 0.0);
        Gesture drawing (view, at (row.from));
        drawing.to (at (row.to));
        const auto labels = view.timeLabels();
        ASSERT_EQ (labels.size(), 2u);
        const auto font = look.mediumFont (10.5f).withExtraKerningFactor (0.05f);
        std::vector<juce::Rectangle<float>> plates;
        for (const auto& label : labels)
            plates.push_back (juce::Rectangle<float> (label.x, 56.0f, font.getStringWidthFloat (label.text), 14.0f)
                                  .expanded (SnippetWaveView::tagPadding, 2.0f));
        EXPECT_FALSE (plates[0].intersects (plates[1])) << plates[0].toString() << " and " << plates[1].toString();
        EXPECT_LT (plates[0].getCentreX(), plates[1].getCentreX()) << "the start's time stands left of the end's";
        for (const auto& plate : plates)
        {
            EXPECT_GE (plate.getX(), 18.0f - SnippetWaveView::tagPadding);
            EXPECT_LE (plate.getRight(), (float) view.rightEdge());
        }
        const auto picture = vt::test::paintComponent (view, 1.0f, 0);
        vt::test::writeSnapshot (picture.getClippedImage ({ 0, 40, view.getWidth(), 50 }),
                                 juce::String ("wave-edge-times-") + juce::String (&row - rows));
        drawing.release();
    }
}

TEST (SnippetWaveLabels, TimeLabelPlacesTable)
{
    using Place = SnippetWaveView::TagPlace;
    constexpr float apart = 2.0f * SnippetWaveView::tagPadding + SnippetWaveView::tagGap;
    struct Row
    {
        const char* what;
        std::vector<Place> centred;
        std::vector<float> lefts;
    };
    const Row rows[] = {
        { "far apart: each centred", { { 100.0f, 40.0f }, { 400.0f, 40.0f } }, { 80.0f, 380.0f } },
        { "on the same spot: the second after the first", { { 300.0f, 40.0f }, { 300.0f, 40.0f } }, { 280.0f, 320.0f + apart } },
        { "given right to left", { { 310.0f, 40.0f }, { 300.0f, 40.0f } }, { 320.0f + apart, 280.0f } },
        { "against the right edge: pulled back",
          { { 990.0f, 40.0f }, { 995.0f, 40.0f } }, { 1000.0f - 40.0f - apart - 40.0f, 960.0f } },
        { "against the left edge", { { 0.0f, 40.0f }, { 5.0f, 40.0f } }, { 18.0f, 58.0f + apart } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto lefts = SnippetWaveView::placeTimeLabels (row.centred, 18.0f, 1000.0f);
        ASSERT_EQ (lefts.size(), row.lefts.size());
        for (size_t i = 0; i < lefts.size(); ++i)
            EXPECT_FLOAT_EQ (lefts[i], row.lefts[i]) << i;
    }
}

// The close-up's prompt to press MAKE stands on its own plate: no bar number is written under it.
TEST_F (ViewFixture, CloseUpPromptKeepsTheBarNumbersOff)
{
    editorSelects ({ { 2.0, 6.0, 0 } }, 0);
    view.setCloseUp();
    view.setTempo (120.0, 4, 4);
    for (const double zoom : { 1.0, 0.5, 0.25 })
    {
        SCOPED_TRACE (zoom);
        view.setSelection (2.0, 2.0 + 4.0 * zoom);
        view.zoomToSelection();
        const auto prompt = view.closeUpPromptPlate();
        ASSERT_FALSE (prompt.isEmpty());
        const auto numbers = view.barNumbers();
        EXPECT_FALSE (numbers.empty()) << "the grid still numbers its bars";
        for (const auto& [text, box] : numbers)
            EXPECT_FALSE (box.intersects (prompt)) << "bar " << text << " at " << box.toString();

        // The plate hides the bar lines behind the prompt: its pixels beside the words are the plate's ink.
        const auto picture = vt::test::paintComponent (view, 1.0f, 0);
        vt::test::writeSnapshot (picture.getClippedImage (prompt.expanded (40.0f, 10.0f).toNearestInt()),
                                 "wave-close-up-prompt-" + juce::String (zoom));
        for (float y = prompt.getY() + 4.0f; y < prompt.getBottom() - 4.0f; y += 1.0f)
        {
            const auto c = picture.getPixelAt ((int) prompt.getX() + 3, (int) y);
            EXPECT_LT (c.getBrightness(), 0.3f) << "at " << y;
        }
    }
    view.setAnalysisMarks (true, 0.5, 0.0, 0.0);
    EXPECT_TRUE (view.closeUpPromptPlate().isEmpty()) << "MAKE's marks replace the prompt";
}
} // namespace
