#pragma once

namespace tessel::lv2
{
// Held around every call a host makes into the UI. X errors on JUCE's own display connection are
// swallowed: JUCE destroying its window after the host has already destroyed the parent (and so
// the window) gets BadWindow, and a host that never set an X error handler would be ended by
// Xlib's default one. Errors on every other connection go to the handler that was in place, and
// that handler is back in place when the call returns: the host's X error handling is the host's.
class ScopedX11ErrorTrap
{
public:
    ScopedX11ErrorTrap();
    ~ScopedX11ErrorTrap();

    ScopedX11ErrorTrap (const ScopedX11ErrorTrap&) = delete;
    ScopedX11ErrorTrap& operator= (const ScopedX11ErrorTrap&) = delete;
};
} // namespace tessel::lv2
