// MessageBoxOptions::makeOptionsOkCancel came after this JUCE. The same two buttons: the first answers 1 (the
// look gives it Return), the second 0 (Escape).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vt
{
inline juce::MessageBoxOptions makeOkCancelOptions (juce::MessageBoxIconType icon, const juce::String& title,
                                                    const juce::String& message, const juce::String& okText,
                                                    const juce::String& cancelText, juce::Component* associated)
{
    return juce::MessageBoxOptions()
        .withIconType (icon)
        .withTitle (title)
        .withMessage (message)
        .withButton (okText)
        .withButton (cancelText)
        .withAssociatedComponent (associated);
}
} // namespace vt
