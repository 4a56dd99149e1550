/*
 * Reads the double-click gap afresh on every call and keeps no copy.
 */
#include "platform/DoubleClickTime.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_WINDOWS
 #include <windows.h>
#endif

namespace vt
{
int doubleClickMilliseconds()
{
#if JUCE_WINDOWS
    // Windows returns an unsigned UINT, hence the cast.
    return (int) GetDoubleClickTime();
#else
    return juce::MouseEvent::getDoubleClickTimeout();
#endif
}
} // namespace vt
