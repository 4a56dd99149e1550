// The source keys that rework a whole recording: REV, NORM's three choices and P. SNIP (one snippet, and two
// joined), on a 60 s stereo recording with four stems. Prints one line per key: the time its handler takes on
// the message thread, median and slowest of the runs; for REV and NORM also the time until the processed copy,
// built off the message thread, is in place, and the display tick that then hands it to the views.
#include "benchmarks/support/PrivateHome.h"
#include "core/VizidazoziProcessor.h"
#include "editor/VizidazoziWindow.h"
#include "support/ChordAndClicks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
constexpr int runs = 15;
constexpr double rate = 44100.0;
constexpr double seconds = 60.0;

void measure (const char* name, const std::function<void()>& prepare, const std::function<void()>& action)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
    {
        prepare();
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        action();
        times.push_back (juce::Time::getMillisecondCounterHiRes() - t0);
    }
    std::sort (times.begin(), times.end());
    std::printf ("key=%s source_s=%.0f stems=4 runs=%d median_ms=%.2f max_ms=%.2f\n", name, seconds, runs,
                 times[times.size() / 2], times.back());
}

std::shared_ptr<vt::SourceSet> recordingWithFourStems()
{
    const auto mix = vt::test::chordAndClicks (seconds, rate).mix;
    auto set = vt::test::recordingSet (mix, rate, "/recordings/sixty.wav");
    for (const char* stem : { "bass", "drums", "vocals", "other" })
        set->entries.push_back ({ stem, std::make_shared<juce::AudioBuffer<float>> (mix) });
    return set;
}
} // namespace

int main()
{
    // The editor reads per-computer settings: keep the user's own settings file out of it.
    const vt::bench::PrivateHome home;
    if (! home.made())
        return 3;

    juce::ScopedJuceInitialiser_GUI gui;
    {
        VizidazoziProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditor());
        auto& e = dynamic_cast<VizidazoziWindow&> (*window).editor;
        processor.installLoadedSource (recordingWithFourStems());
        e.shownSource = processor.getCurrentSource();
        e.selectSource ("original");
        processor.resetSnippets (20.0, 22.0);

        // The key's message-thread step asks for the reversed copy, which a job builds; then the time until the
        // copy is in place, and the display tick that hands it to the views. Prepared with the views showing
        // the set the key starts from. Measured twice: the first big copies of a process pay for fresh pages.
        const auto settled = [&] (bool reversed)
        {
            return [&processor, &e, reversed]
            {
                processor.setRecordingReversed (reversed);
                processor.waitForSourceProcessing (60000);
                e.timerCallback();
            };
        };
        const auto inPlace = [&] { processor.waitForSourceProcessing (60000); };
        for (const char* name : { "REV_on_first", "REV_on" })
        {
            measure (name, settled (false), [&] { e.clickReverse(); });
            measure ((juce::String (name) + "_until_in_place").toRawUTF8(), settled (false),
                     [&] { e.clickReverse(); inPlace(); });
        }
        measure ("REV_on_display_tick", [&] { settled (false)(); e.clickReverse(); inPlace(); },
                 [&] { e.timerCallback(); });
        measure ("REV_off", settled (true), [&] { e.clickReverse(); });
        measure ("REV_off_until_in_place", settled (true), [&] { e.clickReverse(); inPlace(); });
        // Here the views held the last reference to the reversed copy.
        measure ("REV_off_display_tick", [&] { settled (true)(); e.clickReverse(); inPlace(); },
                 [&] { e.timerCallback(); });
        // The key's processor step alone, without the editor's tick.
        measure ("REV_on_processor_only", settled (false), [&] { processor.setRecordingReversed (true); });
        settled (false)();
        // The reversed copy alone, without the key's other steps.
        std::shared_ptr<vt::SourceSet> loaded, reversedCopy;
        {
            const juce::ScopedLock sl (processor.stateLock);
            loaded = processor.loadedSource;
        }
        measure ("reversed_copy_only", [&] { reversedCopy.reset(); },
                 [&] { reversedCopy = VizidazoziProcessor::makeProcessedSource (loaded, true, {}); });
        reversedCopy.reset();
        const auto menuSettled = [&] (int result)
        {
            return [&e, &processor, result]
            {
                e.normaliseMenuChosen (result);
                processor.waitForSourceProcessing (60000);
                e.timerCallback();
            };
        };
        measure ("NORM_whole", menuSettled (3), [&] { e.normaliseMenuChosen (1); });
        measure ("NORM_whole_until_in_place", menuSettled (3), [&] { e.normaliseMenuChosen (1); inPlace(); });
        measure ("NORM_snippet", menuSettled (3), [&] { e.normaliseMenuChosen (2); });
        measure ("NORM_as_it_was", menuSettled (1), [&] { e.normaliseMenuChosen (3); });
        menuSettled (3)();

        const auto stopped = [&] {
            processor.stopAudition();
            e.auditionMode = 0;
        };
        measure ("P.SNIP_one", stopped, [&] { e.clickPlaySnippet(); });
        processor.addSnippet();
        processor.liveSpan = { 40.0, 43.0 };
        measure ("P.SNIP_two_joined", stopped, [&] { e.clickPlaySnippet(); });
        processor.stopAudition();
    }
    return 0;
}
