#include "formats/lv2/X11ErrorTrap.h"

// JUCE's X window system class, whose display connection is the one trapped.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// Calls from the host nest (a write from the UI may bring a port event straight back), and only
// the outermost call installs and restores.
int depth = 0;
XErrorHandler handlerBefore = nullptr;

int trapErrors (::Display* display, XErrorEvent* event)
{
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        windowSystem != nullptr && display == windowSystem->getDisplay())
        return 0;

    return handlerBefore != nullptr ? handlerBefore (display, event) : 0;
}
} // namespace

namespace tessel::lv2
{
ScopedX11ErrorTrap::ScopedX11ErrorTrap()
{
    if (depth++ == 0)
        handlerBefore = XSetErrorHandler (trapErrors);
}

ScopedX11ErrorTrap::~ScopedX11ErrorTrap()
{
    if (--depth == 0)
    {
        XSetErrorHandler (handlerBefore);
        handlerBefore = nullptr;
    }
}
} // namespace tessel::lv2
