/*
 * Ticks on a timer and flushes the window's waiting repaints itself once no vertical blank has
 * been stamped for a while.
 */
#include "ui/views/RepaintsWithoutVBlank.h"

namespace vt
{
RepaintsWithoutVBlank::RepaintsWithoutVBlank (juce::Component& w)
    : window (w),
      lastVBlankMs (juce::Time::getMillisecondCounter()),
      vBlank (&w, [this] { lastVBlankMs = juce::Time::getMillisecondCounter(); })
{
    startTimer (tickMs);
}

RepaintsWithoutVBlank::~RepaintsWithoutVBlank()
{
    stopTimer();
}

void RepaintsWithoutVBlank::timerCallback()
{
    // The subtraction is unsigned, so it stays right when the counter wraps.
    if (juce::Time::getMillisecondCounter() - lastVBlankMs < patienceMs)
        return;
    if (auto* peer = window.getPeer())
        peer->performAnyPendingRepaintsNow();
}
} // namespace vt
