// The LV2 plug-in's DSP binary: the engine behind LV2's C interface, with no framework between
// the host's call and the chain. Parameters arrive on control ports, bypass on `enabled`; the
// latency and both gain reductions go back on output ports.

#include "InlineDisplay.h"
#include "Ports.h"
#include "core/SavedState.h"
#include "dsp/ChainConstants.h"
#include "dsp/LeadCompressor.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace tessel::lv2
{
namespace
{

struct Plugin
{
    Plugin (double sampleRate, uint32_t channelCount, const LV2_URID_Map* map, const inlinedisplay::QueueDraw* queueDrawFeature)
        : numChannels (channelCount), queueDraw (queueDrawFeature)
    {
        history.prepare (sampleRate);

        if (map != nullptr)
        {
            stateKeyUrid = map->map (map->handle, stateKey.data());
            atomStringUrid = map->map (map->handle, LV2_ATOM__String);
        }

        compressor.prepare (sampleRate, (int) numChannels, parameters::table[parameters::air].defaultValue);
    }

    void connect (uint32_t port, void* data) noexcept
    {
        if (port < firstAudioPort)
        {
            controls[port] = static_cast<float*> (data);
            return;
        }

        const auto audio = port - firstAudioPort;

        if (audio < numChannels)
            inputs[audio] = static_cast<const float*> (data);
        else if (audio < 2 * numChannels)
            outputs[audio - numChannels] = static_cast<float*> (data);
    }

    // What a parameter's port asks for now: its value limited and snapped, or, for a NaN or
    // infinite value (a host may write anything), the value in force. A port left unconnected
    // holds its default.
    float portValue (size_t i) const noexcept
    {
        const auto* port = controls[i];
        return parameters::table[i].apply (port != nullptr ? *port : parameters::table[i].defaultValue, values[i].load (std::memory_order_relaxed));
    }

    // After a restore, the restored value holds until the host moves the port away from where it
    // stood at the restore: a session or preset saved by a build whose values lived only in the
    // saved state reopens with its sound, while ports set to the state's values (before or after
    // the restore) and every later move take over as usual.
    float valueToPlay (size_t i, float fromPort) const noexcept
    {
        if (holding[i].load (std::memory_order_relaxed) && fromPort == portAtRestore[i].load (std::memory_order_relaxed))
            return values[i].load (std::memory_order_relaxed);

        return fromPort;
    }

    // What the next run() plays, without changing anything: what a host's save must store.
    parameters::Values upcomingValues() const noexcept
    {
        parameters::Values upcoming {};

        for (size_t i = 0; i < upcoming.size(); ++i)
            upcoming[i] = valueToPlay (i, portValue (i));

        return upcoming;
    }

    void readParameterPorts() noexcept
    {
        for (size_t i = 0; i < parameters::table.size(); ++i)
        {
            const auto* port = controls[i];
            const auto raw = port != nullptr ? *port : parameters::table[i].defaultValue;

            // Ports mostly hold still: the snapped value is worked out only when one moves.
            if (raw != lastRaw[i])
            {
                lastRaw[i] = raw;
                lastApplied[i] = parameters::table[i].apply (raw, 0.0f);
            }

            const auto fromPort = std::isfinite (raw) ? lastApplied[i] : values[i].load (std::memory_order_relaxed);
            const auto play = valueToPlay (i, fromPort);

            if (play == fromPort)
                holding[i].store (false, std::memory_order_relaxed);

            values[i].store (play, std::memory_order_relaxed);
        }

        if (const auto* port = controls[enabledPort]; port != nullptr && ! std::isnan (*port))
            enabled = *port > 0.5f;
        else if (port == nullptr)
            enabled = true;
    }

    void activate() noexcept
    {
        readParameterPorts();
        // As a freshly prepared processor: the air shelf designed for the value in force.
        compressor.prepareAirShelf (values[parameters::air].load (std::memory_order_relaxed));
        compressor.setBypassed (! enabled);
        compressor.reset();
    }

    void run (uint32_t numFrames) noexcept
    {
        const auto exactAir = compressor.takeExactAirRequest();
        readParameterPorts();
        compressor.setParameters (values[parameters::threshold].load (std::memory_order_relaxed), values[parameters::gain].load (std::memory_order_relaxed),
                                  values[parameters::air].load (std::memory_order_relaxed), exactAir);
        compressor.setBypassed (! enabled);

        if (auto* latency = controls[latencyPort])
            *latency = (float) compressor.getLatencySamples();

        float* channels[2] = {};
        bool connected = true;

        for (uint32_t c = 0; c < numChannels; ++c)
        {
            channels[c] = outputs[c];
            connected = connected && inputs[c] != nullptr && outputs[c] != nullptr;
        }

        if (! connected)
        {
            for (uint32_t c = 0; c < numChannels; ++c)
                if (outputs[c] != nullptr)
                    std::fill (outputs[c], outputs[c] + numFrames, 0.0f);

            return;
        }

        // In place: hosts may hand the same buffer for input and output.
        for (uint32_t c = 0; c < numChannels; ++c)
            if (inputs[c] != outputs[c])
                std::memmove (outputs[c], inputs[c], numFrames * sizeof (float));

        // The engine takes a signed count; a larger block is worked through in parts.
        constexpr uint32_t largestPart = 1u << 30;

        for (uint32_t done = 0; done < numFrames;)
        {
            const auto n = std::min (numFrames - done, largestPart);
            float* part[2] = { channels[0] + done, numChannels > 1 ? channels[1] + done : nullptr };
            compressor.process (part, (int) numChannels, (int) n);
            done += n;
        }

        publishMeters (numFrames);
    }

    void publishMeters (uint32_t numFrames) noexcept
    {
        const auto processed = numFrames > 0;
        float compressorDb = 0.0f, limiterDb = 0.0f;

        if (processed && ! compressor.isFullyBypassed())
            compressor.readDeepestReductions (compressorDb, limiterDb);

        if (history.add (compressorDb, limiterDb, numFrames) && queueDraw != nullptr && queueDraw->queue_draw != nullptr)
            queueDraw->queue_draw (queueDraw->handle);

        if (auto* port = controls[compressorReductionPort])
            *port = std::min (compressorDb, meterRangeDb);

        if (auto* port = controls[limiterReductionPort])
            *port = std::min (limiterDb, meterRangeDb);
    }

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle) const
    {
        if (stateKeyUrid == 0)
            return LV2_STATE_ERR_NO_FEATURE;

        // The values the ports ask for now, not those of the last run(): a host may set its ports
        // and save (or re-create the instance from the saved state) before running again.
        const auto block = state::portable::write (upcomingValues());
        const auto text = state::portable::encodeBase64 (block.data(), block.size());
        return store (handle, stateKeyUrid, text.c_str(), text.size() + 1, atomStringUrid, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }

    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
    {
        if (stateKeyUrid == 0)
            return LV2_STATE_ERR_NO_FEATURE;

        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const auto* data = static_cast<const char*> (retrieve (handle, stateKeyUrid, &size, &type, &flags));

        if (data == nullptr)
            return LV2_STATE_ERR_NO_PROPERTY;

        if (type != atomStringUrid)
            return LV2_STATE_ERR_BAD_TYPE;

        const auto text = std::string_view (data, strnlen (data, size));
        const auto block = state::portable::decodeBase64 (text);

        if (! block)
            return LV2_STATE_ERR_UNKNOWN;

        const auto restored = state::portable::read (block->data(), block->size(), upcomingValues());

        if (! restored.applied)
            return LV2_STATE_ERR_UNKNOWN;

        for (size_t i = 0; i < parameters::table.size(); ++i)
        {
            portAtRestore[i].store (portValue (i), std::memory_order_relaxed);
            values[i].store (restored.values[i], std::memory_order_relaxed);
            holding[i].store (true, std::memory_order_relaxed);
        }

        compressor.requestExactAir();
        return LV2_STATE_SUCCESS;
    }

    // The inline display's picture, drawn off the audio thread from what run() publishes.
    inlinedisplay::Surface* render (uint32_t width, uint32_t height)
    {
        if (width == 0 || height == 0 || width > 1u << 14 || height > 1u << 14)
            return nullptr;

        try
        {
            history.draw (pixels, (int) width, (int) height);
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }

        surface = { reinterpret_cast<unsigned char*> (pixels.data()), (int) width, (int) height, (int) width * 4 };
        return &surface;
    }

    dsp::LeadCompressor compressor;
    const uint32_t numChannels;
    const inlinedisplay::QueueDraw* queueDraw;
    inlinedisplay::History history;
    std::vector<uint32_t> pixels;
    inlinedisplay::Surface surface {};
    LV2_URID stateKeyUrid = 0, atomStringUrid = 0;

    float* controls[firstAudioPort] = {};
    const float* inputs[2] = {};
    float* outputs[2] = {};

    // The values in force, and the restore's hold on them. A host may save while run() goes on
    // (state's save is not in the audio threading class), so these are read atomically.
    using AtomicValues = std::array<std::atomic<float>, parameters::table.size()>;
    AtomicValues values { parameters::table[0].defaultValue, parameters::table[1].defaultValue, parameters::table[2].defaultValue };
    AtomicValues portAtRestore {};
    std::array<std::atomic<bool>, parameters::table.size()> holding {};
    bool enabled = true;
    // The last raw port values and what they snapped to (audio thread only). NaN never equals
    // itself, so it is looked at afresh each time (and keeps the value in force).
    parameters::Values lastRaw { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN() };
    parameters::Values lastApplied {};
};

template <uint32_t channels>
LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    // Rates the engine is built for; a host asking for anything else gets no instance.
    if (! (rate >= chain::lowestSampleRate && rate <= chain::highestSampleRate))
        return nullptr;

    const auto* map = static_cast<const LV2_URID_Map*> (lv2_features_data (features, LV2_URID__map));
    const auto* queueDraw = static_cast<const inlinedisplay::QueueDraw*> (lv2_features_data (features, inlinedisplay::queueDrawUri));

    try
    {
        return new Plugin (rate, channels, map, queueDraw);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

Plugin& self (LV2_Handle h) noexcept { return *static_cast<Plugin*> (h); }

const LV2_State_Interface stateInterface {
    [] (LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
    { return self (h).save (store, handle); },
    [] (LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
    { return self (h).restore (retrieve, handle); },
};

const inlinedisplay::Interface inlineDisplayInterface {
    [] (LV2_Handle h, uint32_t width, uint32_t height) { return self (h).render (width, height); },
};

const void* extensionData (const char* uri)
{
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &stateInterface;

    return std::strcmp (uri, inlinedisplay::interfaceUri) == 0 ? &inlineDisplayInterface : nullptr;
}

template <uint32_t channels>
constexpr LV2_Descriptor descriptorFor (const char* uri)
{
    return { uri,
             instantiate<channels>,
             [] (LV2_Handle h, uint32_t port, void* data) { self (h).connect (port, data); },
             [] (LV2_Handle h) { self (h).activate(); },
             [] (LV2_Handle h, uint32_t n) { self (h).run (n); },
             [] (LV2_Handle) {},
             [] (LV2_Handle h) { delete static_cast<Plugin*> (h); },
             extensionData };
}

// The URIs are string literals, so their views end in a terminating zero.
const LV2_Descriptor descriptors[] = { descriptorFor<2> (stereoUri.data()), descriptorFor<1> (monoUri.data()) };
} // namespace
} // namespace tessel::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index < std::size (tessel::lv2::descriptors) ? &tessel::lv2::descriptors[index] : nullptr;
}
