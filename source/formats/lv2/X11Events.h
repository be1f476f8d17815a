#pragma once

namespace tessel::lv2
{
// Events Xlib has read from JUCE's display connection into its own queue but JUCE has not yet
// dispatched (0 when JUCE has no display).
int eventsWaitingInXlib();

// Hands those events to JUCE's X event handler.
void dispatchEventsWaitingInXlib();
} // namespace tessel::lv2
