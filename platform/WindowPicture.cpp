/*
 * Flushes pending repaints through the component's native window, on Linux and BSD only.
 */
#include "platform/WindowPicture.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vt
{
void keepWindowPictureWarm ([[maybe_unused]] juce::Component& shown)
{
#if JUCE_LINUX || JUCE_BSD
    // The peer is null while the component is in no desktop window.
    if (auto* peer = shown.getPeer(); peer != nullptr && shown.isShowing())
        peer->performAnyPendingRepaintsNow();
#endif
}
} // namespace vt
