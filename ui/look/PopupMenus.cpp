/*
 * Opens a pop-up menu beside a component and returns at once; the choice reaches the callback
 * later, through the menu's asynchronous result.
 */
#include "ui/look/PopupMenus.h"

namespace vt
{
void showMenuAt (juce::PopupMenu menu, juce::Component& target, std::function<void (int)> done, int minimumWidth)
{
    menu.setLookAndFeel (&target.getLookAndFeel());
    auto options = juce::PopupMenu::Options().withTargetComponent (&target);
    if (minimumWidth > 0)
        options = options.withMinimumWidth (minimumWidth);
    menu.showMenuAsync (options, std::move (done));
}
} // namespace vt
