/*
 * Tests how the overlay edits a target's routes: the keys, bar and slider of a row, the choices of
 * its menus, and adding and removing. A test fills the kit's model, opens the overlay on the
 * cutoff, acts on a row or passes a menu item's ID to the overlay, and reads the model back. The
 * model's version number shows whether an action changed it, and by how many steps. Edits reach
 * the model at once, while the rows are compared after OverlayKit::settle(), because they are
 * rebuilt later.
 */
#include "panels/OverlayTestKit.h"
#include "engine/ModulationEvaluation.h"

#include <gtest/gtest.h>

namespace
{
using namespace vt::test;
using vt::ModRoute;
using vt::ZavikModOverlay;

constexpr int cutoff = (int) vt::ModTarget::cutoff;

// Takes the route by value, so the route passed in stays as it was and can serve as the start of
// several cases.
ModRoute with (ModRoute r, const std::function<void (ModRoute&)>& change)
{
    change (r);
    return r;
}

// One edit: start is the route before it, act does the edit on an open overlay, and expected is
// the whole route afterwards, including the fields that must not change.
struct EditCase
{
    const char* name;
    ModRoute start;
    std::function<void (OverlayKit&)> act;
    ModRoute expected;
};

TEST (ModulationOverlayEditing, EveryKeyChangesItsRouteInOneVersionStep)
{
    const auto lfo = makeRoute (8, cutoff, -0.7f, true);
    const auto wheel = makeRoute (5, cutoff, 0.9f, false);
    // Takes a pointer to a member of Row and looks the row up when the case runs. The table is
    // built before there is a kit, so a key itself could not be stored in it.
    auto click = [] (auto key) { return [key] (OverlayKit& k) { (k.row (0).*key)->onClick(); }; };
    // Only x varies between cases. The y is 10 px below the top of the row, which lies on the
    // depth bar.
    auto press = [] (int x) { return [x] (OverlayKit& k) { pressAt (*k.overlay, { (float) x, (float) k.overlay->rowTop (0) + 10.0f }); }; };
    using Row = ZavikModOverlay::Row;

    // Menu IDs are not the stored values. Scale ID 4 stores scale 3 and ID 1 turns the scale off;
    // VIA IDs 1 and 2 store 100 and 101, while ID 17 stores source 7 and ID 18 source 8. A bar
    // press divides by 312 px from x 118: 78 / 312 gives 0.25 on a unipolar bar, and 156 / 312 is
    // the middle, so 0 on a bipolar one. Presses at 110 and 437 lie beyond the ends 118 and 430
    // and are held to -1 and 1.
    const EditCase cases[] = {
        { "BIP to UNI resets the depth", lfo, click (&Row::polarityKey), with (lfo, [] (ModRoute& r) { r.bipolar = false; r.depth = 0.5f; }) },
        { "UNI to BIP resets the depth", wheel, click (&Row::polarityKey), with (wheel, [] (ModRoute& r) { r.bipolar = true; r.depth = 0.5f; }) },
        { "Q from off", wheel, click (&Row::quantKey), with (wheel, [] (ModRoute& r) { r.quant = 2; }) },
        { "Q 16 to 32", with (wheel, [] (ModRoute& r) { r.quant = 16; }), click (&Row::quantKey), with (wheel, [] (ModRoute& r) { r.quant = 32; }) },
        { "Q 32 to off", with (wheel, [] (ModRoute& r) { r.quant = 32; }), click (&Row::quantKey), wheel },
        { "Q from an odd count to off", with (wheel, [] (ModRoute& r) { r.quant = 5; }), click (&Row::quantKey), wheel },
        { "Q on a scaled route clears the scale", with (wheel, [] (ModRoute& r) { r.scale = 3; }), click (&Row::quantKey),
          with (wheel, [] (ModRoute& r) { r.quant = 2; }) },
        { "P Minor clears Q", with (wheel, [] (ModRoute& r) { r.quant = 8; }), [] (OverlayKit& k) { k.overlay->scaleChosen (5, 4); },
          with (wheel, [] (ModRoute& r) { r.scale = 3; }) },
        { "P Off keeps Q", with (wheel, [] (ModRoute& r) { r.quant = 8; r.scale = 2; }), [] (OverlayKit& k) { k.overlay->scaleChosen (5, 1); },
          with (wheel, [] (ModRoute& r) { r.quant = 8; }) },
        { "octaves 2 to 3", with (wheel, [] (ModRoute& r) { r.scale = 2; r.scaleOct = 2; }), click (&Row::octaveKey),
          with (wheel, [] (ModRoute& r) { r.scale = 2; r.scaleOct = 3; }) },
        { "octaves 4 to 1", with (wheel, [] (ModRoute& r) { r.scale = 2; r.scaleOct = 4; }), click (&Row::octaveKey),
          with (wheel, [] (ModRoute& r) { r.scale = 2; r.scaleOct = 1; }) },
        { "VIA SMOOTH", lfo, [] (OverlayKit& k) { k.overlay->viaChosen (8, 1); }, with (lfo, [] (ModRoute& r) { r.via = 100; r.viaAmount = 0.25f; }) },
        { "VIA SLOW", lfo, [] (OverlayKit& k) { k.overlay->viaChosen (8, 2); }, with (lfo, [] (ModRoute& r) { r.via = 101; r.viaAmount = 0.5f; }) },
        { "VIA a second source", lfo, [] (OverlayKit& k) { k.overlay->viaChosen (8, 17); }, with (lfo, [] (ModRoute& r) { r.via = 7; r.viaAmount = 1.0f; }) },
        { "VIA its own source", lfo, [] (OverlayKit& k) { k.overlay->viaChosen (8, 18); }, with (lfo, [] (ModRoute& r) { r.via = 8; r.viaAmount = 1.0f; }) },
        { "the VIA key takes a VIA off", with (lfo, [] (ModRoute& r) { r.via = 100; r.viaAmount = 0.3f; }), click (&Row::viaKey), lfo },
        { "VIA amount from the slider", with (lfo, [] (ModRoute& r) { r.via = 7; r.viaAmount = 1.0f; }),
          [] (OverlayKit& k) { k.row (0).viaAmountSlider->setValue (0.7, juce::sendNotificationSync); },
          with (lfo, [] (ModRoute& r) { r.via = 7; r.viaAmount = 0.7f; }) },
        { "bipolar bar pressed left of its start", lfo, press (110), with (lfo, [] (ModRoute& r) { r.depth = -1.0f; }) },
        { "bipolar bar pressed at its centre", lfo, press (118 + 156), with (lfo, [] (ModRoute& r) { r.depth = 0.0f; }) },
        { "unipolar bar pressed at its last pixel", wheel, press (437), with (wheel, [] (ModRoute& r) { r.depth = 1.0f; }) },
        { "unipolar bar pressed at a quarter", wheel, press (118 + 78), with (wheel, [] (ModRoute& r) { r.depth = 0.25f; }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OverlayKit kit;
        // A route of another target, placed first, so that row 0 of the overlay is index 1 of the
        // model. An edit that took the row number for a route index would change this route and be
        // caught below.
        const auto other = makeRoute (1, 4);
        setRoutes (kit.model, { other, c.start });
        kit.open (cutoff);
        // Read after the overlay is open, so the difference counts the edit alone.
        const int before = kit.model.getVersion();
        c.act (kit);
        // Exactly one step, even where an edit changes two fields such as polarity and depth. Two
        // separate writes would let a reader see the route half changed.
        EXPECT_EQ (kit.model.getVersion(), before + 1);
        const auto now = kit.model.copyRoutes();
        ASSERT_EQ (now.size(), 2u);
        EXPECT_EQ (now[0], other);
        const auto& r = now[1];
        EXPECT_EQ (r.source, c.expected.source);
        // The two amounts pass through pixel or slider arithmetic, so they are compared with a
        // tolerance; the other fields are compared exactly.
        EXPECT_NEAR (r.depth, c.expected.depth, 1.0e-6f);
        EXPECT_EQ (r.bipolar, c.expected.bipolar);
        EXPECT_EQ (r.via, c.expected.via);
        EXPECT_NEAR (r.viaAmount, c.expected.viaAmount, 1.0e-6f);
        EXPECT_EQ (r.quant, c.expected.quant);
        EXPECT_EQ (r.scale, c.expected.scale);
        EXPECT_EQ (r.scaleOct, c.expected.scaleOct);
    }
}

TEST (ModulationOverlayEditing, KeyTextsAndLitStatesFollowTheRoute)
{
    OverlayKit kit;
    // The three routes differ in what they light up: the first is bipolar, the second has a step
    // count of 8 and a VIA, the third has a scale over three octaves.
    setRoutes (kit.model, { makeRoute (8, cutoff, 0.2f, true),
                            with (makeRoute (5, cutoff), [] (ModRoute& r) { r.quant = 8; r.via = 101; }),
                            with (makeRoute (1, cutoff), [] (ModRoute& r) { r.scale = 7; r.scaleOct = 3; }) });
    kit.open (cutoff);
    struct Expect { const char* polarity; bool bip; const char* q; const char* p; const char* oct; bool octEnabled; bool via; };
    const Expect rows[] = {
        { "BIP", true, "Q", "P", "1 OCT", false, false },
        { "UNI", false, "8", "P", "1 OCT", false, true },
        { "UNI", false, "Q", "MIXO", "3 OCT", true, false },
    };
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        const auto& row = kit.row (i);
        EXPECT_EQ (row.polarityKey->getButtonText(), rows[i].polarity);
        EXPECT_EQ (row.polarityKey->getToggleState(), rows[i].bip);
        EXPECT_EQ (row.quantKey->getButtonText(), rows[i].q);
        // The lit state follows from the text: a key that shows its bare letter is off, and one
        // that shows a value such as 8 is lit. The scale key below works the same way.
        EXPECT_EQ (row.quantKey->getToggleState(), juce::String (rows[i].q) != "Q");
        EXPECT_EQ (row.scaleKey->getButtonText(), rows[i].p);
        EXPECT_EQ (row.scaleKey->getToggleState(), juce::String (rows[i].p) != "P");
        EXPECT_EQ (row.octaveKey->getButtonText(), rows[i].oct);
        // The octave count matters only with a scale, so the key is enabled in the third row
        // alone. It is never lit there either.
        EXPECT_EQ (row.octaveKey->isEnabled(), rows[i].octEnabled);
        EXPECT_FALSE (row.octaveKey->getToggleState());
        EXPECT_EQ (row.viaKey->getButtonText(), "VIA");
        EXPECT_EQ (row.viaKey->getToggleState(), rows[i].via);
        EXPECT_EQ (row.removeKey->getButtonText(), juce::String::charToString ((juce::juce_wchar) 0x00d7));
    }

    // Index 0 is off and shows the bare letter. Entries 8 and 9 give the same text, trailing space
    // included, so a key's text does not always tell which scale is set.
    const char* shortNames[] = { "P", "CHROM", "MAJOR", "MINOR", "DORIA", "PHRYG", "LYDIA", "MIXO", "PENT ", "PENT ", "BLUES", "WHOLE" };
    for (int s = 0; s < vt::numScales; ++s)
        EXPECT_EQ (ZavikModOverlay::scaleKeyText (s), shortNames[s]) << vt::scaleTable[(size_t) s].name;
    // One past the last scale and one below the first both fall back to the text for off instead
    // of reading outside the table.
    EXPECT_EQ (ZavikModOverlay::scaleKeyText (12), "P");
    EXPECT_EQ (ZavikModOverlay::scaleKeyText (-1), "P");

    // The scale menu lists the twelve rows with the route's own ticked.
    int items = 0;
    const auto scaleMenu = ZavikModOverlay::makeScaleMenu (7);
    for (juce::PopupMenu::MenuItemIterator it (scaleMenu); it.next();)
    {
        const auto& item = it.getItem();
        EXPECT_EQ (item.text, vt::scaleTable[(size_t) items].name);
        // IDs start at 1 because JUCE returns 0 from a menu that was dismissed. Row 7, the ticked
        // one, therefore has ID 8.
        EXPECT_EQ (item.itemID, items + 1);
        EXPECT_EQ (item.isTicked, items == 7);
        ++items;
    }
    EXPECT_EQ (items, vt::numScales);
}

TEST (ModulationOverlayEditing, AddingRefusesDuplicatesAndA65thRouteOnItsMessageLine)
{
    OverlayKit kit;
    auto& overlay = kit.open (cutoff);
    // The argument is a menu ID, one above the source, so 8 + 1 adds source 8.
    overlay.addSourceChosen (8 + 1);
    overlay.addSourceChosen (5 + 1);
    OverlayKit::settle();
    auto routes = routesOf (kit.model, cutoff);
    ASSERT_EQ (routes.size(), 2u);
    // A new route starts at depth 0.5, and its polarity depends on the source: source 8 starts
    // bipolar, source 5 unipolar.
    EXPECT_EQ (routes[0], with (makeRoute (8, cutoff, 0.5f, true), [] (ModRoute&) {}));
    EXPECT_EQ (routes[1], makeRoute (5, cutoff, 0.5f, false));
    EXPECT_EQ (overlay.getRows().size(), 2u);
    EXPECT_TRUE (overlay.getMessage().isEmpty());

    // The add menu: sections, menu order, the routed sources greyed.
    std::vector<int> ids;
    std::vector<juce::String> headers;
    const auto addMenu = overlay.makeAddSourceMenu();
    for (juce::PopupMenu::MenuItemIterator it (addMenu); it.next();)
    {
        const auto& item = it.getItem();
        // Headers carry no source, so they are collected apart; taking 1 from their ID would give
        // no usable index into the labels.
        if (item.isSectionHeader)
        {
            headers.push_back (item.text);
            continue;
        }
        ids.push_back (item.itemID);
        const int source = item.itemID - 1;
        EXPECT_EQ (item.text, juce::String (vt::modSourceLabels[(size_t) source]) + "  (" + vt::modSourceHelp[(size_t) source] + ")");
        EXPECT_EQ (item.isEnabled, source != 8 && source != 5) << item.text;
    }
    // The menu order is not the source order: ID 12, which is source 11, stands between 6 and 7.
    // Code that maps a choice back must use the ID and not the position.
    EXPECT_EQ (ids, (std::vector<int> { 1, 2, 3, 4, 5, 6, 12, 7, 8, 9, 10, 11 }));
    EXPECT_EQ (headers, (std::vector<juce::String> { "MIDI", "ENVELOPES AND LFOS" }));

    // The same source twice: refused, said, nothing changed.
    int version = kit.model.getVersion();
    // The menu shows this source greyed, but the call goes past the menu, so the refusal here is
    // the overlay's own.
    overlay.addSourceChosen (8 + 1);
    EXPECT_EQ (overlay.getMessage(), "That source already moves this control.");
    EXPECT_EQ (kit.model.getVersion(), version);
    EXPECT_EQ (routesOf (kit.model, cutoff).size(), 2u);

    // 64 routes anywhere: the 65th is refused.
    std::vector<ModRoute> full = kit.model.copyRoutes();
    // Adds routes to the two already there until there are 64. The cutoff is left out, so it keeps
    // its two routes and still has sources free to add.
    for (int t = 0; t < vt::numModTargets && full.size() < 64; ++t)
        for (int s = 0; s < vt::numModSources && full.size() < 64; ++s)
            if (t != cutoff)
                full.push_back (makeRoute (s, t));
    setRoutes (kit.model, full);
    version = kit.model.getVersion();
    // Source 1 does not move the cutoff yet, so the full list is the one reason left to refuse it.
    overlay.addSourceChosen (1 + 1);
    EXPECT_EQ (overlay.getMessage(), "No more modulation routes fit: a sound holds at most 64.");
    EXPECT_EQ (kit.model.getVersion(), version);
    EXPECT_EQ (kit.model.getNumRoutes(), 64);

    // A successful add clears the message; a dismissed menu adds nothing.
    kit.model.removeRoute (63);
    // ID 0 stands for a dismissed menu. There is room for a route now, so the count of 63 shows
    // that nothing was added.
    overlay.addSourceChosen (0);
    EXPECT_EQ (kit.model.getNumRoutes(), 63);
    overlay.addSourceChosen (1 + 1);
    EXPECT_TRUE (overlay.getMessage().isEmpty());
    EXPECT_EQ (routesOf (kit.model, cutoff).size(), 3u);
}

TEST (ModulationOverlayEditing, TwelveRoutesDisableAddingAndRemoveRebuildsTheRows)
{
    OverlayKit kit;
    std::vector<ModRoute> all;
    // One route from each of the twelve sources to the same target leaves no source to add.
    for (int s = 0; s < vt::numModSources; ++s)
        all.push_back (makeRoute (s, cutoff));
    setRoutes (kit.model, all);
    auto& overlay = kit.open (cutoff);
    EXPECT_FALSE (overlay.getAddSourceKey().isEnabled());

    const int version = kit.model.getVersion();
    // The routes were added in source order, so row 3 holds source 3. Once it is gone the rows
    // move up and row 3 holds source 4.
    kit.row (3).removeKey->onClick();
    EXPECT_EQ (kit.model.getVersion(), version + 1);
    OverlayKit::settle();
    EXPECT_EQ (overlay.getRows().size(), 11u);
    EXPECT_TRUE (overlay.getAddSourceKey().isEnabled());
    EXPECT_EQ (kit.model.findRoute (3, cutoff), -1);
    EXPECT_EQ (kit.row (3).source, 4);

    // A row whose route went elsewhere does nothing, and remove still rebuilds.
    kit.model.removeRoute (kit.model.findRoute (4, cutoff));
    // Read after the route was removed behind the overlay's back. The rows have not been rebuilt
    // yet, so row 3 still stands for source 4, which has no route now.
    const int after = kit.model.getVersion();
    kit.row (3).polarityKey->onClick();
    kit.row (3).quantKey->onClick();
    kit.row (3).removeKey->onClick();
    // The three keys look their route up by source and find none. If they used the row's index
    // they would change the route that moved into its place.
    EXPECT_EQ (kit.model.getVersion(), after);
    OverlayKit::settle();
    // Of twelve routes one went through the remove key and one through the model directly, which
    // leaves 10.
    EXPECT_EQ (overlay.getRows().size(), 10u);
}
TEST (ModulationOverlayEditing, TheQKeyCyclesThroughEveryStepCount)
{
    // From off round to off again, no count left out; a count off the cycle goes to off.
    std::vector<int> seen { 0 };
    // Feeds each result back in. Six steps from 0 visit the five step counts and return to 0, so
    // the list has seven entries.
    for (int step = 0; step < 6; ++step)
        seen.push_back (ZavikModOverlay::nextQuant (seen.back()));
    EXPECT_EQ (seen, (std::vector<int> { 0, 2, 4, 8, 16, 32, 0 }));
    EXPECT_EQ (ZavikModOverlay::nextQuant (12), 0);
}

} // namespace
