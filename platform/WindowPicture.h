#pragma once

namespace juce
{
class Component;
}

namespace vt
{
// Keeps the picture a shown window paints into alive while the window is idle. On Linux JUCE's window drops that
// picture after three seconds without a paint, and the next paint then makes a new one in shared memory: the
// first touch of every page of it (several megabytes at scale 1.5) costs tens of milliseconds, more each time a
// later paint covers a larger area. Called at least every second, it paints what is pending at once, which an
// idle window has nothing of, and counts as a use. Elsewhere it does nothing.
void keepWindowPictureWarm (juce::Component& shown);
} // namespace vt
