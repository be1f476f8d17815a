/*
 * Counts and dispatches X events already in Xlib's queue, which polling the connection's
 * descriptor would not reveal.
 */
#include "formats/lv2/X11Events.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace tessel::lv2
{
namespace
{
::Display* juceDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}
} // namespace

int eventsWaitingInXlib()
{
    auto* display = juceDisplay();

    if (display == nullptr)
        return 0;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    // QueuedAlready neither flushes nor reads, so events still in the socket are not counted.
    return XEventsQueued (display, QueuedAlready);
}

void dispatchEventsWaitingInXlib()
{
    // Runs the descriptor's registered callback directly, without waiting for it to become
    // readable.
    if (auto* display = juceDisplay())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));
}
} // namespace tessel::lv2
