// A bare win32 CLAP host for the plug-in's GUI, run under Wine in a virtual display by
// scripts/windows-test.sh. As every Windows host, it runs a message loop on its main thread and
// offers neither timer-support nor posix-fd-support: the GUI must live on that loop alone. It
// checks, and prints a line for each:
//   the GUI embedded in the host's window at the size it gives (500 x 700 without a scale), shown;
//   a drag on the Threshold knob by real input (SendInput) reaching the host as a gesture begin,
//   values ending at -18 dB and a gesture end, through params.flush when the plug-in asks;
//   the host's automation (Air to 100 % through params.flush) redrawing the editor;
//   the GUI opened and closed again and again leaving no window or thread behind;
//   at the host's scale (set_scale 2), and floating with the host's title.
// Writes the editor's picture after both (Threshold -18 dB, Air 100 %) as a 24-bit BMP (argument 2),
// for a person to look at.
//
//   TesselClapGuiHost.exe <file.clap> <picture.bmp> [cycles]

#include "clap/ClapHost.h"

#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace tessel::test::clap;

constexpr clap_id ids[] = { 0x74687273, 0x6761696e, 0x61697220, 0x62797073 };
int failures = 0;

void expect (bool ok, const char* what)
{
    std::printf ("%s  %s\n", ok ? "ok  " : "FAIL", what);
    std::fflush (stdout);

    if (! ok)
        ++failures;
}

int indexOfId (clap_id id)
{
    for (int i = 0; i < 4; ++i)
        if (ids[i] == id)
            return i;

    return -1;
}

// The host's message loop, for a while or until the condition holds.
template <typename Condition>
bool pumpUntil (int milliseconds, Condition&& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

    for (;;)
    {
        MSG message;

        while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessageW (&message);
        }

        if (done())
            return true;

        if (std::chrono::steady_clock::now() >= end)
            return false;

        MsgWaitForMultipleObjects (0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void pump (int milliseconds)
{
    pumpUntil (milliseconds, [] { return false; });
}

int threadsInProcess()
{
    const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry {};
    entry.dwSize = sizeof entry;
    int n = 0;

    for (auto more = Thread32First (snapshot, &entry); more; more = Thread32Next (snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++n;

    CloseHandle (snapshot);
    return n;
}

// The names of the process's threads, as far as they have one.
std::string threadNames()
{
    const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry {};
    entry.dwSize = sizeof entry;
    std::string names;

    for (auto more = Thread32First (snapshot, &entry); more; more = Thread32Next (snapshot, &entry))
    {
        if (entry.th32OwnerProcessID != GetCurrentProcessId())
            continue;

        auto* thread = OpenThread (THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        PWSTR name = nullptr;
        std::string utf8 = "?";

        using Describe = HRESULT (WINAPI*) (HANDLE, PWSTR*);
        const auto describe = reinterpret_cast<Describe> (reinterpret_cast<void*> (GetProcAddress (GetModuleHandleW (L"kernel32.dll"), "GetThreadDescription")));

        if (thread != nullptr && describe != nullptr && SUCCEEDED (describe (thread, &name)) && name != nullptr)
        {
            char buffer[256] = {};
            WideCharToMultiByte (CP_UTF8, 0, name, -1, buffer, sizeof buffer, nullptr, nullptr);
            utf8 = buffer;
            LocalFree (name);
        }

        if (thread != nullptr)
            CloseHandle (thread);

        names += " [" + utf8 + "]";
    }

    CloseHandle (snapshot);
    return names;
}

int windowsOfThisThread()
{
    int n = 0;
    EnumThreadWindows (GetCurrentThreadId(), [] (HWND, LPARAM count) { ++*reinterpret_cast<int*> (count); return TRUE; },
                       reinterpret_cast<LPARAM> (&n));
    return n;
}

HWND makeHostWindow (int width, int height)
{
    static const auto registered = []
    {
        WNDCLASSW c {};
        c.lpfnWndProc = DefWindowProcW;
        c.hInstance = GetModuleHandleW (nullptr);
        c.lpszClassName = L"TesselClapTestHost";
        return RegisterClassW (&c) != 0;
    }();

    if (! registered)
        return nullptr;

    RECT frame { 0, 0, width, height };
    AdjustWindowRect (&frame, WS_OVERLAPPEDWINDOW, FALSE);
    auto* window = CreateWindowW (L"TesselClapTestHost", L"Tessel CLAP test host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
    ShowWindow (window, SW_SHOW);
    UpdateWindow (window);
    return window;
}

// The window's pixels, as drawn on screen.
std::vector<uint32_t> pixelsOf (HWND window, int width, int height)
{
    std::vector<uint32_t> pixels ((size_t) width * (size_t) height);
    auto* screen = GetDC (window);
    auto* memory = CreateCompatibleDC (screen);
    auto* bitmap = CreateCompatibleBitmap (screen, width, height);
    auto* old = SelectObject (memory, bitmap);
    BitBlt (memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    SelectObject (memory, old);
    BITMAPINFO info {};
    info.bmiHeader = { sizeof (BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
    GetDIBits (memory, bitmap, 0, (UINT) height, pixels.data(), &info, DIB_RGB_COLORS);
    DeleteObject (bitmap);
    DeleteDC (memory);
    ReleaseDC (window, screen);
    return pixels;
}

void writeBmp (const char* path, const std::vector<uint32_t>& pixels, int width, int height)
{
    const auto row = (uint32_t) ((width * 3 + 3) & ~3);
    const auto bytes = row * (uint32_t) height;
    std::vector<unsigned char> file (54 + bytes, 0);
    const auto put = [&] (size_t at, uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            file[at + (size_t) i] = (unsigned char) (v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put (2, (uint32_t) file.size(), 4);
    put (10, 54, 4);
    put (14, 40, 4);
    put (18, (uint32_t) width, 4);
    put (22, (uint32_t) height, 4);
    put (26, 1, 2);
    put (28, 24, 2);
    put (34, bytes, 4);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            put (54 + (size_t) (height - 1 - y) * row + (size_t) x * 3, pixels[(size_t) y * (size_t) width + (size_t) x], 3);

    std::ofstream (path, std::ios::binary).write (reinterpret_cast<const char*> (file.data()), (std::streamsize) file.size());
}

// Real input, as a mouse gives it: absolute positions on the primary screen.
void mouse (DWORD flags, POINT at)
{
    INPUT input {};
    input.type = INPUT_MOUSE;
    input.mi.dx = MulDiv (at.x, 65535, GetSystemMetrics (SM_CXSCREEN) - 1);
    input.mi.dy = MulDiv (at.y, 65535, GetSystemMetrics (SM_CYSCREEN) - 1);
    input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    SendInput (1, &input, sizeof input);
}

struct HostGui
{
    int resizeRequests = 0, closedByPlugin = 0;

    clap_host_gui_t extension {
        [] (const clap_host_t*) {},
        [] (const clap_host_t* h, uint32_t, uint32_t)
        {
            ++gui (h).resizeRequests;
            return true;
        },
        [] (const clap_host_t*) { return false; },
        [] (const clap_host_t*) { return false; },
        [] (const clap_host_t* h, bool) { ++gui (h).closedByPlugin; },
    };

    static HostGui& gui (const clap_host_t* h);
};

HostGui hostGui;
HostGui& HostGui::gui (const clap_host_t*) { return hostGui; }

struct Events
{
    std::vector<std::string> lines;
    double lastThreshold = 0;
};

// What the plug-in hands the host at a flush: gestures and values, as lines.
void flushInto (Instance& clap, EventList& in, Events& seen)
{
    EventList out;
    clap.params->flush (clap.plugin, &in.input, &out.output);
    in.clear();

    for (size_t i = 0; i < out.size(); ++i)
    {
        const auto* e = out.at (i);

        if (e->type == eventParamGestureBegin || e->type == eventParamGestureEnd)
        {
            const auto* g = reinterpret_cast<const clap_event_param_gesture_t*> (e);
            seen.lines.push_back ((e->type == eventParamGestureBegin ? "BEGIN " : "END ") + std::to_string (indexOfId (g->param_id)));
        }
        else if (e->type == eventParamValue)
        {
            const auto* v = reinterpret_cast<const clap_event_param_value_t*> (e);
            seen.lines.push_back ("VALUE " + std::to_string (indexOfId (v->param_id)));

            if (indexOfId (v->param_id) == 0)
                seen.lastThreshold = v->value;
        }
    }
}

size_t firstLine (const Events& seen, const std::string& line)
{
    for (size_t i = 0; i < seen.lines.size(); ++i)
        if (seen.lines[i] == line)
            return i;

    return SIZE_MAX;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: TesselClapGuiHost.exe <file.clap> <picture.bmp> [cycles]\n");
        return 2;
    }

    const auto cycles = argc > 3 ? std::atoi (argv[3]) : 10;
    ClapModule module (argv[1]);
    const auto threadsBefore = threadsInProcess();
    auto clap = std::make_unique<Instance> (module, "audio.tessel.leadcompressor");
    clap->host.extensions["clap.gui"] = &hostGui.extension;
    const auto* gui = clap->extension<clap_plugin_gui_t> (guiExtensionId);

    if (gui == nullptr)
    {
        std::printf ("FAIL  no gui extension\n");
        return 1;
    }

    expect (clap->extension<void> (timerSupportExtensionId) == nullptr && clap->extension<void> (posixFdSupportExtensionId) == nullptr,
            "no timer-support or posix-fd-support on Windows: the host's message loop drives the GUI");
    const char* api = nullptr;
    bool preferFloating = true;
    expect (gui->get_preferred_api (clap->plugin, &api, &preferFloating) && std::string (api) == "win32" && ! preferFloating,
            "win32, embedded, is the preferred API");
    expect (gui->is_api_supported (clap->plugin, "win32", false) && ! gui->is_api_supported (clap->plugin, "x11", false),
            "win32 is supported and X11 is not");

    // Embedded, the ABI's order: create, size, parent, show.
    expect (gui->create (clap->plugin, "win32", false), "gui.create");
    uint32_t width = 0, height = 0;
    expect (gui->get_size (clap->plugin, &width, &height) && width == 500 && height == 700, "500 x 700 without a scale");
    auto* host = makeHostWindow ((int) width, (int) height);
    clap_window_t window { "win32", {} };
    window.win32 = host;
    expect (gui->set_parent (clap->plugin, &window) && gui->show (clap->plugin), "gui.set_parent and gui.show into the host's window");

    HWND child = nullptr;
    const auto shown = pumpUntil (10000, [&]
    {
        child = GetWindow (host, GW_CHILD);
        RECT r {};
        return child != nullptr && IsWindowVisible (child) && GetClientRect (child, &r) && r.right == (LONG) width && r.bottom == (LONG) height;
    });
    expect (shown, "the editor is a visible child of the host's window at 500 x 700");
    pump (1000);

    // The Threshold knob (centre 250, 477) dragged down by 125 pixels: from 0 to -18 dB.
    Events seen;
    EventList automation;
    POINT at { 250, 477 };
    ClientToScreen (child != nullptr ? child : host, &at);
    SetForegroundWindow (host);
    mouse (0, at);
    pump (100);
    mouse (MOUSEEVENTF_LEFTDOWN, at);
    pump (100);

    for (int step = 1; step <= 25; ++step)
    {
        mouse (0, { at.x, at.y + 5 * step });
        pumpUntil (30, [] { return false; });

        if (clap->host.flushRequests > 0)
        {
            clap->host.flushRequests = 0;
            flushInto (*clap, automation, seen);
        }
    }

    mouse (MOUSEEVENTF_LEFTUP, { at.x, at.y + 125 });
    pumpUntil (3000, [&]
    {
        if (clap->host.flushRequests > 0)
        {
            clap->host.flushRequests = 0;
            flushInto (*clap, automation, seen);
        }

        return firstLine (seen, "END 0") != SIZE_MAX;
    });

    const auto begin = firstLine (seen, "BEGIN 0"), value = firstLine (seen, "VALUE 0"), end = firstLine (seen, "END 0");
    expect (begin < value && value < end && end != SIZE_MAX, "the drag reached the host as a gesture begin, values and a gesture end");
    char text[96];
    std::snprintf (text, sizeof text, "the drag ended at -18 dB (the host's last value: %.6f)", seen.lastThreshold);
    expect (seen.lastThreshold == -18.0, text);
    expect (clap->value (ids[0]) == -18.0, "the plug-in holds the drag's value");

    // The host automates Air to 100 %: the editor redraws with the knob there.
    pump (500);
    const auto before = pixelsOf (child != nullptr ? child : host, (int) width, (int) height);
    pump (300);
    expect (pixelsOf (child != nullptr ? child : host, (int) width, (int) height) == before, "the editor stands still while nothing changes");
    automation.add (parameterValue (ids[2], 0, 100.0).header);
    flushInto (*clap, automation, seen);
    const auto moved = pumpUntil (3000, [&] { return pixelsOf (child != nullptr ? child : host, (int) width, (int) height) != before; });
    expect (moved && clap->value (ids[2]) == 100.0, "the host's automation of Air redraws the editor");
    pump (300);
    writeBmp (argv[2], pixelsOf (child != nullptr ? child : host, (int) width, (int) height), (int) width, (int) height);

    gui->hide (clap->plugin);
    gui->destroy (clap->plugin);
    DestroyWindow (host);
    pump (200);
    // What Windows' own libraries start for the process at the first editor stays (Wine's OLE keeps
    // an RPC server thread); every thread of ours must be gone, now and after every later close.
    const auto threadsAfterFirst = threadsInProcess();
    std::printf ("      threads: %d before the first GUI, %d after it closed:%s\n", threadsBefore, threadsAfterFirst, threadNames().c_str());

    // Opened and closed again and again in one host window: nothing left behind once closed.
    auto* parent = makeHostWindow ((int) width, (int) height);
    pump (100);
    const auto windowsBefore = windowsOfThisThread();
    auto cyclesLeftNothing = true;

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        clap_window_t w { "win32", {} };
        w.win32 = parent;

        if (! gui->create (clap->plugin, "win32", false) || ! gui->set_parent (clap->plugin, &w) || ! gui->show (clap->plugin))
        {
            cyclesLeftNothing = false;
            break;
        }

        pump (150);
        const auto opened = GetWindow (parent, GW_CHILD) != nullptr;
        gui->hide (clap->plugin);
        gui->destroy (clap->plugin);
        pump (50);

        if (! opened || GetWindow (parent, GW_CHILD) != nullptr || windowsOfThisThread() != windowsBefore)
            cyclesLeftNothing = false;
    }

    DestroyWindow (parent);
    std::snprintf (text, sizeof text, "opened and closed %d times: no window left", cycles);
    expect (cyclesLeftNothing, text);

    // At the host's scale: twice the size, the editor filling it.
    {
        auto ok = gui->create (clap->plugin, "win32", false) && gui->set_scale (clap->plugin, 2.0);
        uint32_t w = 0, h = 0;
        ok = ok && gui->get_size (clap->plugin, &w, &h) && w == 1000 && h == 1400;
        auto* parent = makeHostWindow ((int) w, (int) h);
        clap_window_t into { "win32", {} };
        into.win32 = parent;
        ok = ok && gui->set_parent (clap->plugin, &into) && gui->show (clap->plugin);
        ok = ok && pumpUntil (5000, [&]
        {
            auto* c = GetWindow (parent, GW_CHILD);
            RECT r {};
            return c != nullptr && IsWindowVisible (c) && GetClientRect (c, &r) && r.right == 1000 && r.bottom == 1400;
        });
        expect (ok, "at set_scale 2: 1000 x 1400, shown at that size in the host's window");
        gui->destroy (clap->plugin);
        DestroyWindow (parent);
        pump (50);
    }

    // Floating, where a host asks: a window of the GUI's own with the host's title, and no scale.
    {
        auto ok = gui->is_api_supported (clap->plugin, "win32", true) && gui->create (clap->plugin, "win32", true);
        ok = ok && ! gui->set_scale (clap->plugin, 2.0);
        gui->suggest_title (clap->plugin, "Tessel floating test");
        ok = ok && gui->show (clap->plugin);
        HWND floating = nullptr;
        ok = ok && pumpUntil (5000, [&]
        {
            floating = FindWindowW (nullptr, L"Tessel floating test");
            return floating != nullptr && IsWindowVisible (floating);
        });
        expect (ok, "floating: its own window, titled as the host asked, shown");
        gui->hide (clap->plugin);
        pump (100);
        expect (floating != nullptr && ! IsWindowVisible (floating), "floating: hidden by gui.hide");
        gui->destroy (clap->plugin);
        pump (100);
        expect (FindWindowW (nullptr, L"Tessel floating test") == nullptr, "floating: gone after gui.destroy");
    }

    pump (300);
    const auto threadsAfter = threadsInProcess();
    std::snprintf (text, sizeof text, "no thread left after the last close (%d after the first, %d after the last)", threadsAfterFirst, threadsAfter);
    expect (threadsAfter == threadsAfterFirst, text);
    expect (hostGui.closedByPlugin == 0, "the plug-in never said the user closed an embedded GUI");

    clap.reset();
    return failures == 0 ? 0 : 1;
}
