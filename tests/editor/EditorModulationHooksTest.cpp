// The knobs' modulation hooks in the editor: which knob stands for which target, the badges kept in step
// with the route list, the badge's mute toggle, the stand-in sync knobs of MOVEMENT, and where the route
// overlay and the summary open and when they go.
#include "EditorTestKit.h"
#include "panels/ZavikModOverlay.h"
#include "panels/ZavikModSummary.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace juce
{
// Readable rectangles in failure messages.
static void PrintTo (const Rectangle<int>& r, std::ostream* os)
{
    *os << r.toString();
}
} // namespace juce

namespace
{
using vt::test::EditorFixture;
using vt::test::pumpMessages;
using R = juce::Rectangle<int>;

constexpr int speed = (int) vt::ModTarget::speed;
constexpr int attack = (int) vt::ModTarget::attack;
constexpr int cutoff = (int) vt::ModTarget::cutoff;
constexpr int resonance = (int) vt::ModTarget::resonance;
constexpr int fine = (int) vt::ModTarget::fine;
constexpr int lfo1Rate = (int) vt::ModTarget::lfo1Rate;
constexpr int lfo1 = (int) vt::ModSource::lfo1, lfo2 = (int) vt::ModSource::lfo2;

// Counts the repaints a component asks for, without painting anything.
struct RepaintSpy : juce::CachedComponentImage
{
    explicit RepaintSpy (int& counter) : count (counter) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return ++count > 0; }
    bool invalidate (const juce::Rectangle<int>&) override { return ++count > 0; }
    void releaseResources() override {}
    int& count;
};

struct ModulationHooks : EditorFixture
{
    VizidazoziEditor& openEditor()
    {
        auto& e = open().editor;
        processor.modulation.clear();
        return e;
    }

    // A bipolar LFO route of the given depth; the LFO's live value is what the audio thread would show.
    void addRoute (int source, int target, float depth, bool muted = false)
    {
        auto& m = processor.modulation;
        ASSERT_EQ (m.addRoute (source, target), "");
        const int index = m.findRoute (source, target);
        m.setRouteDepth (index, depth);
        if (muted)
            m.editRoutes ([index] (std::vector<vt::ModRoute>& routes) { routes[(size_t) index].muted = true; });
    }

    static int routesMutedOf (const vt::ModulationModel& m, int target)
    {
        int muted = 0;
        for (const auto& r : m.copyRoutes())
            muted += r.target == target && r.muted ? 1 : 0;
        return muted;
    }

    static vt::ZavikModOverlay* overlayOf (VizidazoziEditor& e)
    {
        return dynamic_cast<vt::ZavikModOverlay*> (e.modulationOverlay.get());
    }

    static vt::ZavikModSummary* summaryOf (VizidazoziEditor& e)
    {
        return dynamic_cast<vt::ZavikModSummary*> (e.modulationSummary.get());
    }
};

// Every target has its own knob, found by the knob's parameter; knobs whose parameter is no target
// (UNISON, the EQ, the LFOs' SMOOTH) get no hooks; the sync-length knobs get MOVEMENT's.
TEST_F (ModulationHooks, EveryTargetHasItsKnobAndOnlyThoseAreHooked)
{
    auto& e = openEditor();
    for (int t = 0; t < vt::numModTargets; ++t)
    {
        SCOPED_TRACE (vt::modTargetIds[(size_t) t]);
        auto* knob = e.modulationKnobs[(size_t) t];
        ASSERT_NE (knob, nullptr);
        EXPECT_EQ (knob->getParameter()->getParameterID(), juce::String (vt::modTargetIds[(size_t) t]));
        EXPECT_TRUE (knob->onRightClick && knob->onBadgeClick && knob->onHover);
    }
    EXPECT_EQ (e.modulationKnobs[(size_t) speed], e.movementKnob.get());

    std::vector<vt::ZavikKnob*> unhooked { e.unisonKnob.get() };
    for (auto& k : e.eqKnobs)
        unhooked.push_back (k.get());
    for (auto& set : e.lfoControls)
        unhooked.push_back (set.smoothKnob.get());
    for (auto* knob : unhooked)
    {
        SCOPED_TRACE (knob->getParameter()->getParameterID());
        EXPECT_FALSE (knob->onRightClick || knob->onBadgeClick || knob->onHover);
    }
    for (auto* knob : { e.syncLengthKnob.get(), e.syncEvenLengthKnob.get() })
        EXPECT_TRUE (knob->onRightClick && knob->onBadgeClick && knob->onHover);
}

// The badge of one target over route lists of growing and shrinking content; routes of other targets and
// muted routes add nothing, and a target that loses its routes hides its badge again.
TEST_F (ModulationHooks, BadgeFollowsTheRouteList)
{
    struct Route
    {
        int source, target;
        float depth;
        bool muted;
    };
    struct Row
    {
        const char* what;
        std::vector<Route> routes;
        int count;
        bool muted;
        float amount;
    };
    // LFO 1 shows 0.5 and LFO 2 -0.25; both are bipolar, so a route adds value x depth.
    const Row rows[] = {
        { "one route", { { lfo1, cutoff, 0.4f, false } }, 1, false, 0.2f },
        { "a route of another target", { { lfo1, resonance, 0.4f, false } }, 0, false, 0.0f },
        { "two routes", { { lfo1, cutoff, 0.4f, false }, { lfo2, cutoff, 0.8f, false } }, 2, false, 0.0f },
        { "one of two muted", { { lfo1, cutoff, 0.4f, true }, { lfo2, cutoff, 0.8f, false } }, 2, false, -0.2f },
        { "all muted", { { lfo1, cutoff, 0.4f, true }, { lfo2, cutoff, 0.8f, true } }, 2, true, 0.0f },
        { "none again", {}, 0, false, 0.0f },
    };
    auto& e = openEditor();
    processor.modulation.sourceValues[(size_t) lfo1] = 0.5f;
    processor.modulation.sourceValues[(size_t) lfo2] = -0.25f;
    auto& knob = *e.modulationKnobs[(size_t) cutoff];
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        processor.modulation.clear();
        for (const auto& r : row.routes)
            addRoute (r.source, r.target, r.depth, r.muted);
        e.refreshModulationBadges();
        EXPECT_EQ (knob.routeCount, row.count);
        EXPECT_EQ (knob.routesMuted, row.muted);
        EXPECT_NEAR (knob.modulationAmount, row.amount, 1.0e-6f);
        EXPECT_EQ (knob.getBadge().isVisible(), row.count > 0);
        const bool resonanceRouted = std::any_of (row.routes.begin(), row.routes.end(),
                                                  [] (const Route& r) { return r.target == resonance; });
        EXPECT_EQ (e.modulationKnobs[(size_t) resonance]->getBadge().isVisible(), resonanceRouted);
    }
}

// A host may replace the route list on its own thread. The badges read it whole under the model's lock:
// a refresh that comes while the replacement is half done waits and then shows the new list.
TEST_F (ModulationHooks, BadgesNeverSeeAHalfReplacedList)
{
    auto& e = openEditor();
    addRoute (lfo1, cutoff, 0.4f);
    std::atomic<bool> halfDone { false };
    std::thread host ([&]
    {
        processor.modulation.editRoutes ([&] (std::vector<vt::ModRoute>& routes)
        {
            routes.clear();
            halfDone = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (150));
            for (int source : { lfo1, lfo2 })
            {
                vt::ModRoute r;
                r.source = source;
                r.target = cutoff;
                r.depth = 0.5f;
                routes.push_back (r);
            }
        });
    });
    while (! halfDone)
        std::this_thread::yield();
    e.refreshModulationBadges();
    host.join();
    EXPECT_EQ (e.modulationKnobs[(size_t) cutoff]->routeCount, 2);
}

// A badge click mutes every route of the target when one is unmuted and unmutes them all when all are
// muted; the badge and the face show it (and ask for their repaint) before the call returns.
TEST_F (ModulationHooks, BadgeClickTogglesTheTargetAndRepaintsAtOnce)
{
    auto& e = openEditor();
    processor.modulation.sourceValues[(size_t) lfo1] = 0.5f;
    addRoute (lfo1, cutoff, 0.4f, true);
    addRoute (lfo2, cutoff, 0.8f);
    addRoute (lfo1, resonance, 0.3f);
    e.refreshModulationBadges();

    auto& knob = *e.modulationKnobs[(size_t) cutoff];
    int badgeRepaints = 0, faceRepaints = 0;
    knob.getBadge().setCachedComponentImage (new RepaintSpy (badgeRepaints));
    knob.getFace().setCachedComponentImage (new RepaintSpy (faceRepaints));

    vt::test::pressAt (knob.getBadge(), knob.getBadge().getLocalBounds().getCentre().toFloat());
    EXPECT_EQ (routesMutedOf (processor.modulation, cutoff), 2);
    EXPECT_EQ (routesMutedOf (processor.modulation, resonance), 0) << "another target's route stays";
    EXPECT_TRUE (knob.routesMuted);
    EXPECT_EQ (knob.modulationAmount, 0.0f);
    EXPECT_GT (badgeRepaints, 0);
    EXPECT_GT (faceRepaints, 0);

    badgeRepaints = faceRepaints = 0;
    knob.onBadgeClick();
    EXPECT_EQ (routesMutedOf (processor.modulation, cutoff), 0);
    EXPECT_FALSE (knob.routesMuted);
    EXPECT_EQ (knob.routeCount, 2);
    EXPECT_GT (badgeRepaints, 0);
    EXPECT_GT (faceRepaints, 0);

    knob.getBadge().setCachedComponentImage (nullptr);
    knob.getFace().setCachedComponentImage (nullptr);
}

// With SYNC on a sync-length knob stands where MOVEMENT was: it shows "speed"'s badge, and its badge click,
// hover and right-click act on "speed", with the summary and overlay placed at it. The even-length knob
// wins when both show.
TEST_F (ModulationHooks, SyncKnobActsForMovement)
{
    auto& e = openEditor();
    addRoute (lfo1, speed, 0.5f);
    e.movementKnob->setVisible (false);
    e.syncLengthKnob->setVisible (true);
    // Moved off MOVEMENT's place, so that placement shows which knob was the anchor.
    e.syncLengthKnob->setBounds (600, 300, 176, 216);
    e.refreshModulationBadges();

    auto& sync = *e.syncLengthKnob;
    EXPECT_EQ (sync.routeCount, 1);
    EXPECT_TRUE (sync.getBadge().isVisible());
    EXPECT_EQ (e.syncEvenLengthKnob->routeCount, 1);
    EXPECT_EQ (e.visibleSyncKnob(), &sync);

    sync.onBadgeClick();
    EXPECT_EQ (routesMutedOf (processor.modulation, speed), 1);
    EXPECT_TRUE (sync.routesMuted);
    EXPECT_TRUE (e.movementKnob->routesMuted);
    sync.onBadgeClick();

    sync.onHover (true);
    auto* summary = summaryOf (e);
    ASSERT_NE (summary, nullptr);
    EXPECT_EQ (summary->title, juce::String ("MOVEMENT"));
    EXPECT_EQ (summary->getBounds(), R (578, 240, 220, 56)); // centred over x 688, 4 above y 300

    sync.onRightClick();
    auto* overlay = overlayOf (e);
    ASSERT_NE (overlay, nullptr);
    EXPECT_EQ (overlay->getTarget(), speed);
    EXPECT_EQ (e.modulationSummary, nullptr);
    const int h = overlay->getHeight();
    EXPECT_EQ (overlay->getBounds(), R (462, 522, 452, h)); // 6 under the knob's bottom at 516

    e.syncEvenLengthKnob->setVisible (true);
    e.syncEvenLengthKnob->setBounds (100, 200, 176, 216);
    EXPECT_EQ (e.visibleSyncKnob(), e.syncEvenLengthKnob.get());
    e.syncEvenLengthKnob->onRightClick();
    ASSERT_NE (overlayOf (e), nullptr);
    EXPECT_EQ (overlayOf (e)->getBounds().getX(), 8); // 188 - 226 clamps to the left margin

    e.syncLengthKnob->setVisible (false);
    e.syncEvenLengthKnob->setVisible (false);
    EXPECT_EQ (e.visibleSyncKnob(), nullptr);
    e.movementKnob->setVisible (true);
    e.movementKnob->onRightClick();
    EXPECT_EQ (overlayOf (e)->getBounds().getX(), 890 + 88 - 226);
}

// Where the overlay and the summary open for knobs at the canvas's edges and bottom, with one route each.
// The overlay is as high as its content asks; the summary is 38 + 18 per route.
TEST_F (ModulationHooks, OverlayAndSummaryPlacement)
{
    struct Row
    {
        const char* what;
        int target;
        R knob;                // where the layout puts the knob
        int overlayX;
        bool overlayBelow;     // else above: knob top - height - 6
        R summary;
    };
    const Row rows[] = {
        { "ATTACK, bottom left", attack, R (34, 975, 72, 82), 8, false, R (4, 915, 220, 56) },
        { "CUTOFF, filter row", cutoff, R (434, 875, 72, 82), 244, false, R (360, 815, 220, 56) },
        { "FINE, right edge", fine, R (1172, 532, 78, 92), 820, true, R (1056, 472, 220, 56) },
        { "LFO 1 RATE, left", lfo1Rate, R (90, 771, 62, 70), 8, true, R (11, 711, 220, 56) },
    };
    auto& e = openEditor();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        processor.modulation.clear();
        addRoute (lfo1, row.target, 0.5f);
        auto& knob = *e.modulationKnobs[(size_t) row.target];
        ASSERT_EQ (knob.getBounds(), row.knob);

        knob.onHover (true);
        ASSERT_NE (summaryOf (e), nullptr);
        EXPECT_EQ (summaryOf (e)->getBounds(), row.summary);
        EXPECT_EQ (summaryOf (e)->rows.size(), 1u);
        EXPECT_EQ (summaryOf (e)->title, juce::String (vt::modTargetLabels[(size_t) row.target]));
        EXPECT_EQ (vt::test::topmostBelowTooltips (e), e.modulationSummary.get());

        knob.onRightClick();
        auto* overlay = overlayOf (e);
        ASSERT_NE (overlay, nullptr);
        const int h = overlay->getHeight();
        EXPECT_EQ (h, std::max (overlay->contentHeight(), 56) + 90);
        const int y = row.overlayBelow ? row.knob.getBottom() + 6 : row.knob.getY() - h - 6;
        EXPECT_EQ (overlay->getBounds(), R (row.overlayX, y, 452, h));
        EXPECT_EQ (vt::test::topmostBelowTooltips (e), overlay);
        e.closeModulationOverlay();
    }
}

// The summary shows only while a knob with routes is hovered and no overlay is open; the overlay replaces
// itself at once when another knob asks, and the new one survives a press its predecessor took for one
// outside it.
TEST_F (ModulationHooks, SummaryAndOverlayLifetimes)
{
    auto& e = openEditor();
    // RESONANCE takes the mouse only while the filter is on.
    processor.parameters.getParameter ("filterOn")->setValueNotifyingHost (1.0f);
    e.refreshMakeState();
    addRoute (lfo1, cutoff, 0.5f);
    addRoute (lfo2, cutoff, -0.3f, true);
    addRoute (lfo1, resonance, 0.2f);
    auto& cutoffKnob = *e.modulationKnobs[(size_t) cutoff];
    auto& resonanceKnob = *e.modulationKnobs[(size_t) resonance];
    auto& attackKnob = *e.modulationKnobs[(size_t) attack];

    cutoffKnob.onHover (true);
    ASSERT_NE (summaryOf (e), nullptr);
    ASSERT_EQ (summaryOf (e)->rows.size(), 2u);
    EXPECT_EQ (summaryOf (e)->rows[0].name, juce::String ("LFO 1"));
    EXPECT_TRUE (summaryOf (e)->rows[1].muted);

    attackKnob.onHover (true);
    EXPECT_EQ (e.modulationSummary, nullptr) << "a knob without routes removes the summary";
    resonanceKnob.onHover (true);
    ASSERT_NE (summaryOf (e), nullptr);
    EXPECT_EQ (summaryOf (e)->title, juce::String ("RESONANCE"));
    resonanceKnob.onHover (false);
    EXPECT_EQ (e.modulationSummary, nullptr);

    cutoffKnob.onHover (true);
    cutoffKnob.onRightClick();
    EXPECT_EQ (e.modulationSummary, nullptr) << "the overlay removes the summary";
    ASSERT_NE (overlayOf (e), nullptr);
    cutoffKnob.onHover (true);
    resonanceKnob.onHover (true);
    EXPECT_EQ (e.modulationSummary, nullptr) << "no summary beside the overlay";

    pumpMessages (20); // the first overlay now listens for presses outside it
    juce::Component::SafePointer<vt::ZavikModOverlay> first (overlayOf (e));
    ASSERT_TRUE (first->isListeningForOutsideClicks());
    // Its listener sees the right-click on another knob first, then that knob opens its own overlay.
    auto& face = resonanceKnob.getFace();
    const auto centre = face.getLocalBounds().getCentre().toFloat();
    first->mouseDown (vt::test::mouseEventFor (face, centre, juce::ModifierKeys::rightButtonModifier));
    vt::test::pressAt (face, centre, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (first, nullptr) << "replaced at once";
    juce::Component::SafePointer<vt::ZavikModOverlay> second (overlayOf (e));
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->getTarget(), resonance);
    pumpMessages (20);
    EXPECT_EQ (overlayOf (e), second.getComponent())
        << "the earlier overlay's posted close must not close its successor";
    ASSERT_NE (second, nullptr);

    // Its own close (Escape or a press outside) goes through the editor.
    const auto close = second->onClose; // it deletes the overlay that holds it
    close();
    EXPECT_EQ (e.modulationOverlay, nullptr);
    EXPECT_EQ (second, nullptr);
}
} // namespace
