// The CLAP plug-in: the engine behind CLAP's C interface, with no framework on the audio path.
// Parameters arrive as events and are applied at their sample (the block is split there); the
// saved state is the block every format writes; the editor (ClapGui.cpp) is reached only where a
// build has one.

#include "formats/clap/ClapAbi.h"
#include "formats/clap/ClapGui.h"
#include "core/NumberText.h"
#include "core/ParameterTable.h"
#include "core/Presets.h"
#include "core/SavedState.h"
#include "core/ValueText.h"
#include "dsp/ChainConstants.h"
#include "dsp/LeadCompressor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#ifndef TESSEL_CLAP_VERSION
    #error "TESSEL_CLAP_VERSION must be defined by the build"
#endif

namespace tessel::clap
{
namespace
{
// Identity: keys in hosts' sessions, never to change.
constexpr const char* stereoId = "audio.tessel.leadcompressor";
constexpr const char* monoId = "audio.tessel.leadcompressor.mono";
constexpr const char* presetProviderId = "audio.tessel.leadcompressor.presets";
constexpr const char* vendor = "Tessel Audio";
constexpr const char* url = "https://tessel-audio.example";

// Parameter ids, as hosts store automation under them: four letters each, never their indices.
constexpr clap_id fourLetters (const char (&s)[5]) noexcept
{
    // The first letter lands in the highest byte, so "gain" (67 61 69 6E in hex) gives 0x6761696E.
    // Going through uint8_t first keeps a signed char from spreading its sign bit over the other
    // letters, and the parameter's array size of 5 (four letters and the closing zero) makes a
    // literal of another length fail to compile.
    return (clap_id) (uint8_t) s[0] << 24 | (clap_id) (uint8_t) s[1] << 16 | (clap_id) (uint8_t) s[2] << 8 | (clap_id) (uint8_t) s[3];
}

constexpr size_t numValueParameters = parameters::table.size();
// Bypass has no entry in the table, so it takes the index just past the last one.
// parameters::table, now, shown and restoreValues must not be indexed with it; code that handles
// both branches on this index first.
constexpr size_t bypassIndex = numValueParameters;
constexpr size_t numParameters = numValueParameters + 1;
constexpr std::array<clap_id, numParameters> parameterIds { fourLetters ("thrs"), fourLetters ("gain"), fourLetters ("air "), fourLetters ("byps") };
static_assert (parameters::threshold == 0 && parameters::gain == 1 && parameters::air == 2, "ids are listed in the table's order");

// An unknown id gives numParameters, which is one past the last valid index, so callers compare
// against it before they index anything.
constexpr size_t indexOf (clap_id id) noexcept
{
    for (size_t i = 0; i < parameterIds.size(); ++i)
        if (parameterIds[i] == id)
            return i;

    return numParameters;
}

//==============================================================================
// The GUI's gestures and values on their way to the audio side, from the main thread (the only
// writer) to process() or flush() (the only reader; the host never runs both at once). Each is
// stamped in the main thread's order of events, so a load that came after it wins.
struct EditorMessage
{
    enum Kind : uint8_t
    {
        begin,
        value,
        end
    } kind;
    uint8_t index;
    // Read for value messages only; gestures carry 0 here.
    float number;
    uint32_t stamp;
};

// A ring for one writer and one reader without locks. Both counters run on freely and wrap at
// 2^32; unsigned subtraction still gives the fill level then, and since 512 divides 2^32 the slot
// order carries on unbroken across the wrap. A slot count that is not a power of two would break
// that.
class EditorQueue
{
public:
    bool push (const EditorMessage& m) noexcept
    {
        // Relaxed is enough, as the pushing thread is the one that writes this counter.
        const auto w = written.load (std::memory_order_relaxed);

        // With 515 written and 3 taken the ring holds 512 and the push is refused, since slot 515
        // % 512 = 3 would be the first to be overwritten. The acquire pairs with the release in
        // drain, so a slot is reused only after the reader has finished with it.
        if (w - taken.load (std::memory_order_acquire) >= slots.size())
            return false;

        slots[w % slots.size()] = m;
        // The release makes the slot's contents visible before the count that announces them, so
        // it must stay after the copy.
        written.store (w + 1, std::memory_order_release);
        return true;
    }

    bool empty() const noexcept { return written.load (std::memory_order_acquire) == taken.load (std::memory_order_acquire); }

    template <typename Fn>
    void drain (Fn&& fn) noexcept
    {
        // The count is read once: messages pushed while this runs wait for the next call, which
        // bounds the work done on the audio thread.
        const auto w = written.load (std::memory_order_acquire);

        for (auto t = taken.load (std::memory_order_relaxed); t != w; ++t)
        {
            fn (slots[t % slots.size()]);
            // Counted as taken only after fn has returned. The slot stays untouched while fn reads
            // it, and empty() turns true only when the message has been acted on, so the editor
            // does not read a value in force that its own move has yet to reach.
            taken.store (t + 1, std::memory_order_release);
        }
    }

private:
    std::array<EditorMessage, 512> slots {};
    std::atomic<uint32_t> written { 0 }, taken { 0 };
};

//==============================================================================
struct Plugin final : EditorLink
{
    Plugin (const clap_host_t* hostIn, const clap_plugin_descriptor_t* descriptor, uint32_t channelCount) : numChannels (channelCount)
    {
        host = hostIn;
        plugin.desc = descriptor;
        // self() finds the object again through this pointer, so a Plugin must stay at the address
        // it was made at.
        plugin.plugin_data = this;
        guiSlot.link = this;

        // The atomics start at zero, so the defaults are put in here; now gets the same defaults
        // where it is declared.
        for (size_t i = 0; i < numValueParameters; ++i)
            shown[i].store (parameters::table[i].defaultValue, std::memory_order_relaxed);
    }

    template <typename Extension>
    const Extension* hostExtension (const char* id) const
    {
        return host->get_extension != nullptr ? static_cast<const Extension*> (host->get_extension (host, id)) : nullptr;
    }

    bool init()
    {
        // The host's extensions are asked for here and not in the constructor, because CLAP
        // forbids get_extension before init. Each pointer may stay null, so each use checks it and
        // the function it needs.
        hostParams = hostExtension<clap_host_params_t> (paramsExtensionId);
        hostLatency = hostExtension<clap_host_latency_t> (latencyExtensionId);
        hostState = hostExtension<clap_host_state_t> (stateExtensionId);
        hostPresetLoad = hostExtension<clap_host_preset_load_t> (presetLoadExtensionId);

        // Hosts that know this extension only by its draft id are served through the same pointer.
        if (hostPresetLoad == nullptr)
            hostPresetLoad = hostExtension<clap_host_preset_load_t> (presetLoadDraftExtensionId);

        return true;
    }

    //==========================================================================
    // Lifecycle.
    bool activate (double rate)
    {
        // Written as a negated range so that a NaN rate is refused too: each comparison with NaN
        // is false.
        if (! (rate >= chain::lowestSampleRate && rate <= chain::highestSampleRate))
            return false;

        try
        {
            // A state loaded while inactive is taken before prepare, which reads the air value
            // from now.
            takeRestore();
            // As a freshly prepared processor: the air shelf designed for the value in force, the
            // bypass settled where it stands.
            compressor.prepare (rate, (int) numChannels, now[parameters::air]);
        }
        catch (const std::bad_alloc&)
        {
            // No exception may cross the C interface, so running out of memory becomes a refused
            // activation.
            return false;
        }

        // takeRestore may have set this flag, but prepare has just designed the shelf for the
        // restored value, so the first block need not ask for it again.
        exactAirNext = false;
        compressor.setBypassed (bypassed);
        compressor.reset();
        tail.store (tailSamples (rate), std::memory_order_relaxed);

        const auto newLatency = (uint32_t) compressor.getLatencySamples();
        // latency starts at 0, so a first activation with any other latency counts as a change,
        // while activating again with the same latency tells the host nothing.
        const auto changed = newLatency != latency.load (std::memory_order_relaxed);
        latency.store (newLatency, std::memory_order_relaxed);
        active = true;

        // The only moment a host takes a latency change.
        if (changed && hostLatency != nullptr && hostLatency->changed != nullptr)
            hostLatency->changed (host);

        return true;
    }

    //==========================================================================
    // The values: `now` and `bypassed` are the audio side's (process, flush; activate while
    // inactive); `shown` is what the main thread reads; a load hands its values over in `restore`.
    void apply (size_t index, double value) noexcept
    {
        if (index == bypassIndex)
        {
            // NaN leaves the bypass as it was; otherwise 0.5 and above is on and 0.49 is off.
            if (! std::isnan (value))
                bypassed = value >= 0.5;

            shownBypass.store (bypassed, std::memory_order_relaxed);
            return;
        }

        constexpr auto largest = (double) std::numeric_limits<float>::max();
        // Clamping comes before the cast because converting a double beyond a float's range is
        // undefined: 1e300 becomes the largest float. Infinities and NaN go to the table as NaN,
        // along with the value held now.
        const auto v = std::isfinite (value) ? (float) std::clamp (value, -largest, largest) : std::numeric_limits<float>::quiet_NaN();
        now[index] = parameters::table[index].apply (v, now[index]);
        // Copied out at once, so the main thread, the editor and a save see automation as soon as
        // it is applied.
        shown[index].store (now[index], std::memory_order_relaxed);
    }

    bool restoreWaiting() noexcept
    {
        // The plain load comes first so that an ordinary block, with nothing waiting, pays for no
        // atomic exchange. The exchange clears the flag, and its acquire pairs with the release in
        // handOver, so the values and stamp read afterwards are those handed over. Two loads
        // before one take count as one, with the later values.
        return restorePending.load (std::memory_order_relaxed) && restorePending.exchange (false, std::memory_order_acquire);
    }

    void applyRestore (uint32_t stamp) noexcept
    {
        // handOver has set shown already, but a parameter event applied on the audio side since
        // then may have overwritten it, so it is written again. Bypass is not among the values and
        // stays as it is.
        for (size_t i = 0; i < numValueParameters; ++i)
        {
            now[i] = restoreValues[i].load (std::memory_order_relaxed);
            shown[i].store (now[i], std::memory_order_relaxed);
        }

        // A restored state sounds the same whatever came before it.
        exactAirNext = true;
        // Editor values stamped at or before this are no longer applied; see takeEditorMessage.
        restoredAt = stamp;
    }

    void takeRestore() noexcept
    {
        // Used by activate, which leaves the editor's queue alone. Moves older than the load may
        // still be waiting there, and restoredAt keeps them from undoing it later.
        if (restoreWaiting())
            applyRestore (restoreStamp.load (std::memory_order_relaxed));
    }

    // A load and the editor's moves, in the order they happened on the main thread.
    void takeUpdates (const clap_output_events_t* out) noexcept
    {
        // Say a move has stamp 4, a load 5 and another move 6: move 4 is applied, the load is put
        // in just before move 6, and move 6 then stands on top of the loaded values. Ask for the
        // waiting load before draining, so that the moves made before it are certain to be seen in
        // the queue.
        auto restoring = restoreWaiting();
        // Read after restoreWaiting, whose acquire makes the stamp visible; it has no effect when
        // nothing is being restored.
        const auto at = restoreStamp.load (std::memory_order_relaxed);

        editorQueue.drain ([&] (const EditorMessage& m)
        {
            if (restoring && m.stamp > at)
            {
                applyRestore (at);
                restoring = false;
            }

            takeEditorMessage (m, out);
        });

        // No message was newer than the load, so it goes in last.
        if (restoring)
            applyRestore (at);
    }

    // Main thread: values from a state or a preset, for the audio side to take before its next
    // block (or at activate), and for the main thread to read at once.
    void handOver (const parameters::Values& values)
    {
        for (size_t i = 0; i < numValueParameters; ++i)
        {
            restoreValues[i].store (values[i], std::memory_order_relaxed);
            // Set here and not left to the audio side, so that a host which reads or saves the
            // values before the next block gets the loaded ones.
            shown[i].store (values[i], std::memory_order_relaxed);
        }

        // Incremented before use, so stamps start at 1 and lie above the initial restoredAt of 0.
        restoreStamp.store (++mainStamp, std::memory_order_relaxed);
        // Must be the last of these stores: its release is what publishes the values and the stamp
        // to restoreWaiting.
        restorePending.store (true, std::memory_order_release);

        // Asked for after shown is written, since the host may read the values back from within
        // this call.
        if (hostParams != nullptr && hostParams->rescan != nullptr)
            hostParams->rescan (host, paramRescanValues);
    }

    parameters::Values shownValues() const noexcept
    {
        parameters::Values v {};

        for (size_t i = 0; i < v.size(); ++i)
            v[i] = shown[i].load (std::memory_order_relaxed);

        return v;
    }

    // A parameter event of ours (core space, known id): its index, or numParameters.
    static size_t parameterEvent (const clap_event_header_t* e) noexcept
    {
        // The size is tested before anything is read as a parameter value, so an event too short
        // to hold one is passed over, as are null and events of other spaces or types.
        if (e == nullptr || e->space_id != coreEventSpaceId || e->type != eventParamValue || e->size < sizeof (clap_event_param_value_t))
            return numParameters;

        return indexOf (reinterpret_cast<const clap_event_param_value_t*> (e)->param_id);
    }

    // An editor's move: applied (unless a later load replaced it), and told to the host as its
    // own event.
    void takeEditorMessage (const EditorMessage& m, const clap_output_events_t* out) noexcept
    {
        const auto id = parameterIds[m.index];

        if (m.kind == EditorMessage::value)
        {
            // A move made before the last restore is skipped here, for example one still queued
            // when activate took a newer load.
            if (m.stamp > restoredAt)
                apply (m.index, m.number);

            clap_event_param_value_t e {};
            // The time is 0 because process takes the editor's messages before it renders a
            // sample, so these events belong to the start of the block.
            e.header = { sizeof e, 0, coreEventSpaceId, eventParamValue, 0 };
            e.param_id = id;
            // In CLAP -1 is the wildcard for note, port, channel and key: the value is meant for
            // the whole parameter and not for one voice.
            e.note_id = -1;
            e.port_index = -1;
            e.channel = -1;
            e.key = -1;
            // The value in force is sent and not the message's own number. If a load replaced the
            // move, the host hears the loaded value and not one that never took effect.
            e.value = m.index == bypassIndex ? (bypassed ? 1.0 : 0.0) : now[m.index];
            push (out, e.header);
        }
        else
        {
            // Gestures pass whatever their stamp: dropping an end because of a later load would
            // leave the host believing the knob is still held.
            clap_event_param_gesture_t e {};
            e.header = { sizeof e, 0, coreEventSpaceId, m.kind == EditorMessage::begin ? eventParamGestureBegin : eventParamGestureEnd, 0 };
            e.param_id = id;
            push (out, e.header);
        }
    }

    static void push (const clap_output_events_t* out, const clap_event_header_t& e) noexcept
    {
        // A missing output list is accepted; a value message has been dealt with by then, so only
        // the report to the host falls away.
        if (out != nullptr && out->try_push != nullptr)
            out->try_push (out, &e);
    }

    void flush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept
    {
        // The editor's moves come first, so where the host's list sets the same parameter, the
        // host's value is the one that remains. There is no audio here, so event times are ignored
        // and the list is applied in order.
        takeUpdates (out);
        const auto count = in != nullptr && in->size != nullptr ? in->size (in) : 0;

        for (uint32_t i = 0; i < count; ++i)
        {
            const auto* e = in->get (in, i);

            if (const auto index = parameterEvent (e); index < numParameters)
                apply (index, reinterpret_cast<const clap_event_param_value_t*> (e)->value);
        }
    }

    //==========================================================================
    // Audio.
    void processPart (float* const* channels, uint32_t from, uint32_t to) noexcept
    {
        // Parameters are handed to the engine once per part, which is why process must end a part
        // wherever a value changes. The exact air flag goes with the first part after a restore
        // and is then cleared, so later changes in the same block do not carry it.
        compressor.setParameters (now[parameters::threshold], now[parameters::gain], now[parameters::air], exactAirNext);
        exactAirNext = false;
        compressor.setBypassed (bypassed);

        // The engine takes a signed count; a larger part is worked through in pieces.
        constexpr uint32_t largestPiece = 1u << 30;

        for (auto at = from; at < to;)
        {
            // The largest uint32_t count, 4294967295, becomes three pieces of 1073741824 and one
            // of 1073741823, each of which fits an int.
            const auto n = std::min (to - at, largestPiece);
            float* piece[2] = { channels[0] + at, numChannels > 1 ? channels[1] + at : nullptr };
            compressor.process (piece, (int) numChannels, (int) n);
            at += n;
        }
    }

    int32_t process (const clap_process_t* p) noexcept
    {
        if (p == nullptr)
            return processError;

        // Done before the buffers are looked at, so loads and editor moves take effect even in a
        // block that has no usable audio.
        takeUpdates (p->out_events);

        const auto frames = p->frames_count;
        const auto* in = p->audio_inputs_count > 0 ? p->audio_inputs : nullptr;
        auto* out = p->audio_outputs_count > 0 ? p->audio_outputs : nullptr;
        const auto usable = [&] (const clap_audio_buffer_t* b)
        {
            // Extra channels are tolerated but too few are not, and a port with no 32-bit data
            // counts as not connected.
            if (b == nullptr || b->data32 == nullptr || b->channel_count < numChannels)
                return false;

            for (uint32_t c = 0; c < numChannels; ++c)
                if (b->data32[c] == nullptr)
                    return false;

            return true;
        };

        float* channels[2] = {};
        // The engine is prepared in activate, so until then a block is answered with silence even
        // if its buffers are fine.
        const auto connected = usable (in) && usable (out) && active;

        if (connected)
        {
            // In place or not: the input is copied first, and the engine works on the output.
            for (uint32_t c = 0; c < numChannels; ++c)
            {
                channels[c] = out->data32[c];

                if (in->data32[c] != out->data32[c])
                    std::memmove (out->data32[c], in->data32[c], frames * sizeof (float));
            }
        }
        else if (out != nullptr && out->data32 != nullptr)
        {
            // Without this the host would play whatever its output buffer held before. The port's
            // own channel count is used here, as it may differ from the plug-in's.
            for (uint32_t c = 0; c < out->channel_count; ++c)
                if (out->data32[c] != nullptr)
                    std::fill (out->data32[c], out->data32[c] + frames, 0.0f);
        }

        // A set bit tells the host that a channel holds one constant value. None is claimed, and a
        // mask left in the structure from before must not stand.
        for (uint32_t o = 0; o < p->audio_outputs_count; ++o)
            p->audio_outputs[o].constant_mask = 0;

        // Each parameter event takes effect at its own sample: the block is split there. Events
        // a host places past the block's end are kept, and hold from its end.
        uint32_t done = 0;
        const auto* events = p->in_events;
        const auto count = events != nullptr && events->size != nullptr ? events->size (events) : 0;

        for (uint32_t i = 0; i < count; ++i)
        {
            const auto* e = events->get (events, i);
            const auto index = parameterEvent (e);

            if (index == numParameters)
                continue;

            // The time is held between done and frames, so the position never runs backwards. In a
            // block of 256 with done at 100, an event at 80 acts at 100 and one at 300 acts at
            // 256, after the last sample.
            const auto at = std::min (std::max (e->time, done), frames);

            // The samples before the event are rendered with the old values, so this must come
            // before apply. Several events at one sample render nothing in between, and the last
            // one for a parameter wins.
            if (connected && at > done)
                processPart (channels, done, at);

            done = at;
            apply (index, reinterpret_cast<const clap_event_param_value_t*> (e)->value);
        }

        // Renders what follows the last event, or the whole block when there was none.
        if (connected && frames > done)
            processPart (channels, done, frames);

        return processContinue;
    }

    //==========================================================================
    // State: the saved-state block, written whole and read whole, each in as many calls as the
    // host's stream takes.
    bool save (const clap_ostream_t* stream) const
    {
        if (stream == nullptr || stream->write == nullptr)
            return false;

        // Taken from shown, so it includes loads and editor moves the audio side has not reached
        // yet. Bypass is not part of the block.
        const auto block = state::portable::write (shownValues());

        for (size_t at = 0; at < block.size();)
        {
            const auto n = stream->write (stream, block.data() + at, block.size() - at);

            // A write of 0 counts as failure, or the loop would never end. The sign is tested
            // before the cast, and a count above what was offered is refused because it would
            // carry the position past the end.
            if (n <= 0 || (uint64_t) n > block.size() - at)
                return false;

            at += (size_t) n;
        }

        return true;
    }

    bool load (const clap_istream_t* stream)
    {
        if (stream == nullptr || stream->read == nullptr)
            return false;

        // Far beyond any block; a stream that goes on past it is not one of ours.
        constexpr size_t largest = state::portable::maximumDecodedBytes;
        std::vector<unsigned char> block;
        unsigned char buffer[4096];

        for (;;)
        {
            const auto n = stream->read (stream, buffer, sizeof buffer);

            if (n == 0)
                break;

            // Checked before the bytes are added, so the block never grows past the limit however
            // long the stream runs.
            if (n < 0 || (uint64_t) n > sizeof buffer || block.size() + (size_t) n > largest)
                return false;

            block.insert (block.end(), buffer, buffer + n);
        }

        if (block.empty())
            return false;

        const auto restored = state::portable::read (block.data(), block.size(), shownValues());

        // Nothing has been changed up to here, so a state that is cut short, too long or not
        // recognised leaves the values as they were.
        if (! restored.applied)
            return false;

        handOver (restored.values);
        return true;
    }

    bool loadPreset (uint32_t kind, const char* location, const char* key)
    {
        // The key is the preset's name, as providerMetadata hands it out; the location plays no
        // part in the search.
        const auto* preset = kind == presetLocationPlugin && key != nullptr ? presets::find (key) : nullptr;

        if (preset == nullptr)
        {
            if (hostPresetLoad != nullptr && hostPresetLoad->on_error != nullptr)
                hostPresetLoad->on_error (host, kind, location, key, 0, "no such preset in this plug-in");

            return false;
        }

        parameters::Values values {};

        // Preset values pass through the same table rules as values from the host, with the
        // default as the value held, so the result does not depend on what was set before.
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = parameters::table[i].apply (preset->values[i], parameters::table[i].defaultValue);

        handOver (values);

        // Reported after handOver, so a host that reads the values on hearing this finds the
        // preset's.
        if (hostPresetLoad != nullptr && hostPresetLoad->loaded != nullptr)
            hostPresetLoad->loaded (host, kind, location, key);

        return true;
    }

    //==========================================================================
    // The editor's link.
    float valueInForce (uint32_t index) const override
    {
        return index < numValueParameters ? shown[index].load (std::memory_order_relaxed) : 0.0f;
    }

    void editorGesture (uint32_t index, bool begins) override
    {
        sendFromEditor ({ begins ? EditorMessage::begin : EditorMessage::end, (uint8_t) index, 0.0f, ++mainStamp });
    }

    // The move is in force for the main thread at once: a host that saves before it next
    // processes or flushes (Qtractor, stopped, does neither) saves what the user set.
    void editorValue (uint32_t index, float value) override
    {
        if (index >= numValueParameters)
            return;

        // The table's rules are applied here as well, so shown and the queued message carry the
        // same value and the audio side does not arrive at another one.
        const auto held = parameters::table[index].apply (value, shown[index].load (std::memory_order_relaxed));
        shown[index].store (held, std::memory_order_relaxed);
        sendFromEditor ({ EditorMessage::value, (uint8_t) index, held, ++mainStamp });
    }

    bool editorMessagesPending() const override { return ! editorQueue.empty(); }

    void sendFromEditor (const EditorMessage& m)
    {
        if (m.index >= numParameters || ! editorQueue.push (m))
            return;

        // The message waits in the queue until the host calls process or flush, and a stopped host
        // may call neither by itself. Asking for a flush is preferred; a host without that is
        // asked to start processing instead.
        if (hostParams != nullptr && hostParams->request_flush != nullptr)
            hostParams->request_flush (host);
        else if (host->request_process != nullptr)
            host->request_process (host);
    }

    // The structure the host holds a pointer to. It lives inside this object, so that pointer is
    // valid until destroy.
    clap_plugin_t plugin {};
    GuiSlot guiSlot;
    const uint32_t numChannels;
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_state_t* hostState = nullptr;
    const clap_host_preset_load_t* hostPresetLoad = nullptr;

    static uint32_t tailSamples (double rate) noexcept { return (uint32_t) std::lround (chain::tailSeconds * rate); }

    dsp::LeadCompressor compressor;
    // Set by activate and cleared by deactivate; process renders only while it is true.
    bool active = false;

    // Audio side.
    parameters::Values now = parameters::defaults();
    bool bypassed = false;
    // Set by a restore and used up by the next part rendered, or by activate.
    bool exactAirNext = false;

    // Main thread's copies, and the hand-over of a load.
    std::array<std::atomic<float>, numValueParameters> shown {};
    // Written by the audio side alone, as neither the editor nor a load changes the bypass.
    std::atomic<bool> shownBypass { false };
    std::array<std::atomic<float>, numValueParameters> restoreValues {};
    std::atomic<bool> restorePending { false };
    // The main thread's count of loads and editor messages, and the audio side's last restore's.
    uint32_t mainStamp = 0;
    std::atomic<uint32_t> restoreStamp { 0 };
    uint32_t restoredAt = 0;
    // Read by hosts off the main thread (Qtractor, during an export).
    std::atomic<uint32_t> latency { 0 };
    // Starts as the tail at 48 kHz so that a host asking before the first activation gets a
    // figure; activate replaces it with the one for the real rate.
    std::atomic<uint32_t> tail { tailSamples (48000.0) };

    EditorQueue editorQueue;
};

// Valid for pointers made by createPlugin, whose plugin_data is the Plugin itself.
Plugin& self (const clap_plugin_t* p) noexcept { return *static_cast<Plugin*> (p->plugin_data); }

//==============================================================================
// Extensions.
const clap_plugin_audio_ports_t audioPorts {
    [] (const clap_plugin_t*, bool) -> uint32_t { return 1; },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    {
        if (index != 0 || info == nullptr)
            return false;

        const auto channels = self (p).numChannels;
        *info = {};
        info->id = 0;
        std::snprintf (info->name, sizeof info->name, "%s", isInput ? "Input" : "Output");
        info->flags = audioPortIsMain;
        info->channel_count = channels;
        info->port_type = channels == 1 ? "mono" : "stereo";
        // Names the port with id 0 on the other side as the partner, which lets the host pass one
        // buffer for both; process skips its copy then.
        info->in_place_pair = 0;
        return true;
    },
};

bool writeText (const std::string& text, char* out, uint32_t capacity)
{
    // Text that does not fit with its closing zero is refused, not cut short: "Off" needs a
    // capacity of 4.
    if (out == nullptr || capacity == 0 || text.size() >= capacity)
        return false;

    std::memcpy (out, text.c_str(), text.size() + 1);
    return true;
}

const clap_plugin_params_t params {
    [] (const clap_plugin_t*) -> uint32_t { return (uint32_t) numParameters; },
    [] (const clap_plugin_t*, uint32_t index, clap_param_info_t* info)
    {
        if (index >= numParameters || info == nullptr)
            return false;

        *info = {};
        info->id = parameterIds[index];

        if (index == bypassIndex)
        {
            info->flags = paramIsStepped | paramIsBypass | paramIsAutomatable;
            std::snprintf (info->name, sizeof info->name, "Bypass");
            info->min_value = 0.0;
            info->max_value = 1.0;
            info->default_value = 0.0;
            return true;
        }

        const auto& p = parameters::table[index];
        info->flags = paramIsAutomatable;
        // Printed by its length, so the name needs no closing zero of its own.
        std::snprintf (info->name, sizeof info->name, "%.*s", (int) p.name.size(), p.name.data());
        info->min_value = p.minimum;
        info->max_value = p.maximum;
        info->default_value = p.defaultValue;
        return true;
    },
    [] (const clap_plugin_t* p, clap_id id, double* out)
    {
        const auto index = indexOf (id);

        if (index == numParameters || out == nullptr)
            return false;

        *out = index == bypassIndex ? (self (p).shownBypass.load (std::memory_order_relaxed) ? 1.0 : 0.0)
                                    : (double) self (p).shown[index].load (std::memory_order_relaxed);
        return true;
    },
    [] (const clap_plugin_t* p, clap_id id, double value, char* out, uint32_t capacity)
    {
        const auto index = indexOf (id);

        // NaN has to go before the clamp below, which would let it through; infinities are clamped
        // to the ends of a float's range.
        if (index == numParameters || std::isnan (value))
            return false;

        if (index == bypassIndex)
            return writeText (value >= 0.5 ? "On" : "Off", out, capacity);

        // The text of the value the parameter would hold, as the other formats give it.
        constexpr auto largest = (double) std::numeric_limits<float>::max();
        const auto& parameter = parameters::table[index];
        const auto held = parameter.apply ((float) std::clamp (value, -largest, largest), self (p).shown[index].load (std::memory_order_relaxed));
        return writeText (text::hostText (held), out, capacity);
    },
    [] (const clap_plugin_t* p, clap_id id, const char* typed, double* out)
    {
        const auto index = indexOf (id);

        if (index == numParameters || typed == nullptr || out == nullptr)
            return false;

        if (index == bypassIndex)
        {
            // Only these exact spellings are taken, so "ON" or " 1" is refused and the host's
            // value stays untouched.
            const std::string_view t (typed);

            if (t == "On" || t == "on" || t == "1")
                *out = 1.0;
            else if (t == "Off" || t == "off" || t == "0")
                *out = 0.0;
            else
                return false;

            return true;
        }

        // As the other formats read host text: the leading number (none reads as 0), a number
        // beyond a float's range at the range's end; not-a-number and infinities are refused.
        const auto value = numbers::leadingNumber (typed);

        if (! std::isfinite (value))
            return false;

        constexpr auto largest = (double) std::numeric_limits<float>::max();
        const auto& parameter = parameters::table[index];
        *out = parameter.apply ((float) std::clamp (value, -largest, largest), self (p).shown[index].load (std::memory_order_relaxed));
        return true;
    },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) { self (p).flush (in, out); },
};

const clap_plugin_state_t stateExtension {
    [] (const clap_plugin_t* p, const clap_ostream_t* stream) { return self (p).save (stream); },
    [] (const clap_plugin_t* p, const clap_istream_t* stream) { return self (p).load (stream); },
};

const clap_plugin_latency_t latencyExtension {
    [] (const clap_plugin_t* p) { return self (p).latency.load (std::memory_order_relaxed); },
};

const clap_plugin_tail_t tailExtension {
    [] (const clap_plugin_t* p) { return self (p).tail.load (std::memory_order_relaxed); },
};

// Offline or not, the sound is the same and the audio path keeps real-time rules.
const clap_plugin_render_t renderExtension {
    [] (const clap_plugin_t*) { return false; },
    [] (const clap_plugin_t*, int32_t mode) { return mode == renderRealtime || mode == renderOffline; },
};

const clap_plugin_preset_load_t presetLoadExtension {
    [] (const clap_plugin_t* p, uint32_t kind, const char* location, const char* key) { return self (p).loadPreset (kind, location, key); },
};

const void* pluginExtension (const clap_plugin_t*, const char* id)
{
    if (id == nullptr)
        return nullptr;

    // Compared as text, since the host's id is its own string at another address.
    const std::string_view e (id);

    if (e == audioPortsExtensionId)
        return &audioPorts;
    if (e == paramsExtensionId)
        return &params;
    if (e == stateExtensionId)
        return &stateExtension;
    if (e == latencyExtensionId)
        return &latencyExtension;
    if (e == tailExtensionId)
        return &tailExtension;
    if (e == renderExtensionId)
        return &renderExtension;
    // One implementation answers to both the final and the draft id, as init accepts either from
    // the host.
    if (e == presetLoadExtensionId || e == presetLoadDraftExtensionId)
        return &presetLoadExtension;
#if TESSEL_CLAP_GUI
    if (e == guiExtensionId)
        return guiExtension();
    if (e == timerSupportExtensionId)
        return timerSupportExtension();
    if (e == posixFdSupportExtensionId)
        return posixFdSupportExtension();
#endif
    // Null tells the host that the extension is not supported; in a build without the editor the
    // GUI ids end up here too.
    return nullptr;
}

//==============================================================================
// The factory.
constexpr const char* stereoFeatures[] = { "audio-effect", "compressor", "limiter", "stereo", nullptr };
// CLAP reads the features up to the null entry, so it must stay last.
constexpr const char* monoFeatures[] = { "audio-effect", "compressor", "limiter", "mono", nullptr };
constexpr const char* description = "Lead-vocal compressor with air and look-ahead limiter";

// The order matters: createPlugin gives two channels to the first entry and one to any other.
const clap_plugin_descriptor_t descriptors[] = {
    { clapVersion, stereoId, TESSEL_CLAP_NAME, vendor, url, url, url, TESSEL_CLAP_VERSION, description, stereoFeatures },
    { clapVersion, monoId, TESSEL_CLAP_NAME " (Mono)", vendor, url, url, url, TESSEL_CLAP_VERSION, description, monoFeatures },
};

const clap_plugin_t* createPlugin (const clap_plugin_factory_t*, const clap_host_t* host, const char* id)
{
    if (host == nullptr || id == nullptr || ! isCompatible (host->clap_version))
        return nullptr;

    for (const auto& descriptor : descriptors)
    {
        if (std::strcmp (id, descriptor.id) != 0)
            continue;

        Plugin* made = nullptr;

        try
        {
            // The descriptor is passed by address and kept by the plug-in, which works because the
            // array lives as long as the binary.
            made = new Plugin (host, &descriptor, &descriptor == &descriptors[0] ? 2u : 1u);
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }

        auto& p = made->plugin;
        p.init = [] (const clap_plugin_t* q) { return self (q).init(); };
        p.destroy = [] (const clap_plugin_t* q)
        {
#if TESSEL_CLAP_GUI
            // The GUI goes first: while closing it lets go of knobs still held through the link,
            // which is the Plugin deleted below.
            destroyGui (self (q).guiSlot);
#endif
            // This frees the structure q points to as well, so neither may be touched afterwards.
            delete &self (q);
        };
        // The host's frame limits are not needed, because processPart takes a part of any length.
        p.activate = [] (const clap_plugin_t* q, double rate, uint32_t, uint32_t) { return self (q).activate (rate); };
        p.deactivate = [] (const clap_plugin_t* q) { self (q).active = false; };
        p.start_processing = [] (const clap_plugin_t*) { return true; };
        p.stop_processing = [] (const clap_plugin_t*) {};
        // Only the engine is reset: the parameter values, the bypass and whatever waits in the
        // queue are kept.
        p.reset = [] (const clap_plugin_t* q) { self (q).compressor.reset(); };
        p.process = [] (const clap_plugin_t* q, const clap_process_t* process) { return self (q).process (process); };
        p.get_extension = pluginExtension;
        p.on_main_thread = [] (const clap_plugin_t*) {};
        return &p;
    }

    return nullptr;
}

const clap_plugin_factory_t pluginFactory {
    [] (const clap_plugin_factory_t*) -> uint32_t { return (uint32_t) std::size (descriptors); },
    [] (const clap_plugin_factory_t*, uint32_t index) { return index < std::size (descriptors) ? &descriptors[index] : nullptr; },
    createPlugin,
};

//==============================================================================
// The factory presets, inside the plug-in.
const clap_preset_discovery_provider_descriptor_t providerDescriptor { clapVersion, presetProviderId, TESSEL_CLAP_NAME " Factory Presets", vendor };

// Made and freed like Plugin: the C structure lies inside, provider_data leads back to the object,
// and the host ends it through destroy.
struct Provider
{
    clap_preset_discovery_provider_t provider {};
    const clap_preset_discovery_indexer_t* indexer = nullptr;
};

bool providerMetadata (const clap_preset_discovery_provider_t*, uint32_t kind, const char* location,
                       const clap_preset_discovery_metadata_receiver_t* receiver)
{
    // The presets have no file, so their location is null, just as the provider declares it in
    // init; any other request is refused.
    if (kind != presetLocationPlugin || location != nullptr || receiver == nullptr || receiver->begin_preset == nullptr)
        return false;

    for (const auto& preset : presets::table)
    {
        // Copied into strings to have a closing zero for the C interface; they last until the
        // receiver is done with this preset.
        const std::string name (preset.name), purpose (preset.purpose);

        // The name serves both as the title and as the load key, so renaming a preset also changes
        // what loadPreset must be given. When the receiver answers false the walk stops, but that
        // is its choice and the call still succeeds.
        if (! receiver->begin_preset (receiver, name.c_str(), name.c_str()))
            break;

        // Each preset is offered for the stereo and the mono plug-in alike.
        for (const auto& descriptor : descriptors)
        {
            const clap_universal_plugin_id_t pluginId { "clap", descriptor.id };

            if (receiver->add_plugin_id != nullptr)
                receiver->add_plugin_id (receiver, &pluginId);
        }

        if (receiver->set_flags != nullptr)
            receiver->set_flags (receiver, presetIsFactoryContent);
        if (receiver->add_creator != nullptr)
            receiver->add_creator (receiver, vendor);
        if (receiver->set_description != nullptr)
            receiver->set_description (receiver, purpose.c_str());

        for (const auto* feature : { "vocal", "compressor" })
            if (receiver->add_feature != nullptr)
                receiver->add_feature (receiver, feature);
    }

    return true;
}

const clap_preset_discovery_provider_t* createProvider (const clap_preset_discovery_factory_t*, const clap_preset_discovery_indexer_t* indexer,
                                                        const char* id)
{
    if (indexer == nullptr || id == nullptr || std::strcmp (id, presetProviderId) != 0)
        return nullptr;

    // The form of new that returns null, so no exception can reach the host.
    auto* made = new (std::nothrow) Provider;

    if (made == nullptr)
        return nullptr;

    made->indexer = indexer;
    auto& p = made->provider;
    p.desc = &providerDescriptor;
    p.provider_data = made;
    p.init = [] (const clap_preset_discovery_provider_t* q)
    {
        const auto* ix = static_cast<Provider*> (q->provider_data)->indexer;
        const clap_preset_discovery_location_t factory { presetIsFactoryContent, "Factory", presetLocationPlugin, nullptr };
        // A host that cannot take the location makes init fail, as there would be nothing else to
        // offer it.
        return ix->declare_location != nullptr && ix->declare_location (ix, &factory);
    };
    p.destroy = [] (const clap_preset_discovery_provider_t* q) { delete static_cast<Provider*> (q->provider_data); };
    p.get_metadata = providerMetadata;
    p.get_extension = [] (const clap_preset_discovery_provider_t*, const char*) -> const void* { return nullptr; };
    return &p;
}

const clap_preset_discovery_factory_t presetFactory {
    [] (const clap_preset_discovery_factory_t*) -> uint32_t { return 1; },
    [] (const clap_preset_discovery_factory_t*, uint32_t index) { return index == 0 ? &providerDescriptor : nullptr; },
    createProvider,
};

} // namespace

#if TESSEL_CLAP_GUI
// The way from the host's plug-in pointer to the GUI slot, which the GUI's extensions call at the
// start of their work. It is needed only where the editor is built in.
GuiSlot& guiOf (const clap_plugin_t* plugin) { return self (plugin).guiSlot; }
#endif
} // namespace tessel::clap

#if defined(_WIN32)
    #define TESSEL_CLAP_EXPORT __declspec (dllexport)
#else
    // Keeps the entry point visible even when the rest of the binary is built with hidden symbols.
    #define TESSEL_CLAP_EXPORT __attribute__ ((visibility ("default")))
#endif

// Hosts look this symbol up by its exact name, so it has C linkage and must not be renamed or
// moved into a namespace.
extern "C" TESSEL_CLAP_EXPORT const tessel::clap::clap_plugin_entry_t clap_entry {
    tessel::clap::clapVersion,
    // The binary has nothing to set up or tear down, so any number of inits and deinits is fine and
    // a host's scan costs no more than loading it.
    [] (const char*) { return true; },
    [] {},
    [] (const char* id) -> const void*
    {
        if (id == nullptr)
            return nullptr;

        if (std::strcmp (id, tessel::clap::pluginFactoryId) == 0)
            return &tessel::clap::pluginFactory;

        // The same factory answers to the draft id, for hosts that know only that one.
        if (std::strcmp (id, tessel::clap::presetDiscoveryFactoryId) == 0 || std::strcmp (id, tessel::clap::presetDiscoveryFactoryDraftId) == 0)
            return &tessel::clap::presetFactory;

        return nullptr;
    },
};
