// The editor as the CLAP plug-in's GUI: the same TesselEditor, on parameters of the GUI's own that
// mirror the plug-in's, in the host's X11 or win32 window (or a window of its own where the host
// asks for a floating one). There is no common GUI thread on Linux, so JUCE's file descriptors
// (its X connection, its message queue) are handed to the host's posix-fd-support and its
// messages are dispatched from the host's callbacks on the main thread, with the host's timer
// carrying the values the host sets to the knobs. On Windows JUCE's messages and timers are
// window messages to a window JUCE makes on the host's main thread, so the host's own message
// loop runs them, as for JUCE's VST3 there; a JUCE timer carries the host's values.

#include "formats/clap/ClapGui.h"
#include "core/ParameterTable.h"
#include "editor/Editor.h"
#include "parameters/Parameters.h"

#if ! defined(_WIN32)
    #include "formats/lv2/X11ErrorTrap.h"

    #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#if ! defined(_WIN32)
namespace juce
{
// JUCE's own Linux event loop step (juce_linux_Messaging.cpp), which its plug-in wrappers call
// from a host's idle callback.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
#endif

namespace tessel::clap
{
namespace
{
constexpr uint32_t numKnobs = (uint32_t) parameters::table.size();
// The host's timer: 30 Hz, the rate every host must allow.
constexpr uint32_t timerPeriodMs = 33;
// What is pending is all dispatched, but a message loop that keeps posting must not hold the
// host's main thread for ever.
constexpr int maxMessagesPerCallback = 1000;
constexpr double smallestScale = 0.5, largestScale = 4.0;

#if defined(_WIN32)
constexpr const char* windowApi = windowApiWin32;

// A call into a window the host has already destroyed fails there; nothing ends the process.
struct PlatformCall
{
    PlatformCall() {}
};
#else
constexpr const char* windowApi = windowApiX11;

// X errors (a host's window already gone) would otherwise end the host.
using PlatformCall = lv2::ScopedX11ErrorTrap;
#endif

// Every entry point runs on the host's main thread, which JUCE takes as its message thread; a
// host may make another thread its main thread for another instance's life.
void takeMessageThread()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

template <typename Extension>
const Extension* hostExtension (const clap_host_t* host, const char* id)
{
    return host != nullptr && host->get_extension != nullptr ? static_cast<const Extension*> (host->get_extension (host, id)) : nullptr;
}
} // namespace

#if defined(_WIN32)
class Gui : private juce::Timer
#else
class Gui : private juce::LinuxEventLoopInternal::Listener
#endif
{
public:
    Gui (EditorLink& linkIn, bool isFloating)
        : link (linkIn), host (linkIn.host), floating (isFloating), hostGui (hostExtension<clap_host_gui_t> (host, guiExtensionId))
    {
        for (uint32_t i = 0; i < numKnobs; ++i)
        {
            shownValue[i] = link.valueInForce (i);
            auto* parameter = parameters[i].get();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (shownValue[i]));
        }

        editor = std::make_unique<TesselEditor> (*parameters[tessel::parameters::threshold], *parameters[tessel::parameters::gain],
                                                 *parameters[tessel::parameters::air]);
        editor->setOpaque (true);
        window.setOpaque (true);
        window.addAndMakeVisible (*editor);
        window.onClose = [this] { closedByUser(); };
        applyScale();

        // Listening only once the editor's attachments exist keeps their first updates out.
        for (auto& listener : listeners)
            listener.parameter->addListener (&listener);

#if defined(_WIN32)
        startTimer ((int) tessel::clap::timerPeriodMs);
#else
        if (hostTimer != nullptr && hostTimer->register_timer != nullptr && ! hostTimer->register_timer (host, timerPeriodMs, &timerId))
            timerId = invalidId;

        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
        fdCallbacksChanged();
#endif
    }

    ~Gui() override
    {
#if defined(_WIN32)
        stopTimer();
#else
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
#endif

        for (auto& listener : listeners)
            listener.parameter->removeListener (&listener);

        // A knob still held when the host closes the GUI is let go, so the host does not keep the
        // parameter's automation suspended.
        for (uint32_t i = 0; i < numKnobs; ++i)
            if (grabbed[i])
                link.editorGesture (i, false);

#if ! defined(_WIN32)
        if (timerId != invalidId && hostTimer->unregister_timer != nullptr)
            hostTimer->unregister_timer (host, timerId);

        for (const auto fd : registeredFds)
            if (hostFds->unregister_fd != nullptr)
                hostFds->unregister_fd (host, fd);
#endif

        window.removeFromDesktop();
        editor = nullptr;
    }

    // A GUI with neither way to be driven would never draw; on Windows the host's message loop,
    // which every Windows host runs on its main thread, drives it.
    bool canRun() const
    {
#if defined(_WIN32)
        return true;
#else
        return (hostTimer != nullptr && timerId != invalidId) || ! registeredFds.empty();
#endif
    }

    bool setScale (double scale)
    {
        if (floating || ! std::isfinite (scale))
            return false;

        currentScale = std::clamp (scale, smallestScale, largestScale);
        applyScale();

        if (window.isOnDesktop() && hostGui != nullptr && hostGui->request_resize != nullptr)
            hostGui->request_resize (host, width(), height());

        return true;
    }

    uint32_t width() const { return (uint32_t) std::lround (TesselEditor::windowWidth * currentScale); }
    uint32_t height() const { return (uint32_t) std::lround (TesselEditor::windowHeight * currentScale); }

    bool setParent (void* nativeWindow)
    {
        if (floating || nativeWindow == nullptr)
            return false;

        window.removeFromDesktop();
        window.addToDesktop (0, nativeWindow);
        window.setVisible (shown);
#if ! defined(_WIN32)
        fdCallbacksChanged();
#endif
        return window.getPeer() != nullptr;
    }

    bool show()
    {
        shown = true;

        if (floating && ! window.isOnDesktop())
            window.addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton
                                 | juce::ComponentPeer::windowAppearsOnTaskbar);

        window.setVisible (true);
#if ! defined(_WIN32)
        fdCallbacksChanged();
#endif
        return window.isOnDesktop();
    }

    bool hide()
    {
        shown = false;
        window.setVisible (false);
        return true;
    }

    void suggestTitle (const char* title)
    {
        window.setName (juce::String::fromUTF8 (title != nullptr ? title : ""));

        if (auto* peer = window.getPeer())
            peer->setTitle (window.getName());
    }

#if ! defined(_WIN32)
    void onFd (int fd)
    {
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }

    void onTimer (clap_id id)
    {
        if (id != timerId)
            return;

        for (int i = 0; i < maxMessagesPerCallback; ++i)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                break;

        followHost();
    }
#endif

    bool isFloating() const { return floating; }

private:
    // The holder on the desktop: the editor drawn at the scale inside it (the artwork is twice the
    // editor's size, so it stays sharp up to 2x); the scale sits on the child, where JUCE maps
    // pointer positions through it too.
    struct Window : juce::Component
    {
        void userTriedToCloseWindow() override
        {
            if (onClose)
                onClose();
        }

        std::function<void()> onClose;
    };

    struct KnobListener : juce::AudioProcessorParameter::Listener
    {
        KnobListener (Gui& ownerIn, uint32_t indexIn) : owner (ownerIn), index (indexIn), parameter (ownerIn.parameters[indexIn].get()) {}

        void parameterValueChanged (int, float newValue) override { owner.knobMoved (index, newValue); }
        void parameterGestureChanged (int, bool starting) override { owner.knobTaken (index, starting); }

        Gui& owner;
        const uint32_t index;
        juce::RangedAudioParameter* const parameter;
    };

    void applyScale()
    {
        editor->setTransform (juce::AffineTransform::scale ((float) currentScale));
        window.setSize ((int) width(), (int) height());
    }

    void closedByUser()
    {
        hide();

        if (hostGui != nullptr && hostGui->closed != nullptr)
            hostGui->closed (host, false);
    }

    void knobMoved (uint32_t index, float normalised)
    {
        if (applyingHostValue)
            return;

        const auto value = parameters[index]->convertFrom0to1 (normalised);

        if (value == shownValue[index])
            return;

        shownValue[index] = value;
        link.editorValue (index, value);
    }

    void knobTaken (uint32_t index, bool starting)
    {
        if (grabbed[index] == starting)
            return;

        grabbed[index] = starting;
        link.editorGesture (index, starting);
    }

    // The values the host set (automation, a preset, a state) moved to the knobs; a knob the user
    // holds keeps the user's value, and values still on their way from the editor are awaited.
    void followHost()
    {
        if (link.editorMessagesPending())
            return;

        for (uint32_t i = 0; i < numKnobs; ++i)
        {
            const auto value = link.valueInForce (i);

            if (grabbed[i] || value == shownValue[i])
                continue;

            shownValue[i] = value;
            const juce::ScopedValueSetter<bool> fromHost (applyingHostValue, true);
            auto* parameter = parameters[i].get();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
    }

#if defined(_WIN32)
    // JUCE 7.0.5 hands its repaints to the screen at the display's vertical blank, which it waits
    // for through DXGI; where DXGI gives none (Wine, a machine without a display adapter) nothing
    // would redraw but for input. The tick sends what is waiting.
    void timerCallback() override
    {
        followHost();

        if (auto* peer = window.getPeer())
            peer->performAnyPendingRepaintsNow();
    }
#else
    // JUCE's descriptors, kept registered with the host as JUCE adds and removes them.
    void fdCallbacksChanged() override
    {
        if (hostFds == nullptr || hostFds->register_fd == nullptr || hostFds->unregister_fd == nullptr)
            return;

        const auto now = juce::LinuxEventLoopInternal::getRegisteredFds();

        for (auto it = registeredFds.begin(); it != registeredFds.end();)
        {
            if (std::find (now.begin(), now.end(), *it) == now.end())
            {
                hostFds->unregister_fd (host, *it);
                it = registeredFds.erase (it);
            }
            else
                ++it;
        }

        for (const auto fd : now)
            if (std::find (registeredFds.begin(), registeredFds.end(), fd) == registeredFds.end()
                && hostFds->register_fd (host, fd, posixFdRead | posixFdError))
                registeredFds.push_back (fd);
    }
#endif

    // First: JUCE is up before anything below is made and goes down after it is all gone; the
    // last GUI to close shuts JUCE down, so a closed GUI leaves no window or connection behind.
    juce::ScopedJuceInitialiser_GUI juceLifetime;

    struct MessageThreadTaken
    {
        MessageThreadTaken() { takeMessageThread(); }
    } messageThreadTaken;

    EditorLink& link;
    const clap_host_t* const host;
    const bool floating;
    const clap_host_gui_t* const hostGui;
#if ! defined(_WIN32)
    const clap_host_timer_support_t* const hostTimer = hostExtension<clap_host_timer_support_t> (host, timerSupportExtensionId);
    const clap_host_posix_fd_support_t* const hostFds = hostExtension<clap_host_posix_fd_support_t> (host, posixFdSupportExtensionId);
    clap_id timerId = invalidId;
    std::vector<int> registeredFds;
#endif

    const std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters = makeParameters();
    std::array<KnobListener, numKnobs> listeners { KnobListener { *this, 0 }, KnobListener { *this, 1 }, KnobListener { *this, 2 } };
    Window window;
    std::unique_ptr<TesselEditor> editor;
    double currentScale = 1.0;
    bool shown = false, applyingHostValue = false;
    std::array<float, numKnobs> shownValue {};
    std::array<bool, numKnobs> grabbed {};

    JUCE_DECLARE_NON_COPYABLE (Gui)
};

void destroyGui (GuiSlot& slot)
{
    if (slot.gui == nullptr)
        return;

    const PlatformCall trap;
    takeMessageThread();
    delete slot.gui;
    slot.gui = nullptr;
}

namespace
{
bool isOurs (const char* api) { return api != nullptr && std::strcmp (api, windowApi) == 0; }

Gui* guiFor (const clap_plugin_t* plugin)
{
    auto* gui = guiOf (plugin).gui;

    if (gui != nullptr)
        takeMessageThread();

    return gui;
}

const clap_plugin_gui_t gui {
    [] (const clap_plugin_t*, const char* api, bool floating) { return isOurs (api) || (floating && (api == nullptr || *api == 0)); },
    [] (const clap_plugin_t*, const char** api, bool* floating)
    {
        if (api == nullptr || floating == nullptr)
            return false;

        *api = windowApi;
        *floating = false;
        return true;
    },
    [] (const clap_plugin_t* plugin, const char* api, bool floating)
    {
        auto& slot = guiOf (plugin);

        if (slot.gui != nullptr || ! (isOurs (api) || (floating && (api == nullptr || *api == 0))))
            return false;

        const PlatformCall trap;
        auto made = std::make_unique<Gui> (*slot.link, floating);

        if (! made->canRun())
            return false;

        slot.gui = made.release();
        return true;
    },
    [] (const clap_plugin_t* plugin) { destroyGui (guiOf (plugin)); },
    [] (const clap_plugin_t* plugin, double scale)
    {
        auto* g = guiFor (plugin);
        return g != nullptr && g->setScale (scale);
    },
    [] (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height)
    {
        auto* g = guiFor (plugin);

        if (g == nullptr || width == nullptr || height == nullptr)
            return false;

        *width = g->width();
        *height = g->height();
        return true;
    },
    // One size, at the host's scale. The hints say so rather than being refused: Qtractor warns
    // in its messages about a GUI that gives no hints.
    [] (const clap_plugin_t*) { return false; },
    [] (const clap_plugin_t*, clap_gui_resize_hints_t* hints)
    {
        if (hints == nullptr)
            return false;

        *hints = {};
        return true;
    },
    [] (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height)
    {
        auto* g = guiFor (plugin);

        if (g == nullptr || width == nullptr || height == nullptr)
            return false;

        *width = g->width();
        *height = g->height();
        return true;
    },
    [] (const clap_plugin_t* plugin, uint32_t width, uint32_t height)
    {
        auto* g = guiFor (plugin);
        return g != nullptr && width == g->width() && height == g->height();
    },
    [] (const clap_plugin_t* plugin, const clap_window_t* window)
    {
        auto* g = guiFor (plugin);

        if (g == nullptr || window == nullptr || ! isOurs (window->api))
            return false;

        const PlatformCall trap;
#if defined(_WIN32)
        return g->setParent (window->win32);
#else
        return g->setParent (reinterpret_cast<void*> (window->x11));
#endif
    },
    // Kept above the host's window by the window manager's own rules only.
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t* plugin, const char* title)
    {
        if (auto* g = guiFor (plugin))
            g->suggestTitle (title);
    },
    [] (const clap_plugin_t* plugin)
    {
        auto* g = guiFor (plugin);
        const PlatformCall trap;
        return g != nullptr && g->show();
    },
    [] (const clap_plugin_t* plugin)
    {
        auto* g = guiFor (plugin);
        const PlatformCall trap;
        return g != nullptr && g->hide();
    },
};

#if ! defined(_WIN32)
const clap_plugin_timer_support_t timerSupport {
    [] (const clap_plugin_t* plugin, clap_id id)
    {
        if (auto* g = guiFor (plugin))
        {
            const PlatformCall trap;
            g->onTimer (id);
        }
    },
};

const clap_plugin_posix_fd_support_t posixFdSupport {
    [] (const clap_plugin_t* plugin, int fd, uint32_t)
    {
        if (auto* g = guiFor (plugin))
        {
            const PlatformCall trap;
            g->onFd (fd);
        }
    },
};
#endif
} // namespace

const clap_plugin_gui_t* guiExtension() { return &gui; }
#if defined(_WIN32)
// Neither is Windows': a Windows host's message loop drives JUCE.
const clap_plugin_timer_support_t* timerSupportExtension() { return nullptr; }
const clap_plugin_posix_fd_support_t* posixFdSupportExtension() { return nullptr; }
#else
const clap_plugin_timer_support_t* timerSupportExtension() { return &timerSupport; }
const clap_plugin_posix_fd_support_t* posixFdSupportExtension() { return &posixFdSupport; }
#endif
} // namespace tessel::clap

#if defined(_WIN32)
    #define WIN32_LEAN_AND_MEAN
    #include <windows.h>

// JUCE registers its window classes under the module it runs in: this file, not the host's
// program (as JUCE's own plug-in wrappers tell it).
extern "C" BOOL WINAPI DllMain (HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        juce::Process::setCurrentModuleInstanceHandle (instance);

    return TRUE;
}
#endif
