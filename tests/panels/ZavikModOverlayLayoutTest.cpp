/*
 * Tests copying and pasting routes between knobs and instances, and the exact pixel geometry of
 * the overlay. The copy tests fill a model, copy from an overlay on one target and paste through
 * an overlay on another, and the clipboard outlives both the overlay and its kit's model. The
 * geometry tests compare bounds, heights and a few painted pixels with fixed numbers, so a change
 * of layout has to change them here too. The last test calls the placement function alone, without
 * an overlay.
 */
#include "panels/OverlayTestKit.h"

#include <gtest/gtest.h>

namespace
{
using namespace vt::test;
using vt::ModRoute;
using vt::ZavikModOverlay;

constexpr int cutoff = (int) vt::ModTarget::cutoff;
// The border painted around the overlay in the snapshots. A pixel of the overlay lies this far to
// the right and down in the image.
constexpr int margin = 8;

ModRoute withVia (ModRoute r, int via, float amount)
{
    r.via = via;
    r.viaAmount = amount;
    return r;
}

TEST (ModulationOverlayCopyPaste, PasteReplacesTheTargetsRoutesAcrossTargetsAndInstances)
{
    OverlayKit first, second;
    const auto lfo = withVia (makeRoute (8, cutoff, -0.3f, true), 100, 0.4f);
    // Muted, scale and octaves are set away from their usual values, so a paste that drops one of
    // them fails the comparison.
    auto wheel = makeRoute (5, cutoff, 0.8f);
    wheel.muted = true;
    wheel.scale = 2;
    wheel.scaleOct = 3;
    const auto elsewhere = makeRoute (2, 4);
    setRoutes (first.model, { elsewhere, lfo, wheel });
    first.open (cutoff).copyRoutes();
    EXPECT_TRUE (first.overlay->getCopyKey().getToggleState());

    // Another instance: the pasted knob's own routes go, the others keep their order.
    const auto kept = makeRoute (2, 7), replaced = makeRoute (1, 6), keptToo = makeRoute (3, 9);
    // The route to target 6 stands between two others, which shows that the paste takes it out
    // without disturbing their order.
    setRoutes (second.model, { kept, replaced, keptToo });
    auto& overlay = second.open (6);
    const int version = second.model.getVersion();
    overlay.pasteRoutes();
    // Taking out one route and adding two counts as a single step, so a reader never meets the
    // target with its routes half replaced.
    EXPECT_EQ (second.model.getVersion(), version + 1);
    auto expectedLfo = lfo, expectedWheel = wheel;
    // A paste rewrites the target and leaves the other fields alone.
    expectedLfo.target = expectedWheel.target = 6;
    EXPECT_EQ (second.model.copyRoutes(), (std::vector<ModRoute> { kept, keptToo, expectedLfo, expectedWheel }));
    EXPECT_TRUE (overlay.getPasteKey().getToggleState());
    OverlayKit::settle();
    ASSERT_EQ (overlay.getRows().size(), 2u);
    // One row with a VIA, one without, and 90 px for the parts around the rows: 230 px.
    EXPECT_EQ (overlay.getHeight(), 84 + 56 + 90);

    // The same instance, another knob.
    first.open (4).pasteRoutes();
    auto onFour = lfo, wheelOnFour = wheel;
    onFour.target = wheelOnFour.target = 4;
    EXPECT_EQ (routesOf (first.model, 4), (std::vector<ModRoute> { onFour, wheelOnFour }));
    // The knob that was copied from keeps its routes: this is a copy, not a move.
    EXPECT_EQ (routesOf (first.model, cutoff), (std::vector<ModRoute> { lfo, wheel }));

    // The keys' light goes after 220 ms.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! overlay.getPasteKey().getToggleState(); }, 1000));
}

TEST (ModulationOverlayCopyPaste, AnEmptyClipboardChangesNothingAndAFullListRefusesTheRest)
{
    OverlayKit kit;
    setRoutes (kit.model, { makeRoute (1, 3), makeRoute (2, 3) });
    kit.open (20).copyRoutes(); // a knob without routes empties the clipboard
    auto& overlay = kit.open (3);
    // Read after the copy from the empty knob. The paste that follows must leave the two routes in
    // place and not replace them with nothing.
    const int version = kit.model.getVersion();
    overlay.pasteRoutes();
    EXPECT_EQ (kit.model.getVersion(), version);
    EXPECT_EQ (routesOf (kit.model, 3).size(), 2u);
    // The key lights up as an answer to the click even though nothing was pasted.
    EXPECT_TRUE (overlay.getPasteKey().getToggleState());
    // The light goes out by itself. How long it lasts is not checked: this framework's timer thread counts a
    // new timer's wait from its own last wake-up, so under load the light goes out well before its 220 ms.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! overlay.getPasteKey().getToggleState(); }, 2000));

    // 63 routes elsewhere: of two pasted routes one fits.
    std::vector<ModRoute> full { makeRoute (1, 3), makeRoute (2, 3) };
    // Has to come before the model is filled anew, because the two routes to target 3 are gone
    // after that.
    overlay.copyRoutes();
    full.clear();
    // Targets 3 and 25 are left out. Target 25 then has no routes that the paste could free, so
    // exactly one place is left: 63 + 1 = 64.
    for (int t = 0; t < vt::numModTargets && full.size() < 63; ++t)
        for (int s = 0; s < vt::numModSources && full.size() < 63; ++s)
            if (t != 3 && t != 25)
                full.push_back (makeRoute (s, t));
    setRoutes (kit.model, full);
    auto& target = kit.open (25);
    target.pasteRoutes();
    EXPECT_EQ (kit.model.getNumRoutes(), 64);
    // The routes are pasted in the order they were copied, so the first one fits and the second is
    // counted in the message.
    EXPECT_EQ (routesOf (kit.model, 25), (std::vector<ModRoute> { makeRoute (1, 25) }));
    EXPECT_EQ (target.getMessage(), "1 route did not fit: a sound holds at most 64 modulation routes.");
}

TEST (ModulationOverlayGeometry, HeightsRowsKeysAndTheRelayoutClamp)
{
    OverlayKit kit;
    auto& empty = kit.open (cutoff);
    EXPECT_EQ (empty.contentHeight(), 0);
    // An overlay without routes is as tall as one with a single plain row: 56 + 90 = 146, although
    // its content height is 0.
    EXPECT_EQ (empty.getHeight(), 146);
    EXPECT_EQ (empty.getAddSourceKey().getBounds(), juce::Rectangle<int> (14, 106, 424, 26));
    EXPECT_EQ (empty.getCopyKey().getBounds(), juce::Rectangle<int> (14, 7, 58, 22));
    EXPECT_EQ (empty.getPasteKey().getBounds(), juce::Rectangle<int> (78, 7, 62, 22));
    writeSnapshot (paintComponent (empty, 1.0f, margin), "modulation-overlay-empty");

    // The middle route has a VIA and takes 84 px, the others 56 px. The row tops follow from that:
    // 42, then 42 + 56 = 98, then 98 + 84 = 182.
    setRoutes (kit.model, { makeRoute (5, cutoff, 0.25f), withVia (makeRoute (8, cutoff, -1.0f, true), 7, 0.6f),
                            makeRoute (1, cutoff, 0.5f, true) });
    auto& overlay = kit.open (cutoff);
    EXPECT_EQ (overlay.rowTop (0), 42);
    EXPECT_EQ (overlay.rowTop (1), 98);
    EXPECT_EQ (overlay.rowTop (2), 182);
    EXPECT_EQ (overlay.contentHeight(), 56 + 84 + 56);
    EXPECT_EQ (overlay.getHeight(), 196 + 90);
    const auto& second = kit.row (1);
    // The keys sit 28 px below the top of their row, here 98 + 28 = 126, and the slider for the
    // VIA amount 59 px below it, at 157.
    EXPECT_EQ (second.polarityKey->getBounds(), juce::Rectangle<int> (118, 126, 44, 22));
    EXPECT_EQ (second.quantKey->getBounds(), juce::Rectangle<int> (168, 126, 36, 22));
    EXPECT_EQ (second.scaleKey->getBounds(), juce::Rectangle<int> (210, 126, 64, 22));
    EXPECT_EQ (second.octaveKey->getBounds(), juce::Rectangle<int> (280, 126, 56, 22));
    EXPECT_EQ (second.viaKey->getBounds(), juce::Rectangle<int> (362, 126, 44, 22));
    EXPECT_EQ (second.removeKey->getBounds(), juce::Rectangle<int> (412, 126, 26, 22));
    EXPECT_EQ (second.viaAmountSlider->getBounds(), juce::Rectangle<int> (118, 157, 256, 22));
    EXPECT_TRUE (second.viaAmountSlider->isVisible());
    // A row without a VIA still has its slider, which is hidden, so code may use the pointer but
    // should not take it as a sign of a VIA.
    EXPECT_FALSE (kit.row (0).viaAmountSlider->isVisible());
    EXPECT_EQ (kit.row (2).polarityKey->getY(), 182 + 28);
    EXPECT_EQ (overlay.getAddSourceKey().getY(), 196 + 50);

    // The depth handles: their dark dots sit at 118 + amount x 312 on the row's line 12.
    const auto image = paintComponent (overlay, 1.0f, margin);
    writeSnapshot (image, "modulation-overlay-rows");
    auto dotAt = [&image] (int x, int y) { return image.getPixelAt (x + margin, y + margin); };
    EXPECT_EQ (dotAt (118 + 78, 42 + 12), juce::Colour (0xff07040f)); // unipolar 25 %
    EXPECT_EQ (dotAt (118, 98 + 12), juce::Colour (0xff07040f));      // bipolar -100 %
    // A bipolar depth is first moved to the range 0 to 1: (0.5 + 1) / 2 = 0.75, and 0.75 * 312 =
    // 234.
    EXPECT_EQ (dotAt (118 + 234, 182 + 12), juce::Colour (0xff07040f)); // bipolar +50 %
    EXPECT_NE (dotAt (118 + 156, 182 + 12), juce::Colour (0xff07040f));

    // Growing near the parent's bottom moves it up to 4 px above the edge; never above y 4.
    OverlayKit low;
    low.parent.setSize (1280, 600);
    setRoutes (low.model, { makeRoute (5, cutoff) });
    auto& near = low.open (cutoff, 440);
    EXPECT_EQ (near.getHeight(), 146);
    // The VIA makes the only row taller, so the overlay grows from 146 to 174 px and its top has
    // to move to 600 - 174 - 4 = 422.
    near.viaChosen (5, 2);
    OverlayKit::settle();
    EXPECT_EQ (near.getHeight(), 84 + 90);
    EXPECT_EQ (near.getY(), 600 - 174 - 4);
    EXPECT_EQ (near.getX(), 400);
    low.parent.setSize (1280, 150);
    low.model.setRouteVia (0, -1, 0.0f);
    // The model was changed directly and not through the overlay, so the new layout is asked for
    // here. The bottom rule would give 150 - 146 - 4 = 0, and the upper limit of 4 wins.
    near.relayout();
    OverlayKit::settle();
    EXPECT_EQ (near.getY(), 4);
    EXPECT_EQ (near.getHeight(), 146);
}

TEST (ModulationOverlayGeometry, OverlayPlacementNextToItsKnob)
{
    // The overlay is centred on its knob: 500 + 40 - 452 / 2 = 314. At the sides it stays 8 px
    // inside, so the right limit is 1280 - 452 - 8 = 820. Its top is 6 px below the knob, 300 + 97
    // + 6 = 403. When that does not fit it goes above, 900 - 230 - 6 = 664, and when neither fits
    // its top is held at 8.
    struct Case { const char* name; juce::Rectangle<int> knob; int height; juce::Rectangle<int> expected; };
    const Case cases[] = {
        { "below the knob", { 500, 300, 80, 97 }, 146, { 314, 403, 452, 146 } },
        { "near the left edge", { 20, 300, 80, 97 }, 146, { 8, 403, 452, 146 } },
        { "near the right edge", { 1200, 300, 80, 97 }, 146, { 820, 403, 452, 146 } },
        { "near the bottom: above the knob", { 500, 900, 80, 97 }, 230, { 314, 664, 452, 230 } },
        { "taller than the room either way", { 500, 60, 80, 97 }, 1000, { 314, 8, 452, 1000 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (vt::ModulationPanels::overlayBounds (c.knob, 1280, 1080, c.height), c.expected);
    }
}
} // namespace
