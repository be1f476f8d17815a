// The engine behind a small C interface for the web page, compiled to WebAssembly (scripts/web.sh)
// and, for the tests, natively: the same calls in the same order give the same bits on both.
// Parameters are held as the plug-in's parameters hold them (snapped to their steps) and reach
// the engine before every block, as a host's would.

#include "core/ParameterTable.h"
#include "core/Presets.h"
#include "core/SavedState.h"
#include "dsp/LeadCompressor.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#if defined(__EMSCRIPTEN__)
    #define TESSEL_WEB_EXPORT extern "C" __attribute__ ((used, visibility ("default")))
#else
    #define TESSEL_WEB_EXPORT extern "C"
#endif

namespace
{
namespace parameters = tessel::parameters;

// The rates our LV2 plug-in accepts; a page asking for another gets an error, not an engine.
constexpr double lowestRate = 1000.0, highestRate = 1536000.0;
// The plug-in's layouts: mono or stereo.
constexpr int maximumChannels = 2;
// Frames in each buffer the page fills through tessel_buffer.
constexpr int bufferFrames = 4096;

enum Status : int32_t
{
    ok = 0,
    rateRefused = 1,
    channelsRefused = 2
};

struct Instance
{
    tessel::dsp::LeadCompressor compressor;
    parameters::Values values = parameters::defaults();
    bool prepared = false;
    std::vector<float> buffers[maximumChannels];
    std::vector<unsigned char> state;
};

float setValue (Instance* instance, parameters::Index index, float value) noexcept
{
    auto& held = instance->values[index];
    held = parameters::table[index].apply (value, held);
    return held;
}
} // namespace

TESSEL_WEB_EXPORT Instance* tessel_create()
{
    return new (std::nothrow) Instance();
}

TESSEL_WEB_EXPORT void tessel_destroy (Instance* instance)
{
    delete instance;
}

// Sizes the engine for the rate and channel count, with the Air set now designed exactly (as a
// plug-in prepared with that value). Allocates; process never does.
TESSEL_WEB_EXPORT int32_t tessel_prepare (Instance* instance, double sampleRate, int32_t numChannels)
{
    if (! (sampleRate >= lowestRate && sampleRate <= highestRate))
        return rateRefused;

    if (numChannels < 1 || numChannels > maximumChannels)
        return channelsRefused;

    instance->compressor.prepare (sampleRate, numChannels, instance->values[parameters::air]);

    for (int c = 0; c < maximumChannels; ++c)
        instance->buffers[c].assign (c < numChannels ? (size_t) bufferFrames : 0, 0.0f);

    instance->prepared = true;
    return ok;
}

TESSEL_WEB_EXPORT int32_t tessel_buffer_frames()
{
    return bufferFrames;
}

// Where the page writes a channel's input and reads its output (bufferFrames long), or null.
TESSEL_WEB_EXPORT float* tessel_buffer (Instance* instance, int32_t channel)
{
    if (channel < 0 || channel >= maximumChannels || instance->buffers[channel].empty())
        return nullptr;

    return instance->buffers[channel].data();
}

// Each returns the value the parameter now holds (snapped, limited; non-finite input keeps it).
TESSEL_WEB_EXPORT float tessel_set_threshold (Instance* instance, float decibels) { return setValue (instance, parameters::threshold, decibels); }
TESSEL_WEB_EXPORT float tessel_set_gain (Instance* instance, float decibels) { return setValue (instance, parameters::gain, decibels); }
TESSEL_WEB_EXPORT float tessel_set_air (Instance* instance, float percent) { return setValue (instance, parameters::air, percent); }

TESSEL_WEB_EXPORT void tessel_set_bypass (Instance* instance, int32_t bypassed)
{
    instance->compressor.setBypassed (bypassed != 0);
}

// The bypassed sound's gain (linear; 1 leaves it as it comes in), for listening at equal
// loudness. A value that is not finite, or outside 0 to 64 (+36 dB), keeps the gain held.
TESSEL_WEB_EXPORT void tessel_set_dry_gain (Instance* instance, float gain)
{
    if (gain >= 0.0f && gain <= 64.0f)
        instance->compressor.setDryGain (gain);
}

// In place on planar channels anywhere in memory (right is ignored for a mono engine).
TESSEL_WEB_EXPORT void tessel_process (Instance* instance, float* left, float* right, int32_t numFrames)
{
    if (! instance->prepared || numFrames <= 0)
        return;

    const auto& v = instance->values;
    instance->compressor.setParameters (v[parameters::threshold], v[parameters::gain], v[parameters::air]);
    float* channels[] = { left, right };
    instance->compressor.process (channels, instance->compressor.getNumChannels(), numFrames);
}

// The same on the instance's own buffers.
TESSEL_WEB_EXPORT void tessel_process_buffers (Instance* instance, int32_t numFrames)
{
    if (! instance->prepared)
        return;

    tessel_process (instance, instance->buffers[0].data(), instance->compressor.getNumChannels() > 1 ? instance->buffers[1].data() : nullptr,
                    std::min (numFrames, bufferFrames));
}

TESSEL_WEB_EXPORT int32_t tessel_latency (const Instance* instance)
{
    return instance->prepared ? instance->compressor.getLatencySamples() : 0;
}

// The deepest reductions of any channel in the last block, in dB (0 = none).
TESSEL_WEB_EXPORT float tessel_compressor_reduction (const Instance* instance)
{
    auto compressor = 0.0f, limiter = 0.0f;
    if (instance->prepared)
        instance->compressor.getDeepestReductions (compressor, limiter);
    return compressor;
}

TESSEL_WEB_EXPORT float tessel_limiter_reduction (const Instance* instance)
{
    auto compressor = 0.0f, limiter = 0.0f;
    if (instance->prepared)
        instance->compressor.getDeepestReductions (compressor, limiter);
    return limiter;
}

// The saved-state file for the values held (what tessel-render --state reads): its size; the
// bytes are at tessel_state_data until the next call.
TESSEL_WEB_EXPORT int32_t tessel_save_state (Instance* instance)
{
    instance->state = tessel::state::portable::write (instance->values);
    return (int32_t) instance->state.size();
}

TESSEL_WEB_EXPORT const unsigned char* tessel_state_data (const Instance* instance)
{
    return instance->state.data();
}

// The factory presets, as the plug-in's formats and tessel-render have them.
TESSEL_WEB_EXPORT int32_t tessel_preset_count()
{
    return (int32_t) tessel::presets::table.size();
}

// The preset's name, NUL-terminated UTF-8 in the module's memory; nullptr past the last.
TESSEL_WEB_EXPORT const char* tessel_preset_name (int32_t preset)
{
    // The names are string literals, so their views end in a terminating zero.
    return preset >= 0 && preset < tessel_preset_count() ? tessel::presets::table[(size_t) preset].name.data() : nullptr;
}

// A preset's value for a parameter (0 threshold, 1 gain, 2 air) in its own units; NaN past the last.
TESSEL_WEB_EXPORT float tessel_preset_value (int32_t preset, int32_t parameter)
{
    if (preset < 0 || preset >= tessel_preset_count() || parameter < 0 || parameter >= (int32_t) parameters::table.size())
        return __builtin_nanf ("");

    return tessel::presets::table[(size_t) preset].values[(size_t) parameter];
}
