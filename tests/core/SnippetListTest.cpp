/*
 * Checks how the processor edits, orders and stores the snippets cut from a recording. The list,
 * the play order, the selected index, the live span and the hand-set attack end form one state:
 * the live span stands in for the selected snippet until an operation commits it, and the attack
 * end belongs to the snippet that leads the play order. Most editing tests put this state in place
 * with setList, run an operation and compare what is left. The later tests write and read two
 * stored forms, decimal times in a project and hexadecimal bit patterns in a made sound. Where a
 * stored list can't be used, one snippet is expected in its place.
 */
#include "core/SnippetList.h"
#include "core/VizidazoziProcessor.h"
#include <gtest/gtest.h>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

namespace
{
using Snippets = std::vector<vt::Snippet>;
using Order = std::vector<int>;

// Text for failure messages only. std::to_string prints six decimals, so two lists can look alike
// here and still differ in the exact comparison.
std::string describe (const Snippets& list)
{
    std::string text;
    for (const auto& s : list)
        text += "[" + std::to_string (s.index) + " " + std::to_string (s.start) + ".." + std::to_string (s.end) + "] ";
    return text;
}

// A processor whose list is exactly this, numbered in letter order; the live span is the selected span.
void setList (VizidazoziProcessor& p, Snippets list, Order order, int selected, double attackEnd = -1.0)
{
    // The rows give only start and end; the index is set from the place in the list. The list must
    // not be empty and selected must lie inside it, since its span is read below without a check.
    for (size_t i = 0; i < list.size(); ++i)
        list[i].index = (int) i;
    p.snippets = list;
    p.snippetOrder = std::move (order);
    p.selectedSnippet = selected;
    p.liveSpan = { list[(size_t) selected].start, list[(size_t) selected].end };
    // -1 stands for the automatic attack end, the default here and the value the tests expect
    // wherever a hand-set one is dropped.
    p.handAttackEnd = attackEnd;
}

// Writes the bits of the double, not its decimal value, so nothing is rounded: 1.0 becomes
// 3ff0000000000000.
juce::String hexOf (double value)
{
    return juce::String::toHexString ((juce::int64) std::bit_cast<juce::uint64> (value));
}

TEST (SnippetList, NewInstanceAndReset)
{
    VizidazoziProcessor p;
    EXPECT_EQ (p.snippets, (Snippets { { 0, 0, 0 } }));
    EXPECT_EQ (p.snippetOrder, Order { 0 });

    setList (p, { { 0.1, 0.5 }, { 0.6, 0.9 } }, { 1, 0 }, 1, 0.7);
    p.samePitch = true;
    p.resetSnippets (0.2, 0.4);
    EXPECT_EQ (p.snippets, (Snippets { { 0.2, 0.4, 0 } }));
    EXPECT_EQ (p.snippetOrder, Order { 0 });
    EXPECT_EQ (p.selectedSnippet, 0);
    EXPECT_FALSE (p.samePitch);
    EXPECT_EQ (p.liveSpan, (std::array<double, 2> { 0.2, 0.4 }));
    EXPECT_EQ (p.handAttackEnd, 0.7);
}

// The list handed out has the live span in place of the selected snippet, with its ends put in
// order and the letters counted afresh from the position. The stored list isn't touched by this.
TEST (SnippetList, LiveSpanIsHandedOutInOrder)
{
    VizidazoziProcessor p;
    setList (p, { { 0.1, 0.5 }, { 0.6, 0.9 } }, { 0, 1 }, 1);
    p.liveSpan = { 1.4, 1.1 }; // dragged right to left
    p.snippets[0].index = 5;  // stored letters are never relied on

    EXPECT_EQ (p.getSnippetsWithLiveSpan(), (Snippets { { 0.1, 0.5, 0 }, { 1.1, 1.4, 1 } }));
    EXPECT_EQ (p.snippets[1], (vt::Snippet { 0.6, 0.9, 1 })); // not committed
}

TEST (SnippetList, AddUpToEight)
{
    VizidazoziProcessor p;
    p.liveSpan = { 0.0, 0.1 };
    // n is the number of snippets after the add. The new one is empty, comes last in the play
    // order and is selected with an empty live span.
    for (int n = 2; n <= vt::maxSnippets; ++n)
    {
        ASSERT_TRUE (p.addSnippet()) << n;
        EXPECT_EQ ((int) p.snippets.size(), n);
        EXPECT_EQ (p.snippets.back(), (vt::Snippet { 0, 0, n - 1 }));
        EXPECT_EQ (p.snippetOrder.back(), n - 1);
        EXPECT_EQ (p.selectedSnippet, n - 1);
        EXPECT_EQ (p.liveSpan, (std::array<double, 2> { 0, 0 }));
        // The previous live span was committed to the snippet selected before.
        EXPECT_EQ (p.snippets[(size_t) n - 2].end, 0.1 * (n - 1)) << n;
        // Becomes the span of snippet n - 1 when the next round adds another. That round computes
        // the same product, 0.1 * (n - 1) with its own n, so the values can be compared exactly.
        p.liveSpan = { 0.0, 0.1 * n };
    }

    const auto before = p.snippets;
    const auto order = p.snippetOrder;
    // The refusal comes before anything is committed: the live span holds 0..0.8 by now, yet the
    // last snippet in the list still reads 0..0.
    EXPECT_FALSE (p.addSnippet());
    EXPECT_EQ (p.snippets, before);
    EXPECT_EQ (p.snippetOrder, order);
    EXPECT_EQ (p.selectedSnippet, 7);
}

// One removal with the state before and after it. selected, remove and the entries of order are
// positions in the list, not places in the play order.
struct RemoveRow
{
    const char* what;
    Snippets list;
    Order order;
    int selected;
    double attackEnd;
    int remove;
    Snippets expectedList;
    Order expectedOrder;
    int expectedSelected;
    double expectedAttackEnd;
};

TEST (SnippetList, RemoveRenumbers)
{
    // Removing 0 from the order 2, 0, 1 drops that entry and lowers the larger ones by one, which
    // gives 1, 0. In the rows where the selected snippet itself goes, the first in play order is
    // selected next. The attack end stays only if the same snippet still leads and the time fits
    // it: 4.2 fits C at 4..5, 0.2 doesn't. In the third row 0.2 would fit the new lead's times
    // too, but it belonged to the snippet removed.
    const RemoveRow rows[] {
        { "A of C,A,B: later letters move down, the lead keeps a fitting attack end",
          { { 0.0, 1.0 }, { 2.0, 3.0 }, { 4.0, 5.0 } }, { 2, 0, 1 }, 0, 4.2, 0,
          { { 2.0, 3.0, 0 }, { 4.0, 5.0, 1 } }, { 1, 0 }, 1, 4.2 },
        { "A of C,A,B: an attack end that no longer fits the lead goes",
          { { 0.0, 1.0 }, { 2.0, 3.0 }, { 4.0, 5.0 } }, { 2, 0, 1 }, 0, 0.2, 0,
          { { 2.0, 3.0, 0 }, { 4.0, 5.0, 1 } }, { 1, 0 }, 1, -1.0 },
        { "the lead goes: its attack end goes with it",
          { { 0.0, 1.0 }, { 0.0, 1.0 } }, { 0, 1 }, 1, 0.2, 0,
          { { 0.0, 1.0, 0 } }, { 0 }, 0, -1.0 },
        { "the only snippet: one empty snippet, automatic attack end",
          { { 0.0, 1.0 } }, { 0 }, 0, 0.2, 0,
          { { 0.0, 0.0, 0 } }, { 0 }, 0, -1.0 },
        { "out of range: nothing",
          { { 0.0, 1.0 }, { 2.0, 3.0 } }, { 1, 0 }, 0, 2.1, 2,
          { { 0.0, 1.0, 0 }, { 2.0, 3.0, 1 } }, { 1, 0 }, 0, 2.1 },
        { "negative: nothing",
          { { 0.0, 1.0 }, { 2.0, 3.0 } }, { 1, 0 }, 0, 2.1, -1,
          { { 0.0, 1.0, 0 }, { 2.0, 3.0, 1 } }, { 1, 0 }, 0, 2.1 },
        { "the last of three",
          { { 0.0, 1.0 }, { 2.0, 3.0 }, { 4.0, 5.0 } }, { 0, 2, 1 }, 2, 0.4, 2,
          { { 0.0, 1.0, 0 }, { 2.0, 3.0, 1 } }, { 0, 1 }, 0, 0.4 },
    };

    for (const auto& row : rows)
    {
        VizidazoziProcessor p;
        setList (p, row.list, row.order, row.selected, row.attackEnd);
        p.removeSnippet (row.remove);
        EXPECT_EQ (p.snippets, row.expectedList) << row.what << ": " << describe (p.snippets);
        EXPECT_EQ (p.snippetOrder, row.expectedOrder) << row.what;
        EXPECT_EQ (p.selectedSnippet, row.expectedSelected) << row.what;
        // The live span must follow the new selection, or the next commit would write the old
        // times into another snippet.
        const auto& chosen = row.expectedList[(size_t) row.expectedSelected];
        EXPECT_EQ (p.liveSpan, (std::array<double, 2> { chosen.start, chosen.end })) << row.what;
        EXPECT_EQ (p.handAttackEnd, row.expectedAttackEnd) << row.what;
    }
}

// The dragged span belongs to the third snippet and has to be committed, with its ends in order,
// before the removal renumbers the list. The snippet then moves from place 2 to place 1 with the
// new times 4.2..4.5.
TEST (SnippetList, RemoveCommitsTheLiveSpan)
{
    VizidazoziProcessor p;
    setList (p, { { 0.0, 1.0 }, { 2.0, 3.0 }, { 4.0, 5.0 } }, { 0, 1, 2 }, 2);
    p.liveSpan = { 4.5, 4.2 };
    p.removeSnippet (0);
    EXPECT_EQ (p.snippets, (Snippets { { 2.0, 3.0, 0 }, { 4.2, 4.5, 1 } }));
}

// An order to set, the order expected afterwards and the attack end that is left.
struct OrderRow
{
    const char* what;
    Order order;
    Order expectedOrder;
    double expectedAttackEnd;
};

TEST (SnippetList, ReorderKeepsTheAttackEndOnlyWithTheSameLead)
{
    // A 0..1, B 2..3, C empty; the attack end 0.3 belongs to A.
    const OrderRow rows[] {
        { "the same lead", { 0, 2, 1 }, { 0, 2, 1 }, 0.3 },
        { "an empty snippet first does not lead", { 2, 0, 1 }, { 2, 0, 1 }, 0.3 },
        { "a new lead", { 1, 0, 2 }, { 1, 0, 2 }, -1.0 },
        { "too short", { 1, 0 }, { 0, 1, 2 }, 0.3 },
        { "too long", { 1, 0, 2, 2 }, { 0, 1, 2 }, 0.3 },
        { "a repeat", { 1, 1, 0 }, { 0, 1, 2 }, 0.3 },
        { "out of range", { 1, 0, 3 }, { 0, 1, 2 }, 0.3 },
        { "negative", { -1, 0, 1 }, { 0, 1, 2 }, 0.3 },
    };

    for (const auto& row : rows)
    {
        VizidazoziProcessor p;
        setList (p, { { 0.0, 1.0 }, { 2.0, 3.0 }, { 0.0, 0.0 } }, { 0, 1, 2 }, 0, 0.3);
        p.setSnippetOrder (row.order);
        EXPECT_EQ (p.snippetOrder, row.expectedOrder) << row.what;
        EXPECT_EQ (p.handAttackEnd, row.expectedAttackEnd) << row.what;
    }
}

// Changing the selection commits the live span to the snippet being left and loads the span of the
// new one.
TEST (SnippetList, SelectCommitsTheLiveSpan)
{
    VizidazoziProcessor p;
    setList (p, { { 0.0, 1.0 }, { 2.0, 3.0 } }, { 0, 1 }, 0);
    p.liveSpan = { 0.4, 0.2 };

    p.selectSnippet (0); // already selected: nothing is committed
    EXPECT_EQ (p.snippets[0], (vt::Snippet { 0.0, 1.0, 0 }));
    // Neither position exists, so both calls are ignored and the dragged span stays uncommitted
    // for the real change below.
    p.selectSnippet (2);
    p.selectSnippet (-1);
    EXPECT_EQ (p.selectedSnippet, 0);

    p.selectSnippet (1);
    EXPECT_EQ (p.snippets[0], (vt::Snippet { 0.2, 0.4, 0 }));
    EXPECT_EQ (p.selectedSnippet, 1);
    EXPECT_EQ (p.liveSpan, (std::array<double, 2> { 2.0, 3.0 }));
}

// The shortest snippet that plays is 0.02 s. 0..0.02 is exactly that and stays, 1.0..1.019 is too
// short, and 5..4 has a negative length. The boundary case starts at 0 so that no rounding in the
// subtraction can tip it.
TEST (SnippetList, OrderedSnippetsSkipShortAndBadEntries)
{
    VizidazoziProcessor p;
    setList (p, { { 1.0, 1.019 }, { 0.0, 0.02 }, { 2.0, 3.0 }, { 5.0, 4.0 } }, { 2, 0, 1, 3 }, 2);
    EXPECT_EQ (p.getOrderedSnippets(), (Snippets { { 2.0, 3.0, 2 }, { 0.0, 0.02, 1 } }));

    // Positions outside the list are skipped one by one and the rest still plays.
    p.snippetOrder = { 7, -1, 1 };
    EXPECT_EQ (p.getOrderedSnippets(), (Snippets { { 0.0, 0.02, 1 } }));

    // An empty order plays nothing; it doesn't fall back to the order of the list.
    p.snippetOrder = {};
    EXPECT_TRUE (p.getOrderedSnippets().empty());
}

// A play order and the snippet that leads with it; the list is the same for all rows.
struct LeadRow
{
    const char* what;
    Order order;
    vt::Snippet expected;
};

// The lead is the first entry in play order that exists and isn't empty. If there is none, the
// first entry is used, limited to the list: with 9, 0 the 9 doesn't exist and A is empty, so 9 is
// limited to 2 and gives C, although C was never named. -3 is limited to 0 in the same way.
TEST (SnippetList, LeadSnippet)
{
    // A empty, B 1..2, C 3..4.
    const LeadRow rows[] {
        { "no order: the first snippet", {}, { 0, 0, 0 } },
        { "the first non-empty in play order", { 0, 2, 1 }, { 3, 4, 2 } },
        { "bad entries are passed over", { 9, -2, 1 }, { 1, 2, 1 } },
        { "none qualifies: the first entry, clamped", { 9, 0 }, { 3, 4, 2 } },
        { "none qualifies: a negative first entry gives the first", { -3, 0 }, { 0, 0, 0 } },
        { "none qualifies: the first entry", { 0 }, { 0, 0, 0 } },
    };

    for (const auto& row : rows)
        EXPECT_EQ (vt::leadSnippet ({ { 0, 0, 0 }, { 1, 2, 1 }, { 3, 4, 2 } }, row.order), row.expected) << row.what;
}

// The times of a single snippet, which is therefore the lead, and an attack end to check against
// it.
struct AttackRow
{
    double leadStart, leadEnd, attackEnd;
    bool kept;
};

TEST (SnippetList, HandAttackEndMustLeaveTheRestOfTheLead)
{
    const AttackRow rows[] {
        { 2.0, 3.0, 2.4, true },    // 0.6 s before the end
        { 2.0, 3.0, 2.5, true },    // exactly 0.5 s before the end
        { 2.0, 3.0, 2.6, false },   // 0.4 s before the end
        { 2.0, 2.8, 2.4, true },    // half of 0.8 s
        { 2.0, 2.8, 2.41, false },
        { 2.0, 3.0, 2.0, true },    // at the start
        { 2.0, 3.0, 1.99, false },  // before the start
        { 2.0, 6.0, 5.5, true },    // long lead: 0.5 s is enough
        { 2.0, 6.0, 5.51, false },
    };

    for (const auto& row : rows)
    {
        VizidazoziProcessor p;
        setList (p, { { row.leadStart, row.leadEnd } }, { 0 }, 0, row.attackEnd);
        p.validateHandAttackEnd();
        EXPECT_EQ (p.handAttackEnd, row.kept ? row.attackEnd : -1.0)
            << row.leadStart << ".." << row.leadEnd << " at " << row.attackEnd;
    }

    // An empty lead has no room for an attack end. Half of its length is 0, so the rule for the
    // remainder alone would let 1.0 through; this case has to be dropped separately.
    VizidazoziProcessor p;
    setList (p, { { 1.0, 1.0 } }, { 0 }, 0, 1.0);
    p.validateHandAttackEnd();
    EXPECT_EQ (p.handAttackEnd, -1.0);
}

TEST (SnippetList, ProjectFormRoundTrip)
{
    VizidazoziProcessor a;
    setList (a, { { 0.125, 0.5 }, { 1.0 / 3.0, 2.0 }, { 2.5, 3.75 } }, { 2, 0, 1 }, 1, 2.6);
    // Differs from the stored B and runs backwards, so the written form shows whether the live
    // span is used and put in order: B must come back as 0.4..0.9, not 1/3..2.
    a.liveSpan = { 0.9, 0.4 };
    a.samePitch = true;

    juce::XmlElement project ("Project");
    a.writeSnippetsXml (project);
    const auto* element = project.getChildByName ("Snippets");
    ASSERT_NE (element, nullptr);
    EXPECT_EQ (element->getStringAttribute ("order"), "2,0,1");
    EXPECT_EQ (element->getStringAttribute ("selected"), "1");
    EXPECT_EQ (element->getStringAttribute ("samePitch"), "1");
    EXPECT_EQ (element->getNumChildElements(), 3);

    // The project reader sets the live span and the attack end before the list is read.
    VizidazoziProcessor b;
    // readSnippetsXml relies on both values being in place beforehand: the span is the fallback
    // when no list can be read, and the attack end has to be checked against the lead that is
    // read.
    b.liveSpan = { 0.4, 0.9 };
    b.handAttackEnd = 2.6;
    b.readSnippetsXml (project);
    EXPECT_EQ (b.snippets, (Snippets { { 0.125, 0.5, 0 }, { 0.4, 0.9, 1 }, { 2.5, 3.75, 2 } }));
    EXPECT_EQ (b.snippetOrder, (Order { 2, 0, 1 }));
    EXPECT_EQ (b.selectedSnippet, 1);
    EXPECT_TRUE (b.samePitch);
    EXPECT_EQ (b.liveSpan, (std::array<double, 2> { 0.4, 0.9 }));
    // Saved for lead C; C leads again, so it stays.
    EXPECT_EQ (b.handAttackEnd, 2.6);

    // Written again, it reads the same.
    juce::XmlElement again ("Project");
    b.writeSnippetsXml (again);
    // With false, the order of the attributes counts too, so the second writing must match the
    // first in that as well.
    EXPECT_TRUE (again.isEquivalentTo (&project, false));
}

// Writes values that are hard to express in decimal and expects the same 64 bits back. The free
// functions are used because the processor puts the ends of its live span in order, while pairs
// here such as just under 60 and just over 30 run backwards and must stay so.
TEST (SnippetList, ProjectFormKeepsEveryBitOfTheTimes)
{
    const double awkward[] {
        0.1 + 0.2,
        1.0 / 3.0,
        2.0 / 3.0,
        59.0 + 2.0 / 3.0,
        std::nextafter (60.0, 0.0), // the last moment of the longest recording
        std::nextafter (30.0, 60.0),
        12345.678901234567,
        1e-300,
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(),
        std::nextafter (0.0, 1.0) * 3.0,
        -0.0,
        0.0,
        7.0,
    };

    // Pairs of neighbours, so every value is written as a start and as an end.
    Snippets list;
    // Takes two values at a time, so the array needs an even number of them; its 14 values make 7
    // snippets.
    for (size_t i = 0; i < std::size (awkward); i += 2)
        list.push_back ({ awkward[i], awkward[i + 1], (int) list.size() });
    // Batches of four keep within the eight snippets that a project may hold. The seven make
    // batches of 4 and 3; a batch of one wouldn't do, because a single snippet isn't written as a
    // list.
    for (size_t first = 0; first < list.size(); first += 4)
    {
        const Snippets some (list.begin() + (long) first, list.begin() + (long) std::min (first + 4, list.size()));
        Order order (some.size());
        std::iota (order.begin(), order.end(), 0);

        juce::XmlElement project ("Project");
        vt::writeProjectSnippets (project, some, order, 0, false);
        // Through the text of the document, as a saved project travels.
        const auto parsed = juce::parseXML (project.toString());
        ASSERT_NE (parsed, nullptr);
        const auto stored = vt::readProjectSnippets (*parsed);
        ASSERT_TRUE (stored.has_value());
        ASSERT_EQ (stored->snippets.size(), some.size());
        for (size_t i = 0; i < some.size(); ++i)
        {
            // Compares bits because == calls -0.0 and 0.0 equal and would miss a lost sign.
            EXPECT_EQ (std::bit_cast<juce::uint64> (stored->snippets[i].start), std::bit_cast<juce::uint64> (some[i].start))
                << some[i].start;
            EXPECT_EQ (std::bit_cast<juce::uint64> (stored->snippets[i].end), std::bit_cast<juce::uint64> (some[i].end))
                << some[i].end;
        }
    }
}

// Text that isn't a number, including an empty attribute, reads as 0. The fallback, -1 here, is
// used only when the attribute is absent.
TEST (SnippetList, DecimalTimesInOtherHandsStillRead)
{
    struct Row
    {
        const char* text;
        double expected;
    };
    // Older writers gave integral times a ".0", long tails of digits and exponents; people add signs and spaces.
    const Row rows[] { { "3.0", 3.0 },   { "0.3000000000000000", 0.3 }, { "1e-06", 1e-6 }, { "1.5E+1", 15.0 },
                       { "+2.5", 2.5 },  { " 0.25", 0.25 },             { "", 0.0 },       { "seconds", 0.0 } };
    for (const auto& row : rows)
    {
        juce::XmlElement span ("Span");
        span.setAttribute ("start", row.text);
        EXPECT_EQ (vt::readDecimalDoubleAttribute (span, "start", -1.0), row.expected) << "'" << row.text << "'";
    }
    EXPECT_EQ (vt::readDecimalDoubleAttribute (juce::XmlElement ("Span"), "start", -1.0), -1.0);
}

// A single snippet is stored by the project's own span, so no list element is written.
TEST (SnippetList, ProjectFormWithOneSnippetWritesNothing)
{
    VizidazoziProcessor a;
    a.liveSpan = { 0.2, 0.8 };
    juce::XmlElement project ("Project");
    a.writeSnippetsXml (project);
    EXPECT_EQ (project.getNumChildElements(), 0);

    // Starts from a leftover list of two, to show that a project without a list replaces it with
    // one snippet made from the live span and switches same pitch off.
    VizidazoziProcessor b;
    setList (b, { { 0.0, 1.0 }, { 2.0, 3.0 } }, { 1, 0 }, 1);
    // Set after setList, which would otherwise overwrite it with the selected snippet's times.
    b.liveSpan = { 0.2, 0.8 };
    b.samePitch = true;
    b.readSnippetsXml (project);
    EXPECT_EQ (b.snippets, (Snippets { { 0.2, 0.8, 0 } }));
    EXPECT_EQ (b.snippetOrder, Order { 0 });
    EXPECT_FALSE (b.samePitch);
}

// A stored element as text and the state that reading it should give.
struct ProjectRow
{
    const char* what;
    const char* xml;
    Snippets expected;
    Order expectedOrder;
    int expectedSelected;
};

// Damage is repaired piece by piece where the list itself can be kept. An order that isn't a
// permutation becomes the order of the list, a selection is limited to it (7 of two gives 1, -1
// gives 0), and a time that is missing or not finite reads as 0. Only a number of Span children
// outside two to eight gives up the list, and the live span becomes the only snippet.
TEST (SnippetList, DamagedProjectForms)
{
    // The same times as the live span set for each row below; the two must be changed together.
    const Snippets live { { 0.25, 0.75, 0 } };
    const ProjectRow rows[] {
        { "a repeated order", R"(<Snippets order="1,1" selected="0"><Span start="0" end="1"/><Span start="2" end="3"/></Snippets>)",
          { { 0, 1, 0 }, { 2, 3, 1 } }, { 0, 1 }, 0 },
        { "an order out of range", R"(<Snippets order="0,5"><Span start="0" end="1"/><Span start="2" end="3"/></Snippets>)",
          { { 0, 1, 0 }, { 2, 3, 1 } }, { 0, 1 }, 0 },
        { "an order of words", R"(<Snippets order="b,a"><Span start="0" end="1"/><Span start="2" end="3"/></Snippets>)",
          { { 0, 1, 0 }, { 2, 3, 1 } }, { 0, 1 }, 0 },
        { "no order", R"(<Snippets><Span start="0" end="1"/><Span start="2" end="3"/></Snippets>)",
          { { 0, 1, 0 }, { 2, 3, 1 } }, { 0, 1 }, 0 },
        { "a selection past the end", R"(<Snippets order="1,0" selected="7"><Span start="0" end="1"/><Span start="2" end="3"/></Snippets>)",
          { { 0, 1, 0 }, { 2, 3, 1 } }, { 1, 0 }, 1 },
        { "a negative selection", R"(<Snippets order="1,0" selected="-1"><Span start="0" end="1"/><Span start="2" end="3"/></Snippets>)",
          { { 0, 1, 0 }, { 2, 3, 1 } }, { 1, 0 }, 0 },
        { "times that are not numbers", R"(<Snippets><Span start="nan" end="inf"/><Span end="3"/><Span start="-inf" end="2"/></Snippets>)",
          { { 0, 0, 0 }, { 0, 3, 1 }, { 0, 2, 2 } }, { 0, 1, 2 }, 0 },
        { "one span", R"(<Snippets order="0"><Span start="4" end="5"/></Snippets>)", live, { 0 }, 0 },
        { "nine spans", R"(<Snippets><Span/><Span/><Span/><Span/><Span/><Span/><Span/><Span/><Span/></Snippets>)", live, { 0 }, 0 },
        { "other children are not spans", R"(<Snippets><Span start="0" end="1"/><Part start="2" end="3"/></Snippets>)", live, { 0 }, 0 },
    };

    for (const auto& row : rows)
    {
        juce::XmlElement project ("Project");
        // The project element takes ownership of the parsed child, hence the release.
        project.addChildElement (juce::XmlDocument::parse (row.xml).release());

        VizidazoziProcessor p;
        p.liveSpan = { 0.25, 0.75 };
        p.readSnippetsXml (project);
        EXPECT_EQ (p.snippets, row.expected) << row.what << ": " << describe (p.snippets);
        EXPECT_EQ (p.snippetOrder, row.expectedOrder) << row.what;
        EXPECT_EQ (p.selectedSnippet, row.expectedSelected) << row.what;
        const auto& chosen = row.expected[(size_t) row.expectedSelected];
        // Holds for both outcomes: the live span is loaded from the selected snippet, or stays as
        // it was when the list is refused.
        EXPECT_EQ (p.liveSpan, (std::array<double, 2> { chosen.start, chosen.end })) << row.what;
    }
}

// Kept as text so that a row can hold damaged values. An empty letter means that the attribute is
// left out.
struct SoundPart
{
    juce::String start, end, letter;
};

struct SoundRow
{
    const char* what;
    std::vector<SoundPart> parts;
    Snippets expected;
    Order expectedOrder;
    int expectedSelected;
};

// The parts are stored in the order they were joined, and the letter gives each one's place in the
// list. With the letters 2, 0, 1 the first part, 4..5, goes to place 2, the play order becomes 2,
// 0, 1, and the first part joined is selected.
TEST (SnippetList, MadeSoundForm)
{
    const auto h = [] (double v) { return hexOf (v); };
    // The sound's own span, written as snippetStart and snippetEnd below. It is expected wherever
    // the parts can't be placed: the letters must be 0 to n - 1, each once, with two to eight
    // parts. A time that isn't a number doesn't count against the list; it becomes 0 and may leave
    // a snippet running backwards, such as 2..0.
    const Snippets own { { 1.5, 2.5, 0 } };
    const SoundRow rows[] {
        { "joined in the order C, A, B",
          { { h (4.0), h (5.0), "2" }, { h (0.0), h (1.0), "0" }, { h (2.0), h (3.0), "1" } },
          { { 0, 1, 0 }, { 2, 3, 1 }, { 4, 5, 2 } }, { 2, 0, 1 }, 2 },
        { "a missing letter reads as 0", { { h (2.0), h (3.0), "1" }, { h (0.0), h (1.0), "" } },
          { { 0, 1, 0 }, { 2, 3, 1 } }, { 1, 0 }, 1 },
        { "times that are not numbers read as 0", { { "7ff0000000000000", h (1.0), "0" }, { h (2.0), "fff8000000000001", "1" } },
          { { 0, 1, 0 }, { 2, 0, 1 } }, { 0, 1 }, 0 },
        { "letters 0 and 2: the middle snippet was too short to join", { { h (0.0), h (1.0), "0" }, { h (4.0), h (5.0), "2" } },
          own, { 0 }, 0 },
        { "a letter twice", { { h (0.0), h (1.0), "1" }, { h (4.0), h (5.0), "1" } }, own, { 0 }, 0 },
        { "a negative letter", { { h (0.0), h (1.0), "-1" }, { h (4.0), h (5.0), "0" } }, own, { 0 }, 0 },
        { "one part", { { h (0.0), h (1.0), "0" } }, own, { 0 }, 0 },
        { "nine parts",
          { { "0", "0", "0" }, { "0", "0", "1" }, { "0", "0", "2" }, { "0", "0", "3" }, { "0", "0", "4" },
            { "0", "0", "5" }, { "0", "0", "6" }, { "0", "0", "7" }, { "0", "0", "8" } },
          own, { 0 }, 0 },
    };

    for (const auto& row : rows)
    {
        juce::XmlElement sound ("Sound");
        sound.setAttribute ("snippetStart", hexOf (1.5));
        sound.setAttribute ("snippetEnd", hexOf (2.5));
        auto* element = sound.createNewChildElement ("Snippets");
        // Written in all rows, but expected to take effect only where more than one snippet is
        // read; the fallback to the own span must leave same pitch off.
        element->setAttribute ("samePitch", "1");
        for (const auto& part : row.parts)
        {
            auto* child = element->createNewChildElement ("Part");
            child->setAttribute ("start", part.start);
            child->setAttribute ("end", part.end);
            if (part.letter.isNotEmpty())
                child->setAttribute ("letter", part.letter);
            child->setAttribute ("ratio", hexOf (1.0));
        }

        VizidazoziProcessor p;
        p.readSoundSnippetsXml (sound);
        EXPECT_EQ (p.snippets, row.expected) << row.what << ": " << describe (p.snippets);
        EXPECT_EQ (p.snippetOrder, row.expectedOrder) << row.what;
        EXPECT_EQ (p.selectedSnippet, row.expectedSelected) << row.what;
        EXPECT_EQ (p.samePitch, row.expected.size() > 1) << row.what;
        const auto& chosen = row.expected[(size_t) row.expectedSelected];
        EXPECT_EQ (p.liveSpan, (std::array<double, 2> { chosen.start, chosen.end })) << row.what;
    }
}

// Reads a sound without a list of parts, so the outcome rests on the two attributes alone.
TEST (SnippetList, MadeSoundFormOwnSpan)
{
    struct Row
    {
        const char* start;
        const char* end;
        double expectedStart, expectedEnd;
    };
    // Only hexadecimal digits count, in either case, and of those the last 16. In the second row
    // the x and the underscores are skipped, which leaves 17 digits; the leading 0 drops out and
    // 3FF0000000000000 is 1.0. Bits that give no finite number read as 0, as do missing
    // attributes.
    const Row rows[] {
        { "3ff0000000000000", "4000000000000000", 1.0, 2.0 },
        { "0x3FF0_0000_0000_0000", "zz4000000000000000", 1.0, 2.0 }, // stray characters are skipped
        { "ffff3ff0000000000000", "4000000000000000", 1.0, 2.0 },     // only the last 16 digits count
        { "7ff0000000000000", "7ff8000000000000", 0.0, 0.0 },
        { nullptr, nullptr, 0.0, 0.0 },
    };

    for (const auto& row : rows)
    {
        juce::XmlElement sound ("Sound");
        if (row.start != nullptr)
        {
            sound.setAttribute ("snippetStart", row.start);
            sound.setAttribute ("snippetEnd", row.end);
        }
        VizidazoziProcessor p;
        p.readSoundSnippetsXml (sound);
        EXPECT_EQ (p.snippets, (Snippets { { row.expectedStart, row.expectedEnd, 0 } })) << (row.start ? row.start : "missing");
    }
}
} // namespace
