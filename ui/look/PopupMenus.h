// Showing a pop-up menu in the project's look.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace vt
{
// Shows the menu asynchronously at the target with the target's look-and-feel. A menu window lives on the
// desktop, outside the editor, so without this it would be drawn in the framework's default look.
void showMenuAt (juce::PopupMenu menu, juce::Component& target, std::function<void (int)> done, int minimumWidth = 0);
} // namespace vt
