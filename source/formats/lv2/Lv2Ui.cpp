// The editor as an LV2 X11 UI. It reaches the DSP only through ports: knob moves go out through
// the host's write_function, host changes come in through port_event. The editor works on a set
// of parameters of the UI's own, one per port, that stand for the plug-in's.

#include "editor/Editor.h"
#include "parameters/Parameters.h"
#include "core/ParameterTable.h"
#include "formats/lv2/Ports.h"
#include "formats/lv2/X11ErrorTrap.h"
#include "formats/lv2/X11Events.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2_util.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace juce
{
// JUCE's own Linux event loop step (juce_linux_Messaging.cpp), which its plug-in wrappers call
// from a host's idle callback.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace tessel;

constexpr auto numParameterPorts = static_cast<uint32_t> (parameters::table.size());
static_assert (numParameterPorts == 3, "one listener per port is listed in UiInstance");

// A host's idle may come seldom; what is pending is all dispatched, but a message loop that keeps
// posting (a repaint storm) must not hold the host's UI thread for ever.
constexpr int maxMessagesPerIdle = 1000;

template <typename Data>
Data findFeature (const LV2_Feature* const* features, const char* uri)
{
    return static_cast<Data> (lv2_features_data (features, uri));
}

// The host's HiDPI scale (ui:scaleFactor among its options, which needs urid:map to read): 1 when
// it gives none, or one that no screen has.
float hostScaleFactor (const LV2_Feature* const* features)
{
    const auto* map = findFeature<const LV2_URID_Map*> (features, LV2_URID__map);
    const auto* options = findFeature<const LV2_Options_Option*> (features, LV2_OPTIONS__options);

    if (map == nullptr || map->map == nullptr || options == nullptr)
        return 1.0f;

    const auto scaleKey = map->map (map->handle, LV2_UI__scaleFactor);
    const auto floatType = map->map (map->handle, LV2_ATOM__Float);

    for (const auto* option = options; option->key != 0 || option->value != nullptr; ++option)
    {
        if (option->key != scaleKey || option->type != floatType || option->size != sizeof (float) || option->value == nullptr)
            continue;

        float scale;
        std::memcpy (&scale, option->value, sizeof scale);
        return std::isfinite (scale) && scale >= 0.5f && scale <= 8.0f ? scale : 1.0f;
    }

    return 1.0f;
}

// Every entry point runs on the host's UI thread, which JUCE takes as its message thread; the host
// may use another thread for another instance's life, so each entry says so again, as JUCE's own
// wrappers do.
void takeMessageThread()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

class UiInstance
{
public:
    UiInstance (LV2UI_Write_Function writeFunctionIn, LV2UI_Controller controllerIn, void* parent,
                const LV2UI_Resize* hostResizeIn, const LV2UI_Touch* touchIn, float scaleIn)
        : writeFunction (writeFunctionIn), controller (controllerIn), hostResize (hostResizeIn), touch (touchIn), scale (scaleIn)
    {
        editor = std::make_unique<TesselEditor> (*parameters[tessel::parameters::threshold], *parameters[tessel::parameters::gain],
                                                 *parameters[tessel::parameters::air]);
        editor->setOpaque (true);

        // At the host's scale the editor is drawn scaled inside a window of the scaled size: the
        // artwork is twice the editor's size, so it stays sharp up to 2x. The scale sits on a
        // child, where JUCE maps pointer positions through it too.
        if (scale != 1.0f)
        {
            scaledWindow = std::make_unique<juce::Component>();
            scaledWindow->setOpaque (true);
            scaledWindow->addAndMakeVisible (*editor);
            editor->setTransform (juce::AffineTransform::scale (scale));
            scaledWindow->setSize (windowWidth(), windowHeight());
        }

        window().addToDesktop (0, parent);
        window().setVisible (true);

        // Listening only once the editor's attachments exist keeps their first updates out.
        for (auto& listener : listeners)
            listener.parameter->addListener (&listener);

        if (hostResize != nullptr && hostResize->ui_resize != nullptr)
            hostResize->ui_resize (hostResize->handle, windowWidth(), windowHeight());
    }

    ~UiInstance()
    {
        for (auto& listener : listeners)
            listener.parameter->removeListener (&listener);

        // A knob still held when the host closes the UI is let go, so the host does not keep the
        // port's automation suspended.
        for (uint32_t port = 0; port < numParameterPorts; ++port)
            if (grabbed[port])
                sendTouch (port, false);

        editor = nullptr;
        scaledWindow = nullptr;
    }

    LV2UI_Widget widget() { return reinterpret_cast<LV2UI_Widget> (window().getWindowHandle()); }

    bool isShown() { return editor != nullptr && window().getPeer() != nullptr; }

    // The component on the host's window: the editor itself, or at a scale its scaled holder.
    juce::Component& window() { return scaledWindow != nullptr ? *scaledWindow : *editor; }

    void portEvent (uint32_t port, uint32_t bufferSize, uint32_t format, const void* buffer)
    {
        if (port >= numParameterPorts || format != 0 || bufferSize != sizeof (float) || buffer == nullptr)
            return;

        // While the user holds a knob the user's value wins: a host playing automation back would
        // otherwise pull the knob away under the pointer.
        if (grabbed[port])
            return;

        float value;
        std::memcpy (&value, buffer, sizeof value);

        if (! std::isfinite (value))
            return;

        takeMessageThread();
        lastWritten[port] = value;

        const juce::ScopedValueSetter<bool> fromHost (applyingHostValue, true);
        auto* parameter = parameters[port].get();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void idle()
    {
        takeMessageThread();

        for (int i = 0; i < maxMessagesPerIdle; ++i)
        {
            if (juce::dispatchNextMessageOnSystemQueue (true))
                continue;

            // JUCE reads its X connection only when the connection becomes readable. A round trip
            // made outside that (a repaint's or a timer's) moves what has arrived meanwhile into
            // Xlib's queue, where it waits unseen until the next byte comes: a press or a release
            // the editor would get only at the user's next move.
            if (lv2::eventsWaitingInXlib() == 0)
                break;

            lv2::dispatchEventsWaitingInXlib();
        }
    }

    // The editor has one size (at the host's scale); a host asking for another is refused and
    // keeps being told this one.
    int hostAskedForSize (int width, int height)
    {
        return width == windowWidth() && height == windowHeight() ? 0 : 1;
    }

    int windowWidth() const { return juce::roundToInt ((float) editor->getWidth() * scale); }
    int windowHeight() const { return juce::roundToInt ((float) editor->getHeight() * scale); }

private:
    // Tells the instance what happens to one port's parameter.
    struct PortListener : juce::AudioProcessorParameter::Listener
    {
        PortListener (UiInstance& ownerIn, uint32_t portIn) : owner (ownerIn), port (portIn), parameter (ownerIn.parameters[portIn].get()) {}

        void parameterValueChanged (int, float newValue) override { owner.parameterChanged (port, newValue); }
        void parameterGestureChanged (int, bool starting) override { owner.gestureChanged (port, starting); }

        UiInstance& owner;
        const uint32_t port;
        juce::RangedAudioParameter* const parameter;
    };

    void parameterChanged (uint32_t port, float newValue)
    {
        if (applyingHostValue)
            return;

        // Only real changes reach the host, which records each write as automation.
        const auto value = parameters[port]->convertFrom0to1 (newValue);

        if (value == lastWritten[port])
            return;

        lastWritten[port] = value;
        writeFunction (controller, port, sizeof value, 0, &value);
    }

    void gestureChanged (uint32_t port, bool starting)
    {
        if (grabbed[port] != starting)
            sendTouch (port, starting);
    }

    void sendTouch (uint32_t port, bool grab)
    {
        grabbed[port] = grab;

        if (touch != nullptr && touch->touch != nullptr)
            touch->touch (touch->handle, port, grab);
    }

    // First: JUCE is up before anything below is made and goes down after it is all gone; the
    // last instance to close shuts JUCE down, so a closed UI leaves no thread, window or
    // connection behind.
    juce::ScopedJuceInitialiser_GUI juceLifetime;

    struct MessageThreadTaken
    {
        MessageThreadTaken() { takeMessageThread(); }
    } messageThreadTaken;

    LV2UI_Write_Function writeFunction;
    LV2UI_Controller controller;
    const LV2UI_Resize* hostResize;
    const LV2UI_Touch* touch;
    const float scale;

    const std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters = makeParameters();
    // Ports are numbered in the parameter table's order, the order the parameters are made in.
    std::array<PortListener, numParameterPorts> listeners { PortListener { *this, 0 }, PortListener { *this, 1 }, PortListener { *this, 2 } };
    std::unique_ptr<juce::Component> scaledWindow;
    std::unique_ptr<TesselEditor> editor;

    // What the host was last told or told us, per port (nothing yet: the first move is sent).
    std::array<float, numParameterPorts> lastWritten { std::numeric_limits<float>::quiet_NaN(),
                                                       std::numeric_limits<float>::quiet_NaN(),
                                                       std::numeric_limits<float>::quiet_NaN() };
    std::array<bool, numParameterPorts> grabbed {};
    bool applyingHostValue = false;

    JUCE_DECLARE_NON_COPYABLE (UiInstance)
};

LV2UI_Handle instantiate (const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function writeFunction,
                          LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    const std::string_view uri (pluginUri != nullptr ? pluginUri : "");

    if (uri != lv2::stereoUri && uri != lv2::monoUri)
        return nullptr;

    auto* parent = findFeature<void*> (features, LV2_UI__parent);

    if (parent == nullptr || writeFunction == nullptr || widget == nullptr)
        return nullptr;

    const lv2::ScopedX11ErrorTrap trap;
    auto ui = std::make_unique<UiInstance> (writeFunction, controller, parent,
                                            findFeature<const LV2UI_Resize*> (features, LV2_UI__resize),
                                            findFeature<const LV2UI_Touch*> (features, LV2_UI__touch),
                                            hostScaleFactor (features));

    if (! ui->isShown())
        return nullptr;

    *widget = ui->widget();
    return ui.release();
}

void cleanup (LV2UI_Handle handle)
{
    const lv2::ScopedX11ErrorTrap trap;
    takeMessageThread();
    delete static_cast<UiInstance*> (handle);
}

void portEvent (LV2UI_Handle handle, uint32_t port, uint32_t bufferSize, uint32_t format, const void* buffer)
{
    const lv2::ScopedX11ErrorTrap trap;
    static_cast<UiInstance*> (handle)->portEvent (port, bufferSize, format, buffer);
}

int idle (LV2UI_Handle handle)
{
    const lv2::ScopedX11ErrorTrap trap;
    static_cast<UiInstance*> (handle)->idle();
    return 0;
}

int resize (LV2UI_Feature_Handle handle, int width, int height)
{
    return static_cast<UiInstance*> (handle)->hostAskedForSize (width, height);
}

const void* extensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idleInterface { idle };
    static const LV2UI_Resize resizeInterface { nullptr, resize };

    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idleInterface;

    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resizeInterface;

    return nullptr;
}
} // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    // uiUri views a string literal, so its data ends in a zero.
    static const LV2UI_Descriptor descriptor { lv2::uiUri.data(), instantiate, cleanup, portEvent, extensionData };
    return index == 0 ? &descriptor : nullptr;
}
