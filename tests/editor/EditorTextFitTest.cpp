// Every text the editor places fits its box at each offered scale: the tooltips of every control and the
// source section's message below its caption, with the longest texts they really get.
#include "SectionTestKit.h"

#include <map>

namespace
{
using vt::test::EditorFixture;

// The tests below step through these with one open window, so each scale is reached from the one
// before it and not from a fresh window.
const float scales[] = { 0.85f, 1.0f, 1.5f };

// Walks the component tree depth first and appends each component that has a tip of its own.
// Visibility isn't looked at, so the tips of hidden pages and panels are gathered too.
void collectTips (juce::Component& c, std::vector<std::pair<juce::Component*, juce::String>>& tips)
{
    // A plain component has no tooltip, so the cast picks out those that can have one. Empty tips
    // are left out, which keeps the count checked by the caller a count of real texts.
    if (auto* client = dynamic_cast<juce::TooltipClient*> (&c))
        if (const auto tip = client->getTooltip(); tip.isNotEmpty())
            tips.emplace_back (&c, tip);
    for (auto* child : c.getChildren())
        collectTips (*child, tips);
}

using EditorTextFit = EditorFixture;

TEST_F (EditorTextFit, EveryTooltipWrapsInsideTheWindow)
{
    auto& window = open();
    auto& e = window.editor;
    std::vector<std::pair<juce::Component*, juce::String>> tips;
    collectTips (e, tips);
    // Guards the rest of the test: with no tips the loops would pass without checking anything,
    // and the longest one could not be dereferenced.
    ASSERT_GT (tips.size(), 60u);

    const auto longest = std::max_element (tips.begin(), tips.end(), [] (const auto& a, const auto& b) {
        return a.second.length() < b.second.length();
    });
    // Pins which text is the widest case. When another tip grows longer than this one, the test
    // stops matching here and the expected start has to follow.
    EXPECT_TRUE (longest->second.startsWith ("Makes every note fluctuate")) << longest->second;

    for (const float scale : scales)
    {
        window.setScale (scale);
        for (const auto& [component, tip] : tips)
        {
            SCOPED_TRACE (juce::String (scale) + ": " + tip.substring (0, 40));
            // The tooltip window lives in the editor, so it places the tip in canvas coordinates.
            const auto at = e.getLocalArea (component, component->getLocalBounds()).getCentre();
            const auto box = e.look.getTooltipBounds (tip, at, e.getLocalBounds());
            EXPECT_TRUE (e.getLocalBounds().contains (box)) << box.toString();
            // The box has to be 16 px wider and 10 px taller than its text. A box 216 px wide lays
            // the text out at 200.5 px and must get back at most 200; the half pixel keeps a line
            // that just fits from wrapping once more through rounding.
            const auto text = e.look.tooltipText (tip, (float) box.getWidth() - 16.0f + 0.5f);
            EXPECT_LE (text.width, box.getWidth() - 16);
            EXPECT_LE (text.height, box.getHeight() - 10);
        }
    }
}

// The message under the source keys keeps its lines inside the SOURCE panel, clear of the panel's raised lower
// edge (742, with an 8 px bevel), at least two of them, and never touches the tempo box above it.
TEST_F (EditorTextFit, SourceMessageStaysInsideTheSourcePanel)
{
    auto& window = open();
    auto& e = window.editor;
    // A timer tick updates the bar and the texts from the processor, which would undo the state
    // each row sets by hand.
    e.stopTimer();
    const juce::String longestSentence =
        "Separated 60.00 s of audio in 1234.56 s on the graphics card (DirectML). Getting the model ready took "
        "123.45 s. The graphics processor could not run this model: the device was removed or stopped responding "
        "while the model ran.";
    // The long file name gives the caption above the message a long text as well, since the
    // message has to start below it.
    vt::test::showRecording (processor, e,
                             vt::test::recordingWithStems (2.0, {}, "/recordings/a very long name of a take of the "
                                                                    "whole band playing the chorus again.wav"));
    processor.resetSnippets (0.25, 1.5);

    // Each row forces one combination of what can stand above the message, without running a real
    // separation or tempo search.
    struct Row
    {
        const char* what;
        bool loaded, barShown, bpmShown;
    };
    const Row rows[] = {
        { "a recording with its BPM row", true, false, true },
        { "a recording without the BPM row", true, false, false },
        { "while separating, below the bar", true, true, false },
        { "nothing loaded", false, false, false },
    };
    const auto font = e.look.regularFont (12.5f);
    for (const float scale : scales)
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (scale) + ": " + row.what);
            window.setScale (scale);
            // The row's state goes in first, then the layout runs, and only then is the top read.
            // Reading it earlier would measure the row before.
            e.shownSource = row.loaded ? processor.getCurrentSource() : nullptr;
            e.separationBar.setVisible (row.barShown);
            e.bpmField.setVisible (row.bpmShown);
            e.bpmSourceLabel.setVisible (row.bpmShown);
            e.messageLine = row.loaded ? longestSentence : juce::String();
            e.layoutSourceTexts();

            const float top = e.sourceMessageTop();
            // The line count follows from the top alone, so a lower start leaves room for fewer
            // lines. The same count then caps the block laid out below.
            const int lines = VizidazoziEditor::sourceMessageLinesFrom (top);
            EXPECT_GE (lines, 2);
            // The longest sentence is laid out even for the row with nothing loaded, whose own
            // message is empty, so the room is checked in all four cases.
            const auto block = VizidazoziEditor::layoutTextBlock (longestSentence, font, (float) e.leftColumn.getX(), top,
                                                                  (float) e.leftColumn.getWidth(), lines);
            const auto drawn = block.glyphs.getBoundingBox (0, -1, true);
            EXPECT_LE (drawn.getBottom(), 754.0f) << "runs onto the LFO title";
            // 734 is the edge at 742 less its 8 px bevel, and a line takes 18 px. Three lines from
            // a top of 680 end at exactly 734 and pass; from 681 they end at 735 and fail.
            EXPECT_LE (top + 18.0f * (float) lines, 734.0f) << "a line sits on the panel's edge";
            if (row.bpmShown)
                EXPECT_GE (drawn.getY(), (float) e.bpmField.getBottom() + 4.0f) << "touches the tempo box";
            if (row.barShown)
                EXPECT_EQ (lines, 3) << "the separation's three lines";
            EXPECT_LE (drawn.getRight(), (float) e.leftColumn.getRight() + 0.5f);
            EXPECT_GE (drawn.getY(), top - 1.0f);
            EXPECT_LE (block.lines, lines);
        }
}
// The lines of a laid-out block, left to right and top to bottom, with their spaces.
juce::StringArray linesOf (const juce::GlyphArrangement& glyphs)
{
    // Glyphs are grouped by rounded baseline, so small fractions such as 100.2 and 100.4 fall on
    // one line, and the map's ascending keys give the lines from top to bottom. The pointers refer
    // into the caller's arrangement, which must stay unchanged meanwhile.
    std::map<int, std::vector<const juce::PositionedGlyph*>> rows;
    for (const auto& glyph : glyphs)
        rows[juce::roundToInt (glyph.getBaselineY())].push_back (&glyph);
    juce::StringArray lines;
    for (auto& [baseline, row] : rows)
    {
        std::sort (row.begin(), row.end(), [] (auto* a, auto* b) { return a->getLeft() < b->getLeft(); });
        juce::String line;
        for (auto* glyph : row)
            line << juce::String::charToString (glyph->getCharacter());
        // Trimming drops the space left where a line wrapped. The unit check below needs this: it
        // looks at a line's last character, which would otherwise be a space and not the digit.
        lines.add (line.trim());
    }
    return lines;
}

// The knob well's status and status line wrap between words, never between a number and its unit, and show the
// whole text inside their boxes.
TEST_F (EditorTextFit, StatusLinesKeepEachNumberWithItsUnit)
{
    auto& window = open();
    auto& e = window.editor;
    // A tick would also replace the status texts that are written by hand for the pictures at the
    // end.
    e.stopTimer();
    // The status line as it reads for every method, joined snippets and length: somewhere the line's end falls
    // between a number and its unit.
    std::vector<juce::String> texts {
        "Measured pitch C4 (261.63 Hz). Attack found, 0.30 s. No steady part: the loop is made from the fading end.",
        "Playing Frozen tone. Snippet: 12.50 s to 16.53 s. Root A3; the sound is G#3, 48 cents flat.",
    };
    const juce::StringArray joined { "A and B", "A, B and C", "A, B, C and D", "A, B, C, D and E", "A, B, C, D, E and F" };
    for (const char* method : { "Frozen tone", "Moving frozen tone", "Harmonics", "Moving harmonics" })
        for (const auto& letters : joined)
            for (const char* seconds : { "4.03", "14.03" })
                texts.push_back (juce::String ("Playing ") + method + ". Snippets " + letters + " joined: " + seconds
                                 + " s. Root C4; the sound is D4, 12 cents sharp.");
    // These are only texts, so a start beyond its end, such as 33.75 s to 2.50 s, serves as well.
    // What varies is the width of the numbers, which moves the place where the line wraps.
    for (const char* method : { "Frozen tone", "Moving frozen tone", "Harmonics", "Moving harmonics" })
        for (const char* start : { "0.50", "1.25", "12.50", "33.75" })
            for (const char* end : { "2.50", "16.53", "47.81" })
                texts.push_back (juce::String ("Playing ") + method + ". Snippet: " + start + " s to " + end
                                 + " s. Root C4; the sound is D4, 12 cents sharp.");
    // The punctuation belongs to the entries because a wrapped word keeps it: "(261.63 Hz)." would
    // leave "Hz)." at the start of the next line.
    const juce::StringArray units { "s", "s.", "s,", "Hz", "Hz).", "cents", "dB" };
    for (const float scale : scales)
    {
        window.setScale (scale);
        for (const auto& text : texts)
            for (const auto& box : e.statusBoxes())
            {
                SCOPED_TRACE (juce::String (scale) + ": " + text);
                const auto block = e.statusTextBlock (text, box);
                const auto lines = linesOf (block.glyphs);
                ASSERT_GE (lines.size(), 1);
                // Spaces are removed from both sides because wrapping swallows some and the join
                // adds others. Any other character that is missing or replaced, as by an ellipsis,
                // still shows.
                EXPECT_EQ (lines.joinIntoString (" ").removeCharacters (" "), text.removeCharacters (" ")) << "cut off";
                for (int i = 1; i < lines.size(); ++i)
                {
                    const auto firstWord = lines[i].upToFirstOccurrenceOf (" ", false, false);
                    // Both halves are needed. "joined: 14.03" followed by "s. Root C4;" fails,
                    // because the line above ends in a digit and the next starts with a unit; a
                    // unit after a word is allowed.
                    EXPECT_FALSE (units.contains (firstWord)
                                  && juce::CharacterFunctions::isDigit (lines[i - 1].getLastCharacter()))
                        << "\"" << lines[i - 1] << "\" then \"" << lines[i] << "\"";
                }
                // Whitespace is left out of the bounds here, so a space hanging over the edge at a
                // wrap doesn't count as text outside the box.
                const auto drawn = block.glyphs.getBoundingBox (0, -1, false);
                EXPECT_TRUE (box.expanded (0.5f).contains (drawn)) << drawn.toString() << " in " << box.toString();
            }
    }
    // Index 5 is the text for "A, B and C" with 14.03 s: two fixed texts come first, then each
    // group of letters adds two. Reordering the lists above changes what the pictures show.
    e.statusLine = texts[5];
    e.shownStatus = texts[0];
    for (const float scale : { 0.85f, 1.5f })
    {
        window.setScale (scale);
        const auto area = e.knobWell.expanded (4);
        vt::test::writeSnapshot (e.createComponentSnapshot (area, true, scale),
                                 "status-lines-" + juce::String (juce::roundToInt (scale * 100.0f)));
    }
}
} // namespace
