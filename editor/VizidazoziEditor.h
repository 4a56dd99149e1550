#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

class VizidazoziProcessor;

// The editor's content, laid out on a fixed canvas and shown scaled as a whole by the window.
class VizidazoziEditor : public juce::Component
{
public:
    static constexpr int canvasWidth = 1280;
    static constexpr int canvasHeight = 1080;

    explicit VizidazoziEditor (VizidazoziProcessor& processor);

    void paint (juce::Graphics& g) override;

    std::function<void (float)> onScaleChange;

private:
    VizidazoziProcessor& processor;
};
