// The summary wave is copied from pictures drawn on a background thread: a picture must show exactly the columns
// the view would draw (at every scale, inside and outside the snippets), a picture of an earlier recording must
// never show over a new one of the same length (a second drop), and a hidden close-up has its picture ready by
// the time it shows (the SNIPPET key).
#include "support/GuiTestSupport.h"
#include "support/MessagePump.h"
#include "ui/look/ZavikLook.h"
#include "ui/widgets/SnippetWaveView.h"

#include <gtest/gtest.h>
#include <cmath>

namespace
{
using vt::SnippetWaveView;
using namespace vt::test;
using Buffer = std::shared_ptr<const juce::AudioBuffer<float>>;
constexpr double rate = 48000.0;
constexpr int length = 96000;

// Bursts of a tone under noise, loud and quiet, bright and dull: columns of every height and colour.
Buffer bursts (bool reversed)
{
    auto b = std::make_shared<juce::AudioBuffer<float>> (2, length);
    juce::Random random (7);
    for (int i = 0; i < length; ++i)
    {
        const double t = (double) i / rate;
        const float envelope = (float) (0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1.3 * t));
        const float tone = (float) std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 2000.0 * envelope) * t);
        const float v = 0.7f * envelope * tone + 0.05f * (random.nextFloat() - 0.5f);
        for (int ch = 0; ch < 2; ++ch)
            b->setSample (ch, reversed ? length - 1 - i : i, v);
    }
    return b;
}

// Device pixels that differ by more than the rounding of blending twice, over the black a stage view's backdrop
// gives (a picture is blended onto the frame once, the columns' two fills each).
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = juce::Colours::black.overlaidWith (a.getPixelAt (x, y)),
                       q = juce::Colours::black.overlaidWith (b.getPixelAt (x, y));
            const int d = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                      std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) });
            count += d > 6 ? 1 : 0;
        }
    return count;
}

struct WavePictures : ::testing::Test
{
    vt::ZavikLook look;
    SnippetWaveView view { look };
    std::vector<std::function<void()>> pictureJobs;

    WavePictures()
    {
        view.setBounds (0, 0, 800, 300);
        view.setVisible (true);
    }
    void settle()
    {
        EXPECT_TRUE (pumpMessagesUntil ([this] { return ! view.overviewPending() && ! view.wavePicturePending(); }, 10000));
    }
    // The pictures asked for after a paint are drawn only when the test says.
    void holdPictures()
    {
        view.wavePictures.run = [this] (std::function<void()> job) { pictureJobs.push_back (std::move (job)); };
    }
    void runPictures()
    {
        for (auto& job : std::exchange (pictureJobs, {}))
            job();
        settle();
    }
};
} // namespace

TEST_F (WavePictures, APictureShowsTheColumnsTheViewWouldDraw)
{
    view.setSource (bursts (false), rate, true);
    settle();
    // Other colours: the picture that came with the overview fits none of the rows.
    look.gradientColour1 = juce::Colour (0xff20c0ff);
    holdPictures();
    const struct
    {
        float scale;
        bool selection, regions, zoomed;
    } rows[] = {
        { 1.0f, false, false, false },
        { 1.5f, true, false, false },
        { 1.5f, true, true, true },
        { 2.0f, true, true, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE ("scale " + juce::String (row.scale) + (row.selection ? " selection" : "")
                      + (row.regions ? " regions" : "") + (row.zoomed ? " zoomed" : ""));
        view.setSelection (row.selection ? 0.4 : 0.0, row.selection ? 0.9 : 0.0);
        std::vector<SnippetWaveView::Region> regions;
        if (row.regions)
            regions = { { 0.1, 0.25, 1 }, { 0.4, 0.9, 0 }, { 1.2, 1.6, 2 } };
        view.setRegions (regions, 0);
        view.zoomToSelection();
        if (row.zoomed)
            view.zoomAround (300.0f, 1.7);
        view.clampView();

        const int drawnBefore = view.columnPaints;
        const auto drawn = paintComponent (view, row.scale);
        ASSERT_EQ (view.columnPaints, drawnBefore + 1) << "no picture of this layout yet: the columns are drawn";
        runPictures();
        const auto copied = paintComponent (view, row.scale);
        ASSERT_EQ (view.columnPaints, drawnBefore + 1) << "the picture is shown";
        EXPECT_EQ (differingPixels (drawn, copied), 0);
    }
}

// A picture asked for the first recording (after a zoom) that is drawn only after a second recording of the same
// length arrived must not show over the second: what shows is what a view that only saw the second shows.
TEST_F (WavePictures, APictureOfTheRecordingBeforeNeverShowsOverTheNewOne)
{
    const auto first = bursts (false), second = bursts (true); // the same peak, so the same gain
    view.setSource (first, rate, true);
    settle();
    holdPictures();
    view.zoomAround (300.0f, 0.6);
    const auto firstShown = paintComponent (view, 1.5f); // asks for a picture of the first, held back
    ASSERT_EQ (pictureJobs.size(), 1u);

    view.setSource (second, rate, false);
    // The second's overview, with its picture.
    EXPECT_TRUE (pumpMessagesUntil ([this] { return ! view.overviewPending(); }, 10000));
    runPictures(); // only now the first's picture is drawn and handed over
    const int drawnBefore = view.columnPaints;
    const auto secondShown = paintComponent (view, 1.5f);

    SnippetWaveView fresh { look };
    fresh.setBounds (view.getBounds());
    fresh.setVisible (true);
    fresh.setSource (second, rate, true);
    EXPECT_TRUE (pumpMessagesUntil ([&fresh] { return ! fresh.overviewPending(); }, 10000));
    fresh.zoomAround (300.0f, 0.6);
    const auto expected = paintComponent (fresh, 1.5f);

    EXPECT_EQ (differingPixels (secondShown, expected), 0);
    EXPECT_GT (differingPixels (secondShown, firstShown), 1000) << "the two recordings look different";
    EXPECT_EQ (view.columnPaints, drawnBefore) << "the second came with its picture";
}

// The SNIPPET key shows the close-up zoomed to the selection: while hidden it follows the selection and has the
// picture of that view drawn, so that showing it copies the picture.
TEST_F (WavePictures, AHiddenCloseUpHasItsPictureReadyWhenShown)
{
    view.setVisible (false);
    view.setCloseUp();
    view.setSource (bursts (false), rate, true);
    settle();
    view.setSelection (0.3, 1.1);
    settle();

    view.setVisible (true);
    view.zoomToSelection(); // as the editor does on showing it
    const int drawnBefore = view.columnPaints;
    const auto shown = paintComponent (view, 1.0f);
    EXPECT_EQ (view.columnPaints, drawnBefore) << "the picture was drawn while hidden";
    ASSERT_NEAR (view.viewStart(), (0.3 - 0.06 * 0.8) * rate, 1.0);

    // The same pixels as the columns drawn directly.
    SnippetWaveView direct { look };
    direct.setBounds (view.getBounds());
    direct.setVisible (true);
    direct.setCloseUp();
    direct.setSource (bursts (false), rate, true);
    EXPECT_TRUE (pumpMessagesUntil ([&direct] { return ! direct.overviewPending(); }, 10000));
    direct.wavePictures.run = [] (std::function<void()>) {};
    direct.setSelection (0.3, 1.1);
    direct.zoomToSelection();
    const auto expected = paintComponent (direct, 1.0f);
    EXPECT_EQ (differingPixels (shown, expected), 0);
}
