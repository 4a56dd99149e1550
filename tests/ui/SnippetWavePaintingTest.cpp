// The waveform view's painting decisions as tables, and paint runs over a long recording.
#include "support/GuiTestSupport.h"
#include "support/MessagePump.h"
#include "ui/look/ZavikLook.h"
#include "ui/widgets/SnippetWaveView.h"

#include <gtest/gtest.h>

namespace
{
using vt::SnippetWaveView;
using Region = SnippetWaveView::Region;
using namespace vt::test;

// Energy and first-difference energy of a sine, as the view's summaries hold them.
std::pair<double, double> sineEnergies (double hz, double sampleRate)
{
    // For a sine the ratio of difference to energy comes close to 4 sin^2 (pi hz / sampleRate):
    // about 0.69 for 6 kHz at 44.1 kHz, and 4 at Nyquist. The brightness tests rest on that ratio.
    double energy = 0.0, difference = 0.0, previous = 0.0;
    // Long enough for the cut-off last cycle to matter little: even 60 Hz at 44.1 kHz gets about
    // 5.6 cycles.
    for (int i = 0; i < 4096; ++i)
    {
        const double v = std::sin (juce::MathConstants<double>::twoPi * hz * i / sampleRate);
        energy += v * v;
        if (i > 0)
            difference += (v - previous) * (v - previous);
        previous = v;
    }
    return { energy, difference };
}

TEST (SnippetWavePainting, BrightnessRisesFrom150HzTo6kHz)
{
    struct Row { double hz; float brightness; };
    // About 949 Hz, which is 6.32 times 150 Hz and 6000 Hz divided by 6.32.
    const double middle = std::sqrt (150.0 * 6000.0); // halfway on the log scale
    for (const auto& row : { Row { 60.0, 0.0f }, Row { 150.0, 0.0f }, Row { middle, 0.5f }, Row { 6000.0, 1.0f },
                             Row { 15000.0, 1.0f } })
    {
        // 60 Hz and 15 kHz lie beyond the two ends and must stay at exactly the end values, within
        // the tolerance that the finite sums need.
        const auto [energy, difference] = sineEnergies (row.hz, 44100.0);
        EXPECT_NEAR (SnippetWaveView::brightnessFor (energy, difference, 44100.0), row.brightness, 0.01) << row.hz << " Hz";
    }
    // The energy is the ratio's divisor, so zero energy needs an answer of its own, even beside a
    // non-zero difference.
    EXPECT_EQ (SnippetWaveView::brightnessFor (0.0, 1.0, 44100.0), 0.0f);  // silence
    EXPECT_EQ (SnippetWaveView::brightnessFor (1.0, 9.0, 44100.0), 1.0f);  // ratio clamped at 4: Nyquist
    // The same waveform at twice the rate sounds an octave lower.
    const auto [e, d] = sineEnergies (1000.0, 44100.0);
    // The sums of a 1000 Hz tone at 44.1 kHz stand for 500 Hz when read at 22.05 kHz.
    EXPECT_LT (SnippetWaveView::brightnessFor (e, d, 22050.0), SnippetWaveView::brightnessFor (e, d, 44100.0));
}

TEST (SnippetWavePainting, RulerTicksStayAtLeast80PixelsApart)
{
    struct Row { int width; double seconds, step; int decimals; };
    // Steps are 1, 2 or 5 times a power of ten. 60 s in 1000 px is 16.7 px a second, so 80 px need
    // 4.8 s and the step is 5. The steps end at 10 s, which both 1000 s in 1000 px and a width of
    // 0 expect.
    const Row rows[] = {
        { 1000, 10.0, 1.0, 0 },     { 1000, 60.0, 5.0, 0 },    { 1000, 2.0, 0.2, 1 },   { 1000, 0.2, 0.02, 2 },
        { 1000, 0.01, 0.001, 3 },   { 1000, 0.005, 0.0005, 4 }, { 1000, 1000.0, 10.0, 0 }, { 80, 1.0, 1.0, 0 },
        { 0, 1.0, 10.0, 0 },
        { 1000, 15.0, 2.0, 0 },     { 800, 1.1, 0.2, 1 },     // a step of 1 or 0.1 would put ticks 67 and 73 px apart
    };
    for (const auto& row : rows)
    {
        const auto step = SnippetWaveView::rulerStep (row.width, row.seconds);
        EXPECT_DOUBLE_EQ (step.step, row.step) << row.width << " px, " << row.seconds << " s";
        EXPECT_EQ (step.decimals, row.decimals) << row.width << " px, " << row.seconds << " s";
    }
}

TEST (SnippetWavePainting, BeatLinesLeaveTheBarsToTheBarLines)
{
    struct Row
    {
        const char* what;
        double from, to, beat;
        int beatsPerBar;
        std::vector<double> times;
    };
    // In the 3/4 row a bar lasts 1.5 s, so the beats at 1.5 and 3.0 belong to bar lines, leaving
    // 2.0, 2.5 and 3.5. A beat length of 0 must give an empty list.
    const Row rows[] = {
        { "4/4 at 120", 0.0, 4.0, 0.5, 4, { 0.5, 1.0, 1.5, 2.5, 3.0, 3.5 } },
        { "3/4 at 120, a view from the middle of a bar", 1.2, 3.6, 0.5, 3, { 2.0, 2.5, 3.5 } },
        { "one beat a bar: none", 0.0, 3.0, 0.5, 1, {} },
        { "no tempo", 0.0, 3.0, 0.0, 4, {} },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto times = SnippetWaveView::beatLineTimes (row.from, row.to, row.beat, row.beatsPerBar);
        // Has to stop the test on a mismatch, as the loop indexes both lists by the size of one.
        ASSERT_EQ (times.size(), row.times.size());
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR (times[i], row.times[i], 1e-9);
    }
}

TEST (SnippetWavePainting, GridThinsInPowersOfTwo)
{
    struct Row { double barPixels; int perLine, perNumber; };
    // Lines need at least 6 px between them and numbers at least 24. At 5 px a bar, 2 bars a line
    // give 10 px; 4 bars a number would give only 20 px, so it takes 8.
    const Row rows[] = {
        { 30.0, 1, 1 }, { 24.0, 1, 1 }, { 10.0, 1, 4 }, { 6.0, 1, 4 }, { 5.0, 2, 8 }, { 0.5, 16, 64 },
        { 0.0, 1048576, 1048576 }, // a bar of no width stops at the limit instead of looping
    };
    for (const auto& row : rows)
    {
        const auto thin = SnippetWaveView::gridThinning (row.barPixels);
        EXPECT_EQ (thin.barsPerLine, row.perLine) << row.barPixels;
        EXPECT_EQ (thin.barsPerNumber, row.perNumber) << row.barPixels;
        // Bars of no width cannot reach any spacing, so the minimum drops to 0 for them.
        EXPECT_GE (thin.barsPerLine * row.barPixels, row.barPixels > 0.0 ? 6.0 : 0.0);
    }
    // The limit is inclusive: exactly 6 px still shows the lines.
    EXPECT_TRUE (SnippetWaveView::beatLinesShown (6.0));
    EXPECT_FALSE (SnippetWaveView::beatLinesShown (5.99));
}

TEST (SnippetWavePainting, ShapeOverlayShowsOnlyWhilePartsStartWhereSnippetsStart)
{
    vt::ZavikLook look;
    SnippetWaveView view { look };
    view.setBounds (0, 0, 800, 300);
    auto source = std::make_shared<juce::AudioBuffer<float>> (1, 10000);
    // JUCE leaves the samples of a new buffer uninitialised, so it is cleared before use.
    source->clear();
    // At a rate of 1000 one sample is 1 ms, so the rows' offsets can be read directly: 2.0014 is
    // 1.4 samples off, 5.002 is 2.
    view.setSource (source, 1000.0, true);
    auto shaped = std::make_shared<juce::AudioBuffer<float>> (2, 3000);
    shaped->clear();

    struct Row
    {
        const char* name;
        double selFrom, selTo;
        std::vector<Region> regions;
        std::vector<double> partStarts;
        bool audio, shown;
    };
    const std::vector<Region> two { { 2.0, 3.0, 0 }, { 5.0, 6.0, 1 } };
    // Region 0 is the selected one in each row that has regions, and its start is taken from the
    // selection instead. With the selection at 2.5, a part at 2.5 therefore fits and one at 2.0
    // does not.
    const Row rows[] = {
        { "parts on both starts", 2.0, 3.0, two, { 2.0, 5.0 }, true, true },
        { "within 1.5 samples", 2.0, 3.0, two, { 2.0014, 5.0014 }, true, true },
        { "2 samples off", 2.0, 3.0, two, { 2.0, 5.002 }, true, false },
        { "selected snippet being dragged", 2.5, 3.5, two, { 2.0, 5.0 }, true, false },
        { "follows the dragged selection", 2.5, 3.5, two, { 2.5, 5.0 }, true, true },
        { "no regions: the selection's start", 4.0, 4.5, {}, { 4.0 }, true, true },
        { "no regions, elsewhere", 4.0, 4.5, {}, { 2.0 }, true, false },
        { "no selection", 0.0, 0.0, two, { 2.0, 5.0 }, true, false },
        { "no shaped audio", 2.0, 3.0, two, { 2.0, 5.0 }, false, false },
        { "no parts", 2.0, 3.0, two, {}, true, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        std::vector<vt::ShapedPart> parts;
        // The size is read before the push, so the parts take samples 0 to 999 and 1000 to 1999 of
        // the shaped buffer.
        for (double start : row.partStarts)
            parts.push_back ({ start, (int) parts.size() * 1000, 1000, 1.0 });
        // The view is shared by the rows, so all three inputs are set again before the answer is
        // asked for.
        view.setShapedSnippet (row.audio ? shaped : nullptr, parts);
        view.setSelection (row.selFrom, row.selTo);
        view.setRegions (row.regions, 0);
        EXPECT_EQ (view.shapeOverlayShown(), row.shown);
    }
}

TEST (SnippetWavePainting, LabelsAndTimesStayInside)
{
    struct Row { float wanted, low, high, left; };
    // In the last row the upper limit lies below the lower one, and the lower one wins. std::clamp
    // would be undefined for such limits.
    for (const auto& row : { Row { 5.0f, 12.0f, 700.0f, 12.0f }, Row { 300.0f, 12.0f, 700.0f, 300.0f },
                             Row { 900.0f, 12.0f, 700.0f, 700.0f }, Row { 5.0f, 12.0f, 0.0f, 12.0f } })
        EXPECT_EQ (SnippetWaveView::labelLeft (row.wanted, row.low, row.high), row.left) << row.wanted;
    // Both results keep four digits: three decimals for 1.23456, two for 12.3456.
    EXPECT_EQ (SnippetWaveView::timeText (1.23456), "1.235 s");
    EXPECT_EQ (SnippetWaveView::timeText (12.3456), "12.35 s");
}

//==================================================================================================
// A 60 s stereo recording at 44.1 kHz: a decaying pluck every half second over a quiet hum, the right
// channel a little different from the left.
juce::AudioBuffer<float> longRecording()
{
    constexpr double sr = 44100.0;
    juce::AudioBuffer<float> b (2, (int) (60.0 * sr));
    // A fixed seed gives the same recording on each run.
    juce::Random random (7);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const double t = i / sr, local = std::fmod (t, 0.5);
        // The pluck's number, floor (t * 2), raises its pitch by 40 Hz each time, from 220 Hz for
        // the first to 4980 Hz for the 120th. It has decayed to about 1% when the next begins.
        const double pluck = std::exp (-local * 9.0) * std::sin (juce::MathConstants<double>::twoPi * (220.0 + 40.0 * std::floor (t * 2.0)) * t);
        const double hum = 0.05 * std::sin (juce::MathConstants<double>::twoPi * 60.0 * t);
        // The two amplitudes add up to at most 0.65, so nothing clips.
        b.setSample (0, i, (float) (0.6 * pluck + hum));
        b.setSample (1, i, (float) (0.5 * pluck + hum + 0.01 * (random.nextFloat() - 0.5f)));
    }
    return b;
}

// A view with everything switched on: beat grid, snippets, selection, attack, voice marks,
// playhead and shaped overlay. Tests zoom it or take parts away. The look precedes the view
// because members are built in order and the view is constructed from it.
struct PaintFixture : ::testing::Test
{
    vt::ZavikLook look;
    SnippetWaveView view { look };
    std::shared_ptr<const juce::AudioBuffer<float>> recording = std::make_shared<juce::AudioBuffer<float>> (longRecording());

    PaintFixture()
    {
        view.setBounds (0, 0, 1240, 368); // the stage
        view.setSource (recording, 44100.0, true);
        // The overview comes from a background thread through the message queue, so the messages
        // must be pumped or the view would paint no wave. It is an EXPECT because GoogleTest's
        // ASSERT macros cannot be used in a constructor.
        EXPECT_TRUE (pumpMessagesUntil ([this] { return ! view.overviewPending(); }, 30000));
        view.setTempo (120.0, 4, 4);
        // Region 1 is the selected one. The selection, the snippet bounds and the shaped part
        // below start at the same 20.0, which the overlay needs in order to show.
        view.setRegions ({ { 10.0, 12.0, 0 }, { 20.0, 21.5, 1 }, { 40.0, 40.7, 2 } }, 1);
        view.setSelection (20.0, 21.5);
        view.setSnippetBounds (20.0, 21.5);
        view.setAttackEnd (20.3, false);
        view.setVoiceMarks ({ { 20.5f, true }, { 21.0f, false } });
        view.setPreviewPlayhead (true, 20.8);
        auto shaped = std::make_shared<juce::AudioBuffer<float>> (2, (int) (1.5 * 44100.0));
        // Copies 66150 samples from second 20 of the recording, so the shaped audio is the
        // selected snippet itself, halved in level below.
        for (int ch = 0; ch < 2; ++ch)
            shaped->copyFrom (ch, 0, *recording, ch, 20 * 44100, shaped->getNumSamples());
        shaped->applyGain (0.5f);
        view.setShapedSnippet (shaped, { { 20.0, 0, shaped->getNumSamples(), 1.0 } });
    }

    // Paints the view as it stands at both scales. The limits are coarse floors that catch a
    // nearly empty picture: at scale 1 the view has 456320 pixels, so 20000 is about 4% of them.
    void paintAndCheck (const juce::String& name)
    {
        for (float scale : { 1.0f, 1.5f })
        {
            SCOPED_TRACE (name + " x" + juce::String (scale));
            const auto image = paintComponent (view, scale);
            const auto stats = statsOf (image, scale);
            EXPECT_GT (stats.paintedPixels, 20000);
            EXPECT_EQ (stats.pixelsOutside, 0);
            EXPECT_GT (stats.distinctColours, 30);
            // Over the stage's dark ground, as the editor shows it.
            juce::Image shown (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
            juce::Graphics g (shown);
            g.fillAll (juce::Colour (0xff07060c));
            g.drawImageAt (image, 0, 0);
            writeSnapshot (shown, "wave-" + name + "-x" + juce::String (scale));
        }
    }
};

TEST_F (PaintFixture, WholeRecordingZoomedInAndCloseUp)
{
    // Without the overlay the pictures would still pass the pixel checks, so its presence is
    // asserted first.
    ASSERT_TRUE (view.shapeOverlayShown());
    paintAndCheck ("whole");

    // A tenth of a second: the sample path.
    view.setSelection (20.0, 20.1);
    view.zoomToSelection();
    paintAndCheck ("zoomed");
    // A few samples across: every sample gets a dot.
    view.zoomAround (600.0f, 1.0e-6);
    // The zoom factor of a millionth asks for far less than the view allows. What remains is 48
    // samples, about 26 px each across the full width.
    view.clampView();
    EXPECT_EQ (view.viewLength(), 48.0);
    paintAndCheck ("samples");

    // Puts back the whole snippet, which the zoomed picture had narrowed to 0.1 s, before the
    // close-up is set.
    view.setSelection (20.0, 21.5);
    view.setCloseUp();
    paintAndCheck ("closeup-unmade");
    view.setAnalysisMarks (true, 0.12, 0.3, 1.1);
    paintAndCheck ("closeup-made");
    // All three times at zero must still paint a full close-up.
    view.setAnalysisMarks (true, 0.0, 0.0, 0.0);
    paintAndCheck ("closeup-no-attack");
}

// The alpha of the brightest waveform pixel in one column of a painted image.
int columnAlpha (const juce::Image& image, int x, int fromY, int toY)
{
    // Starting at 0 makes an unpainted column, or an empty range of rows, give 0.
    int most = 0;
    for (int y = fromY; y < toY; ++y)
        most = std::max (most, (int) image.getPixelAt (x, y).getAlpha());
    return most;
}

TEST_F (PaintFixture, ColumnsOutsideEverySnippetAreDimmed)
{
    // Takes away the grid, playhead, voice marks, overlay and attack mark, because columnAlpha
    // takes the strongest pixel and cannot tell a line from the wave.
    view.setTempo (0.0, 4, 4);
    view.setPreviewPlayhead (false, 0.0);
    view.setVoiceMarks ({});
    view.setShapedSnippet (nullptr, {});
    view.setAttackEnd (-1.0, false);
    const auto image = paintComponent (view, 1.0f, 0);
    auto alphaAt = [&] (double seconds)
    {
        // The centre column between the edges' lines and labels, over the waveform's top half only.
        const int x = juce::roundToInt (view.xForTime (seconds));
        return columnAlpha (image, x, 80, 34 + view.waveArea().getHeight() / 2 - 2);
    };
    // 20.75 is the middle of the selected snippet, 11.0 the middle of another, and 30.0 lies in
    // none of the three.
    const int inSelection = alphaAt (20.75), inOther = alphaAt (11.0), outside = alphaAt (30.0);
    // On an empty picture the comparison of the two snippets would pass with 0 against 0.
    EXPECT_GT (inSelection, 0);
    EXPECT_NEAR (inOther, inSelection, 8);
    // With an alpha of 200 inside the selection, the column outside must stay below 120.
    EXPECT_LT (outside, inSelection * 0.6);

    // Without a selection everything is at full strength.
    view.setSelection (0.0, 0.0);
    const auto plain = paintComponent (view, 1.0f, 0);
    const int x = juce::roundToInt (view.xForTime (30.0));
    // The regions are still set, so it is the missing selection alone that brings this column,
    // dimmed before, back to full strength.
    EXPECT_NEAR (columnAlpha (plain, x, 80, 34 + view.waveArea().getHeight() / 2 - 2), inSelection, 8);
}
} // namespace
