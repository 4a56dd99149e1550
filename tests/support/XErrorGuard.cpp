// JUCE installs its forgiving X error handler only in stand-alone applications. In a test process Xlib's
// default handler would end the process at the first failed request (Xvfb runs no window manager, so some
// window hints fail), so GUI tests install one that ignores them, as JUCE's own does.
#include <X11/Xlib.h>

namespace vt::test
{
namespace
{
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void installForgivingXErrorHandler()
{
    XSetErrorHandler (ignoreXError);
}
} // namespace vt::test
