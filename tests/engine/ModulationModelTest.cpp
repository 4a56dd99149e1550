/*
 * Tests the list of modulation routes from its XML form through editing to the copies used for
 * audio and display. The model holds one list and a version number; accepted edits raise the
 * version and refused ones leave it, and updateAudioCopy uses it to decide whether to copy.
 * Editing and restoring may happen on different threads, so some tests force a particular
 * interleaving with a hook, a held lock and atomic flags. Routes are addressed by their position
 * in the list, so the order of additions matters in nearly every test.
 */
#include "engine/ModulationModel.h"
#include "engine/RouteTable.h"
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

using vt::ModRoute;
using vt::ModulationModel;

namespace
{
// The defaults equal what reading gives for absent attributes, so expected rows need to spell out
// just the fields that differ.
ModRoute route (int source, int target, float depth = 0.5f, bool bipolar = false, bool muted = false, int via = -1,
                float viaAmount = 0.0f, int quant = 0, int scale = 0, int scaleOct = 1)
{
    return { source, target, depth, bipolar, muted, via, viaAmount, quant, scale, scaleOct };
}

// Turns routes into readable text for failure messages, with the fields in the order in which
// ModRoute is initialised.
std::string describe (const std::vector<ModRoute>& routes)
{
    std::ostringstream s;
    for (const auto& r : routes)
        s << "{" << r.source << "," << r.target << "," << r.depth << "," << r.bipolar << "," << r.muted << "," << r.via
          << "," << r.viaAmount << "," << r.quant << "," << r.scale << "," << r.scaleOct << "} ";
    return s.str();
}

std::vector<ModRoute> readRoutes (const juce::String& children)
{
    // The children are wrapped in one root element because XML text may have only one. A parse
    // failure is reported, and the null that follows leaves an empty list.
    auto xml = juce::parseXML ("<Modulation>" + children + "</Modulation>");
    EXPECT_NE (xml, nullptr);
    ModulationModel model;
    model.readXml (xml.get());
    return model.copyRoutes();
}

constexpr int cutoff = (int) vt::ModTarget::cutoff;
constexpr int speed = (int) vt::ModTarget::speed;
constexpr int coarse = (int) vt::ModTarget::coarse;
} // namespace

TEST (ModulationModelXml, StoredRoutesReadToTheExpectedModel)
{
    struct Row
    {
        const char* xml;
        std::vector<ModRoute> expected;
    };
    // Source and target must name a known pair or the route is dropped; numbers are read
    // leniently, so "  7abc" is 7 and "x" is 0. Non-finite numbers fall back to the default,
    // finite ones are clamped: quant 40 becomes 32, scale 15 becomes 11, scaleOct 9 becomes 4. The
    // depth limits depend on polarity, so -0.7 stays when bipolar and becomes 0 when unipolar. A
    // via that is neither a source nor 100 or 101 turns into -1. Quant and scale may both be set
    // here, and a repeated pair keeps its first route.
    const Row rows[] = {
        { R"(<Route source="3" target="cutoff" depth="-0.25" bipolar="1" muted="1" via="100" viaAmount="0.3" quant="0" scale="2" scaleOct="2"/>)",
          { route (3, cutoff, -0.25f, true, true, 100, 0.3f, 0, 2, 2) } },
        { R"(<Route source="5" target="speed"/>)", { route (5, speed) } },
        { R"(<Route source="5" target="Speed"/>)", {} },
        { R"(<Route source="12" target="speed"/>)", {} },
        { R"(<Route source="-1" target="speed"/>)", {} },
        { R"(<Route target="speed"/>)", {} },
        { R"(<Route source="5"/>)", {} },
        { R"(<Route source="5" target=""/>)", {} },
        { R"(<Route source="  7abc" target="speed"/>)", { route (7, speed) } },
        { R"(<Route source="-0" target="speed"/>)", { route (0, speed) } },
        { R"(<Route source="99999999999999999999" target="speed"/>)", {} },
        { R"(<Route source="-99999999999999999999" target="speed"/>)", {} },
        { R"(<Route source="x" target="speed"/>)", { route (0, speed) } },
        { R"(<Route source="1" target="speed" depth="nan"/>)", { route (1, speed) } },
        { R"(<Route source="1" target="speed" depth="inf" bipolar="1"/>)", { route (1, speed, 0.5f, true) } },
        { R"(<Route source="1" target="speed" depth="-inf"/>)", { route (1, speed) } },
        { R"(<Route source="1" target="speed" depth="1e999"/>)", { route (1, speed) } },
        { R"(<Route source="1" target="speed" depth="-0.7" bipolar="0"/>)", { route (1, speed, 0.0f) } },
        { R"(<Route source="1" target="speed" depth="-0.7" bipolar=" yes"/>)", { route (1, speed, -0.7f, true) } },
        { R"(<Route source="1" target="speed" depth="-3" bipolar="T"/>)", { route (1, speed, -1.0f, true) } },
        { R"(<Route source="1" target="speed" depth="7" bipolar="false"/>)", { route (1, speed, 1.0f) } },
        { R"(<Route source="1" target="speed" via="7"/>)", { route (1, speed, 0.5f, false, false, 7) } },
        { R"(<Route source="1" target="speed" via="101"/>)", { route (1, speed, 0.5f, false, false, 101) } },
        { R"(<Route source="1" target="speed" via="99"/>)", { route (1, speed) } },
        { R"(<Route source="1" target="speed" via="12"/>)", { route (1, speed) } },
        { R"(<Route source="1" target="speed" via="-2"/>)", { route (1, speed) } },
        { R"(<Route source="1" target="speed" viaAmount="nan"/>)", { route (1, speed) } },
        { R"(<Route source="1" target="speed" viaAmount="1.5"/>)", { route (1, speed, 0.5f, false, false, -1, 1.0f) } },
        { R"(<Route source="1" target="speed" viaAmount="-inf"/>)", { route (1, speed) } },
        { R"(<Route source="1" target="speed" quant="40" scale="3"/>)", { route (1, speed, 0.5f, false, false, -1, 0.0f, 32, 3) } },
        { R"(<Route source="1" target="speed" quant="-3" scale="15"/>)", { route (1, speed, 0.5f, false, false, -1, 0.0f, 0, 11) } },
        { R"(<Route source="1" target="speed" scaleOct="0"/>)", { route (1, speed) } },
        { R"(<Route source="1" target="speed" scaleOct="-3"/>)", { route (1, speed) } },
        { R"(<Route source="1" target="speed" scaleOct="9"/>)", { route (1, speed, 0.5f, false, false, -1, 0.0f, 0, 0, 4) } },
        { R"(<Route source="1" target="speed" scaleOct="99999999999999"/>)", { route (1, speed, 0.5f, false, false, -1, 0.0f, 0, 0, 4) } },
        { R"(<Route source="2" target="cutoff" depth="0.1"/><Route source="2" target="cutoff" depth="0.9"/>)",
          { route (2, cutoff, 0.1f) } },
        { R"(<Other source="2" target="cutoff"/><Route source="3" target="cutoff"/>)", { route (3, cutoff) } },
    };

    for (const auto& row : rows)
    {
        const auto got = readRoutes (row.xml);
        // The XML goes into the message because the rows have no names of their own.
        EXPECT_EQ (got, row.expected) << row.xml << "\n got: " << describe (got) << "\n want: " << describe (row.expected);
    }
}

TEST (ModulationModelXml, ReadingKeepsTheFirst64DistinctRoutes)
{
    juce::String children;
    int written = 0;
    // The source counts fastest and writing stops at 70 routes, six more than the list holds. The
    // pairs are all different, so the loss comes from the limit and not from the rule against
    // duplicates.
    for (int target = 0; target < vt::numModTargets && written < 70; ++target)
        for (int source = 0; source < vt::numModSources && written < 70; ++source, ++written)
            children << "<Route source=\"" << source << "\" target=\"" << vt::modTargetIds[(size_t) target] << "\"/>";

    const auto got = readRoutes (children);
    ASSERT_EQ ((int) got.size(), 64);
    EXPECT_EQ (got.front(), route (0, 0));
    // The last route kept has index 63, which is source 63 % 12 = 3 on target 63 / 12 = 5.
    EXPECT_EQ (got.back(), route (63 % 12, 63 / 12));
}

TEST (ModulationModelXml, NoElementEmptiesTheListAndRaisesTheVersion)
{
    ModulationModel model;
    model.addRoute (1, speed);
    const int before = model.getVersion();
    // A missing element means a state without modulation, so old routes must not survive it. The
    // version still rises by one, so that the audio copy notices.
    model.readXml (nullptr);
    EXPECT_EQ (model.getNumRoutes(), 0);
    EXPECT_EQ (model.getVersion(), before + 1);
}

TEST (ModulationModelXml, WriteThenReadIsIdentical)
{
    ModulationModel model;
    model.editRoutes ([] (std::vector<ModRoute>& routes)
    {
        // The depths need nearly the full precision of a float; 0.99999994, for one, is the last
        // value below 1 and would be lost with too few digits. All five routes already obey the
        // limits applied on reading, because a clamped field would make the copy differ for
        // another reason.
        routes = { route (0, 0, -0.333333343f, true, false, -1, 0.0f, 0, 0, 1),
                   route (3, cutoff, 0.1f, false, true, 100, 0.123456791f, 0, 0, 1),
                   route (5, coarse, 1.0e-7f, false, false, 101, 1.0f, 0, 9, 2),
                   route (8, 29, -1.0f, true, false, 11, 0.7f, 32, 11, 4),
                   route (11, 14, 0.99999994f, false, false, 4, 0.5f, 7, 0, 3) };
    });

    const auto text = model.writeXml()->toString();
    auto parsed = juce::parseXML (text);
    ASSERT_NE (parsed, nullptr);
    EXPECT_TRUE (parsed->hasTagName ("Modulation"));

    ModulationModel copy;
    copy.readXml (parsed.get());
    EXPECT_EQ (copy.copyRoutes(), model.copyRoutes()) << text;
    // Writing the copy again must give the same text, so repeated saving and loading cannot make
    // values drift.
    EXPECT_EQ (copy.writeXml()->toString(), text);

    // Attributes come in the stored order.
    auto* first = parsed->getFirstChildElement();
    ASSERT_NE (first, nullptr);
    const char* order[] = { "source", "target", "depth", "bipolar", "muted", "via", "viaAmount", "quant", "scale", "scaleOct" };
    // Checked before the loop, which reads ten attributes by index.
    ASSERT_EQ (first->getNumAttributes(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (first->getAttributeName (i), order[i]);
}

TEST (ModulationModelEdits, AddRouteTakesThePolarityOfItsSourceAndRefusesWhatTheRulesForbid)
{
    ModulationModel model;
    // A new model starts at version 1; the two additions below therefore end at 3.
    EXPECT_EQ (model.getVersion(), 1);

    // An empty string means success, and anything else is the reason for the refusal.
    EXPECT_TRUE (model.addRoute ((int) vt::ModSource::pitchBend, cutoff).isEmpty());
    EXPECT_TRUE (model.addRoute ((int) vt::ModSource::modWheel, cutoff).isEmpty());
    EXPECT_EQ (model.getVersion(), 3);
    // Depth starts at 0.5 for both routes, but polarity follows the source: pitch bend works in
    // two directions, while the wheel has one.
    EXPECT_EQ (model.getRoute (0), route (3, cutoff, 0.5f, true));
    EXPECT_EQ (model.getRoute (1), route (5, cutoff, 0.5f, false));

    struct Refusal
    {
        int source, target;
    };
    // A pair that already exists, then a source and a target just past either end of their ranges:
    // valid sources are 0 to 11 and valid targets 0 to 29.
    for (auto r : { Refusal { 3, cutoff }, Refusal { 12, 0 }, Refusal { -1, 0 }, Refusal { 0, 30 }, Refusal { 0, -1 } })
    {
        const auto message = model.addRoute (r.source, r.target);
        EXPECT_TRUE (message.endsWithChar ('.')) << r.source << " -> " << r.target;
        // A refused addition must not raise the version, or the audio side would copy a list that
        // did not change.
        EXPECT_EQ (model.getVersion(), 3) << r.source << " -> " << r.target;
        EXPECT_EQ (model.getNumRoutes(), 2);
    }
}

TEST (ModulationModelEdits, TheSixtyFifthRouteIsRefused)
{
    ModulationModel model;
    // Source i % 12 and target i / 12 give 64 different pairs, so no addition is refused as a
    // duplicate.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE (model.addRoute (i % 12, i / 12).isEmpty()) << i;
    const int version = model.getVersion();

    // The loop ended at target 63 / 12 = 5, so this pair is new and the limit is the one reason
    // left to refuse it.
    const auto message = model.addRoute (4, 10);
    EXPECT_TRUE (message.contains ("64")) << message;
    EXPECT_EQ (model.getNumRoutes(), 64);
    EXPECT_EQ (model.getVersion(), version);
}

TEST (ModulationModelEdits, DepthViaFieldsAndPolarity)
{
    ModulationModel model;
    model.addRoute (3, cutoff);   // bipolar
    model.addRoute (5, cutoff);   // unipolar
    int version = model.getVersion();

    // The limits follow the polarity of the route: -1.7 stops at -1 on the bipolar one, -0.4 stops
    // at 0 on the unipolar one.
    model.setRouteDepth (0, -1.7f);
    model.setRouteDepth (1, -0.4f);
    EXPECT_EQ (model.getRoute (0).depth, -1.0f);
    EXPECT_EQ (model.getRoute (1).depth, 0.0f);
    // The local version is advanced inside the check, so later comparisons start from the new
    // number.
    EXPECT_EQ (model.getVersion(), version += 2);

    // None of these four calls may change anything: three name a route that does not exist, and
    // the last passes NaN, which clamping alone would not reliably stop.
    model.setRouteDepth (2, 0.3f);
    model.setRouteDepth (-1, 0.3f);
    model.setRouteVia (7, 100, 0.5f);
    model.setRouteDepth (0, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (model.getVersion(), version);
    EXPECT_EQ (model.getRoute (0).depth, -1.0f);

    // 55 is neither a source nor a lag code, so the route ends up with no via at all.
    model.setRouteVia (1, 55, 0.5f);
    EXPECT_EQ (model.getRoute (1).via, -1);
    model.setRouteVia (1, 101, 3.0f);
    EXPECT_EQ (model.getRoute (1).via, 101);
    EXPECT_EQ (model.getRoute (1).viaAmount, 1.0f);
    version = model.getVersion();

    using F = ModulationModel::RouteField;
    // These calls build on each other. Steps and a scale exclude one another when set through
    // here: choosing 5 steps clears scale 11, and choosing scale 2 clears the steps again.
    model.setRouteField (1, F::scale, 14.0f);
    EXPECT_EQ (model.getRoute (1).scale, 11);
    model.setRouteField (1, F::quant, 5.0f);
    EXPECT_EQ (model.getRoute (1).quant, 5);
    EXPECT_EQ (model.getRoute (1).scale, 0);
    model.setRouteField (1, F::scale, 2.0f);
    EXPECT_EQ (model.getRoute (1).quant, 0);
    EXPECT_EQ (model.getRoute (1).scale, 2);
    model.setRouteField (1, F::scaleOct, 0.0f);
    EXPECT_EQ (model.getRoute (1).scaleOct, 1);
    model.setRouteField (1, F::scaleOct, 6.0f);
    EXPECT_EQ (model.getRoute (1).scaleOct, 4);
    model.setRouteField (1, F::viaAmount, -0.5f);
    EXPECT_EQ (model.getRoute (1).viaAmount, 0.0f);

    // A depth of -0.8 has no place in a unipolar route. Switching polarity puts it at 0.5, whereas
    // setRouteDepth would clamp it to 0 and leave the route without effect.
    model.setRouteDepth (0, -0.8f);
    version = model.getVersion();
    model.toggleBipolar (0);
    EXPECT_FALSE (model.getRoute (0).bipolar);
    EXPECT_EQ (model.getRoute (0).depth, 0.5f);
    // Polarity and depth change together as one edit, so the version moves by one.
    EXPECT_EQ (model.getVersion(), version + 1);
}

TEST (ModulationModelEdits, ToggleTargetMute)
{
    ModulationModel model;
    model.addRoute (0, cutoff);
    model.addRoute (1, cutoff);
    model.addRoute (2, speed);
    model.toggleTargetMute (cutoff);                       // none muted: mute all
    EXPECT_TRUE (model.getRoute (0).muted && model.getRoute (1).muted);
    EXPECT_FALSE (model.getRoute (2).muted);

    // Unmutes one of the two directly, to reach the mixed state that toggling a whole target
    // cannot produce.
    model.editRoutes ([] (auto& routes) { routes[1].muted = false; });
    model.toggleTargetMute (cutoff);                       // half muted: mute all
    EXPECT_TRUE (model.getRoute (0).muted && model.getRoute (1).muted);
    model.toggleTargetMute (cutoff);                       // all muted: unmute all
    EXPECT_FALSE (model.getRoute (0).muted || model.getRoute (1).muted);

    const int version = model.getVersion();
    const auto before = model.copyRoutes();
    model.toggleTargetMute (coarse);                       // no routes: nothing but the version
    EXPECT_EQ (model.copyRoutes(), before);
    // The version rises even though the list is the same; the cost is one needless audio copy.
    EXPECT_EQ (model.getVersion(), version + 1);
}

TEST (ModulationModelEdits, RemoveKeepsTheOrderOfTheOthers)
{
    ModulationModel model;
    for (int s = 0; s < 4; ++s)
        model.addRoute (s, cutoff);
    model.removeRoute (1);
    // Later routes move up by one, so an index kept from before a removal may point at a different
    // route.
    EXPECT_EQ (model.routesOfTarget (cutoff), (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ (model.getRoute (0).source, 0);
    EXPECT_EQ (model.getRoute (1).source, 2);
    EXPECT_EQ (model.getRoute (2).source, 3);
    EXPECT_EQ (model.findRoute (2, cutoff), 1);
    EXPECT_EQ (model.findRoute (1, cutoff), -1);

    const int version = model.getVersion();
    // Three routes are left, so 3 is one past the end, and the call must change neither the list
    // nor the version.
    model.removeRoute (3);
    EXPECT_EQ (model.getVersion(), version);

    model.clear();
    EXPECT_EQ (model.getNumRoutes(), 0);
    EXPECT_EQ (model.getVersion(), version + 1);
}

TEST (ModulationModelEdits, CopyAndPasteReplaceATargetsRoutesInOneChange)
{
    ModulationModel model;
    model.addRoute (3, cutoff);
    model.addRoute (5, cutoff);
    model.setRouteDepth (0, -0.6f);
    model.setRouteVia (1, 100, 0.25f);
    model.addRoute (0, speed);
    model.addRoute (5, speed);

    // The copies still carry cutoff as their target; pasting replaces it with the target it is
    // given.
    const auto clipboard = model.copyRoutesOfTarget (cutoff);
    ASSERT_EQ (clipboard.size(), 2u);
    const int version = model.getVersion();

    EXPECT_TRUE (model.pasteRoutes (clipboard, speed).isEmpty());
    EXPECT_EQ (model.getVersion(), version + 1);
    // The two earlier speed routes, from sources 0 and 5, are gone, and the pasted ones follow the
    // untouched cutoff routes. Depth, polarity and via come along unchanged.
    const std::vector<ModRoute> expected { route (3, cutoff, -0.6f, true), route (5, cutoff, 0.5f, false, false, 100, 0.25f),
                                           route (3, speed, -0.6f, true), route (5, speed, 0.5f, false, false, 100, 0.25f) };
    EXPECT_EQ (model.copyRoutes(), expected) << describe (model.copyRoutes());

    // Pasting an empty list succeeds but does nothing: it does not clear the target, as the
    // unchanged version shows.
    EXPECT_TRUE (model.pasteRoutes ({}, speed).isEmpty());
    EXPECT_EQ (model.getVersion(), version + 1);

    // A list holding one source twice keeps the first.
    model.pasteRoutes ({ route (1, 0, 0.2f), route (1, 0, 0.9f) }, coarse);
    // The duplicates are matched by source after both have been moved to coarse, so the depth of
    // 0.9 is dropped.
    EXPECT_EQ (model.countRoutesOfTarget (coarse), 1);
    EXPECT_EQ (model.getRoute (model.findRoute (1, coarse)).depth, 0.2f);
}

TEST (ModulationModelEdits, PasteStopsAtSixtyFourRoutes)
{
    ModulationModel model;
    // Fills targets 1 to 6 with 62 routes and leaves target 0 empty, so there is nothing to
    // replace and just two places are free.
    for (int i = 0; i < 62; ++i)
        model.addRoute (i % 12, 1 + i / 12);
    std::vector<ModRoute> clipboard;
    for (int s = 0; s < 5; ++s)
        clipboard.push_back (route (s, 0));

    const auto message = model.pasteRoutes (clipboard, 0);
    // A message does not mean that nothing happened here: the routes that fit, from sources 0 and
    // 1, are kept and the other three are dropped.
    EXPECT_TRUE (message.contains ("64")) << message;
    EXPECT_EQ (model.getNumRoutes(), 64);
    EXPECT_EQ (model.countRoutesOfTarget (0), 2);
    EXPECT_GE (model.findRoute (1, 0), 0);
    EXPECT_EQ (model.findRoute (2, 0), -1);
}

// A host's restore may replace the list on its own thread between an edit's call and its write: the edit
// must check its index against the list it writes, and leave a list it no longer fits alone.
TEST (ModulationModelEdits, AnEditWhoseRouteARestoreRemovedLeavesTheRestoredListAlone)
{
    struct Row
    {
        const char* name;
        std::function<void (ModulationModel&, int)> edit;
    };
    // One row for each edit that takes a route index. The new values differ from the restored
    // route, so a write to the wrong route would show in the comparison.
    const Row rows[] = {
        { "setRouteDepth", [] (ModulationModel& m, int i) { m.setRouteDepth (i, 0.9f); } },
        { "setRouteVia", [] (ModulationModel& m, int i) { m.setRouteVia (i, 2, 0.7f); } },
        { "removeRoute", [] (ModulationModel& m, int i) { m.removeRoute (i); } },
        { "setRouteField", [] (ModulationModel& m, int i) { m.setRouteField (i, ModulationModel::RouteField::quant, 3.0f); } },
        { "toggleBipolar", [] (ModulationModel& m, int i) { m.toggleBipolar (i); } },
    };
    // The restored list has a single route, so index 3, valid when the edit is called, no longer
    // fits when it writes.
    const auto restored = juce::parseXML (R"(<Modulation><Route source="5" target="speed" depth="0.25"/></Modulation>)");
    ASSERT_NE (restored, nullptr);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ModulationModel model;
        for (int source = 0; source < 4; ++source)
            ASSERT_TRUE (model.addRoute (source, cutoff).isEmpty());

        // Four additions have already taken the version past 0, so the final check fails if the
        // hook did not run.
        int versionAfterRestore = 0;
        // The hook runs inside the edit's call. Joining the thread there finishes the restore
        // before the edit goes on, so the order is the same in each run and does not depend on
        // timing.
        model.beforeEditLock = [&] {
            std::thread host ([&] { model.readXml (restored.get()); });
            host.join();
            versionAfterRestore = model.getVersion();
            model.beforeEditLock = nullptr;
        };
        row.edit (model, 3);

        // Comparing the text instead of the routes makes a failure readable.
        EXPECT_EQ (describe (model.copyRoutes()), describe ({ route (5, speed, 0.25f) }));
        EXPECT_EQ (model.getVersion(), versionAfterRestore) << "an edit that changed nothing raised the version";
    }
}

TEST (ModulationModelAudio, CopiesOnlyWhenTheVersionMoved)
{
    ModulationModel model;
    // True means that a copy was made. A new model reports this even with an empty list, so the
    // audio side starts from a known state.
    EXPECT_TRUE (model.updateAudioCopy());   // the first block always copies
    EXPECT_EQ (model.getAudioCount(), 0);
    EXPECT_FALSE (model.updateAudioCopy());

    model.addRoute (3, cutoff);
    model.addRoute (5, speed);
    model.toggleTargetMute (speed);
    // Three edits since the last copy are picked up by one; what counts is that the version
    // differs, not by how much.
    EXPECT_TRUE (model.updateAudioCopy());
    EXPECT_EQ (model.getAudioCount(), 2);
    EXPECT_EQ (model.getAudioVersion(), model.getVersion());
    EXPECT_EQ (model.getAudioRoutes()[0], model.getRoute (0));

    vt::RouteTable table;
    // The table is filled from the audio copy, so it shows the routes as of the last
    // updateAudioCopy.
    model.fillRouteTable (table);
    EXPECT_EQ (table.routes, model.getAudioRoutes());
    EXPECT_EQ (table.count, 2);
    EXPECT_EQ (table.version, model.getVersion());
    // The muted speed route still counts towards the two in the table, but its target is not
    // marked as modulated.
    for (int t = 0; t < vt::numModTargets; ++t)
        EXPECT_EQ (table.modulated[(size_t) t], t == cutoff) << t;   // the muted route modulates nothing
}

TEST (ModulationModelAudio, ACopyUnderAContendedLockKeepsThePreviousRoutesWithoutWaiting)
{
    ModulationModel model;
    model.addRoute (3, cutoff);
    ASSERT_TRUE (model.updateAudioCopy());
    model.setRouteDepth (0, 0.2f);   // the version moved, so the next block wants a copy

    // Two flags order the threads: holding tells this thread that the lock is taken, release tells
    // the editor to let it go.
    std::atomic<bool> holding { false }, release { false };
    std::thread editor ([&]
    {
        model.editRoutes ([&] (std::vector<ModRoute>& routes)
        {
            routes.push_back (route (5, speed));
            routes[0].depth = 0.9f;
            // Set after both changes, so a copy that ignored the lock would show two routes or a
            // depth of 0.9.
            holding.store (true);
            while (! release.load())
                std::this_thread::yield();
        });
    });
    // Without this wait the copy could run before the editor has the lock and succeed.
    while (! holding.load())
        std::this_thread::yield();

    // The editor keeps the lock until this thread lets it go, so a copy that waited would never return.
    for (int block = 0; block < 3; ++block)
    {
        EXPECT_FALSE (model.updateAudioCopy());
        ASSERT_EQ (model.getAudioCount(), 1);
        // The depth of 0.5 comes from the first copy. The 0.2 set later has not been copied yet
        // either, so the old routes stay whole.
        EXPECT_EQ (model.getAudioRoutes()[0], route (3, cutoff, 0.5f, true));
    }

    // The release has to come before the join, since the editor leaves its loop only on this flag
    // and joining first would wait forever.
    release.store (true);
    editor.join();
    // The skipped blocks did not mark the new version as copied, so the first block after the lock
    // is free catches up with both edits.
    EXPECT_TRUE (model.updateAudioCopy());
    ASSERT_EQ (model.getAudioCount(), 2);
    EXPECT_EQ (model.getAudioRoutes()[0].depth, 0.9f);
    EXPECT_EQ (model.getAudioVersion(), model.getVersion());
}

TEST (ModulationModelDisplay, LiveValuesThroughTheRouteChain)
{
    // The positions 0 to 4 used below follow from the order of these additions.
    ModulationModel model;
    model.addRoute ((int) vt::ModSource::pitchBend, cutoff);   // bipolar
    model.addRoute ((int) vt::ModSource::lfo1, cutoff);
    model.toggleBipolar (1);                                   // unipolar LFO route
    model.addRoute ((int) vt::ModSource::modWheel, cutoff);
    model.setRouteVia (2, 100, 0.5f);                          // lagged
    model.addRoute ((int) vt::ModSource::footPedal, cutoff);
    model.setRouteVia (3, (int) vt::ModSource::velocity, 1.0f);
    model.setRouteDepth (3, 1.0f);
    model.addRoute ((int) vt::ModSource::channelPressure, speed);

    // Stores what the audio side would publish, a value and the weight that goes with it, so the
    // display functions can be tested without running audio.
    auto set = [&model] (vt::ModSource s, float value, float weight = 1.0f)
    {
        model.sourceValues[(size_t) s].store (value);
        model.sourceWeights[(size_t) s].store (weight);
    };
    set (vt::ModSource::pitchBend, -0.4f);
    set (vt::ModSource::lfo1, 0.2f, 0.5f);
    set (vt::ModSource::footPedal, 1.0f);
    set (vt::ModSource::velocity, 0.0f);
    // A lagged route is shown from its own slot, indexed by route and not by source. The wheel
    // itself is not set here, so reading the source instead would give a different number.
    model.routeValues[2].store (0.8f);

    EXPECT_FLOAT_EQ (model.routeSourceValue (0), -0.4f);
    EXPECT_FLOAT_EQ (model.routeSourceValue (1), 0.35f);   // (weight + value) / 2
    EXPECT_FLOAT_EQ (model.routeSourceValue (2), 0.8f);
    // The foot pedal at 1 maps to (1 + 1) / 2 = 1. The via source is left out of this value and
    // first counts in targetModulation.
    EXPECT_FLOAT_EQ (model.routeSourceValue (3), 1.0f);
    // There is no route 9, and the display gets 0 instead of an error.
    EXPECT_EQ (model.routeSourceValue (9), 0.0f);

    // -0.4 x 0.5 + 0.35 x 0.5 + 0.8 x 0.5 + 1 x 1 x (velocity at 0 halves it)
    EXPECT_FLOAT_EQ (model.targetModulation (cutoff), -0.2f + 0.175f + 0.4f + 0.5f);

    // 0.35 * 4 = 1.4 drops to step 1, or 0.25, and with depth 0.5 the route adds 0.125 instead of
    // 0.175.
    model.setRouteField (1, ModulationModel::RouteField::quant, 4.0f);   // 0.35 -> 0.25
    EXPECT_FLOAT_EQ (model.targetModulation (cutoff), -0.2f + 0.125f + 0.4f + 0.5f);

    model.toggleTargetMute (cutoff);
    EXPECT_EQ (model.targetModulation (cutoff), 0.0f);
    // Channel pressure was not set, so it is still at its rest value of -1, which a unipolar route
    // maps to 0.
    EXPECT_FLOAT_EQ (model.targetModulation (speed), 0.0f);   // unipolar pressure at rest
}
