// The landscape: slices per range, band tops, the analysis of silence and of a tone, gestures and their
// limits, the horizons that hide live ridges, setters that repaint only on change, and painting a real note.
#include "support/RenderedNotes.h"
#include "ui/look/ZavikLook.h"
#include "ui/views/SpectrumLandscapeView.h"
#include "ViewTestKit.h"
#include <gtest/gtest.h>
#include <cmath>

namespace vt::test
{
namespace
{
juce::AudioBuffer<float> sine (double hz, double seconds, double rate, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, (int) (seconds * rate));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    return b;
}

struct Landscape : ::testing::Test
{
    ZavikLook look;
    SpectrumLandscapeView view { look };
    juce::AudioBuffer<float> audio = sine (1000.0, 2.0, 48000.0);

    void SetUp() override
    {
        view.setBounds (0, 0, 640, 300);
        view.setSource (&audio, 48000.0);
    }
    // Paints once, so that the analysis and the render have run.
    void settle() { paintComponent (view, 1.0f); }
};
} // namespace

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
    juce::AudioBuffer<float> ten (1, 480000);
    ten.clear();
    view.setSource (&ten, 48000.0);
    view.analyse();
    EXPECT_EQ (view.sliceCount, 200) << "a 10 s overview";
    EXPECT_DOUBLE_EQ (view.shownEnd, 10.0);

    view.setCloseUp();
    view.setSelection (3.5, 3.0);
    EXPECT_DOUBLE_EQ (view.selStart, 3.0) << "stored ordered";
    view.analyse();
    EXPECT_EQ (view.sliceCount, 48) << "a 0.5 s selection in close-up";
    EXPECT_DOUBLE_EQ (view.shownStart, 3.0);
    EXPECT_DOUBLE_EQ (view.shownEnd, 3.5);
    EXPECT_EQ (view.levels.size(), 48u * 300u);

    view.setSelection (4.0, 4.0);
    view.analyse();
    EXPECT_DOUBLE_EQ (view.shownEnd, 10.0) << "an empty selection in close-up shows the whole source";
}

TEST_F (Landscape, SilenceIsFlatAndAToneStandsAtItsBand)
{
    juce::AudioBuffer<float> silence (2, 96000);
    silence.clear();
    view.setSource (&silence, 48000.0);
    view.analyse();
    ASSERT_EQ (view.sliceCount, 100);
    EXPECT_TRUE (std::all_of (view.levels.begin(), view.levels.end(), [] (float v) { return v == 1.0f; }));
    EXPECT_TRUE (std::all_of (view.centroids.begin(), view.centroids.end(), [] (float v) { return v == 0.5f; }));

    view.setSource (&audio, 48000.0);
    view.analyse();
    const int expectedBand = (int) (300.0 * std::log (1000.0 / 40.0) / std::log (16000.0 / 40.0));
    for (int s : { 10, 50, 90 })
    {
        const auto* row = view.levels.data() + (size_t) s * 300;
        const auto loudest = (int) (std::max_element (row, row + 300) - row);
        EXPECT_NEAR (loudest, expectedBand, 1) << "slice " << s;
        EXPECT_GT (row[loudest], 0.99f);
        EXPECT_LT (row[20], 0.2f) << "far below the tone";
        EXPECT_LT (row[290], 0.2f) << "far above the tone";
    }
    EXPECT_TRUE (std::all_of (view.levels.begin(), view.levels.end(), [] (float v) { return v >= 0.0f && v <= 1.0f; }));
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
        return (p - juce::Point<float> (view.panX, view.panY) - juce::Point<float> (view.zoomCentreX, view.zoomCentreY)) / view.zoom;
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
    ASSERT_EQ (view.sliceCount, 100);
    EXPECT_EQ (view.sliceAt (0.0), 0) << "a mark exactly at the shown start";
    EXPECT_EQ (view.sliceAt (2.0), 99);
    EXPECT_EQ (view.sliceAt (1.0), 50);
    EXPECT_EQ (view.sliceAt (-0.01), -1) << "outside the shown range";
    EXPECT_EQ (view.sliceAt (2.01), -1);

    ASSERT_EQ (view.horizons.size(), (size_t) 100 * (size_t) view.columns);
    EXPECT_EQ (view.columns, 641);
    const auto row = [&] (int s) { return view.horizons.data() + (size_t) s * (size_t) view.columns; };
    EXPECT_TRUE (std::all_of (row (0), row (0) + view.columns, [] (float y) { return y == 1e9f; })) << "nothing is nearer than slice 0";
    for (int s = 1; s < 100; ++s)
        for (int c = 0; c < view.columns; ++c)
            ASSERT_LE (row (s)[c], row (s - 1)[c]) << s << ", " << c;

    // Slice 1's horizon is slice 0's ridge where slice 0 covers the column.
    const auto ridge = view.slicePath (0);
    for (size_t k = 1; k < ridge.size(); k += 37)
    {
        const auto a = ridge[k - 1], b = ridge[k];
        const int c = (int) std::ceil (a.x);
        if (c > b.x || b.x - a.x < 1e-3f || c < 0 || c >= view.columns)
            continue;
        EXPECT_LE (row (1)[c], a.y + (b.y - a.y) * ((float) c - a.x) / (b.x - a.x) + 1e-3f) << c;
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
    juce::AudioBuffer<float> one (2, 1);
    one.clear();
    for (const juce::AudioBuffer<float>* source : { (const juce::AudioBuffer<float>*) nullptr, (const juce::AudioBuffer<float>*) &one })
    {
        view.setSource (source, 0.0);
        EXPECT_DOUBLE_EQ (view.sampleRate, 44100.0);
        clickAt (view, { 10.0f, 10.0f });
        wheelAt (view, { 10.0f, 10.0f }, 0.0f, 1.0f);
        EXPECT_EQ (view.zoom, 1.0f) << "no zoom without a source";
        EXPECT_GT (statsOf (paintComponent (view, 1.0f), 1.0f).paintedPixels, 0) << "the empty text";
    }
    EXPECT_EQ (clicks, 2);
    view.setSource (&audio, 48000.0);
    clickAt (view, { 10.0f, 10.0f });
    EXPECT_EQ (clicks, 2);
}

TEST_F (Landscape, PaintsARenderedNoteInOverviewAndCloseUp)
{
    if (const auto why = RenderedNotes::unavailableReason(); why.isNotEmpty())
        GTEST_SKIP() << why;
    juce::AudioBuffer<float> note;
    ASSERT_TRUE (RenderedNotes::render ({ { 24, 52, 2.0 } }, 3.0, 44100.0, note).isEmpty());
    SpectrumLandscapeView closeUp (look);
    for (auto* v : { &view, &closeUp })
    {
        v->setBounds (0, 0, 1280, 440);
        v->setSource (&note, 44100.0);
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
        const auto image = paintComponent (*v, 1.0f);
        const auto stats = statsOf (image, 1.0f);
        EXPECT_GT (stats.paintedPixels, 1280 * 440 / 8);
        EXPECT_EQ (visiblePixelsOutside (image, 8), 0) << stats.paintedBounds.toString();
        EXPECT_GT (stats.distinctColours, 32);
        writeSnapshot (image, juce::String ("landscape-") + name);
    }
    EXPECT_EQ (closeUp.sliceCount, 48);
    EXPECT_EQ (view.sliceCount, SpectrumLandscapeView::slicesFor (note.getNumSamples() / 44100.0));
}
} // namespace vt::test
