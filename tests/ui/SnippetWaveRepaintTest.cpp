// A move of the selection repaints only part of the waveform view: painting just the areas it asked for over the
// last picture must give exactly the picture a whole repaint gives, step after step, through a drag of each edge,
// a release, the drag labels going and the spans the editor passes back, with other snippets and their tabs on show.
#include "support/MessagePump.h"
#include "support/RepaintRecorder.h"
#include "ui/look/ZavikLook.h"
#include "ui/widgets/SnippetWaveView.h"
#include "WidgetEvents.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>

namespace
{
using vt::SnippetWaveView;
using Region = SnippetWaveView::Region;
using namespace vt::test;

// A 10 s source at 1 kHz; the wave area is 1000 px wide, so x = 12 + 100 t.
struct PartialRepaints : ::testing::Test
{
    PartialRepaints()
    {
        auto source = std::make_shared<juce::AudioBuffer<float>> (1, 10000);
        juce::Random random (7);
        for (int i = 0; i < source->getNumSamples(); ++i)
            source->setSample (0, i, 0.6f * (float) std::sin (i * 0.05) * (0.3f + random.nextFloat()));
        view.setBounds (0, 0, 1024, 400);
        view.setVisible (true);
        view.setSource (source, 1000.0, true);
        EXPECT_TRUE (pumpMessagesUntil ([this] { return ! view.overviewPending(); }, 10000));
        view.setRegions (regionsWith (3.0, 5.0), 1);
        view.setSelection (3.0, 5.0);
        asked = new RepaintRecorder (view);
        view.setCachedComponentImage (asked); // the view owns it
        shown = wholePicture();
    }
    ~PartialRepaints() override { view.setCachedComponentImage (nullptr); }

    // Two other snippets around the selected one (id 1), so that their spans, labels and tabs show.
    static std::vector<Region> regionsWith (double start, double end)
    {
        return { { 0.5, 1.5, 0 }, { start, end, 1 }, { 7.0, 8.5, 2 } };
    }

    juce::Image wholePicture() { return wholePictureOf (view); }

    // Paints what the view asked for over the last picture, as the window would.
    void paintAsked() { paintAreasOver (shown, view, asked->areas); }

    static int differentPixels (const juce::Image& a, const juce::Image& b)
    {
        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return count;
    }

    static int pixelsIn (const juce::RectangleList<int>& areas)
    {
        int count = 0;
        for (const auto& r : areas)
            count += r.getWidth() * r.getHeight();
        return count;
    }

    juce::Point<float> at (double t) const { return { (float) (12.0 + 100.0 * t), 200.0f }; }

    vt::ZavikLook look;
    SnippetWaveView view { look };
    RepaintRecorder* asked = nullptr;
    juce::Image shown;
};

TEST_F (PartialRepaints, PaintingWhatWasAskedGivesTheWholePicture)
{
    std::unique_ptr<Gesture> gesture;
    struct Step
    {
        const char* what;
        std::function<void()> act;
        bool small; // a move of a few pixels, which must not repaint most of the view
    };
    const Step steps[] = {
        { "the end edge grabbed", [&] { gesture = std::make_unique<Gesture> (view, at (5.0)); }, false },
        { "the end dragged right", [&] { gesture->to (at (5.06)); }, true },
        { "the editor passes the span back", [&] { view.setRegions (regionsWith (view.selectionStart(), view.selectionEnd()), 1);
                                                    view.setSelection (view.selectionStart(), view.selectionEnd()); }, true },
        { "the end dragged further", [&] { gesture->to (at (5.3)); }, true },
        { "the end dragged back left", [&] { gesture->to (at (4.9)); }, true },
        { "the end dragged past the next snippet", [&] { gesture->to (at (7.4)); }, false },
        { "the end dragged back", [&] { gesture->to (at (5.5)); }, false },
        { "released", [&] { gesture->release(); }, true },
        { "the start edge grabbed", [&] { gesture = std::make_unique<Gesture> (view, at (3.0)); }, false },
        { "the start dragged left", [&] { gesture->to (at (2.92)); }, true },
        { "the start dragged right", [&] { gesture->to (at (3.2)); }, true },
        { "released again", [&] { gesture->release(); }, true },
        { "the labels gone", [&] { pumpMessagesFor (3200); }, true },
        { "the editor moves the span", [&] { view.setSelection (3.3, 5.4); }, true },
        { "the editor moves it far", [&] { view.setSelection (6.0, 6.5); }, false },
        { "the span cleared", [&] { view.setSelection (0.0, 0.0); }, false },
        { "a span again", [&] { view.setSelection (2.0, 2.5); }, false },
    };
    const int whole = view.getWidth() * view.getHeight();
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        asked->areas.clear();
        step.act();
        if (step.small)
        {
            EXPECT_LT (pixelsIn (asked->areas), whole / 4) << "a small move repainted most of the view";
        }
        paintAsked();
        EXPECT_EQ (differentPixels (shown, wholePicture()), 0);
        // A step that left something stale would go on showing it: start the next one from the true picture.
        shown = wholePicture();
    }
}

// What needs the whole view: no selection on one side of the change, or a close-up.
TEST_F (PartialRepaints, TheWholeViewWhereTheSelectionAppearsOrInACloseUp)
{
    struct Row { const char* what; double fromStart, fromEnd; bool closeUp; bool whole; };
    const Row rows[] = {
        { "an edge moved", 3.0, 4.9, false, false },
        { "no selection before", 0.0, 0.0, false, true },
        { "in a close-up", 3.0, 4.9, true, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        if (row.closeUp)
            view.setCloseUp();
        EXPECT_EQ (view.selectionChangeArea (row.fromStart, row.fromEnd).isEmpty(), row.whole);
    }
}
} // namespace
