#include "editor/VizidazoziWindow.h"
#include "core/GlobalSettings.h"
#include "core/VizidazoziProcessor.h"

VizidazoziWindow::VizidazoziWindow (VizidazoziProcessor& p, float scale) : juce::AudioProcessorEditor (p), editor (p)
{
    addAndMakeVisible (editor);
    editor.onScaleChange = [this] (float s) { setScale (s); };
    setScale (openingScale (scale, displayTable ? displayTable() : juce::Array<juce::Displays::Display>()));
}

float VizidazoziWindow::openingScale (float stored, const juce::Array<juce::Displays::Display>& displays)
{
    if (displays.isEmpty())
        return stored;
    auto area = displays.getReference (0).userArea;
    for (const auto& display : displays)
        if (display.isMain)
            area = display.userArea;

    const auto fits = [&area] (float s)
    {
        const float scale = clampScale (s);
        return juce::roundToInt ((float) VizidazoziEditor::canvasWidth * scale) <= area.getWidth()
               && juce::roundToInt ((float) VizidazoziEditor::canvasHeight * scale) + hostFrameAllowance
                      <= area.getHeight();
    };
    if (fits (stored))
        return stored;
    float best = 0.0f, smallest = stored;
    for (const float offered : vt::windowScales)
    {
        smallest = std::min (smallest, offered);
        if (offered < stored && offered > best && fits (offered))
            best = offered;
    }
    return best > 0.0f ? best : smallest;
}

VizidazoziWindow::~VizidazoziWindow() = default;

float VizidazoziWindow::clampScale (float scale) noexcept
{
    return scale < smallestScale ? smallestScale : std::min (scale, largestScale);
}

void VizidazoziWindow::setScale (float scale)
{
    const float s = clampScale (scale);
    // The editor keeps its canvas bounds and is scaled about the window's top-left corner.
    editor.setTransform (juce::AffineTransform::scale (s));
    setSize (juce::roundToInt ((float) editor.getWidth() * s), juce::roundToInt ((float) editor.getHeight() * s));
}
