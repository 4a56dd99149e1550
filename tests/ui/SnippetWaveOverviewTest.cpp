// The waveform's overview is built on a background thread: what shows until it arrives, a newer source that
// overtakes it, a view destroyed while it is built, and that it equals the overview built directly.
#include "support/GuiTestSupport.h"
#include "support/MessagePump.h"
#include "ui/look/ZavikLook.h"
#include "ui/widgets/SnippetWaveView.h"
#include "ViewTestKit.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{
using vt::SnippetWaveView;
using namespace vt::test;
using Buffer = std::shared_ptr<const juce::AudioBuffer<float>>;

Buffer noise (int channels, int samples, int seed)
{
    auto b = std::make_shared<juce::AudioBuffer<float>> (channels, samples);
    juce::Random random (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b->setSample (ch, i, 0.8f * (random.nextFloat() - 0.5f));
    return b;
}

SnippetWaveView::Overview built (const Buffer& b)
{
    return SnippetWaveView::buildOverview (*b, [] { return false; });
}

struct Overviews : ::testing::Test
{
    vt::ZavikLook look;
    SnippetWaveView view { look };
    Buffer first = noise (2, 48000, 1);
    std::vector<std::function<void()>> jobs;

    Overviews()
    {
        view.setBounds (0, 0, 800, 300);
        view.setSource (first, 48000.0, true);
        settle();
    }
    void settle() { EXPECT_TRUE (pumpMessagesUntil ([this] { return ! view.overviewPending(); }, 10000)); }
    // From here on the test runs the jobs itself, in the order it chooses.
    void hold()
    {
        view.overviews.run = [this] (std::function<void()> job) { jobs.push_back (std::move (job)); };
    }
};
} // namespace

TEST_F (Overviews, TheBackgroundOverviewIsTheOneBuiltHere)
{
    for (const auto& source : { noise (2, 100000, 2), noise (1, 33, 3), noise (3, 4097, 4) })
    {
        view.setSource (source, 44100.0, false);
        settle();
        const auto expected = built (source);
        ASSERT_EQ (expected.mono.size(), (size_t) source->getNumSamples());
        EXPECT_TRUE (view.shownOverview() == expected);
        EXPECT_EQ (view.peak(), expected.peak);
    }
}

// Until the new overview arrives: a source of the same length keeps the previous one, which lines up sample for
// sample; one of another length shows no wave; no source drops everything and leaves nothing pending.
TEST_F (Overviews, WhatShowsUntilTheOverviewArrives)
{
    const auto firstOverview = view.shownOverview();
    const auto painted = [this] { return statsOf (paintComponent (view, 1.0f), 1.0f).paintedPixels; };
    const int withWave = painted();
    hold();

    const auto stem = noise (2, 48000, 5);
    view.setSource (stem, 48000.0, false);
    EXPECT_TRUE (view.overviewPending());
    EXPECT_TRUE (view.shownOverview() == firstOverview);
    EXPECT_EQ (painted(), withWave);

    const auto longer = noise (2, 96000, 6);
    view.setSource (longer, 48000.0, false);
    EXPECT_TRUE (view.shownOverview().mono.empty());
    EXPECT_LT (painted(), withWave - 1000) << "no wave while none lines up";

    view.setSource (nullptr, 48000.0, true);
    EXPECT_FALSE (view.overviewPending());
    EXPECT_TRUE (view.shownOverview().mono.empty());

    view.setSource (longer, 48000.0, true);
    ASSERT_EQ (jobs.size(), 3u);
    for (auto& job : jobs)
        job();
    settle();
    EXPECT_TRUE (view.shownOverview() == built (longer));
}

// A stem of the same length in the same view looks exactly as the source before it until its own overview arrives:
// setting it repaints nothing (for a separation's install, the whole stage), the overview's arrival repaints. Any
// other source changes what shows at once.
TEST_F (Overviews, ASourceRepaintsWhenWhatShowsChanges)
{
    RepaintCounter repaints (view);
    hold();
    const struct
    {
        const char* source;
        std::function<void()> set;
        bool repaints;
    } rows[] = {
        { "stem of the same length", [this] { view.setSource (noise (2, 48000, 7), 48000.0, false); }, false },
        { "same length, view reset while whole", [this] { view.setSource (noise (1, 48000, 8), 48000.0, true); }, false },
        { "same length, view reset while zoomed",
          [this, &repaints] {
              view.zoomAround (200.0f, 0.5);
              repaints.take();
              view.setSource (noise (2, 48000, 9), 48000.0, true);
          },
          true },
        { "another rate", [this] { view.setSource (noise (2, 48000, 10), 44100.0, false); }, true },
        { "another length", [this] { view.setSource (noise (2, 50000, 11), 44100.0, false); }, true },
        { "none", [this] { view.setSource (nullptr, 44100.0, false); }, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.source);
        repaints.take();
        row.set();
        EXPECT_EQ (repaints.take() > 0, row.repaints);
        for (auto& job : jobs)
            job();
        jobs.clear();
        settle();
        if (view.hasSource())
            EXPECT_GT (repaints.take(), 0) << "the overview's arrival";
    }
}

// The very buffer shown, given again in a new set (stems arriving beside the recording): nothing is built again
// and nothing repaints; a view reset still places the view.
TEST_F (Overviews, TheSameBufferAgainBuildsAndRepaintsNothing)
{
    RepaintCounter repaints (view);
    hold();
    repaints.take();
    view.setSource (first, 48000.0, false);
    EXPECT_FALSE (view.overviewPending());
    EXPECT_TRUE (jobs.empty());
    EXPECT_EQ (repaints.take(), 0);
    EXPECT_TRUE (view.shownOverview() == built (first));

    view.zoomAround (200.0f, 0.5);
    ASSERT_LT (view.viewLength(), 48000.0);
    view.setSource (first, 48000.0, true);
    EXPECT_EQ (view.viewStart(), 0.0);
    EXPECT_EQ (view.viewLength(), 48000.0);
    jobs.clear();
    view.setSource (first, 44100.0, false);
    EXPECT_EQ (jobs.size(), 1u) << "another rate is another wave";
    for (auto& job : jobs)
        job();
    settle();
}

// An older source's overview, held at each point of its way, never replaces a newer source's.
TEST_F (Overviews, ANewerSourceOvertakesAnUnfinishedOverview)
{
    enum Order { olderBuiltThenNewerAsked, newerAskedBeforeOlderRuns, newerShownThenOlderRuns };
    for (const auto order : { olderBuiltThenNewerAsked, newerAskedBeforeOlderRuns, newerShownThenOlderRuns })
    {
        SCOPED_TRACE (order);
        hold();
        jobs.clear();
        const auto older = noise (2, 20000 + 1000 * order, 10 + order), newer = noise (1, 30000, 20 + order);
        view.setSource (older, 48000.0, true);
        if (order == olderBuiltThenNewerAsked)
            jobs[0](); // its hand-over now waits in the message queue
        view.setSource (newer, 48000.0, true);
        if (order == newerShownThenOlderRuns)
        {
            jobs[1]();
            settle();
            jobs[0]();
        }
        else
        {
            if (order == newerAskedBeforeOlderRuns)
                jobs[0]();
            pumpMessagesFor (20);
            EXPECT_TRUE (view.shownOverview().mono.empty()) << "nothing of the older source shows";
            jobs[1]();
        }
        settle();
        pumpMessagesFor (20);
        EXPECT_TRUE (view.shownOverview() == built (newer));
    }
}

// The view goes while its overview waits to be built, and while the built one is on its way: the job keeps the
// buffer until it ends, and nothing is handed over to the gone view.
TEST_F (Overviews, AViewDestroyedWhileItsOverviewIsBuiltIsLeftAlone)
{
    for (const bool builtFirst : { false, true })
    {
        SCOPED_TRACE (builtFirst);
        auto doomed = std::make_unique<SnippetWaveView> (look);
        doomed->setBounds (0, 0, 800, 300);
        std::vector<std::function<void()>> held;
        doomed->overviews.run = [&held] (std::function<void()> job) { held.push_back (std::move (job)); };
        auto source = noise (2, 200000, 30);
        const std::weak_ptr<const juce::AudioBuffer<float>> watch = source;
        doomed->setSource (std::move (source), 48000.0, true);
        ASSERT_EQ (held.size(), 1u);
        if (builtFirst)
            held[0]();
        doomed.reset();
        EXPECT_FALSE (watch.expired()) << "the held job shares the buffer";
        if (! builtFirst)
            std::thread (held[0]).join();
        held.clear();
        pumpMessagesFor (30);
        EXPECT_TRUE (watch.expired());
    }
    view.setSource (noise (2, 5000, 40), 48000.0, true);
    settle();
    EXPECT_EQ (view.shownOverview().mono.size(), 5000u) << "the surviving view goes on as before";
}
