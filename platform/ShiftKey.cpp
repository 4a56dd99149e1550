#include "platform/ShiftKey.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
#endif

namespace vt
{
#if JUCE_LINUX || JUCE_BSD
bool isShiftKeyDown()
{
    // libX11 is looked up at run time, as JUCE does, so the plug-in links against no X library.
    juce::DynamicLibrary x11;
    if (! x11.open ("libX11.so.6"))
        return false;

    using OpenDisplay = Display* (*) (const char*);
    using CloseDisplay = int (*) (Display*);
    using RootWindow = Window (*) (Display*);
    using QueryPointer = Bool (*) (Display*, Window, Window*, Window*, int*, int*, int*, int*, unsigned int*);
    auto openDisplay = reinterpret_cast<OpenDisplay> (x11.getFunction ("XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<CloseDisplay> (x11.getFunction ("XCloseDisplay"));
    auto rootWindow = reinterpret_cast<RootWindow> (x11.getFunction ("XDefaultRootWindow"));
    auto queryPointer = reinterpret_cast<QueryPointer> (x11.getFunction ("XQueryPointer"));
    if (openDisplay == nullptr || closeDisplay == nullptr || rootWindow == nullptr || queryPointer == nullptr)
        return false;

    // A connection of its own: JUCE's display is not ours to use, and a drop is rare enough to afford one.
    auto* display = openDisplay (nullptr);
    if (display == nullptr)
        return false;

    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    // The key mask comes back even when the pointer is on another screen of the display.
    queryPointer (display, rootWindow (display), &root, &child, &rootX, &rootY, &x, &y, &mask);
    closeDisplay (display);
    return (mask & ShiftMask) != 0;
}
#else
bool isShiftKeyDown()
{
    return juce::ModifierKeys::getCurrentModifiersRealtime().isShiftDown();
}
#endif
} // namespace vt
