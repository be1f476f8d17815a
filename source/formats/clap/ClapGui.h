#pragma once

#include "formats/clap/ClapAbi.h"

#include <cstdint>

// The editor as the CLAP plug-in's GUI (ClapGui.cpp, with JUCE). It sees the plug-in only through
// this link: the values in force to show, and the user's gestures and values to send. Everything
// here runs on the host's main thread.
namespace tessel::clap
{
class EditorLink
{
public:
    virtual ~EditorLink() = default;

    // The parameter's value in force now (an index into parameters::table).
    virtual float valueInForce (uint32_t index) const = 0;
    // The user took or let go of a knob, or moved it to this value.
    virtual void editorGesture (uint32_t index, bool begins) = 0;
    virtual void editorValue (uint32_t index, float value) = 0;
    // True while moves the editor sent have not reached the values in force yet.
    virtual bool editorMessagesPending() const = 0;

    const clap_host_t* host = nullptr;
};

class Gui;

// The GUI's extensions, for the plug-in's get_extension. They find their instance through
// guiOf(plugin), which the plug-in provides.
const clap_plugin_gui_t* guiExtension();
const clap_plugin_timer_support_t* timerSupportExtension();
const clap_plugin_posix_fd_support_t* posixFdSupportExtension();

// What the GUI extensions reach: the plug-in's link, and the slot that holds its GUI (or null).
struct GuiSlot
{
    EditorLink* link = nullptr;
    Gui* gui = nullptr;
};

GuiSlot& guiOf (const clap_plugin_t* plugin);

// Closes a GUI the host left open at destroy.
void destroyGui (GuiSlot& slot);
} // namespace tessel::clap
