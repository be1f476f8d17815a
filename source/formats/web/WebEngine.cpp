// The engine behind a small C interface for the web page, compiled to WebAssembly (scripts/web.sh)
// and, for the tests, natively: the same calls in the same order give the same bits on both.
// Parameters are held as the plug-in's parameters hold them (snapped to their steps) and reach
// the engine before every block, as a host's would.

#include "editor/EditorLayout.h"
#include "core/ParameterTable.h"
#include "core/Presets.h"
#include "core/SavedState.h"
#include "core/ValueText.h"
#include "dsp/ChainConstants.h"
#include "dsp/LeadCompressor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// The rates the engine is built for; a page asking for another gets an error, not an engine.
constexpr double lowestRate = tessel::chain::lowestSampleRate, highestRate = tessel::chain::highestSampleRate;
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

// Text passed to and from the page: typed text in, read-out text out (NUL-terminated UTF-8).
constexpr int textCapacity = 4096;
char textBuffer[textCapacity];

bool isParameter (int32_t index) noexcept
{
    return index >= 0 && index < (int32_t) parameters::table.size();
}

const char* toText (std::string_view text) noexcept
{
    const auto length = std::min (text.size(), (size_t) textCapacity - 1);
    std::memcpy (textBuffer, text.data(), length);
    textBuffer[length] = 0;
    return textBuffer;
}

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

// The sample rates the engine takes, in Hz.
TESSEL_WEB_EXPORT double tessel_lowest_rate() { return lowestRate; }
TESSEL_WEB_EXPORT double tessel_highest_rate() { return highestRate; }

// The parameters as every format presents them (host order): the page builds its knobs from these.
TESSEL_WEB_EXPORT int32_t tessel_parameter_count()
{
    return (int32_t) parameters::table.size();
}

// 0: the ID, 1: the name, 2: the unit the read-out shows (" dB", " %"); NUL-terminated, or null.
TESSEL_WEB_EXPORT const char* tessel_parameter_text (int32_t index, int32_t which)
{
    if (! isParameter (index))
        return nullptr;

    const auto& p = parameters::table[(size_t) index];
    switch (which)
    {
        // String literals, so their views end in a terminating zero.
        case 0: return p.id.data();
        case 1: return p.name.data();
        case 2: return tessel::text::unitOf (p.unit).data();
        default: return nullptr;
    }
}

// 0: minimum, 1: maximum, 2: step, 3: default, in the parameter's units; NaN for anything else.
TESSEL_WEB_EXPORT float tessel_parameter_number (int32_t index, int32_t which)
{
    if (! isParameter (index) || which < 0 || which > 3)
        return __builtin_nanf ("");

    const auto& p = parameters::table[(size_t) index];
    const float numbers[] { p.minimum, p.maximum, p.step, p.defaultValue };
    return numbers[which];
}

// The knob's place in the editor's 500 × 700 window: 0: x, 1: y, 2: size (pixels); -1 otherwise.
TESSEL_WEB_EXPORT int32_t tessel_knob_place (int32_t index, int32_t which)
{
    constexpr std::array<tessel::layout::KnobPlace, 3> places { tessel::layout::thresholdKnob, tessel::layout::gainKnob, tessel::layout::airKnob };
    if (! isParameter (index) || which < 0 || which > 2)
        return -1;

    const auto& place = places[(size_t) index];
    return which == 0 ? place.x : (which == 1 ? place.y : place.size);
}

// Where the page writes typed text (NUL-terminated UTF-8, at most tessel_text_capacity bytes with
// the terminator) for tessel_held_after_typing.
TESSEL_WEB_EXPORT char* tessel_text_buffer() { return textBuffer; }
TESSEL_WEB_EXPORT int32_t tessel_text_capacity() { return textCapacity; }

// The read-out's text for a value, as the plug-in's editor shows it; in the text buffer.
TESSEL_WEB_EXPORT const char* tessel_readout_text (int32_t index, double value)
{
    if (! isParameter (index))
        return toText ({});

    return toText (tessel::text::readoutText (value, tessel::text::unitOf (parameters::table[(size_t) index].unit)));
}

// The value the parameter holds after the text in the text buffer is typed into its read-out
// while it holds `current` (the plug-in editor's rules: units dropped, the leading number read, no
// number reads as 0, limited to the range, snapped; not-a-number and infinities keep `current`).
TESSEL_WEB_EXPORT float tessel_held_after_typing (int32_t index, float current)
{
    if (! isParameter (index))
        return current;

    textBuffer[textCapacity - 1] = 0;
    return tessel::text::heldAfterTyping (parameters::table[(size_t) index], textBuffer, current);
}

// The value the parameter holds when its knob is moved to `value` (dragged, wheeled, arrow keys).
TESSEL_WEB_EXPORT float tessel_held_from_knob (int32_t index, double value, float current)
{
    if (! isParameter (index))
        return current;

    return tessel::text::heldFromKnob (parameters::table[(size_t) index], value, current);
}

// A number with `decimals` places as the renderer prints its figures (printf's rounding: the exact
// value, ties to even); in the text buffer.
TESSEL_WEB_EXPORT const char* tessel_fixed_text (double value, int32_t decimals)
{
    std::snprintf (textBuffer, textCapacity, "%.*f", std::clamp (decimals, 0, 20), value);
    return textBuffer;
}

// A level in dB as the renderer computes it: 20 log10 in float, -100 for silence and below.
TESSEL_WEB_EXPORT float tessel_gain_to_decibels (float gain)
{
    return gain > 0.0f ? std::max (-100.0f, std::log10 (gain) * 20.0f) : -100.0f;
}
