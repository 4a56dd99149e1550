// The editor's drawing against the 33 ms display tick: the deck's glow render at physical scales 1, 2 and 4
// (done once per scale and layout), a whole-editor repaint at window scales 1 and 1.5 with the deck cached, the
// editor's own paint without its children, the first paint after a layout (the deck's render runs on a background
// thread meanwhile, so the paint draws the last picture), and the filter strip the tick repaints while the curve moves. One line per case: median and slowest run in milliseconds.
#include "core/GlobalSettings.h"
#include "core/VizidazoziProcessor.h"
#include "editor/VizidazoziWindow.h"
#include "benchmarks/support/PrivateHome.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
struct Figures
{
    double median = 0.0, slowest = 0.0;
};

Figures time (int runs, const std::function<void()>& work)
{
    work(); // warms the glyph caches and the allocator
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i)
    {
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        work();
        ms.push_back (juce::Time::getMillisecondCounterHiRes() - t0);
    }
    std::sort (ms.begin(), ms.end());
    return { ms[ms.size() / 2], ms.back() };
}

void print (const char* name, const char* detail, int runs, Figures f)
{
    std::printf ("case=%s %s runs=%d median_ms=%.2f max_ms=%.2f over_tick=%s\n", name, detail, runs, f.median,
                 f.slowest, f.median > 33.0 ? "yes" : "no");
}

void paintEditor (VizidazoziEditor& editor, juce::Image& image, float scale, juce::Rectangle<int> area)
{
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.reduceClipRegion (area);
    editor.paintEntireComponent (g, true);
}
} // namespace

int main()
{
    const vt::bench::PrivateHome home;
    if (! home.made())
        return 3;

    juce::ScopedJuceInitialiser_GUI gui;
    {
        VizidazoziProcessor processor;
        vt::GlobalSettings::instance().setWindowScale (0);
        std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditor());
        auto& editor = dynamic_cast<VizidazoziWindow&> (*window).editor;
        const auto scene = editor.renderDeckImage();

        for (float scale : { 1.0f, 2.0f, 4.0f })
        {
            const int runs = scale < 3.0f ? 10 : 4;
            const auto size = vt::glowImageSize (scene, scale);
            const auto detail =
                "scale=" + juce::String (scale, 1) + " image=" + juce::String (size.x) + "x" + juce::String (size.y);
            print ("renderGlowImage", detail.toRawUTF8(), runs,
                   time (runs,
                         [&]
                         {
                             vt::renderGlowImage (scene, scale);
                         }));
        }

        editor.filterDisplay = { std::log2 (1200.0f), 0.7f, 1.0f, 0, true, true };
        for (float scale : { 1.0f, 1.5f })
        {
            juce::Image image (juce::Image::ARGB, juce::roundToInt (1280 * scale), juce::roundToInt (1080 * scale),
                               true);
            const auto detail = "scale=" + juce::String (scale, 1);
            const int runs = 20;
            print ("editorRepaint", detail.toRawUTF8(), runs,
                   time (runs,
                         [&]
                         {
                             paintEditor (editor, image, scale, editor.getLocalBounds());
                         }));
            print ("editorOwnPaint", (detail + " children=no").toRawUTF8(), runs,
                   time (runs,
                         [&]
                         {
                             juce::Graphics g (image);
                             g.addTransform (juce::AffineTransform::scale (scale));
                             editor.paint (g);
                         }));
            print ("editorPaintAfterLayout", detail.toRawUTF8(), 6,
                   time (6,
                         [&]
                         {
                             editor.resized();
                             paintEditor (editor, image, scale, editor.getLocalBounds());
                         }));
            const int stripRuns = 50;
            print ("filterStripRepaint", detail.toRawUTF8(), stripRuns,
                   time (stripRuns,
                         [&]
                         {
                             editor.filterDisplay.log2Cutoff += 0.01f;
                             paintEditor (editor, image, scale, editor.filterCurveArea());
                         }));
        }
    }
    return 0;
}
