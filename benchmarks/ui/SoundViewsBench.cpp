// The stage views against the 33 ms display tick: the landscape's analysis of a 60 s source and its render per
// drag step (the reduced render during a gesture, and the full one) at stage size, both of which run on a background
// thread, the landscape's live frames, and the made views' live paint with 32 voices sounding.
#include "making/MakeLoops.h"
#include "support/MakeFixtures.h"
#include "support/MessagePump.h"
#include "ui/look/ZavikLook.h"
#include "ui/views/MadeLanesView.h"
#include "ui/views/MadeRingView.h"
#include "ui/views/SpectrumLandscapeView.h"
#include <benchmark/benchmark.h>

namespace
{
constexpr double tickMs = 33.0;
constexpr int stageW = 1280, stageH = 440;

// Reports the mean time per iteration and its share of the display tick.
struct TickClock
{
    double totalMs = 0.0;
    int64_t runs = 0;
    double started = 0.0;

    void start() { started = juce::Time::getMillisecondCounterHiRes(); }
    void stop()
    {
        totalMs += juce::Time::getMillisecondCounterHiRes() - started;
        ++runs;
    }
    void report (benchmark::State& state) const
    {
        const double ms = runs > 0 ? totalMs / (double) runs : 0.0;
        state.counters["ms"] = ms;
        state.counters["tick_pct"] = 100.0 * ms / tickMs;
    }
};

// A minute of a recording: plucked notes every half second over a slow tremolo tone, with a little noise.
const std::shared_ptr<const juce::AudioBuffer<float>>& minuteOfSound()
{
    static const auto audio = [] {
        constexpr double rate = 48000.0;
        auto made = std::make_shared<juce::AudioBuffer<float>> (2, (int) (60.0 * rate));
        auto& b = *made;
        const auto pluck = vt::test::pluckedNote (220.0, 0.5, rate);
        const auto tone = vt::test::tremoloTone (110.0, 60.0, 3.0, rate);
        juce::Random random (5);
        for (int ch = 0; ch < 2; ++ch)
        {
            b.copyFrom (ch, 0, tone, ch, 0, b.getNumSamples());
            for (int start = 0; start + pluck.getNumSamples() <= b.getNumSamples(); start += pluck.getNumSamples())
                b.addFrom (ch, start, pluck, ch, 0, pluck.getNumSamples());
            auto* x = b.getWritePointer (ch);
            for (int i = 0; i < b.getNumSamples(); ++i)
                x[i] += 0.01f * (random.nextFloat() - 0.5f);
        }
        return std::shared_ptr<const juce::AudioBuffer<float>> (std::move (made));
    }();
    return audio;
}

std::shared_ptr<const vt::LoopSet> madeSound()
{
    static const auto sound = [] {
        juce::String error;
        auto s = vt::makeLoops (vt::test::pluckedNote (196.0, 1.5), vt::test::makeRate, nullptr, &error, nullptr, 4, -1.0, nullptr);
        if (s == nullptr)
            throw std::runtime_error (error.toStdString());
        return std::shared_ptr<const vt::LoopSet> (std::move (s));
    }();
    return sound;
}

// 32 voices of one method at step `t` of their travel: spread notes, some releasing, a few in the onset.
vt::VoiceRows sounding (int method, int t, double onsetSeconds)
{
    vt::VoiceRows rows;
    vt::resetVoiceDisplays (rows);
    for (int i = 0; i < (int) rows.size(); ++i)
    {
        auto& r = rows[(size_t) i];
        r.state = i % 5 == 4 ? 2 : 1;
        r.method = method;
        r.note = 36 + 2 * i;
        r.sinceNoteOn = 0.5f + 0.1f * (float) i + 0.033f * (float) t;
        r.onsetTime = i % 8 == 0 ? (float) std::fmod (0.001 * t, onsetSeconds) : -1.0f;
        r.movementPos = (float) std::fmod ((i + 0.3 * t) / 32.0, 1.0);
        r.cyclesDone = i % 3;
        r.loopTime = 0.1f * (float) i + 0.033f * (float) t;
        r.loopPos = (float) std::fmod ((i * 7 + t) / 32.0, 1.0);
    }
    return rows;
}

juce::MouseEvent dragBy (juce::Component& c, float dx, float dy)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> from (200.0f, 200.0f);
    return { juce::Desktop::getInstance().getMainMouseSource(), from + juce::Point<float> (dx, dy), juce::ModifierKeys::leftButtonModifier,
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
             &c, &c, now, from, now, 1, true };
}

// At a display scale: the image holds the component's device pixels.
void paintInto (juce::Component& c, juce::Image& image, float scale = 1.0f)
{
    image.clear (image.getBounds());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    c.paintEntireComponent (g, true);
}

// Paints until the landscape's analysis and picture have arrived from the background.
void settleInto (vt::SpectrumLandscapeView& view, juce::Image& image)
{
    for (int round = 0; round < 4; ++round)
    {
        paintInto (view, image);
        vt::test::pumpMessagesUntil ([&view] { return ! view.busy(); }, 60000);
    }
    paintInto (view, image);
}

void BM_LandscapeAnalysis60s (benchmark::State& state)
{
    vt::ZavikLook look;
    vt::SpectrumLandscapeView view (look);
    view.setBounds (0, 0, stageW, stageH);
    view.setSource (minuteOfSound(), 48000.0);
    TickClock clock;
    for (auto _ : state)
    {
        clock.start();
        view.analyse();
        clock.stop();
        benchmark::DoNotOptimize (view.analysis->levels.data());
    }
    state.counters["slices"] = view.analysis->sliceCount;
    clock.report (state);
}
BENCHMARK (BM_LandscapeAnalysis60s)->Unit (benchmark::kMillisecond);

// Drag steps over a minute of sound at stage size: each turns the landscape, and the picture is rendered again as
// the background thread does it. Released after each step, the render is the full one a gesture's end makes; held,
// it is the reduced one.
void landscapeDragSteps (benchmark::State& state, bool held)
{
    vt::ZavikLook look;
    vt::SpectrumLandscapeView view (look);
    view.setBounds (0, 0, stageW, stageH);
    view.setSource (minuteOfSound(), 48000.0);
    juce::Image image (juce::Image::ARGB, stageW, stageH, true);
    settleInto (view, image);
    int width = 0;
    // Every step starts from the same camera, so that both kinds of step see the same angles.
    const float turn = view.turn, elevation = view.elevation;
    view.mouseDown (dragBy (view, 0.0f, 0.0f));
    TickClock clock;
    int step = 0;
    for (auto _ : state)
    {
        const float dx = (float) (step++ % 40) * 3.0f - 60.0f;
        view.mouseDrag (dragBy (view, dx, 0.5f * dx));
        auto picture = view.nextPicture();
        clock.start();
        picture.render (held ? vt::SpectrumLandscapeView::gestureScale : 1.0f);
        clock.stop();
        width = picture.image.getWidth();
        if (! held)
            view.mouseUp (dragBy (view, dx, 0.5f * dx));
        if (! held)
        {
            view.turn = turn;
            view.elevation = elevation;
            view.mouseDown (dragBy (view, 0.0f, 0.0f));
        }
    }
    clock.report (state);
    state.counters["picture_w"] = width;
}

void BM_LandscapeDragStep (benchmark::State& state)
{
    landscapeDragSteps (state, false);
}
BENCHMARK (BM_LandscapeDragStep)->Unit (benchmark::kMillisecond);

void BM_LandscapeGestureDragStep (benchmark::State& state)
{
    landscapeDragSteps (state, true);
}
BENCHMARK (BM_LandscapeGestureDragStep)->Unit (benchmark::kMillisecond);

// A playback frame: the cached picture, the playhead and 32 voice marks.
void BM_LandscapeLiveFrame32Marks (benchmark::State& state)
{
    vt::ZavikLook look;
    vt::SpectrumLandscapeView view (look);
    view.setBounds (0, 0, stageW, stageH);
    view.setSource (minuteOfSound(), 48000.0);
    juce::Image image (juce::Image::ARGB, stageW, stageH, true);
    settleInto (view, image);
    TickClock clock;
    int step = 0;
    for (auto _ : state)
    {
        std::vector<vt::VoiceMark> marks;
        for (int i = 0; i < 32; ++i)
            marks.push_back ({ (float) std::fmod (1.7 * i + 0.033 * step, 60.0), i % 5 != 4 });
        ++step;
        clock.start();
        view.setPreviewPlayhead (true, std::fmod (0.033 * step, 60.0));
        view.setVoiceMarks (std::move (marks));
        paintInto (view, image);
        clock.stop();
    }
    clock.report (state);
}
BENCHMARK (BM_LandscapeLiveFrame32Marks)->Unit (benchmark::kMillisecond);

// The worst playback frame: a 2 s snippet of 100 slices whose marks all reach a new slice every frame.
void BM_LandscapeLiveFrameNewSlices (benchmark::State& state)
{
    auto snippet = std::make_shared<juce::AudioBuffer<float>> (2, 96000);
    for (int ch = 0; ch < 2; ++ch)
        snippet->copyFrom (ch, 0, *minuteOfSound(), ch, 0, snippet->getNumSamples());
    vt::ZavikLook look;
    vt::SpectrumLandscapeView view (look);
    view.setBounds (0, 0, stageW, stageH);
    view.setSource (snippet, 48000.0);
    juce::Image image (juce::Image::ARGB, stageW, stageH, true);
    settleInto (view, image);
    TickClock clock;
    int step = 0;
    for (auto _ : state)
    {
        std::vector<vt::VoiceMark> marks;
        for (int i = 0; i < 32; ++i)
            marks.push_back ({ (float) std::fmod (0.06 * i + 0.021 * step, 2.0), i % 5 != 4 });
        ++step;
        clock.start();
        view.setPreviewPlayhead (true, std::fmod (0.021 * step, 2.0));
        view.setVoiceMarks (std::move (marks));
        paintInto (view, image);
        clock.stop();
    }
    clock.report (state);
}
BENCHMARK (BM_LandscapeLiveFrameNewSlices)->Unit (benchmark::kMillisecond);

template <typename View>
void liveMadeView (benchmark::State& state)
{
    const auto sound = madeSound();
    const int method = (int) state.range (0);
    const float scale = (float) state.range (1) / 100.0f;
    vt::ZavikLook look;
    View view (look);
    view.setBounds (0, 0, stageW, stageH);
    view.sound = sound;
    view.method = method;
    view.liveBandCount = sound->methods[(size_t) method].numBands();
    view.liveBandLevelsL.fill (0.4f);
    view.liveBandLevelsR.fill (0.3f);
    juce::Image image (juce::Image::ARGB, juce::roundToInt (stageW * scale), juce::roundToInt (stageH * scale), true);
    view.setVoices (sounding (method, 0, sound->onset.seconds));
    paintInto (view, image, scale); // the cached picture and the band peaks
    TickClock clock;
    int step = 1;
    for (auto _ : state)
    {
        const auto rows = sounding (method, step++, sound->onset.seconds);
        clock.start();
        view.setVoices (rows);
        paintInto (view, image, scale);
        clock.stop();
    }
    state.counters["bands"] = sound->methods[(size_t) method].numBands();
    clock.report (state);
}

void BM_MadeLanesLive32Voices (benchmark::State& state) { liveMadeView<vt::MadeLanesView> (state); }
void BM_MadeRingLive32Voices (benchmark::State& state) { liveMadeView<vt::MadeRingView> (state); }
// {method, display scale in percent}
BENCHMARK (BM_MadeLanesLive32Voices)->Args ({ 1, 100 })->Args ({ 3, 100 })->Args ({ 1, 150 })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_MadeRingLive32Voices)->Args ({ 1, 100 })->Args ({ 3, 100 })->Args ({ 1, 150 })->Unit (benchmark::kMillisecond);
} // namespace
