// A bare Xlib CLAP host for the plug-in's GUI, for a script to drive with real X input
// (tests/clap/run_clap_gui.sh). Everything runs on this one thread: the GUI is driven by the
// host's timer and by the file descriptors it registers, polled here. It prints what the plug-in
// tells it, one line each:
//   SIZE w h                the GUI's size (after set_scale when a scale is given)
//   OPEN 0x<window>         the host's window the GUI is embedded in (or the root, floating)
//   THREADS n               threads the process has once the GUI is up
//   BEGIN i / VALUE i v / END i   a gesture on, or a value of, parameter index i (from its id)
//   STATE t g a             the values the plug-in's saved state holds, when asked
//   CLOSED                  after gui.destroy
// Commands on standard input: "set <index> <value>" sends the value as the host's automation
// (through params.flush); "flush"; "state"; "quit". In Qtractor's order the host flushes only when
// told to, as Qtractor (which flushes only before it processes) does while stopped.
//
//   TesselClapGuiHost <file.clap> <embedded|floating|qtractor> [scale]
//   TesselClapGuiHost <file.clap> cycles <n>
// "cycles" opens and closes the embedded GUI n times, each shown for a few timer periods, and
// checks that each close leaves no descriptor or timer registered with the host and the last one
// no thread in the process.

#include "clap/ClapHost.h"
#include "core/SavedState.h"

#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace tessel::test::clap;

// The position in this array is the index that the "set" command takes and the BEGIN, VALUE and
// END lines print, so reordering it changes what a driving script means by a number.
constexpr clap_id ids[] = { 0x74687273, 0x6761696e, 0x61697220, 0x62797073 };

// An id outside the table gives -1, so an event for an unknown parameter is still printed, as
// index -1, rather than dropped.
int indexOfId (clap_id id)
{
    for (int i = 0; i < 4; ++i)
        if (ids[i] == id)
            return i;
    return -1;
}

// Linux lists each thread of the process as a directory entry under /proc/self/task. Names
// starting with a dot are "." and "..", so they add nothing. If the directory can't be opened the
// result is 0.
int countThreads()
{
    int n = 0;

    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
            n += entry->d_name[0] != '.';

        closedir (dir);
    }

    return n;
}

// The callbacks below are captureless lambdas turned into C function pointers, so this shared
// object is how they reach main's loop and main reaches what they recorded. Nothing locks it, so
// the callbacks have to arrive on the main thread.
struct GuiHostState
{
    // Milliseconds, at least 10 once a timer has been registered.
    uint32_t timerPeriod = 0;
    bool timerRegistered = false;
    std::vector<int> fds;
    bool flushRequested = false;
    Display* display = nullptr;
    // Stays 0 in floating and cycles mode; a size request is then printed but no window is
    // resized.
    Window parent = 0;
    bool closedByPlugin = false;
};

GuiHostState hostState;
// Written by the signal handler, which may portably set only an object of this type. The "quit"
// command sets it too.
volatile std::sig_atomic_t stopRequested = 0;

const clap_host_timer_support_t timerSupport {
    [] (const clap_host_t*, uint32_t period, clap_id* id)
    {
        // The floor keeps a tiny or zero period from making the poll loop spin: 1 becomes 10,
        // while 16 stays 16.
        hostState.timerPeriod = std::max<uint32_t> (period, 10);
        // One timer is tracked, under the fixed id 7 that main passes back to on_timer. A second
        // registration would replace the period of the first.
        hostState.timerRegistered = true;
        *id = 7;
        return true;
    },
    [] (const clap_host_t*, clap_id id)
    {
        // Only id 7 clears the flag; any other id leaves the timer running.
        hostState.timerRegistered = hostState.timerRegistered && id != 7;
        return true;
    },
};

const clap_host_posix_fd_support_t fdSupport {
    [] (const clap_host_t*, int fd, uint32_t)
    {
        // The requested flags are not kept: main polls every registered descriptor for reading.
        hostState.fds.push_back (fd);
        return true;
    },
    [] (const clap_host_t*, int, uint32_t) { return true; },
    [] (const clap_host_t*, int fd)
    {
        // Drops every entry equal to fd, so one call undoes repeated registrations, and an unknown
        // fd leaves the list as it was.
        hostState.fds.erase (std::remove (hostState.fds.begin(), hostState.fds.end(), fd), hostState.fds.end());
        return true;
    },
};

// The entries are matched by position with the members of clap_host_gui_t, so their order must
// stay that of the struct.
const clap_host_gui_t hostGui {
    [] (const clap_host_t*) {},
    [] (const clap_host_t*, uint32_t w, uint32_t h)
    {
        std::printf ("SIZE %u %u\n", w, h);
        std::fflush (stdout);

        if (hostState.parent != 0)
        {
            XResizeWindow (hostState.display, hostState.parent, w, h);
            // Xlib buffers requests, and main's loop makes no X calls that would send this one.
            XFlush (hostState.display);
        }

        return true;
    },
    [] (const clap_host_t*) { return true; },
    [] (const clap_host_t*) { return true; },
    [] (const clap_host_t*, bool) { hostState.closedByPlugin = true; },
};

void printEvents (const EventList& out)
{
    for (size_t i = 0; i < out.size(); ++i)
    {
        const auto* e = out.at (i);

        // Type numbers have a meaning only within their event space, so other spaces are skipped
        // before the type is looked at.
        if (e->space_id != coreEventSpaceId)
            continue;

        if (e->type == eventParamValue)
        {
            // The cast relies on CLAP's layout rule that every event struct begins with its
            // header.
            const auto* v = reinterpret_cast<const clap_event_param_value_t*> (e);
            std::printf ("VALUE %d %.6f\n", indexOfId (v->param_id), v->value);
        }
        else if (e->type == eventParamGestureBegin || e->type == eventParamGestureEnd)
        {
            const auto* g = reinterpret_cast<const clap_event_param_gesture_t*> (e);
            std::printf ("%s %d\n", e->type == eventParamGestureBegin ? "BEGIN" : "END", indexOfId (g->param_id));
        }
    }

    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: TesselClapGuiHost <file.clap> <embedded|floating|qtractor> [scale]\n");
        return 2;
    }

    // The handler only sets the flag, so main's event loop ends normally and still destroys the
    // GUI and prints CLOSED. The cycles loop does not look at it.
    std::signal (SIGTERM, [] (int) { stopRequested = 1; });
    const std::string mode = argv[2];
    const auto floating = mode == "floating";
    // 0 means no scale was given; text that is not a number also parses to 0. Only the embedded
    // mode uses it.
    const double scale = argc > 3 ? std::strtod (argv[3], nullptr) : 0.0;

    hostState.display = XOpenDisplay (nullptr);

    if (hostState.display == nullptr)
    {
        std::fprintf (stderr, "no X display\n");
        return 1;
    }

    ClapModule module (argv[1]);
    // Counted after the module object is made but before the instance, so threads started by the
    // instance or its GUI show up as a difference.
    const auto threadsBefore = countThreads();
    // Held by pointer so that it can be destroyed at a chosen moment, before the X display is
    // closed.
    auto clap = std::make_unique<Instance> (module, "audio.tessel.leadcompressor");
    // The GUI looks these up when it is made.
    clap->host.extensions["clap.timer-support"] = &timerSupport;
    clap->host.extensions["clap.posix-fd-support"] = &fdSupport;
    clap->host.extensions["clap.gui"] = &hostGui;

    const auto* gui = clap->extension<clap_plugin_gui_t> (guiExtensionId);
    const auto* onTimer = clap->extension<clap_plugin_timer_support_t> (timerSupportExtensionId);
    const auto* onFd = clap->extension<clap_plugin_posix_fd_support_t> (posixFdSupportExtensionId);

    if (gui == nullptr || onTimer == nullptr || onFd == nullptr)
    {
        std::fprintf (stderr, "no gui, timer-support or posix-fd-support\n");
        return 1;
    }

    if (mode == "cycles")
    {
        const auto screen = DefaultScreen (hostState.display);
        const auto cycles = argc > 3 ? std::atoi (argv[3]) : 10;
        auto failures = 0;

        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            const auto parent = XCreateSimpleWindow (hostState.display, RootWindow (hostState.display, screen), 0, 0, 500, 700, 0, 0, 0);
            XMapWindow (hostState.display, parent);
            // Waits until the server has handled the requests. A GUI with its own X connection
            // could otherwise name a window the server does not know yet.
            XSync (hostState.display, False);
            const clap_window_t window { "x11", { .x11 = parent } };

            if (! gui->create (clap->plugin, "x11", false) || ! gui->set_parent (clap->plugin, &window) || ! gui->show (clap->plugin))
            {
                std::fprintf (stderr, "cycle %d: the GUI did not open\n", cycle);
                return 1;
            }

            // Taken while the GUI is open, because an empty list after closing proves nothing if
            // nothing was ever registered. Zero here counts as a failure below.
            const auto registered = hostState.fds.size();

            for (int tick = 0; tick < 6; ++tick)
            {
                // Rebuilt each round, since callbacks can register or remove descriptors.
                // Dispatching from this copy also keeps the loop valid if on_fd changes the shared
                // list.
                std::vector<pollfd> polled;

                for (const auto fd : hostState.fds)
                    polled.push_back ({ fd, POLLIN, 0 });

                poll (polled.data(), polled.size(), (int) hostState.timerPeriod);

                for (const auto& p : polled)
                    if ((p.revents & POLLIN) != 0)
                        onFd->on_fd (clap->plugin, p.fd, posixFdRead);

                // Called after every poll, even one that a descriptor ended early, so six ticks
                // can take less than six periods.
                onTimer->on_timer (clap->plugin, 7);
            }

            gui->hide (clap->plugin);
            gui->destroy (clap->plugin);
            // The host's window goes last: destroying an X window destroys its children too, and
            // the GUI should be gone by then.
            XDestroyWindow (hostState.display, parent);
            XSync (hostState.display, False);
            std::printf ("CYCLE %d: %zu descriptors while open, %zu after, timer %s\n", cycle, registered, hostState.fds.size(),
                         hostState.timerRegistered ? "still registered" : "unregistered");

            if (registered == 0 || ! hostState.fds.empty() || hostState.timerRegistered)
                ++failures;
        }

        // Counted before the instance is destroyed, so a thread the GUI left behind can't be
        // hidden by the instance's own teardown.
        const auto threadsAfter = countThreads();
        std::printf ("THREADS %d before, %d after the last close\n", threadsBefore, threadsAfter);
        clap.reset();
        XCloseDisplay (hostState.display);
        return failures == 0 && threadsAfter == threadsBefore ? 0 : 1;
    }

    const char* api = nullptr;
    bool preferFloating = true;

    if (! gui->get_preferred_api (clap->plugin, &api, &preferFloating) || std::string (api) != "x11" || ! gui->is_api_supported (clap->plugin, "x11", floating))
    {
        std::fprintf (stderr, "x11 is not supported\n");
        return 1;
    }

    if (! gui->create (clap->plugin, "x11", floating))
    {
        std::fprintf (stderr, "gui.create failed\n");
        return 1;
    }

    uint32_t width = 0, height = 0;
    const auto screen = DefaultScreen (hostState.display);

    // No window is made here, so hostState.parent stays 0 and the root window is reported instead.
    if (floating)
    {
        gui->suggest_title (clap->plugin, "Tessel Lead Compressor (floating)");
        gui->get_size (clap->plugin, &width, &height);
        std::printf ("SIZE %u %u\n", width, height);
        std::printf ("OPEN 0x%lx\n", (unsigned long) RootWindow (hostState.display, screen));
    }
    else if (mode == "qtractor")
    {
        // Qtractor 0.9.31's order: no set_scale, set_parent first, the size asked afterwards.
        hostState.parent = XCreateSimpleWindow (hostState.display, RootWindow (hostState.display, screen), 0, 0, 100, 100, 0, 0, 0);
        XMapWindow (hostState.display, hostState.parent);
        XSync (hostState.display, False);
        const clap_window_t window { "x11", { .x11 = hostState.parent } };

        if (! gui->set_parent (clap->plugin, &window))
        {
            std::fprintf (stderr, "gui.set_parent failed\n");
            return 1;
        }

        // Starts with all three flags true, so a plug-in that returns success without filling the
        // struct in fails the check below.
        clap_gui_resize_hints_t hints { true, true, true, 1, 1 };

        // Qtractor warns in its messages when a GUI gives no hints.
        if (gui->can_resize (clap->plugin) || ! gui->get_resize_hints (clap->plugin, &hints) || hints.can_resize_horizontally
            || hints.can_resize_vertically || hints.preserve_aspect_ratio)
        {
            std::fprintf (stderr, "gui.can_resize or gui.get_resize_hints do not say the GUI has one size\n");
            return 1;
        }

        gui->get_size (clap->plugin, &width, &height);
        // The window was made at a placeholder 100 by 100, as the size was not known before
        // set_parent.
        XResizeWindow (hostState.display, hostState.parent, width, height);
        XFlush (hostState.display);
        std::printf ("SIZE %u %u\nOPEN 0x%lx\n", width, height, (unsigned long) hostState.parent);
    }
    else
    {
        // The order the ABI recommends: the scale, the size, then the parent.
        if (scale > 0.0 && ! gui->set_scale (clap->plugin, scale))
        {
            std::fprintf (stderr, "gui.set_scale failed\n");
            return 1;
        }

        gui->get_size (clap->plugin, &width, &height);
        hostState.parent = XCreateSimpleWindow (hostState.display, RootWindow (hostState.display, screen), 0, 0, width, height, 0, 0, 0);
        XMapWindow (hostState.display, hostState.parent);
        XSync (hostState.display, False);
        const clap_window_t window { "x11", { .x11 = hostState.parent } };

        if (! gui->set_parent (clap->plugin, &window))
        {
            std::fprintf (stderr, "gui.set_parent failed\n");
            return 1;
        }

        std::printf ("SIZE %u %u\nOPEN 0x%lx\n", width, height, (unsigned long) hostState.parent);
    }

    if (! gui->show (clap->plugin))
    {
        std::fprintf (stderr, "gui.show failed\n");
        return 1;
    }

    // Output to a pipe is buffered in blocks, and a script waiting for SIZE or OPEN would not see
    // them without this.
    std::fflush (stdout);
    // Already due, so the first pass polls without waiting and, if a timer is registered, ticks at
    // once; THREADS follows that first tick.
    auto nextTimer = std::chrono::steady_clock::now();
    bool threadsReported = false;
    std::string input;
    EventList automation;
    auto inputOpen = true, flushNow = false;
    const auto flushOnRequest = mode != "qtractor";

    while (stopRequested == 0)
    {
        // Slot 0 is always standard input, so the plug-in's descriptors start at 1. poll ignores
        // an entry of -1 and reports no events for it.
        std::vector<pollfd> polled { { inputOpen ? STDIN_FILENO : -1, POLLIN, 0 } };

        for (const auto fd : hostState.fds)
            polled.push_back ({ fd, POLLIN, 0 });

        // Whole milliseconds, rounded towards zero: 12.7 ms left gives 12. A deadline already
        // passed is clamped to 0, because a negative timeout would make poll wait without limit.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds> (nextTimer - std::chrono::steady_clock::now()).count();
        poll (polled.data(), polled.size(), (int) std::max<long long> (0, wait));

        // poll reports errors and hang-ups without being asked. When data is readable as well, the
        // plug-in is told to read.
        for (size_t i = 1; i < polled.size(); ++i)
            if ((polled[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0)
                onFd->on_fd (clap->plugin, polled[i].fd, (polled[i].revents & POLLIN) != 0 ? posixFdRead : posixFdError);

        // Without a registered timer, the deadline is moved 50 ms ahead on each pass instead, so
        // poll keeps a positive wait.
        if (hostState.timerRegistered && std::chrono::steady_clock::now() >= nextTimer)
        {
            onTimer->on_timer (clap->plugin, 7);
            // Measured from the end of the callback, so late ticks are not made up in a burst:
            // with a 30 ms period, a callback ending at 105 ms puts the next tick at 135 ms.
            nextTimer = std::chrono::steady_clock::now() + std::chrono::milliseconds (hostState.timerPeriod);

            if (! threadsReported)
            {
                std::printf ("THREADS %d %d\n", threadsBefore, countThreads());
                std::fflush (stdout);
                threadsReported = true;
            }
        }
        else if (! hostState.timerRegistered)
            nextTimer = std::chrono::steady_clock::now() + std::chrono::milliseconds (50);

        if ((polled[0].revents & POLLIN) != 0)
        {
            char buffer[256];
            const auto n = read (STDIN_FILENO, buffer, sizeof buffer);

            if (n <= 0)
                inputOpen = false;
            else
                input.append (buffer, (size_t) n);

            // One read may hold several lines or part of one. "flush\nsta" runs the flush and
            // keeps "sta" until the rest arrives. Lines after "quit" in the same read are still
            // run.
            for (auto nl = input.find ('\n'); nl != std::string::npos; nl = input.find ('\n'))
            {
                std::istringstream line (input.substr (0, nl));
                input.erase (0, nl + 1);
                std::string command;
                line >> command;

                if (command == "quit")
                    stopRequested = 1;
                else if (command == "flush")
                    flushNow = true;
                else if (command == "state")
                {
                    // Values from "set" lines in the same read are still queued at this point, so
                    // this state does not include them.
                    const auto block = clap->save();
                    const auto values = tessel::state::portable::read (block.data(), block.size(), { 1.0f, 1.0f, -1.0f }).values;
                    std::printf ("STATE %.6f %.6f %.6f\n", (double) values[0], (double) values[1], (double) values[2]);
                    std::fflush (stdout);
                }
                else if (command == "set")
                {
                    int index = 0;
                    double value = 0;
                    line >> index >> value;
                    const auto e = parameterValue (ids[index], 0, value);
                    // Only queued here; the flush at the end of this pass sends all the values
                    // read together, in every mode.
                    automation.add (e.header);
                }
            }
        }

        if (hostState.closedByPlugin)
        {
            std::printf ("CLOSED-BY-USER\n");
            std::fflush (stdout);
            // The callback only raised the flag. The loop goes on until "quit" or SIGTERM, and
            // clearing it lets a later close be reported again.
            hostState.closedByPlugin = false;
        }

        if ((flushOnRequest && clap->host.flushRequests > 0) || automation.size() > 0 || flushNow)
        {
            // Cleared before the call, so a request the plug-in makes during the flush is kept for
            // the next pass.
            clap->host.flushRequests = 0;
            flushNow = false;
            EventList out;
            clap->params->flush (clap->plugin, &automation.input, &out.output);
            // Without this the same values would be sent again, and size() would force a flush on
            // every pass.
            automation.clear();
            printEvents (out);
        }
    }

    // Teardown runs from the inside out: the GUI, the instance, the window that held the GUI, then
    // the display connection.
    gui->destroy (clap->plugin);
    std::printf ("CLOSED\n");
    std::fflush (stdout);
    clap.reset();

    if (hostState.parent != 0)
        XDestroyWindow (hostState.display, hostState.parent);

    XCloseDisplay (hostState.display);
    return 0;
}
