// Paint times of the snippet waveform view at the stage size over a 60 s stereo recording, as the editor's
// 33 ms display tick sees them: a full paint at window scales 1 and 2, a full paint after one wheel step of
// zoom, paints zoomed in to single samples, and a new source with its first paint.
#include "support/MessagePump.h"
#include "ui/look/ZavikLook.h"
#include "ui/widgets/SnippetWaveView.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 44100.0;

std::shared_ptr<const juce::AudioBuffer<float>> recording()
{
    static const auto buffer = []
    {
        auto made = std::make_shared<juce::AudioBuffer<float>> (2, (int) (60.0 * sampleRate));
        auto& b = *made;
        juce::Random random (3);
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const double t = i / sampleRate, local = std::fmod (t, 0.5);
            const double tone = std::exp (-local * 8.0) * std::sin (juce::MathConstants<double>::twoPi * (180.0 + 30.0 * std::floor (t * 2.0)) * t);
            b.setSample (0, i, (float) (0.6 * tone + 0.02 * (random.nextFloat() - 0.5f)));
            b.setSample (1, i, (float) (0.5 * tone + 0.02 * (random.nextFloat() - 0.5f)));
        }
        return std::shared_ptr<const juce::AudioBuffer<float>> (std::move (made));
    }();
    return buffer;
}

// The view as the editor leaves it: three snippets, a tempo grid, the ATTACK END mark, two voices and the playhead.
struct Stage
{
    vt::ZavikLook look;
    vt::SnippetWaveView view { look };
    juce::Image image;
    float scale;

    explicit Stage (float s) : scale (s)
    {
        view.setBounds (0, 0, 1240, 368);
        view.setSource (recording(), sampleRate, true);
        vt::test::pumpMessagesUntil ([this] { return ! view.overviewPending(); }, 60000);
        view.setTempo (120.0, 4, 4);
        view.setRegions ({ { 10.0, 12.0, 0 }, { 20.0, 21.5, 1 }, { 40.0, 40.7, 2 } }, 1);
        view.setSelection (20.0, 21.5);
        view.setSnippetBounds (20.0, 21.5);
        view.setAttackEnd (20.3, false);
        view.setVoiceMarks ({ { 20.5f, 1 }, { 21.0f, 0 } });
        view.setPreviewPlayhead (true, 20.8);
        image = juce::Image (juce::Image::ARGB, juce::roundToInt (1240 * scale), juce::roundToInt (368 * scale), true);
    }

    void paint()
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        view.paintEntireComponent (g, true);
    }
};

void fullPaint (benchmark::State& state)
{
    Stage stage ((float) state.range (0));
    stage.paint(); // builds the overview columns once, as the first paint after a source does
    for (auto _ : state)
        stage.paint();
    state.SetLabel ("whole 60 s, scale " + std::to_string (state.range (0)));
}

void zoomStepAndPaint (benchmark::State& state)
{
    Stage stage ((float) state.range (0));
    stage.paint();
    juce::MouseWheelDetails in {}, out {};
    in.deltaY = 0.25f;
    out.deltaY = -0.25f;
    const auto at = juce::Point<float> (500.0f, 150.0f);
    bool zoomIn = true;
    for (auto _ : state)
    {
        // Alternating keeps the view near the whole recording.
        const auto e = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f,
                                         0.0f, 0.0f, &stage.view, &stage.view, juce::Time(), at, juce::Time(), 0, false);
        stage.view.mouseWheelMove (e, zoomIn ? in : out);
        zoomIn = ! zoomIn;
        stage.paint();
    }
    state.SetLabel ("one wheel step, scale " + std::to_string (state.range (0)));
}

void zoomedInPaint (benchmark::State& state)
{
    Stage stage ((float) state.range (0));
    const double span = (double) state.range (1) / 1000.0;
    stage.view.setSelection (20.0, 20.0 + span / 1.12);
    stage.view.zoomToSelection(); // shows exactly the span
    stage.paint();
    for (auto _ : state)
        stage.paint();
    const auto perPixel = stage.view.viewLength() / stage.view.waveArea().getWidth();
    state.SetLabel (std::to_string (state.range (1)) + " ms shown, " + juce::String (perPixel, 2).toStdString()
                    + " samples a pixel, scale " + std::to_string (state.range (0)));
}

void newSourceAndPaint (benchmark::State& state)
{
    Stage stage ((float) state.range (0));
    for (auto _ : state)
    {
        stage.view.setSource (recording(), sampleRate, true);
        stage.paint();
    }
    state.SetLabel ("setSource of 60 s stereo and its first paint (the overview builds elsewhere), scale "
                    + std::to_string (state.range (0)));
}

// What the background thread spends on the overview of a new 60 s stereo source.
void overviewBuild (benchmark::State& state)
{
    const auto source = recording();
    for (auto _ : state)
        benchmark::DoNotOptimize (vt::SnippetWaveView::buildOverview (*source, [] { return false; }));
}
} // namespace

BENCHMARK (fullPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (zoomStepAndPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
// Around 16 and 2 samples a pixel (column bands), just under 1 (the stroked path through every sample) and 0.2 (with dots).
BENCHMARK (zoomedInPaint)->ArgsProduct ({ { 1, 2 }, { 450, 52, 27, 6 } })->Unit (benchmark::kMillisecond);
BENCHMARK (newSourceAndPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (overviewBuild)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
