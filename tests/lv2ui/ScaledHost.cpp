// A bare Xlib LV2 UI host that offers a HiDPI scale (ui:scaleFactor among its options) and keeps
// the editor's UI open until it gets SIGTERM, for a script to drive with real X input
// (tests/lv2ui/run_scaled_ui.sh). It prints what the UI tells it: "RESIZE w h", and
// "WRITE port value" for every value written. With TESSEL_CPU_LOAD=1 it runs beside a busy loop
// on every core.
//
//   TesselLv2UiScaledHost <UI binary> <scale>

#include "formats/lv2/Ports.h"
#include "helpers/CpuLoad.h"

#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Shared by the signal handler and main's loop: sig_atomic_t is a type a handler may write, and
// volatile makes the loop read it afresh on every pass.
volatile std::sig_atomic_t stopRequested = 0;

// A URI's ID is its place in the table plus one, because LV2 reserves 0 for "no ID". The table
// outlives each call, so asking again gives the same number: main maps the scale factor first (1),
// then the float type (2), and the UI gets those same IDs when it asks.
LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    static std::vector<std::string> uris;

    for (size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == uri)
            return (LV2_URID) i + 1;

    uris.emplace_back (uri);
    return (LV2_URID) uris.size();
}

void writeToHost (LV2UI_Controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
{
    // Protocol 0 is LV2's plain control value, a single float; anything else is dropped without a
    // line of output.
    if (protocol != 0 || size != sizeof (float))
        return;

    float value;
    std::memcpy (&value, buffer, sizeof value);
    std::printf ("WRITE %u %.6f\n", port, (double) value);
    // Into a pipe, stdout is buffered in blocks, so without the flush a waiting script would not
    // see the line yet.
    std::fflush (stdout);
}

int resizeHost (LV2UI_Feature_Handle, int width, int height)
{
    std::printf ("RESIZE %d %d\n", width, height);
    std::fflush (stdout);
    // Zero tells the UI the resize was accepted, though the parent window keeps the size main gave
    // it.
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: TesselLv2UiScaledHost <UI binary> <scale>\n");
        return 2;
    }

    std::signal (SIGTERM, [] (int) { stopRequested = 1; });
    std::optional<tessel::testing::CpuLoad> load;

    if (const auto* loaded = std::getenv ("TESSEL_CPU_LOAD"); loaded != nullptr && std::strcmp (loaded, "1") == 0)
        load.emplace();

    const float scale = std::strtof (argv[2], nullptr);
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "no X display\n");
        return 1;
    }

    // At a scale of 1.5 this makes a 750 x 1050 parent.
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, (unsigned) (500 * scale), (unsigned) (700 * scale), 0, 0, 0);
    XMapWindow (display, parent);
    // Makes the server process the window's creation before the UI is handed its ID, which matters
    // if the UI talks to X over a connection of its own.
    XSync (display, False);

    auto* library = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
    // A failed load or a missing symbol falls through as null to the single check below.
    const auto descriptorFunction = library != nullptr ? reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (dlsym (library, "lv2ui_descriptor")) : nullptr;
    const auto* descriptor = descriptorFunction != nullptr ? descriptorFunction (0) : nullptr;

    if (descriptor == nullptr)
    {
        std::fprintf (stderr, "cannot load %s\n", argv[1]);
        return 1;
    }

    LV2_URID_Map map { nullptr, mapUri };
    LV2UI_Resize resize { nullptr, resizeHost };
    // The entry with key 0 and a null value ends the list. The first points at scale itself, which
    // therefore has to stay alive along with the array.
    const LV2_Options_Option options[] { { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_UI__scaleFactor), sizeof scale, mapUri (nullptr, LV2_ATOM__Float), &scale },
                                         { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
    // The parent feature carries the window ID itself in its data pointer, not the address of one.
    const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) }, resizeFeature { LV2_UI__resize, &resize },
        mapFeature { LV2_URID__map, &map }, optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature* features[] { &parentFeature, &resizeFeature, &mapFeature, &optionsFeature, nullptr };

    LV2UI_Widget widget = nullptr;
    auto* ui = descriptor->instantiate (descriptor, TESSEL_LV2_URI, "/nonexistent/", writeToHost, nullptr, &widget, features);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));

    if (ui == nullptr || idle == nullptr)
    {
        std::fprintf (stderr, "the UI did not open\n");
        return 1;
    }

    // Threshold and Gain at -12 dB, Air at 40 %, as a host's port events.
    for (uint32_t port = 0; port < tessel::lv2::enabledPort; ++port)
    {
        const float value = port == tessel::lv2::airPort ? 40.0f : -12.0f;
        descriptor->port_event (ui, port, sizeof value, 0, &value);
    }

    // Printed once the starting values are in, so a script that waits for this line finds the UI
    // already set.
    std::printf ("OPEN 0x%lx\n", (unsigned long) reinterpret_cast<Window> (widget));
    std::fflush (stdout);

    while (stopRequested == 0)
    {
        idle->idle (ui);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    // Cleanup runs code inside the library, so it has to come before dlclose, and the UI goes
    // before the parent window it is embedded in.
    descriptor->cleanup (ui);
    dlclose (library);
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    std::printf ("CLOSED\n");
    return 0;
}
