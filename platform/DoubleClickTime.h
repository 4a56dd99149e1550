#pragma once

namespace vt
{
// The longest gap in milliseconds between two presses that the system counts as a double click: the user's
// setting on Windows; elsewhere the framework's, which matches the desktop's default there.
int doubleClickMilliseconds();
} // namespace vt
