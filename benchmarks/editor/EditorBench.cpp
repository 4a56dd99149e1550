// Opening the plug-in window: from createEditor to the first paint of the whole window, at scales 1 and 1.5.
// Prints one line per scale: the median and the slowest of the runs, split into construction and paint.
#include "core/GlobalSettings.h"
#include "core/VizidazoziProcessor.h"
#include "editor/VizidazoziWindow.h"
#include "benchmarks/support/PrivateHome.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int runs = 25;

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

void measure (VizidazoziProcessor& processor, int scaleIndex)
{
    vt::GlobalSettings::instance().setWindowScale (scaleIndex);
    std::vector<double> construct, paint, total;
    for (int i = 0; i < runs + 1; ++i)
    {
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditor());
        const double t1 = juce::Time::getMillisecondCounterHiRes();
        const auto image = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
        const double t2 = juce::Time::getMillisecondCounterHiRes();
        window.reset();
        if (i == 0 || ! image.isValid())
            continue; // the first run also loads the faces and the logo
        construct.push_back (t1 - t0);
        paint.push_back (t2 - t1);
        total.push_back (t2 - t0);
    }
    std::printf ("scale=%.2f window=%dx%d runs=%d construct_ms=%.2f first_paint_ms=%.2f total_ms=%.2f total_max_ms=%.2f\n",
                 (double) vt::windowScales[(size_t) scaleIndex],
                 juce::roundToInt (1280.0f * vt::windowScales[(size_t) scaleIndex]),
                 juce::roundToInt (1080.0f * vt::windowScales[(size_t) scaleIndex]), runs, median (construct),
                 median (paint), median (total), *std::max_element (total.begin(), total.end()));
}
} // namespace

int main()
{
    // The scale is a per-computer setting: keep the user's own settings file out of it.
    const vt::bench::PrivateHome home;
    if (! home.made())
        return 3;

    juce::ScopedJuceInitialiser_GUI gui;
    {
        VizidazoziProcessor processor;
        measure (processor, 0);
        measure (processor, 4);
    }
    return 0;
}
