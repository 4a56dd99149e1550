/*
 * Builds a note over a 1280 by 1080 area and checks its text, the size and place of its card, how
 * it closes and what it paints. The fixture owns one look, and makeNote hands that look, a text
 * and an area to the note. The card's bounds follow from the text and the area, while the border's
 * colours come from the look at paint time, so a test can change the look between two paints of
 * the same note.
 */
#include "panels/AdviceNote.h"
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using vt::AdviceNote;

struct NoteFixture : ::testing::Test
{
    vt::ZavikLook look;

    std::unique_ptr<AdviceNote> makeNote (const juce::String& text, juce::Rectangle<int> area = AdviceNote::stageArea())
    {
        auto note = std::make_unique<AdviceNote> (look, AdviceNote::noteTitle, text, area);
        // The note reaches far below its stage, so a press at y 1000 still lands on it.
        note->setBounds (0, 0, 1280, 1080);
        return note;
    }
};

TEST_F (NoteFixture, TextByFlag)
{
    const juce::String fade = AdviceNote::fadeAdvice, attack = AdviceNote::attackAdvice;
    EXPECT_TRUE (fade.startsWith ("As this note fades it loses much of its fundamental"));
    EXPECT_TRUE (attack.endsWith ("drag ATTACK END close to the start of the snippet."));
    EXPECT_EQ (AdviceNote::adviceText (true, false), fade);
    EXPECT_EQ (AdviceNote::adviceText (false, true), attack);
    EXPECT_EQ (AdviceNote::adviceText (true, true), fade + "\n\n" + attack);
}

TEST_F (NoteFixture, CardGeometry)
{
    struct Row { const char* what; juce::String text; juce::Rectangle<int> area; int height; };
    // Twelve copies of the advice are much taller than the upper limit, so the row tests the cut
    // and not the measured height.
    juce::String longText;
    for (int i = 0; i < 12; ++i)
        longText << AdviceNote::attackAdvice << "\n\n";
    const auto stage = AdviceNote::stageArea();
    const Row rows[] = {
        { "short text", "Short.", stage, 160 },
        { "long text stops at the stage less 20", longText, stage, 358 },
        { "a low area still gets 160", longText, { 0, 0, 1280, 100 }, 160 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto note = makeNote (row.text, row.area);
        const auto card = note->cardBounds();
        EXPECT_EQ (card.getHeight(), row.height);
        EXPECT_EQ (card.getWidth(), 600);
        // The low area is 100 high and its card 160, so the card's top lands at (100 - 160) / 2 =
        // -30: it stays centred and sticks out above and below.
        EXPECT_EQ (card.getX(), row.area.getX() + (row.area.getWidth() - 600) / 2);
        EXPECT_EQ (card.getY(), row.area.getY() + (row.area.getHeight() - row.height) / 2);
    }

    // Between the bounds the card is the text's height plus 96, and grows with it.
    auto one = makeNote (AdviceNote::adviceText (false, true));
    auto two = makeNote (AdviceNote::adviceText (true, true));
    const auto textHeight = (int) std::ceil (two->layoutText (544).getHeight());
    EXPECT_EQ (two->cardBounds().getHeight(), std::max (160, std::min (textHeight + 96, 358)));
    // This needs the shorter advice to stay below the 358 limit; two cards cut there would be
    // equally high.
    EXPECT_GT (two->cardBounds().getHeight(), one->cardBounds().getHeight());
    EXPECT_EQ (two->cardBounds().getX(), 340);
}

TEST_F (NoteFixture, AnyKeyOrPressPostsOneClose)
{
    auto note = makeNote (AdviceNote::adviceText (true, false));
    int closes = 0;
    note->onClose = [&] { ++closes; };
    const auto card = note->cardBounds();
    for (auto at : { card.getCentre(), juce::Point<int> (10, 70), juce::Point<int> (640, 1000) })
        vt::test::pressAt (*note, at.toFloat());
    EXPECT_EQ (closes, 3) << "card, darkened stage and the undimmed lower part";
    for (auto key : { juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress ('q') })
        EXPECT_TRUE (note->keyPressed (key));
    EXPECT_EQ (closes, 6);

    // Without a handler a press does nothing at all.
    note->onClose = nullptr;
    vt::test::pressAt (*note, { 5.0f, 5.0f });
    EXPECT_TRUE (note->keyPressed (juce::KeyPress ('x')));
}

TEST_F (NoteFixture, PaintDimsOnlyTheStageAndTheBorderFollowsThePair)
{
    auto note = makeNote (AdviceNote::adviceText (true, true));
    const auto card = note->cardBounds();
    // Undrawn parts of the image stay transparent, so alpha shows the dimming by itself: 0x59 is
    // 89 of 255, about 35 %.
    auto image = vt::test::paintComponent (*note, 1.0f, 0);
    vt::test::writeSnapshot (image, "AdviceNote");
    EXPECT_EQ (image.getPixelAt (10, 70).getAlpha(), 0x59);
    EXPECT_EQ (image.getPixelAt (10, 40).getAlpha(), 0) << "the header stays undimmed";
    EXPECT_EQ (image.getPixelAt (10, 600).getAlpha(), 0);
    const auto top = image.getPixelAt (card.getCentreX(), card.getY() + 3);
    EXPECT_NEAR (top.getRed(), 0x14, 3) << "card top";
    EXPECT_NEAR (top.getBlue(), 0x26, 3);

    // The border's bottom-left starts in colour 1: after a change the next paint uses the new pair.
    look.gradientColour1 = juce::Colour (0xff00ff00);
    image = vt::test::paintComponent (*note, 1.0f, 0);
    const auto edge = image.getPixelAt (card.getX(), card.getBottom() - 30);
    EXPECT_GT (edge.getGreen(), 0x60);
    EXPECT_LT (edge.getRed(), 0x40);

    // Two black colours still give a grey of 0x55, a third of full white, so a dark pair does not
    // turn the title black.
    EXPECT_EQ (AdviceNote::titleColour (juce::Colour (0xff000000), juce::Colour (0xff000000)).getARGB(), 0xff555555u);
}
} // namespace
