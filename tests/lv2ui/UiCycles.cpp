// A bare Xlib LV2 UI host, with Xlib's own error handler (which ends the process on any X error),
// that opens and closes the editor's UI many times in one process, as hosts do when a user opens
// and closes a plug-in's window. Each cycle loads the binary, embeds two instances (one for each
// plug-in) in windows of their own, checks the size, the port traffic (host values in, a drag
// out) and the idle loop, closes them in either order (the one under test half the time after its
// parent window is already gone, as hosts that destroy their widget first do) and unloads the
// binary. After every cycle the process must be back where it started: no thread, file
// descriptor or X window left, the host's X error handler in place, the binary unloaded. Given a
// bound, the memory the process holds may grow by at most that much after the first cycles
// (under valgrind, which finds leaks itself, none is given). With TESSEL_CPU_LOAD=1 every cycle
// runs beside a busy loop on every core, where a press or a release the UI does not handle at
// once is most likely to be left waiting.
//
//   TesselLv2UiCycles <UI binary> <cycles> [<growth bound in KiB>]

#include "formats/lv2/Ports.h"
#include "helpers/CpuLoad.h"

#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>

#include <dlfcn.h>
#include <dirent.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace tessel;
using Clock = std::chrono::steady_clock;

// Memory grows over the first cycles (allocator arenas, library caches), then only by allocator
// slack; the bound is counted from here.
constexpr int warmUpCycles = 3;

// The host's HiDPI scale (TESSEL_UI_SCALE, whole numbers), offered as ui:scaleFactor: the UI must
// open at its size times this, and a drag of the same distance on the editor moves as far.
int uiScale = 1;

LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    static std::vector<std::string> uris;

    for (size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == uri)
            return (LV2_URID) i + 1;

    uris.emplace_back (uri);
    return (LV2_URID) uris.size();
}

LV2_URID_Map uridMap { nullptr, mapUri };
constexpr auto deadline = std::chrono::seconds (10);

struct Host
{
    struct Write
    {
        uint32_t port;
        float value;
    };

    std::vector<Write> writes;
    std::vector<std::pair<uint32_t, bool>> touches;
    std::vector<std::pair<int, int>> sizes;
    int failedWrites = 0;
};

int countEntries (const char* directory)
{
    int count = 0;

    if (auto* dir = opendir (directory))
    {
        while (auto* entry = readdir (dir))
            if (entry->d_name[0] != '.')
                ++count;

        closedir (dir);
    }

    return count;
}

long residentKiB()
{
    std::ifstream status ("/proc/self/status");
    std::string key;

    while (status >> key)
    {
        if (key == "VmRSS:")
        {
            long kib = 0;
            status >> kib;
            return kib;
        }

        status.ignore (4096, '\n');
    }

    return -1;
}

unsigned int countChildren (Display* display, Window window)
{
    Window root, parent, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return 0;

    if (children != nullptr)
        XFree (children);

    return count;
}

bool isChildOf (Display* display, Window child, Window parent)
{
    Window root, actualParent, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, child, &root, &actualParent, &children, &count) == 0)
        return false;

    if (children != nullptr)
        XFree (children);

    return actualParent == parent;
}

bool isShown (Display* display, Window window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable
           && attributes.width == 500 * uiScale && attributes.height == 700 * uiScale;
}

int fail (int cycle, const std::string& what)
{
    std::cerr << "cycle " << cycle << ": " << what << "\n";
    return 1;
}

void writeToHost (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
{
    auto& host = *static_cast<Host*> (controller);

    if (protocol != 0 || size != sizeof (float))
    {
        ++host.failedWrites;
        return;
    }

    float value;
    std::memcpy (&value, buffer, sizeof value);
    host.writes.push_back ({ port, value });
}

int resizeHost (LV2UI_Feature_Handle handle, int width, int height)
{
    static_cast<Host*> (handle)->sizes.emplace_back (width, height);
    return 0;
}

void touchHost (LV2UI_Feature_Handle handle, uint32_t port, bool grabbed)
{
    static_cast<Host*> (handle)->touches.emplace_back (port, grabbed);
}

// A pointer event as the X server would deliver it to the UI's window.
void sendPointer (Display* display, Window window, int type, int x, int y, Time time)
{
    // Motion and button events share their leading fields, so one of them fills both.
    XEvent event {};
    auto& fields = event.xbutton;
    fields.type = type;
    fields.send_event = True;
    fields.display = display;
    fields.window = window;
    fields.root = DefaultRootWindow (display);
    fields.time = time;
    fields.x = fields.x_root = x;
    fields.y = fields.y_root = y;
    fields.same_screen = True;

    if (type == MotionNotify)
        event.xmotion.state = Button1Mask;
    else
        fields.button = Button1;

    if (type == ButtonRelease)
        fields.state = Button1Mask;

    const long mask = type == MotionNotify ? PointerMotionMask : (ButtonPressMask | ButtonReleaseMask);
    XSendEvent (display, window, False, mask, &event);
    XFlush (display);
}

// Runs the UI's idle loop until `done` holds or the deadline passes.
bool idleUntil (const LV2UI_Idle_Interface& idle, LV2UI_Handle ui, const std::function<bool()>& done)
{
    const auto end = Clock::now() + deadline;

    while (! done())
    {
        if (Clock::now() > end)
            return false;

        idle.idle (ui);
    }

    return true;
}

struct OpenUi
{
    LV2UI_Handle ui = nullptr;
    Window parent = 0, window = 0;
    std::string fault;
};

// Embeds a UI in a new window of the host's and idles it until it shows there at its one size.
OpenUi openUi (Display* display, const LV2UI_Descriptor& descriptor, const LV2UI_Idle_Interface& idle,
               const std::string& pluginUri, Host& host, LV2UI_Resize& hostResize, LV2UI_Touch& touch)
{
    OpenUi result;
    const auto screen = DefaultScreen (display);
    result.parent = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, (unsigned) (600 * uiScale), (unsigned) (800 * uiScale), 0,
                                         BlackPixel (display, screen), BlackPixel (display, screen));
    XMapWindow (display, result.parent);
    XSync (display, False);

    const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (result.parent) };
    const LV2_Feature resizeFeature { LV2_UI__resize, &hostResize };
    const LV2_Feature touchFeature { LV2_UI__touch, &touch };
    const float scale = (float) uiScale;
    const LV2_Options_Option options[] { { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_UI__scaleFactor), sizeof scale, mapUri (nullptr, LV2_ATOM__Float), &scale },
                                         { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
    const LV2_Feature mapFeature { LV2_URID__map, &uridMap }, optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature* features[] { &parentFeature, &resizeFeature, &touchFeature, uiScale != 1 ? &mapFeature : nullptr, &optionsFeature, nullptr };

    LV2UI_Widget widget = nullptr;
    result.ui = descriptor.instantiate (&descriptor, pluginUri.c_str(), "/nonexistent/", writeToHost, &host, &widget, features);

    if (result.ui == nullptr || widget == nullptr)
    {
        result.fault = "instantiate failed";
        return result;
    }

    result.window = reinterpret_cast<Window> (widget);

    if (host.sizes.empty() || host.sizes.back() != std::make_pair (500 * uiScale, 700 * uiScale))
        result.fault = "the UI did not tell the host 500 x 700 times " + std::to_string (uiScale);
    else if (! idleUntil (idle, result.ui, [&] { return isShown (display, result.window); })
             || ! isChildOf (display, result.window, result.parent))
        result.fault = "the UI's window is not a 500 x 700 child of the host's window";

    return result;
}

int runCycle (Display* display, const std::string& binary, int cycle, bool parentGoesFirst)
{
    auto* library = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        return fail (cycle, std::string ("cannot load: ") + dlerror());

    using DescriptorFunction = const LV2UI_Descriptor* (*) (uint32_t);
    auto descriptorFunction = reinterpret_cast<DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));

    if (descriptorFunction == nullptr)
        return fail (cycle, "no lv2ui_descriptor");

    const auto* descriptor = descriptorFunction (0);

    if (descriptor == nullptr || descriptorFunction (1) != nullptr || lv2::uiUri != descriptor->URI)
        return fail (cycle, "descriptor 0 must be the UI, and the only one");

    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    const auto* uiResize = static_cast<const LV2UI_Resize*> (descriptor->extension_data (LV2_UI__resize));

    if (idle == nullptr || uiResize == nullptr)
        return fail (cycle, "no idle or resize interface");

    // Another instance (the other plug-in) is open beside the one under test: on odd cycles it
    // closes first and the other one goes on alone, on even cycles it outlives it.
    Host otherHost;
    LV2UI_Resize otherResize { &otherHost, resizeHost };
    LV2UI_Touch otherTouch { &otherHost, touchHost };
    const std::string stereo (lv2::stereoUri), mono (lv2::monoUri);
    const auto other = openUi (display, *descriptor, *idle, cycle % 2 == 0 ? mono : stereo, otherHost, otherResize, otherTouch);

    if (! other.fault.empty())
        return fail (cycle, "the other instance: " + other.fault);

    Host host;
    LV2UI_Resize hostResize { &host, resizeHost };
    LV2UI_Touch touch { &host, touchHost };
    const auto opened = openUi (display, *descriptor, *idle, cycle % 2 == 0 ? stereo : mono, host, hostResize, touch);

    if (! opened.fault.empty())
        return fail (cycle, opened.fault);

    auto* const ui = opened.ui;
    const auto window = opened.window;
    const auto parent = opened.parent;
    const bool otherClosesFirst = cycle % 2 == 1;

    if (otherClosesFirst)
    {
        descriptor->cleanup (other.ui);
        XDestroyWindow (display, other.parent);
    }

    if (uiResize->ui_resize (ui, 500 * uiScale, 700 * uiScale) != 0 || uiResize->ui_resize (ui, 800, 600) == 0)
        return fail (cycle, "the UI must take its own size and refuse another");

    // Host values move the knobs and are never echoed back to the host.
    for (uint32_t port = 0; port < lv2::firstAudioPort; ++port)
    {
        const float value = port == lv2::airPort ? 40.0f : -12.0f;
        descriptor->port_event (ui, port, sizeof value, 0, &value);
    }

    const float notFinite = std::numeric_limits<float>::quiet_NaN();
    descriptor->port_event (ui, lv2::thresholdPort, sizeof notFinite, 0, &notFinite);

    for (int i = 0; i < 10; ++i)
        idle->idle (ui);

    if (! host.writes.empty() || host.failedWrites != 0)
        return fail (cycle, "the UI wrote to the host without a user's move");

    // The user drags the Threshold knob (from -12 dB) down by half its 250-pixel travel: the host
    // hears the grab, every new value once, in order, and the release.
    const int knobX = 250 * uiScale, knobY = 470 * uiScale, dragSteps = 25, pixelsPerStep = 5 * uiScale;
    constexpr float expectedEnd = -30.0f;
    sendPointer (display, window, ButtonPress, knobX, knobY, 1000);

    if (! idleUntil (*idle, ui, [&] { return ! host.touches.empty(); }))
        return fail (cycle, "pressing the Threshold knob did not tell the host it is held");

    for (int step = 1; step <= dragSteps; ++step)
    {
        sendPointer (display, window, MotionNotify, knobX, knobY + step * pixelsPerStep, static_cast<Time> (1000 + 20 * step));

        idle->idle (ui);
    }

    sendPointer (display, window, ButtonRelease, knobX, knobY + dragSteps * pixelsPerStep, 2000);

    if (! idleUntil (*idle, ui, [&] { return host.touches.size() >= 2; }))
        return fail (cycle, "releasing the Threshold knob did not tell the host");

    const std::vector<std::pair<uint32_t, bool>> expectedTouches { { lv2::thresholdPort, true }, { lv2::thresholdPort, false } };

    if (host.touches != expectedTouches)
        return fail (cycle, "the host was told of other grabs than the Threshold knob's one");

    if (host.writes.empty() || std::abs (host.writes.back().value - expectedEnd) > 0.005f)
        return fail (cycle, "the drag did not end at " + std::to_string (expectedEnd) + " dB in the host");

    for (size_t i = 0; i < host.writes.size(); ++i)
    {
        if (host.writes[i].port != lv2::thresholdPort)
            return fail (cycle, "a drag of the Threshold knob wrote to another port");

        if (i > 0 && ! (host.writes[i].value < host.writes[i - 1].value))
            return fail (cycle, "the drag's writes repeat a value or go back");
    }

    if (cycle == 1)
        std::cout << "a drag of " << dragSteps << " motions: " << host.writes.size() << " writes, the last "
                  << host.writes.back().value << " dB\n";

    if (parentGoesFirst)
    {
        XDestroyWindow (display, parent);
        XSync (display, False);
    }

    descriptor->cleanup (ui);

    if (! parentGoesFirst)
        XDestroyWindow (display, parent);

    if (! otherClosesFirst)
    {
        // Still alive, taking host values and idling, after the first instance went.
        const float value = -24.0f;
        descriptor->port_event (other.ui, lv2::gainPort, sizeof value, 0, &value);

        for (int i = 0; i < 10; ++i)
            idle->idle (other.ui);

        if (! isShown (display, other.window) || ! otherHost.writes.empty())
            return fail (cycle, "the other instance stopped showing, or wrote, after the first closed");

        descriptor->cleanup (other.ui);
        XDestroyWindow (display, other.parent);
    }

    XSync (display, False);

    if (dlclose (library) != 0)
        return fail (cycle, "cannot unload");

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        std::cerr << "usage: TesselLv2UiCycles <UI binary> <cycles> [<growth bound in KiB>]\n";
        return 2;
    }

    // A fixed threshold for glibc to map large blocks (the artwork's) on their own: it otherwise
    // raises it the first time one is freed, after which the heap keeps about 10 MB it used to
    // hand back, at a cycle that moves with the machine's load and would pass for growth.
    mallopt (M_MMAP_THRESHOLD, 256 * 1024);

    const std::string binary = argv[1];
    const int cycles = std::stoi (argv[2]);

    if (const auto* scale = std::getenv ("TESSEL_UI_SCALE"))
        uiScale = std::max (1, std::atoi (scale));
    const long maximumGrowthKiB = argc == 4 ? std::stol (argv[3]) : -1;

    // Started before the counts below, which then include its threads.
    std::optional<testing::CpuLoad> load;

    if (const auto* loaded = std::getenv ("TESSEL_CPU_LOAD"); loaded != nullptr && std::strcmp (loaded, "1") == 0)
    {
        load.emplace();
        std::cout << "under load: a busy loop on each of " << load->size() << " cores\n";
    }

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::cerr << "no X display\n";
        return 1;
    }

    const auto root = DefaultRootWindow (display);
    const auto threadsBefore = countEntries ("/proc/self/task");
    const auto descriptorsBefore = countEntries ("/proc/self/fd");
    const auto topWindowsBefore = countChildren (display, root);
    const auto handlerBefore = XSetErrorHandler (nullptr);
    long residentAfterWarmUp = 0;

    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        if (const auto result = runCycle (display, binary, cycle, (cycle / 2) % 2 == 1); result != 0)
            return result;

        if (countEntries ("/proc/self/task") != threadsBefore)
            return fail (cycle, "a thread was left running");

        if (countEntries ("/proc/self/fd") != descriptorsBefore)
            return fail (cycle, "a file descriptor was left open");

        if (countChildren (display, root) != topWindowsBefore)
            return fail (cycle, "an X window was left behind");

        if (XSetErrorHandler (nullptr) != handlerBefore)
            return fail (cycle, "the host's X error handler was not put back");

        if (dlopen (binary.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr)
            return fail (cycle, "the UI binary stayed loaded after the host unloaded it");

        const auto resident = residentKiB();
        std::cout << "cycle " << cycle << ": resident " << resident << " KiB\n";

        if (cycle == warmUpCycles)
            residentAfterWarmUp = resident;
    }

    if (maximumGrowthKiB >= 0 && cycles > warmUpCycles)
    {
        const auto growth = residentKiB() - residentAfterWarmUp;
        std::cout << "growth after warm-up: " << growth << " KiB over " << (cycles - warmUpCycles) << " cycles\n";

        if (growth > maximumGrowthKiB)
        {
            std::cerr << "memory grew by " << growth << " KiB, more than " << maximumGrowthKiB << " KiB\n";
            return 1;
        }
    }

    XCloseDisplay (display);
    std::cout << cycles << " cycles" << (load ? " under load" : "") << ": every press and release reached the host, nothing left behind\n";
    return 0;
}
