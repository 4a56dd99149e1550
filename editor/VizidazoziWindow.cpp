/*
 * Fits a fixed-size canvas to the screen by putting a scale transform on the editor and sizing the
 * window to the scaled result. The constructor picks an opening scale from the display table and
 * applies it through setScale, the same route later changes from the editor take. The editor's own
 * fit check measures against the display the window is on at that moment.
 */
#include "editor/VizidazoziWindow.h"
#include "core/GlobalSettings.h"
#include "core/VizidazoziProcessor.h"

VizidazoziWindow::VizidazoziWindow (VizidazoziProcessor& p, float scale) : juce::AudioProcessorEditor (p), editor (p)
{
    addAndMakeVisible (editor);
    editor.onScaleChange = [this] (float s) { setScale (s); };
    // Read back from the transform, so the editor sees the clamped scale rather than the requested
    // one.
    editor.shownScale = [this] { return editor.getTransform().mat00; };
    editor.scaleFits = [this] (float s) { return fits (s, currentUserArea()); };
    setScale (openingScale (scale, displayTable ? displayTable() : juce::Array<juce::Displays::Display>()));
}

float VizidazoziWindow::openingScale (float stored, const juce::Array<juce::Displays::Display>& displays)
{
    if (displays.isEmpty())
        return stored;
    const auto area = userAreaAround (displays, std::nullopt);
    if (fits (stored, area))
        return stored;
    // A best of 0 means nothing has fitted yet. Since smallest starts at the stored scale, the
    // fallback is never larger than that.
    float best = 0.0f, smallest = stored;
    const auto consider = [&] (float offered)
    {
        smallest = std::min (smallest, offered);
        if (offered < stored && offered > best && fits (offered, area))
            best = offered;
    };
    for (const float offered : vt::windowScales)
        consider (offered);
    consider (vt::compactWindowScale);
    return best > 0.0f ? best : smallest;
}

bool VizidazoziWindow::fits (float scale, juce::Rectangle<int> userArea)
{
    if (userArea.isEmpty())
        return true;
    // Clamped as in setScale, so the size tested is the size shown: a scale of 2.0 is measured as
    // 1.5.
    const float s = clampScale (scale);
    return juce::roundToInt ((float) VizidazoziEditor::canvasWidth * s) <= userArea.getWidth()
           && juce::roundToInt ((float) VizidazoziEditor::canvasHeight * s) + hostFrameAllowance <= userArea.getHeight();
}

juce::Rectangle<int> VizidazoziWindow::userAreaAround (const juce::Array<juce::Displays::Display>& displays,
                                                       std::optional<juce::Point<int>> point)
{
    if (displays.isEmpty())
        return {};
    // The first display stands in when none is marked as main.
    auto area = displays.getReference (0).userArea;
    for (const auto& display : displays)
        if (display.isMain)
            area = display.userArea;
    // The whole display area is searched, so a point under a taskbar still finds its display; a
    // point on no display falls through to the main one.
    if (point.has_value())
        for (const auto& display : displays)
            if (display.totalArea.contains (*point))
                return display.userArea;
    return area;
}

juce::Rectangle<int> VizidazoziWindow::currentUserArea() const
{
    if (! displayTable)
        return {};
    std::optional<juce::Point<int>> centre;
    if (isShowing())
        centre = getScreenBounds().getCentre();
    return userAreaAround (displayTable(), centre);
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
