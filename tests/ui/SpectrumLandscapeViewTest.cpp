// The landscape: slices per range, band tops, the analysis of silence and of a tone, gestures and their
// limits, the reduced picture while a gesture goes on, the horizons that hide live ridges, setters that repaint only on change, and painting a real note.
// The analysis and the render run on a background thread: what shows while they run, renders finished out of order,
// and a view destroyed while they run.
#include "support/MessagePump.h"
#include "support/RenderedNotes.h"
#include "ui/look/ZavikLook.h"
#include "ui/views/DevicePicture.h"
#include "ui/views/SpectrumLandscapeView.h"
#include "ui/views/ViewCaptions.h"
#include "ViewTestKit.h"
#include <gtest/gtest.h>
#include <cmath>
#include <thread>

namespace vt::test
{
namespace
{
using Buffer = std::shared_ptr<const juce::AudioBuffer<float>>;

Buffer sine (double hz, double seconds, double rate, int channels = 2)
{
    auto b = std::make_shared<juce::AudioBuffer<float>> (channels, (int) (seconds * rate));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < b->getNumSamples(); ++i)
            b->setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    return b;
}

Buffer silence (int channels, int samples)
{
    auto b = std::make_shared<juce::AudioBuffer<float>> (channels, samples);
    b->clear();
    return b;
}

// Paints as the frames would until the analysis and the render those paints ask for have been handed over;
// returns the last frame.
juce::Image settled (SpectrumLandscapeView& v, float scale = 1.0f)
{
    for (int round = 0; round < 4; ++round)
    {
        paintComponent (v, scale);
        if (! v.busy())
            break;
        EXPECT_TRUE (pumpMessagesUntil ([&v] { return ! v.busy(); }, 30000));
    }
    return paintComponent (v, scale);
}

int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y);
    return n;
}

struct Landscape : ::testing::Test
{
    ZavikLook look;
    Buffer audio = sine (1000.0, 2.0, 48000.0);
    SpectrumLandscapeView view { look };

    void SetUp() override
    {
        view.setBounds (0, 0, 640, 300);
        view.setSource (audio, 48000.0);
    }
    // Paints until the analysis and the render have run and been handed over.
    void settle() { settled (view); }
    const LandscapePicture& shown() const { return *view.shown; }
};
} // namespace

// Pixels drawn above the view's bottom caption in a frame from paintComponent at scale 1 (margin 8).
int paintedAboveCaption (const juce::Image& frame, const SpectrumLandscapeView& v)
{
    const int top = 8 + (int) views::bottomCaptionBox (v.getWidth(), v.getHeight()).getY();
    int n = 0;
    for (int y = 0; y < top; ++y)
        for (int x = 0; x < frame.getWidth(); ++x)
            n += frame.getPixelAt (x, y).getAlpha() > 0;
    return n;
}

// Background jobs the test runs itself, in the order it chooses.
struct HeldJobs
{
    std::vector<std::function<void()>> analyses, renders;
    explicit HeldJobs (SpectrumLandscapeView& v)
    {
        v.analyses.run = [this] (std::function<void()> job) { analyses.push_back (std::move (job)); };
        v.renders.run = [this] (std::function<void()> job) { renders.push_back (std::move (job)); };
    }
};

TEST (SpectrumLandscapeView, SlicesEveryTwentyMillisecondsWithinLimits)
{
    struct Row { double seconds; int slices; };
    const Row rows[] = { { 0.5, 48 }, { 0.96, 48 }, { 1.0, 50 }, { 2.5, 125 }, { 4.0, 200 }, { 10.0, 200 }, { 60.0, 200 }, { 0.0, 48 } };
    for (const auto& row : rows)
        EXPECT_EQ (SpectrumLandscapeView::slicesFor (row.seconds), row.slices) << row.seconds;
}

TEST (SpectrumLandscapeView, BandsEndBelowNyquistOrAt16kHz)
{
    struct Row { double rate, top; };
    const Row rows[] = { { 22050.0, 10363.5 }, { 48000.0, 16000.0 }, { 44100.0, 16000.0 }, { 16000.0, 7520.0 }, { 96000.0, 16000.0 } };
    for (const auto& row : rows)
        EXPECT_DOUBLE_EQ (SpectrumLandscapeView::bandTopHz (row.rate), row.top) << row.rate;
}

TEST_F (Landscape, RangeAndSliceCountFollowCloseUpAndSelection)
{
    view.setSource (silence (1, 480000), 48000.0);
    view.analyse();
    EXPECT_EQ (view.analysis->sliceCount, 200) << "a 10 s overview";
    EXPECT_DOUBLE_EQ (view.analysis->shownEnd, 10.0);

    view.setCloseUp();
    view.setSelection (3.5, 3.0);
    EXPECT_DOUBLE_EQ (view.selStart, 3.0) << "stored ordered";
    view.analyse();
    EXPECT_EQ (view.analysis->sliceCount, 48) << "a 0.5 s selection in close-up";
    EXPECT_DOUBLE_EQ (view.analysis->shownStart, 3.0);
    EXPECT_DOUBLE_EQ (view.analysis->shownEnd, 3.5);
    EXPECT_EQ (view.analysis->levels.size(), 48u * 300u);

    view.setSelection (4.0, 4.0);
    view.analyse();
    EXPECT_DOUBLE_EQ (view.analysis->shownEnd, 10.0) << "an empty selection in close-up shows the whole source";
}

TEST_F (Landscape, SilenceIsFlatAndAToneStandsAtItsBand)
{
    view.setSource (silence (2, 96000), 48000.0);
    view.analyse();
    ASSERT_EQ (view.analysis->sliceCount, 100);
    const auto& levels = view.analysis->levels;
    const auto& centroids = view.analysis->centroids;
    EXPECT_TRUE (std::all_of (levels.begin(), levels.end(), [] (float v) { return v == 1.0f; }));
    EXPECT_TRUE (std::all_of (centroids.begin(), centroids.end(), [] (float v) { return v == 0.5f; }));

    view.setSource (audio, 48000.0);
    view.analyse();
    const auto& toneLevels = view.analysis->levels;
    const int expectedBand = (int) (300.0 * std::log (1000.0 / 40.0) / std::log (16000.0 / 40.0));
    for (int s : { 10, 50, 90 })
    {
        const auto* row = toneLevels.data() + (size_t) s * 300;
        const auto loudest = (int) (std::max_element (row, row + 300) - row);
        EXPECT_NEAR (loudest, expectedBand, 1) << "slice " << s;
        EXPECT_GT (row[loudest], 0.99f);
        EXPECT_LT (row[20], 0.2f) << "far below the tone";
        EXPECT_LT (row[290], 0.2f) << "far above the tone";
    }
    EXPECT_TRUE (std::all_of (toneLevels.begin(), toneLevels.end(), [] (float v) { return v >= 0.0f && v <= 1.0f; }));
}

TEST_F (Landscape, DragTurnsAndTiltsWithinLimitsAndDoubleClickSetsStraight)
{
    struct Row { float dx, dy, turn, elevation; };
    const Row rows[] = { { 200.0f, 0.0f, 0.7f, 0.42f }, { -100.0f, 0.0f, -0.4f, 0.42f }, { 0.0f, 500.0f, 0.0f, 0.12f },
                         { 0.0f, -50.0f, 0.0f, 0.62f }, { 10.4f, -200.0f, 0.04f, 1.0f } };
    for (const auto& row : rows)
    {
        view.turn = 0.0f;
        view.elevation = 0.42f;
        pressAndDrag (view, { 100.0f, 100.0f }, { 100.0f + row.dx, 100.0f + row.dy });
        EXPECT_NEAR (view.turn, row.turn, 1e-5) << row.dx << ", " << row.dy;
        EXPECT_NEAR (view.elevation, row.elevation, 1e-5) << row.dx << ", " << row.dy;
    }
    view.zoom = 3.0f;
    view.panX = 50.0f;
    doubleClickAt (view, { 1.0f, 1.0f });
    EXPECT_EQ (view.turn, 0.0f);
    EXPECT_FLOAT_EQ (view.elevation, 0.42f);
    EXPECT_EQ (view.zoom, 1.0f);
    EXPECT_EQ (view.panX, 0.0f);
}

TEST_F (Landscape, WheelZoomsAboutThePointerAndPansOnlyIntoTheOverhang)
{
    settle();
    // The landscape point under the pointer stays under it, from zoom 1 and from a zoomed view.
    const auto under = [this] (juce::Point<float> p) {
        return (p - juce::Point<float> (view.panX, view.panY) - view.nextPicture().zoomCentre()) / view.zoom;
    };
    for (auto [at, delta] : { std::pair { juce::Point<float> (150.0f, 250.0f), 0.2f }, { juce::Point<float> (500.0f, 60.0f), 0.3f } })
    {
        const auto before = under (at);
        wheelAt (view, at, 0.0f, delta);
        const auto after = under (at);
        EXPECT_NEAR (after.x, before.x, 1e-3);
        EXPECT_NEAR (after.y, before.y, 1e-3);
    }
    EXPECT_NEAR (view.zoom, std::exp (0.9f), 1e-4);
    const juce::Point<float> pointer (400.0f, 120.0f);

    const float zoom = view.zoom;
    const float panX = view.panX;
    wheelAt (view, pointer, 0.0f, -0.05f, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (view.zoom, zoom) << "Shift pans instead";
    EXPECT_NEAR (view.panX, panX - 640.0f * 0.05f * 0.5f, 1e-3);
    wheelAt (view, pointer, 0.1f, 0.02f);
    EXPECT_EQ (view.zoom, zoom) << "a mostly horizontal wheel pans";
    EXPECT_NEAR (view.panX, panX - 16.0f + 32.0f, 1e-3);

    for (int i = 0; i < 10; ++i)
        wheelAt (view, pointer, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ (view.panX, 640.0f * (zoom - 1.0f) / 2.0f) << "no further than the overhang";
    for (int i = 0; i < 10; ++i)
        wheelAt (view, pointer, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ (view.zoom, 8.0f);
    for (int i = 0; i < 10; ++i)
        view.mouseMagnify (mouseEventFor (view, pointer), 0.5f);
    EXPECT_FLOAT_EQ (view.zoom, 1.0f);
    EXPECT_EQ (view.panX, 0.0f) << "at zoom 1 there is no overhang";
    EXPECT_EQ (view.panY, 0.0f);
    wheelAt (view, pointer, 0.0f, 0.3f, juce::ModifierKeys::shiftModifier);
    wheelAt (view, pointer, -0.4f, 0.1f);
    EXPECT_EQ (view.panX, 0.0f);
}

TEST_F (Landscape, LiveRidgesMapTimesToSlicesAndHideBehindNearerRidges)
{
    settle();
    const auto& picture = shown();
    ASSERT_EQ (picture.sliceCount(), 100);
    EXPECT_EQ (picture.sliceAt (0.0), 0) << "a mark exactly at the shown start";
    EXPECT_EQ (picture.sliceAt (2.0), 99);
    EXPECT_EQ (picture.sliceAt (1.0), 50);
    EXPECT_EQ (picture.sliceAt (-0.01), -1) << "outside the shown range";
    EXPECT_EQ (picture.sliceAt (2.01), -1);

    ASSERT_EQ (picture.horizons.size(), (size_t) 100 * (size_t) picture.columns);
    EXPECT_EQ (picture.columns, 641);
    const auto row = [&] (int s) { return picture.horizons.data() + (size_t) s * (size_t) picture.columns; };
    EXPECT_TRUE (std::all_of (row (0), row (0) + picture.columns, [] (float y) { return y == 1e9f; })) << "nothing is nearer than slice 0";
    for (int s = 1; s < 100; ++s)
        for (int c = 0; c < picture.columns; ++c)
            ASSERT_LE (row (s)[c], row (s - 1)[c]) << s << ", " << c;

    // Slice 1's horizon is slice 0's ridge where slice 0 covers the column.
    const auto ridge = picture.slicePath (0);
    for (size_t k = 1; k < ridge.size(); k += 37)
    {
        const auto a = ridge[k - 1], b = ridge[k];
        const int c = (int) std::ceil (a.x);
        if (c > b.x || b.x - a.x < 1e-3f || c < 0 || c >= picture.columns)
            continue;
        EXPECT_LE (row (1)[c], a.y + (b.y - a.y) * ((float) c - a.x) / (b.x - a.x) + 1e-3f) << c;
    }
}

// Live ridges are kept between frames; after the landscape changes they must follow it, so a view that has
// painted before shows exactly what a view painting its first frame in the same state shows.
TEST_F (Landscape, LiveRidgesFollowTheLandscapeAfterItChanges)
{
    const auto low = sine (300.0, 2.0, 48000.0);
    const std::vector<VoiceMark> marks { { 0.3f, true }, { 0.9f, false }, { 1.5f, true } };
    struct Row
    {
        const char* change;
        std::function<void (SpectrumLandscapeView&)> apply;
    };
    const Row rows[] = {
        { "turned", [] (SpectrumLandscapeView& v) { v.turn = 0.4f; v.needsRender = true; } },
        { "new source", [&low] (SpectrumLandscapeView& v) { v.setSource (low, 48000.0); } },
        { "resized", [] (SpectrumLandscapeView& v) { v.setSize (500, 260); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.change);
        SpectrumLandscapeView painted (look), fresh (look);
        for (auto* v : { &painted, &fresh })
        {
            v->setBounds (0, 0, 640, 300);
            v->setSource (audio, 48000.0);
            v->setPreviewPlayhead (true, 1.2);
            v->setVoiceMarks (marks);
        }
        settled (painted);
        row.apply (painted);
        row.apply (fresh);
        EXPECT_EQ (differingPixels (settled (painted), settled (fresh)), 0);
    }

    SpectrumLandscapeView bare (look);
    bare.setBounds (0, 0, 640, 300);
    bare.setSource (audio, 48000.0);
    view.setPreviewPlayhead (true, 1.2);
    view.setVoiceMarks (marks);
    EXPECT_GT (differingPixels (settled (view), settled (bare)), 1000) << "the marks show";
}

// The picture leaves out ground that nearer slices cover anyway; wherever the whole ground, slice by slice,
// covers a pixel completely, the picture must still be opaque there, from every side (patches of the ground
// that meet at a point may leave a seam a few steps of opacity short of full).
TEST_F (Landscape, TheGroundHasNoHolesFromAnyAngle)
{
    auto chord = std::make_shared<juce::AudioBuffer<float>> (1, 96000);
    for (int i = 0; i < chord->getNumSamples(); ++i)
    {
        const double t = i / 48000.0;
        chord->setSample (0, i, (float) ((0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                                         + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (1000.0 + 800.0 * t) * t)
                                         + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 6000.0 * t) * std::sin (3.0 * t))));
    }
    view.setSource (chord, 48000.0);
    struct Row { float turn, elevation, zoom; };
    const Row rows[] = { { 0.0f, 0.42f, 1.0f }, { 0.5f, 0.2f, 1.0f }, { -0.7f, 0.9f, 1.0f }, { 0.2f, 0.12f, 2.5f } };
    for (const auto& row : rows)
    {
        view.turn = row.turn;
        view.elevation = row.elevation;
        view.zoom = row.zoom;
        view.needsRender = true;
        settle();
        const auto& picture = shown();
        const int w = view.getWidth(), h = view.getHeight();
        juce::Image ground (juce::Image::SingleChannel, w, h, true);
        {
            juce::Graphics g (ground);
            g.setColour (juce::Colours::white);
            for (int s = 0; s < picture.sliceCount(); ++s)
            {
                const auto ridge = picture.slicePath (s);
                const float y = (float) s / (float) (picture.sliceCount() - 1);
                juce::Path fill;
                fill.startNewSubPath (ridge.front());
                for (const auto& p : ridge)
                    fill.lineTo (p);
                fill.lineTo (picture.toScreen (picture.project (1.0f, y, 0.0f)));
                fill.lineTo (picture.toScreen (picture.project (-1.0f, y, 0.0f)));
                fill.closeSubPath();
                g.fillPath (fill);
            }
        }
        int covered = 0, holes = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (ground.getPixelAt (x, y).getAlpha() == 255)
                {
                    ++covered;
                    holes += picture.image.getPixelAt (x, y).getAlpha() < 230;
                }
        EXPECT_GT (covered, w * h / 20) << row.turn << ", " << row.elevation;
        EXPECT_EQ (holes, 0) << row.turn << ", " << row.elevation;
    }
}

// A press alone keeps the full picture; the drag's steps render at half the resolution, scaled up over the
// whole view, and re-render only when the landscape moves; the release brings the full picture back.
TEST_F (Landscape, ADragRendersReducedUntilTheRelease)
{
    const auto full = settled (view);
    const auto fullStats = statsOf (full, 1.0f);
    EXPECT_EQ (shown().image.getBounds(), juce::Rectangle<int> (640, 300));

    pressAt (view, { 100.0f, 100.0f });
    settle();
    EXPECT_EQ (shown().image.getWidth(), 640) << "nothing moved yet";

    view.turn = 0.0f;
    view.mouseDrag (dragEvent (view, { 100.0f, 100.0f }, { 100.0f, 100.0f }));
    const int renders = view.renderCount;
    const auto reduced = settled (view);
    EXPECT_EQ (view.renderCount, renders + 1);
    EXPECT_EQ (shown().image.getBounds(), juce::Rectangle<int> (320, 150));
    EXPECT_FLOAT_EQ (shown().scale, 0.5f);
    // Same camera as the full picture: the scaled-up one covers the same area.
    const auto reducedStats = statsOf (reduced, 1.0f);
    EXPECT_LE (std::abs (reducedStats.paintedBounds.getX() - fullStats.paintedBounds.getX()), 3);
    EXPECT_LE (std::abs (reducedStats.paintedBounds.getRight() - fullStats.paintedBounds.getRight()), 3);
    EXPECT_LE (std::abs (reducedStats.paintedBounds.getY() - fullStats.paintedBounds.getY()), 3);
    EXPECT_GT (reducedStats.paintedPixels, fullStats.paintedPixels * 9 / 10);
    writeSnapshot (reduced, "landscape-during-drag");

    settle();
    EXPECT_EQ (view.renderCount, renders + 1) << "an unmoved landscape keeps its picture";

    releaseAt (view, { 100.0f, 100.0f });
    settle();
    EXPECT_EQ (view.renderCount, renders + 2);
    EXPECT_EQ (shown().image.getBounds(), juce::Rectangle<int> (640, 300));
    const auto after = paintComponent (view, 1.0f);
    EXPECT_EQ (differingPixels (after, full), 0) << "the full picture as before the drag";
    writeSnapshot (after, "landscape-after-drag");
}

// A drag step asks for its picture at once instead of repainting the old one; the picture's arrival repaints.
TEST_F (Landscape, ADragStepRepaintsWhenItsPictureArrives)
{
    settle();
    HeldJobs jobs (view);
    RepaintCounter repaints (view);
    repaints.take();
    pressAndDrag (view, { 100.0f, 100.0f }, { 140.0f, 110.0f });
    EXPECT_EQ (repaints.take(), 0) << "the old picture drawn again";
    ASSERT_EQ (jobs.renders.size(), 1u);
    jobs.renders[0]();
    EXPECT_TRUE (pumpMessagesUntil ([this] { return ! view.busy(); }, 10000));
    EXPECT_GT (repaints.take(), 0);
    EXPECT_FLOAT_EQ (shown().turn, view.turn);
}

// A new source (each stem a separation installs) keeps the picture on screen until its own arrives: the view asks
// for the analysis at once, the analysis for the render, and only the picture's arrival repaints. With no source
// the empty text shows at once.
TEST_F (Landscape, ANewSourceRepaintsWhenItsPictureArrives)
{
    settle();
    HeldJobs jobs (view);
    RepaintCounter repaints (view);
    repaints.take();
    const auto before = view.shown;
    view.setSource (sine (300.0, 2.0, 48000.0), 48000.0);
    EXPECT_EQ (repaints.take(), 0) << "the old picture drawn again";
    ASSERT_EQ (jobs.analyses.size(), 1u);
    jobs.analyses[0]();
    EXPECT_TRUE (pumpMessagesUntil ([&jobs] { return jobs.renders.size() == 1; }, 10000));
    EXPECT_EQ (repaints.take(), 0) << "the old picture drawn again";
    ASSERT_EQ (jobs.renders.size(), 1u);
    jobs.renders[0]();
    EXPECT_TRUE (pumpMessagesUntil ([this] { return ! view.busy(); }, 10000));
    EXPECT_GT (repaints.take(), 0);
    EXPECT_NE (view.shown, before);

    view.setSource (nullptr, 48000.0);
    EXPECT_GT (repaints.take(), 0);
}

// The very buffer shown, given again in a new set (stems arriving beside the recording): no analysis, no render,
// no repaint; the same buffer at another rate is another landscape.
TEST_F (Landscape, TheSameBufferAgainAnalysesAndRepaintsNothing)
{
    settle();
    HeldJobs jobs (view);
    RepaintCounter repaints (view);
    repaints.take();
    const auto before = view.shown;
    view.setSource (audio, 48000.0);
    paintComponent (view, 1.0f);
    repaints.take();
    view.setSource (audio, 48000.0);
    EXPECT_EQ (repaints.take(), 0);
    paintComponent (view, 1.0f);
    EXPECT_TRUE (jobs.analyses.empty());
    EXPECT_TRUE (jobs.renders.empty());
    EXPECT_EQ (view.shown, before);

    view.setSource (audio, 44100.0);
    paintComponent (view, 1.0f);
    EXPECT_EQ (jobs.analyses.size(), 1u);
}

// The wheel has no release: the picture stays reduced until the wheel has rested, then the view asks for a
// paint and renders in full.
// A new source makes every older analysis wrong: one already finished and on its way to the message thread is
// dropped, never shown as a step on the way, and the new source's analysis shows once it is done.
TEST_F (Landscape, ANewSourceDropsTheOlderAnalysisOnItsWay)
{
    HeldJobs jobs (view);
    paintComponent (view, 1.0f);
    ASSERT_EQ (jobs.analyses.size(), 1u);
    jobs.analyses[0](); // the 2 s source's analysis is done and posted

    view.setSource (sine (500.0, 4.0, 48000.0), 48000.0);
    paintComponent (view, 1.0f);
    ASSERT_EQ (jobs.analyses.size(), 2u);
    pumpMessagesFor (30);
    EXPECT_TRUE (view.analysis == nullptr || view.analysis->shownEnd != 2.0) << "the replaced source's analysis was shown";

    jobs.analyses[1]();
    pumpMessagesFor (30);
    ASSERT_NE (view.analysis, nullptr);
    EXPECT_DOUBLE_EQ (view.analysis->shownEnd, 4.0);
}

TEST_F (Landscape, TheWheelRendersReducedUntilItRests)
{
    const auto paintNow = [this] {
        juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
        juce::Graphics g (image);
        view.paint (g);
    };
    // The renders wait until the test runs them, so that however long one takes, the wheel rests first.
    settle();
    HeldJobs jobs (view);
    const auto renderNow = [this, &jobs] {
        ASSERT_FALSE (jobs.renders.empty());
        jobs.renders.back()();
        EXPECT_TRUE (pumpMessagesUntil ([this] { return ! view.busy(); }, 30000));
    };
    RepaintCounter repaints (view);
    for (const bool pinch : { false, true })
    {
        SCOPED_TRACE (pinch ? "pinch" : "wheel");
        if (pinch)
            view.mouseMagnify (mouseEventFor (view, { 300.0f, 150.0f }), 1.2f);
        else
            wheelAt (view, { 300.0f, 150.0f }, 0.0f, 0.2f);
        paintNow();
        repaints.take();

        pumpMessages (SpectrumLandscapeView::settleMs + 300);
        EXPECT_GT (repaints.take(), 0);
        renderNow();
        EXPECT_EQ (shown().image.getWidth(), 320);
        paintNow();
        renderNow();
        EXPECT_EQ (shown().image.getWidth(), 640);
    }
}

TEST (SpectrumLandscapeView, RidgeColoursFollowSoundOnsetSelectionAndDepth)
{
    ZavikLook look;
    look.gradientColour1 = juce::Colour (0xffff0000);
    look.gradientColour2 = juce::Colour (0xff0000ff);
    const auto c1 = look.gradientColour1, c2 = look.gradientColour2;
    SpectrumLandscapeView view { look };
    auto analysis = std::make_shared<LandscapeAnalysis>();
    analysis->sliceCount = 11;
    analysis->centroids.assign (11, 0.5f);
    analysis->centroids[2] = 0.9f;
    analysis->shownStart = 10.0;
    analysis->shownEnd = 20.0; // slice s lies at 10 + s s
    view.analysis = analysis;

    const auto depth = [] (int s) { return 0.95f - 0.55f * (float) s / 10.0f; };
    struct Row
    {
        const char* what;
        bool closeUp, marks;
        double onsetEnd, selStart, selEnd;
        int slice;
        juce::Colour colour;
    };
    const Row rows[] = {
        { "overview, by its centroid", false, false, 0.0, 0.0, 0.0, 2, c1.interpolatedWith (c2, 0.9f).withMultipliedAlpha (depth (2)) },
        { "overview, the nearest is strongest", false, false, 0.0, 0.0, 0.0, 0, c1.interpolatedWith (c2, 0.5f).withMultipliedAlpha (depth (0)) },
        { "overview, outside the selection", false, false, 0.0, 14.5, 16.5, 2,
          c1.interpolatedWith (c2, 0.9f).withMultipliedAlpha (0.4f).withMultipliedAlpha (depth (2)) },
        { "overview, inside the selection", false, false, 0.0, 11.5, 16.5, 2, c1.interpolatedWith (c2, 0.9f).withMultipliedAlpha (depth (2)) },
        { "close-up without marks", true, false, 0.0, 0.0, 0.0, 2, c1.interpolatedWith (c2, 0.25f + 0.5f * 0.9f).withMultipliedAlpha (depth (2)) },
        { "close-up, in the onset", true, true, 4.0, 0.0, 0.0, 2,
          c1.interpolatedWith (c2, (float) (0.55 + 0.45 * (1.0 - 2.0 / 4.0))).withMultipliedAlpha (depth (2)) },
        { "close-up, past the onset", true, true, 4.0, 0.0, 0.0, 6, c1.interpolatedWith (juce::Colours::white, 0.1f).withMultipliedAlpha (depth (6)) },
        { "close-up, the onset's own end", true, true, 4.0, 0.0, 0.0, 4, c1.interpolatedWith (juce::Colours::white, 0.1f).withMultipliedAlpha (depth (4)) },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        view.closeUp = row.closeUp;
        view.marksValid = row.marks;
        view.onsetEnd = row.onsetEnd;
        view.selStart = row.selStart;
        view.selEnd = row.selEnd;
        EXPECT_EQ (view.nextPicture().ridgeColour (row.slice).toDisplayString (true), row.colour.toDisplayString (true));
    }
}

TEST_F (Landscape, SettersRepaintOnlyOnChange)
{
    settle();
    RepaintCounter repaints (view);
    repaints.take();

    view.setVoiceMarks ({ { 0.5f, true }, { 1.0f, false } });
    EXPECT_GT (repaints.take(), 0);
    view.setVoiceMarks ({ { 0.50005f, true }, { 1.0f, false } });
    EXPECT_EQ (repaints.take(), 0) << "moved by less than 0.0001 s";
    view.setVoiceMarks ({ { 0.5f, false }, { 1.0f, false } });
    EXPECT_GT (repaints.take(), 0) << "a released key";
    view.setVoiceMarks ({ { 0.5f, false } });
    EXPECT_GT (repaints.take(), 0) << "one mark fewer";

    view.setPreviewPlayhead (false, 0.3);
    EXPECT_EQ (repaints.take(), 0) << "not playing before or after";
    view.setPreviewPlayhead (true, 0.3);
    EXPECT_GT (repaints.take(), 0);
    view.setPreviewPlayhead (true, 0.3005);
    EXPECT_EQ (repaints.take(), 0) << "moved by less than 1 ms";
    view.setPreviewPlayhead (true, 0.302);
    EXPECT_GT (repaints.take(), 0);

    view.needsRender = false;
    view.setSelection (0.5, 1.0);
    EXPECT_TRUE (view.needsRender) << "the overview dims what lies outside the selection";
    EXPECT_FALSE (view.needsAnalysis);
    repaints.take();
    view.setSelection (1.0, 0.5);
    EXPECT_EQ (repaints.take(), 0) << "the same selection";
    view.setOnsetMark (false, 0.0);
    EXPECT_EQ (repaints.take(), 0);
    view.setOnsetMark (true, 0.1);
    EXPECT_TRUE (view.needsRender);
    EXPECT_GT (repaints.take(), 0);
}

TEST_F (Landscape, GroundShadingFollowsTheStageTheOwnerSets)
{
    EXPECT_EQ (view.groundLine(), juce::Line<float> (320.0f, 180.0f, 600.0f, 180.0f)) << "the view itself";
    // The stage of a 1280 x 440 editor area at y 56, seen from a view placed at (300, 100).
    view.needsRender = false;
    view.setStageArea ({ -300.0f, -44.0f, 1280.0f, 440.0f });
    EXPECT_TRUE (view.needsRender);
    EXPECT_EQ (view.groundLine(), juce::Line<float> (340.0f, 220.0f, 900.0f, 220.0f));
}

TEST_F (Landscape, WithoutASourcePressesGoToTheOwner)
{
    int clicks = 0;
    view.onEmptyClick = [&clicks] { ++clicks; };
    view.setEmptyText ("Drop a recording here.");
    for (const Buffer& source : { Buffer(), silence (2, 1) })
    {
        view.setSource (source, 0.0);
        EXPECT_DOUBLE_EQ (view.sampleRate, 44100.0);
        clickAt (view, { 10.0f, 10.0f });
        wheelAt (view, { 10.0f, 10.0f }, 0.0f, 1.0f);
        EXPECT_EQ (view.zoom, 1.0f) << "no zoom without a source";
        EXPECT_GT (statsOf (paintComponent (view, 1.0f), 1.0f).paintedPixels, 0) << "the empty text";
    }
    EXPECT_EQ (clicks, 2);
    view.setSource (audio, 48000.0);
    clickAt (view, { 10.0f, 10.0f });
    EXPECT_EQ (clicks, 2);
}

TEST_F (Landscape, PaintsARenderedNoteInOverviewAndCloseUp)
{
    if (const auto why = RenderedNotes::unavailableReason(); why.isNotEmpty())
        GTEST_SKIP() << why;
    auto note = std::make_shared<juce::AudioBuffer<float>>();
    ASSERT_TRUE (RenderedNotes::render ({ { 24, 52, 2.0 } }, 3.0, 44100.0, *note).isEmpty());
    SpectrumLandscapeView closeUp (look);
    for (auto* v : { &view, &closeUp })
    {
        v->setBounds (0, 0, 1280, 440);
        v->setSource (note, 44100.0);
        v->setSelection (0.1, 0.9);
        v->setPreviewPlayhead (true, 0.5);
        v->setVoiceMarks ({ { 0.2f, true }, { 0.6f, false } });
    }
    closeUp.setCloseUp();
    closeUp.setOnsetMark (true, 0.08);
    view.turn = 0.3f;
    closeUp.elevation = 0.8f;
    for (auto [v, name] : { std::pair { &view, "overview" }, { &closeUp, "close-up" } })
    {
        SCOPED_TRACE (name);
        const auto image = settled (*v);
        const auto stats = statsOf (image, 1.0f);
        EXPECT_GT (stats.paintedPixels, 1280 * 440 / 8);
        EXPECT_EQ (visiblePixelsOutside (image, 8), 0) << stats.paintedBounds.toString();
        EXPECT_GT (stats.distinctColours, 32);
        writeSnapshot (image, juce::String ("landscape-") + name);
    }
    EXPECT_EQ (closeUp.shown->sliceCount(), 48);
    EXPECT_EQ (view.shown->sliceCount(), SpectrumLandscapeView::slicesFor (note->getNumSamples() / 44100.0));
}

// Until a picture arrives from the background, the view shows nothing but its caption; a new source keeps the last
// picture until its own arrives; after the source was taken away, nothing of the old one shows again.
TEST_F (Landscape, ShowsThePreviousPictureOrNothingUntilItsOwnArrives)
{
    SpectrumLandscapeView reference (look);
    reference.setBounds (view.getBounds());
    reference.setSource (audio, 48000.0);
    const auto expected = settled (reference);

    HeldJobs jobs (view);
    EXPECT_EQ (paintedAboveCaption (paintComponent (view, 1.0f), view), 0) << "before the analysis";
    ASSERT_EQ (jobs.analyses.size(), 1u);
    jobs.analyses[0]();
    pumpMessagesUntil ([this] { return ! view.busy(); }, 10000);
    EXPECT_EQ (paintedAboveCaption (paintComponent (view, 1.0f), view), 0) << "before the render";
    ASSERT_EQ (jobs.renders.size(), 1u);
    jobs.renders[0]();
    pumpMessagesUntil ([this] { return ! view.busy(); }, 10000);
    EXPECT_EQ (differingPixels (paintComponent (view, 1.0f), expected), 0);

    view.setSource (sine (300.0, 2.0, 48000.0), 48000.0);
    EXPECT_EQ (differingPixels (paintComponent (view, 1.0f), expected), 0) << "the last picture, while the new source is analysed";
    ASSERT_EQ (jobs.analyses.size(), 2u);

    view.setSource (nullptr, 48000.0);
    EXPECT_EQ (view.shown, nullptr);
    view.setSource (audio, 48000.0);
    EXPECT_EQ (paintedAboveCaption (paintComponent (view, 1.0f), view), 0) << "the picture of a source that was taken away";
    ASSERT_EQ (jobs.analyses.size(), 3u);
    jobs.analyses[1](); // the 300 Hz source's analysis, which two newer requests overtook
    pumpMessagesFor (30);
    EXPECT_EQ (view.analysis, nullptr);
    jobs.analyses[2]();
    pumpMessagesUntil ([this] { return ! view.busy(); }, 10000);
    paintComponent (view, 1.0f);
    ASSERT_EQ (jobs.renders.size(), 2u);
    jobs.renders[1]();
    pumpMessagesUntil ([this] { return ! view.busy(); }, 10000);
    EXPECT_EQ (differingPixels (paintComponent (view, 1.0f), expected), 0);
}

// A render asked for before the settings changed what is shown never shows, in whichever order the renders end;
// renders that differ only in the camera or the resolution are steps of one gesture.
TEST_F (Landscape, ARenderForAnOlderSettingIsNeverShown)
{
    struct Row
    {
        const char* change;
        std::function<void (LandscapePicture&)> apply;
        bool sameContent;
    };
    const Row rows[] = {
        { "turned", [] (LandscapePicture& p) { p.turn = 0.3f; }, true },
        { "tilted, zoomed and panned", [] (LandscapePicture& p) { p.elevation = 0.9f; p.zoom = 2.0f; p.panX = 5.0f; p.panY = -3.0f; }, true },
        { "reduced for a gesture", [] (LandscapePicture& p) { p.scale = 0.5f; }, true },
        { "another device", [] (LandscapePicture& p) { p.deviceScale = 1.5f; }, true },
        { "another analysis", [] (LandscapePicture& p) { p.analysis = std::make_shared<LandscapeAnalysis>(); }, false },
        { "resized", [] (LandscapePicture& p) { p.width += 1; }, false },
        { "selection", [] (LandscapePicture& p) { p.selEnd += 0.1; }, false },
        { "onset", [] (LandscapePicture& p) { p.marksValid = ! p.marksValid; }, false },
        { "colours", [] (LandscapePicture& p) { p.colour2 = juce::Colours::green; }, false },
        { "stage", [] (LandscapePicture& p) { p.stageArea = { 1.0f, 2.0f, 3.0f, 4.0f }; }, false },
        { "close-up", [] (LandscapePicture& p) { p.closeUp = true; }, false },
    };
    view.analyse();
    for (const auto& row : rows)
    {
        auto changed = view.nextPicture();
        row.apply (changed);
        EXPECT_EQ (changed.sameContent (view.nextPicture()), row.sameContent) << row.change;
    }

    HeldJobs jobs (view);
    paintComponent (view, 1.0f);
    ASSERT_EQ (jobs.renders.size(), 1u);
    jobs.renders[0](); // ends, and its result is on its way when the selection changes
    view.setSelection (0.5, 1.0);
    paintComponent (view, 1.0f);
    pumpMessagesFor (30);
    EXPECT_EQ (view.renderCount, 0) << "the render without the selection was shown";
    ASSERT_EQ (jobs.renders.size(), 2u);
    jobs.renders[1]();
    pumpMessagesUntil ([this] { return ! view.busy(); }, 10000);
    EXPECT_EQ (view.renderCount, 1);
    EXPECT_EQ (shown().selStart, 0.5);

    view.setSelection (0.2, 1.0);
    paintComponent (view, 1.0f);
    view.setSelection (0.3, 1.0);
    paintComponent (view, 1.0f);
    ASSERT_EQ (jobs.renders.size(), 4u);
    jobs.renders[2]();
    pumpMessagesFor (30);
    EXPECT_EQ (view.renderCount, 1) << "the overtaken render ended first";
    jobs.renders[3]();
    pumpMessagesUntil ([this] { return ! view.busy(); }, 10000);
    EXPECT_EQ (view.renderCount, 2);
    EXPECT_EQ (shown().selStart, 0.3);
}

// The view goes away while its analysis waits to run, while its render waits, and while the render's result is on
// its way: the jobs run to their end without it and nothing is handed over to it.
TEST_F (Landscape, AViewDestroyedWhileItsWorkRunsIsLeftAlone)
{
    for (const int stage : { 0, 1, 2 })
    {
        SCOPED_TRACE (stage);
        auto doomed = std::make_unique<SpectrumLandscapeView> (look);
        doomed->setBounds (0, 0, 640, 300);
        doomed->setSource (sine (500.0, 2.0, 48000.0), 48000.0);
        if (stage > 0)
            doomed->analyse();
        HeldJobs jobs (*doomed);
        paintComponent (*doomed, 1.0f);
        auto& queue = stage == 0 ? jobs.analyses : jobs.renders;
        ASSERT_EQ (queue.size(), 1u);
        if (stage == 2)
            queue[0]();
        doomed.reset();
        if (stage < 2)
            std::thread (queue[0]).join();
        pumpMessagesFor (30);
    }
    settle();
    EXPECT_EQ (view.renderCount, 1) << "the surviving view goes on as before";
}

// The picture made on the background thread is the one the message thread would make from the same settings, and
// the copy made for a device of scale 1.5 is what drawing the picture there directly gives.
TEST_F (Landscape, TheBackgroundPictureIsTheOneDrawnHere)
{
    view.setPreviewPlayhead (true, 1.2);
    view.turn = 0.25f;
    view.elevation = 0.7f;
    settled (view);
    auto here = view.nextPicture();
    ASSERT_TRUE (here.render (1.0f));
    EXPECT_EQ (differingPixels (shown().image, here.image), 0);
    EXPECT_EQ (shown().horizons, here.horizons);
    EXPECT_EQ (shown().covered, here.covered);

    settled (view, 1.5f);
    ASSERT_FLOAT_EQ (shown().deviceScale, 1.5f);
    const auto onDevice = [] (const std::function<void (juce::Graphics&)>& draw) {
        juce::Image frame (juce::Image::ARGB, 960, 450, true);
        juce::Graphics g (frame);
        g.addTransform (juce::AffineTransform::scale (1.5f));
        draw (g);
        return frame;
    };
    DevicePicture direct;
    EXPECT_EQ (differingPixels (onDevice ([this] (juce::Graphics& g) { shown().draw (g); }),
                                onDevice ([&] (juce::Graphics& g) { direct.drawAt (g, shown().image); })),
               0);
}
} // namespace vt::test
