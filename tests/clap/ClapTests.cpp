// The built CLAP file through our own minimal host (tests/clap/ClapHost.h): what hosts read from
// it (descriptors, ports, parameters and their text, latency, tail, presets), and the orders in
// which real hosts drive it. After every process() the output equals the in-process engine's bits
// at the settings in force (each parameter event taking effect at its sample), and a saved state
// holds the values in force.

#include "clap/ClapHost.h"
#include "core/ParameterTable.h"
#include "core/Presets.h"
#include "core/SavedState.h"
#include "core/ValueText.h"
#include "dsp/LeadCompressor.h"
#include "helpers/Fnv1a.h"
#include "helpers/HeapCalls.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace
{
using namespace tessel;
using namespace tessel::test::clap;

const std::string stereoId = "audio.tessel.leadcompressor";
const std::string monoId = "audio.tessel.leadcompressor.mono";
// The parameters' ids, as hosts store automation under them: frozen.
constexpr clap_id thresholdId = 0x74687273, gainId = 0x6761696e, airId = 0x61697220, bypassId = 0x62797073;
// Ordered by parameter index: the three entries of parameters::table first, the bypass last. Rig,
// the order words and the get_info test translate an index to an id through this array, so a
// change of order here shifts them all.
constexpr clap_id idsByIndex[] = { thresholdId, gainId, airId, bypassId };
// One past the last index of parameters::table. The bypass has no entry there, so code that looks
// up the table by index must branch on this first.
constexpr size_t bypassIndex = 3;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The built file, or (for the package's test) the one TESSEL_INSTALLED_CLAP names.
const char* clapFile()
{
    // A variable that is set but empty counts as not set, so the built file is used.
    const auto* installed = std::getenv ("TESSEL_INSTALLED_CLAP");
    return installed != nullptr && *installed != 0 ? installed : TESSEL_CLAP_FILE;
}

ClapModule& module()
{
    // Made on the first call, not before main(), and shared by the tests in this program. The path
    // is therefore read once: changing the environment variable after that has no effect.
    static ClapModule m (clapFile());
    return m;
}

// Half a millisecond, rounded to the nearest whole sample: 44100 gives 22.05 and so 22, 48000
// gives 24, 88200 gives 44.1 and so 44.
uint32_t latencyAt (double rate) { return (uint32_t) std::lround (rate * 0.0005); }

//==============================================================================
// One instance as a host drives it, beside the in-process engine driven through the same
// lifecycle with the settings a user expects from the calls so far.
struct Rig
{
    // The id alone decides the width: one channel for the mono plug-in, two for any other id.
    // Buffers, ports and the reference engine all follow this number.
    explicit Rig (const std::string& id) : clap (std::make_unique<Instance> (module(), id)), channels (id == monoId ? 1u : 2u) {}

    // What the user set, as the plug-in must hold it.
    void expectEvent (size_t index, double value)
    {
        // The bypass is a switch outside the table: from 0.5 up it is on, below that off, and NaN
        // leaves it as it was because a comparison with NaN would otherwise read as off.
        // Infinities need no case of their own: inf turns it on, -inf off.
        if (index == bypassIndex)
        {
            if (! std::isnan (value))
                bypassed = value >= 0.5;
            return;
        }

        // Converting a double beyond float's range is undefined in C++, so a finite value is first
        // held to the largest float: 1e300 becomes about 3.4e38, which the table then limits to
        // the parameter's maximum.
        constexpr auto largest = (double) std::numeric_limits<float>::max();
        // An infinity is turned into NaN rather than limited, so that both kinds of non-finite
        // value take the same way through apply(), which gets the present value to fall back on.
        const auto v = std::isfinite (value) ? (float) std::clamp (value, -largest, largest) : std::numeric_limits<float>::quiet_NaN();
        values[index] = parameters::table[index].apply (v, values[index]);
    }

    // The values count as in force at once, since get_value and save must show them straight after
    // a load. The bypass is left alone because the saved state does not carry it.
    void loaded (const parameters::Values& v)
    {
        values = v;
        restorePending = true;
    }

    // The first of two steps after a load: the next process, probe or flush takes the restored
    // state, and only then does the reference owe the engine an exact air setting. Activation
    // clears both steps instead.
    void takeRestore()
    {
        if (restorePending)
            exactAirPending = true;

        restorePending = false;
    }

    // On a refusal the model is left untouched. On success the reference is prepared, given the
    // bypass and reset, so it starts from the same settings as the plug-in with no history.
    bool activate (double rate, uint32_t fewestFrames = 1, uint32_t mostFrames = 4096)
    {
        if (! clap->plugin->activate (clap->plugin, rate, fewestFrames, mostFrames))
            return false;

        sampleRate = rate;
        // prepare() below is handed the air in force, so a state loaded before activation needs no
        // further exact step. Leaving a flag set would make the first block's setParameters call
        // differ.
        restorePending = exactAirPending = false;
        reference.prepare (rate, (int) channels, values[parameters::air]);
        reference.setBypassed (bypassed);
        reference.reset();
        return true;
    }

    // Queues the event twice, once for the plug-in and once for the model. The expected values do
    // not move until run() or flush() replays the queue, just as the plug-in sees nothing before
    // that call.
    void event (size_t index, uint32_t time, double value)
    {
        const auto e = parameterValue (idsByIndex[index], time, value, qtractorStyle);
        events.add (e.header);
        queued.push_back ({ index, time, value });
    }

    // A flush has no samples, so the event times are ignored and the events apply in queue order.
    // The reference engine is not called here: it gets the new values with the next part that
    // run() renders.
    void flush()
    {
        EventList out;
        clap->params->flush (clap->plugin, &events.input, &out.output);
        // Taken before the events, so an event in the same flush lands on top of the loaded state
        // and not underneath it.
        takeRestore();

        for (const auto& q : queued)
            expectEvent (q.index, q.value);

        // Both lists must be emptied together. If one kept its events, the plug-in and the model
        // would see different settings from the next call on.
        events.clear();
        queued.clear();
    }

    // One block of the signal through both, with the events queued; false (with a message) where
    // the bits differ or process() touched the heap.
    ::testing::AssertionResult run (uint32_t frames, bool inPlace = false)
    {
        // Built once, on the first run, and shared by all rigs. The channels are made with
        // different arguments, so a plug-in that swapped them or copied one to the other would
        // fail the comparison.
        static const std::vector<std::vector<float>> source { test::vocalLike (48000.0, sourceFrames, 0.9f, 3),
                                                              test::vocalLike (48000.0, sourceFrames, 0.7f, 4) };
        // A window that moves on with the stream, so successive blocks join up until it wraps. The
        // modulus is 65536 - 4096 = 61440: the latest start, 61439, plus a full 4096 frames still
        // ends inside the source. Blocks longer than maxFrames would read past it.
        const auto from = (size_t) (position % (sourceFrames - maxFrames));
        std::vector<std::vector<float>> input, output, expected;

        for (size_t c = 0; c < channels; ++c)
        {
            input.emplace_back (source[c].begin() + (std::ptrdiff_t) from, source[c].begin() + (std::ptrdiff_t) (from + frames));
            // Filled with -1 rather than silence, so that samples the plug-in fails to write stand
            // out against the reference.
            output.emplace_back (frames, -1.0f);
        }

        // Copied before process() runs, because an in-place call overwrites the input. The
        // reference then works in place on this copy.
        expected = input;
        std::vector<float*> in, out, ref;

        for (size_t c = 0; c < channels; ++c)
        {
            in.push_back (input[c].data());
            // In place means the very same pointer for input and output of a channel. The separate
            // output buffer is then left unused.
            out.push_back (inPlace ? input[c].data() : output[c].data());
            ref.push_back (expected[c].data());
        }

        // The output's constant mask starts with every bit set, as if left over from an earlier
        // block. The plug-in has to clear it, which is checked after the call; a mask it merely
        // ignored would tell a host that the channels hold one value.
        clap_audio_buffer_t inBuffer { in.data(), nullptr, channels, 0, 0 }, outBuffer { out.data(), nullptr, channels, 0, ~uint64_t { 0 } };
        EventList outEvents;
        // Room is made before the counting starts, so that events the plug-in sends out do not
        // make this list allocate and get blamed on process().
        outEvents.reserve (1 << 16, 1 << 10);
        // The null transport is what CLAP lets a free-running host pass, so the plug-in must work
        // without one.
        const clap_process_t process { position, frames, nullptr, &inBuffer, &outBuffer, 1, 1, &events.input, &outEvents.output };
        test::resetHeapCalls();
        int32_t status;
        {
            const test::ScopedHeapCount counting;
            status = clap->plugin->process (clap->plugin, &process);
        }

        // The early returns leave the queued events in place, so a rig is not usable after a
        // failure. The callers here stop the test on it.
        if (test::heapCalls() != 0)
            return ::testing::AssertionFailure() << "process() made " << test::heapCalls() << " heap calls";

        if (status == processError)
            return ::testing::AssertionFailure() << "process() failed";

        if (outBuffer.constant_mask != 0)
            return ::testing::AssertionFailure() << "an output marked constant";

        // The reference: the block split at each parameter event, each part at the settings then.
        takeRestore();
        // The sample up to which the reference has rendered the block. It only moves forward, and
        // that keeps the parts in order without gaps.
        uint32_t done = 0;
        // Renders from done up to the given sample with the settings as they stand at that moment.
        // Events have to be applied after the part before them, not ahead of it.
        const auto part = [&] (uint32_t to)
        {
            // Two events at one time, or one at sample 0, leave nothing to render between them.
            // Returning here also keeps exactAirPending for the first part that really has
            // samples.
            if (to <= done)
                return;

            // Called for each part, even when nothing changed. The exact flag is true for the
            // first part after a restore and false from then on, so later changes of air take the
            // engine's ordinary way.
            reference.setParameters (values[0], values[1], values[2], exactAirPending);
            exactAirPending = false;
            reference.setBypassed (bypassed);
            std::vector<float*> at;

            for (auto* r : ref)
                at.push_back (r + done);

            reference.process (at.data(), (int) channels, (int) (to - done));
            done = to;
        };

        for (const auto& q : queued)
        {
            // The time is held between the point reached and the block's end. An event at 2000 in
            // a block of 1000 moves to 1000: the whole block is rendered with the old value and
            // the new one holds from the next block. An event earlier than its predecessor applies
            // at the predecessor's time.
            part (std::min (std::max (q.time, done), frames));
            expectEvent (q.index, q.value);
        }

        // The rest after the last event, or the whole block when there was none. Without it the
        // tail of the expected output would still be the raw input.
        part (frames);
        events.clear();
        queued.clear();
        position += frames;

        // Compared exactly, with no tolerance. A NaN in either output also counts as a difference,
        // as it is unequal to everything. Reading through out[] covers the in-place case, where
        // the result lies in the input buffer.
        for (size_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                if (out[c][i] != expected[c][i])
                    return ::testing::AssertionFailure() << "channel " << c << ", sample " << i << ": " << out[c][i] << " where the engine at "
                                                         << values[0] << " / " << values[1] << " / " << values[2] << (bypassed ? " bypassed" : "")
                                                         << " gives " << expected[c][i];

        return ::testing::AssertionSuccess();
    }

    // Qtractor's latency probe: 0 frames, in place, on the main thread.
    void probe()
    {
        // One sample per channel although no frames are asked for, so that the channel pointers
        // are valid even if the plug-in looks at them.
        float buffer[2][1] = {};
        float* channelsIn[2] = { buffer[0], buffer[1] };
        clap_audio_buffer_t inOut { channelsIn, nullptr, channels, 0, 0 };
        EventList none;
        // The steady time -1 is CLAP's way to say that the host has none. The event list is an
        // empty one, so events already queued in the rig wait for the next run or flush.
        const clap_process_t process { -1, 0, nullptr, &inOut, &inOut, 1, 1, &none.input, &none.output };
        clap->plugin->process (clap->plugin, &process);
        // Even a call without frames takes a loaded state. exactAirPending then stays set until a
        // part with samples uses it.
        takeRestore();
    }

    ::testing::AssertionResult valuesAre (const parameters::Values& v, bool bypass) const
    {
        // get_value deals in doubles while the table holds floats. Widening a float is exact, so
        // the plain comparison is right and any difference is a real one.
        for (size_t i = 0; i < v.size(); ++i)
            if (clap->value (idsByIndex[i]) != (double) v[i])
                return ::testing::AssertionFailure() << "parameter " << i << " reads " << clap->value (idsByIndex[i]) << ", not " << v[i];

        if (clap->value (bypassId) != (bypass ? 1.0 : 0.0))
            return ::testing::AssertionFailure() << "bypass reads " << clap->value (bypassId);

        return ::testing::AssertionSuccess();
    }

    // Any block given to run() must be at most maxFrames long. It equals the default upper limit
    // in activate(), so the two have to change together.
    static constexpr int sourceFrames = 1 << 16, maxFrames = 4096;

    struct Queued
    {
        size_t index;
        uint32_t time;
        double value;
    };

    std::unique_ptr<Instance> clap;
    uint32_t channels;
    double sampleRate = 48000.0;
    dsp::LeadCompressor reference;
    // Each value as the plug-in must hold it, after the table's apply(). It starts at the defaults
    // because a fresh instance does.
    parameters::Values values = parameters::defaults();
    // restorePending says a state was loaded and no call has taken it yet; exactAirPending says it
    // was taken and the reference has not been told. A load followed by a probe sits between the
    // two: the first is cleared, the second set.
    bool bypassed = false, restorePending = false, exactAirPending = false, qtractorStyle = false;
    int64_t position = 0;
    // Must hold the same events as queued, in the same order: this list goes to the plug-in, the
    // other is replayed by the model.
    EventList events;
    std::vector<Queued> queued;
};

// Reads the first three numbers and ignores what follows, so the optional fourth field of an "is"
// word stays with the caller.
parameters::Values parseValues (const std::string& s)
{
    parameters::Values v {};
    std::istringstream in (s);
    char comma = 0;
    in >> v[0] >> comma >> v[1] >> comma >> v[2];
    return v;
}

// Raw numbers from a preset or an "is" word pass through the table's apply() as the plug-in's do,
// so the comparison is between values that were limited and rounded alike.
parameters::Values applied (const parameters::Values& raw)
{
    parameters::Values v {};

    for (size_t i = 0; i < v.size(); ++i)
        v[i] = parameters::table[i].apply (raw[i], 0.0f);

    return v;
}

std::vector<std::vector<unsigned char>> badBlocks()
{
    // A real block supplies the header bytes, so the cases cut from it fail for what comes after
    // or for being short, not for a header that was made up here.
    const auto good = state::portable::write ({ -30.0f, -9.0f, 80.0f });
    std::vector<unsigned char> notXml (good.begin(), good.begin() + 8);
    const std::string text = "not a state";
    notXml.insert (notXml.end(), text.begin(), text.end());
    // A fixed seed gives the same megabyte on each run, so a failure with it can be repeated.
    std::mt19937 random (5);
    std::vector<unsigned char> noise (1 << 20);

    for (auto& b : noise)
        b = (unsigned char) random();

    return {
        {},                                                                      // empty
        std::vector<unsigned char> (good.begin(), good.begin() + 6),             // cut inside the header
        notXml,                                                                  // a header, then no XML
        noise,                                                                   // a megabyte of noise
        std::vector<unsigned char> (state::portable::maximumDecodedBytes + 1, 'x'), // longer than any state
    };
}

//==============================================================================
// A host's calls in a line of words:
//   new[@rate]            a fresh instance (the last one is destroyed, inactive, first)
//   activate[@rate]       activate (48 kHz unless given)       deactivate, start, stop, reset
//   ev=P@T:V              a parameter event for the next run or flush: P threshold, gain, air or
//                         bypass, at sample T, value V (nan and inf allowed)
//   run[=N]               a block of N frames (1000), out of place; run-in-place[=N] in place
//   probe                 Qtractor's 0-frame process, in place, on the main thread
//   flush                 params.flush with the queued events
//   qtractor              from here on, events carry note/port 0 and no cookie, as Qtractor's
//   save[:S]              the state into slot S (a)   load[:S][/C] loaded in reads of C bytes
//   load-new[:S]          a fresh instance (at the same rate) loads slot S: another instance
//   bad                   every unusable state is refused, changing nothing
//   preset=I              preset-load of factory preset I
//   latency=N             latency.get, asked from another thread, gives N
//   is=T,G,A[,B]          get_value gives these
struct OrderCase
{
    const char* name;
    const char* calls;
};

// Adds nothing to the base; the suite needs a type of its own so that its cases can be attached
// under this name.
class HostOrders : public testing::TestWithParam<OrderCase>
{
};

size_t parameterNamed (const std::string& name)
{
    const char* const names[] = { "threshold", "gain", "air", "bypass" };

    for (size_t i = 0; i < std::size (names); ++i)
        if (name == names[i])
            return i;

    // A misspelt name in a case must stop the test. Returning some index instead would quietly
    // drive the wrong parameter.
    throw std::runtime_error ("no parameter " + name);
}

// Text that is not a number makes stod throw, so a typing mistake in a case cannot pass as 0. A
// word such as -1e300 stays finite as a double, which lets a case send values far beyond float's
// range.
double parseNumber (const std::string& s)
{
    if (s == "nan")
        return nan;
    if (s == "inf")
        return inf;
    if (s == "-inf")
        return -inf;
    return std::stod (s);
}

// A small interpreter: each word is split into verb, rate, slot, chunk and argument, then carried
// out on the rig, which keeps plug-in and model in step. Every case runs once per plug-in id, with
// its own slots, so nothing carries over from stereo to mono.
TEST_P (HostOrders, EveryBlockIsTheEnginesAtTheSettingsInForce)
{
    for (const auto* id : { &stereoId, &monoId })
    {
        // Null until the first "new", and the other verbs use it without a check, so each case has
        // to begin with that word.
        std::unique_ptr<Rig> rig;
        // The saved bytes together with the values in force at that moment. It lives outside the
        // rig, so a slot survives "new" and can be loaded into another instance.
        std::map<std::string, std::pair<std::vector<unsigned char>, parameters::Values>> slots;
        std::istringstream words (GetParam().calls);
        std::string word;
        int step = 0;
        // Kept beside the rig, because the event style has to outlast the instance and be handed
        // to each later one.
        bool qtractor = false;

        while (words >> word)
        {
            ++step;
            SCOPED_TRACE ("call " + std::to_string (step) + ": " + word + (id == &monoId ? " (mono)" : " (stereo)"));
            // The split at '=' comes first because event arguments hold '@' and ':' themselves. In
            // "ev=gain@250:-3" the head is just "ev", so those signs are not taken for a rate or a
            // slot.
            const auto eq = word.find ('=');
            const auto head = word.substr (0, eq);
            const auto argument = eq == std::string::npos ? std::string() : word.substr (eq + 1);
            const auto at = head.find ('@');
            const auto colon = head.find (':');
            const auto slash = head.find ('/');
            // A sign that is absent gives npos, the largest size_t, so the minimum is the first
            // sign present, or the whole head if there is none.
            const auto verb = head.substr (0, std::min ({ at, colon, slash }));
            const auto rate = at == std::string::npos ? 48000.0 : std::stod (head.substr (at + 1));
            // For "load:b/1" the colon is at 4 and the slash at 6, so one character is taken from
            // 5: slot "b", and the chunk below is 1. "load/3" has no colon and uses slot "a" with
            // chunk 3.
            const auto slot = colon == std::string::npos ? std::string ("a") : head.substr (colon + 1, slash == std::string::npos ? std::string::npos : slash - colon - 1);
            const auto chunk = slash == std::string::npos ? size_t { 1 } << 20 : std::stoul (head.substr (slash + 1));

            if (verb == "new")
            {
                // Without this the assignment below would build the new instance while the old one
                // still lived, since make_unique runs before the pointer lets go of its object.
                rig.reset();
                rig = std::make_unique<Rig> (*id);
                rig->qtractorStyle = qtractor;
                rig->sampleRate = rate;
            }
            else if (verb == "activate")
                ASSERT_TRUE (rig->activate (rate));
            else if (verb == "deactivate")
                rig->clap->plugin->deactivate (rig->clap->plugin);
            else if (verb == "start")
                ASSERT_TRUE (rig->clap->plugin->start_processing (rig->clap->plugin));
            else if (verb == "stop")
                rig->clap->plugin->stop_processing (rig->clap->plugin);
            else if (verb == "reset")
            {
                rig->clap->plugin->reset (rig->clap->plugin);
                // The reference is reset at the same point in the stream, or its history would
                // differ from the plug-in's from the next block on. The expected values are
                // untouched, as a reset keeps the settings.
                rig->reference.reset();
            }
            else if (verb == "ev")
            {
                // In "gain@250:-3" the '@' is at 4 and the ':' at 8, so the time is the three
                // characters from 5 and the value is everything after the colon.
                const auto atSign = argument.find ('@'), colonSign = argument.find (':');
                rig->event (parameterNamed (argument.substr (0, atSign)), (uint32_t) std::stoul (argument.substr (atSign + 1, colonSign - atSign - 1)),
                            parseNumber (argument.substr (colonSign + 1)));
            }
            else if (verb == "run" || verb == "run-in-place")
            {
                ASSERT_TRUE (rig->run (argument.empty() ? 1000u : (uint32_t) std::stoul (argument), verb == "run-in-place"));
            }
            else if (verb == "probe")
                rig->probe();
            else if (verb == "flush")
                rig->flush();
            else if (verb == "qtractor")
                qtractor = rig->qtractorStyle = true;
            else if (verb == "save")
            {
                slots[slot] = { rig->clap->save(), rig->values };
                ASSERT_FALSE (slots[slot].first.empty());
                // The bytes are read back by the project's own reader, so a save that merely
                // agrees with itself is not enough: it has to hold the model's values.
                EXPECT_EQ (state::portable::read (slots[slot].first.data(), slots[slot].first.size(), parameters::defaults()).values, rig->values);
            }
            else if (verb == "load")
            {
                ASSERT_TRUE (rig->clap->load (slots.at (slot).first, chunk));
                rig->loaded (slots.at (slot).second);
                // Saved again before any process or flush, so the plug-in must answer with the
                // loaded state already, not with what its engine is still running on.
                EXPECT_EQ (rig->clap->save(), slots.at (slot).first) << "save, load and save again give other bytes";
            }
            else if (verb == "load-new")
            {
                const auto bypassed = rig->bypassed;
                rig.reset();
                rig = std::make_unique<Rig> (*id);
                rig->qtractorStyle = qtractor;
                // Loaded before activation, in reads of 7 bytes. The new rig starts from defaults,
                // so its expected values have to be set from the slot as well.
                ASSERT_TRUE (rig->clap->load (slots.at (slot).first, 7));
                rig->loaded (slots.at (slot).second);
                (void) bypassed; // a host's bypass is the host's: a new instance starts active
            }
            else if (verb == "bad")
            {
                for (const auto& block : badBlocks())
                    EXPECT_FALSE (rig->clap->load (block, 4096)) << block.size() << " bytes";

                // This block is a valid one, so the refusal can come only from the failing stream.
                // Its values must not be applied in part.
                const auto good = state::portable::write ({ -30.0f, -9.0f, 80.0f });
                EXPECT_FALSE (rig->clap->load (good, 5, 10)) << "a read that fails part-way";
                // Asked after all the refusals, so that one of them changing a value shows up here
                // rather than in a later block.
                EXPECT_TRUE (rig->valuesAre (rig->values, rig->bypassed));
            }
            else if (verb == "preset")
            {
                // at() throws for an index beyond the table, so a wrong number in a case fails
                // instead of reading past the end.
                const auto& preset = presets::table.at (std::stoul (argument));
                const std::string key (preset.name);
                ASSERT_TRUE (rig->clap->presetLoad->from_location (rig->clap->plugin, presetLocationPlugin, nullptr, key.c_str()));
                // A preset counts as a loaded state in the model: shown at once, taken by the next
                // process or flush, and leaving the bypass as it is.
                rig->loaded (applied (preset.values));
                EXPECT_EQ (rig->clap->host.presetsLoaded.back(), key);
            }
            else if (verb == "latency")
            {
                uint32_t reported = 0;
                // The thread is joined before the result is read, so there is no race on it. The
                // checks stay on the test's own thread.
                std::thread other ([&] { reported = rig->clap->latency->get (rig->clap->plugin); });
                other.join();
                EXPECT_EQ (reported, (uint32_t) std::stoul (argument));
            }
            else if (verb == "is")
            {
                auto parts = argument;
                // The bypass is read only when there are three commas, so an air value ending in 1
                // is not mistaken for it. With the field left out, the bypass is expected to be
                // off.
                const auto bypass = std::count (parts.begin(), parts.end(), ',') == 3 && parts.back() == '1';
                EXPECT_TRUE (rig->valuesAre (applied (parseValues (parts)), bypass));
            }
            else
                FAIL() << "no such call: " << word;
        }

        if (rig != nullptr)
        {
            EXPECT_EQ (rig->clap->host.callsWhileCreating, 0) << "the plug-in called the host inside create_plugin";
        }
    }
}

// clang-format off
const OrderCase orderCases[] = {
    // The tidy order, with events at several times in each block.
    { "ActivateStartProcessStopDeactivate", "new activate start ev=threshold@0:-20 ev=gain@250:-3 ev=air@600:70 run=1000 ev=threshold@999:-30 "
                                            "run=1000 run=512 stop deactivate is=-30,-3,70" },
    // Qtractor: note/port 0 in events, start and a 0-frame process on the main thread, the latency
    // asked from another thread, and deactivate with no stop_processing before it.
    { "QtractorsOrder",                     "new qtractor activate start probe latency=24 ev=threshold@0:-18 ev=air@100:40 run=1024 ev=gain@1023:-2 "
                                            "run=1024 deactivate activate start probe run=1024 deactivate is=-18,-2,40" },
    { "EventsAtTheSameTimeAndAtZero",       "new activate ev=threshold@0:-10 ev=threshold@0:-20 ev=gain@300:-1 ev=gain@300:-4 ev=air@300:90 run=600 is=-20,-4,90" },
    { "EventsPastTheBlocksEnd",             "new activate ev=threshold@2000:-24 run=1000 run=1000 is=-24,0,0" },
    { "NonFiniteValuesKeepTheLastGoodOne",  "new activate ev=threshold@0:-12 ev=gain@10:-6 run=100 ev=threshold@5:nan ev=gain@20:inf ev=air@30:-inf "
                                            "ev=bypass@40:nan run=500 is=-12,-6,0" },
    { "ValuesBeyondTheRangesAreLimited",    "new activate ev=threshold@0:-1e300 ev=gain@1:1e300 ev=air@2:100.004 run=300 is=-36,0,100" },
    { "InPlaceAndOutOfPlace",               "new activate ev=air@10:55 run-in-place=700 ev=threshold@20:-15 run=700 run-in-place=1 run=1 is=-15,0,55" },
    // Bypass keeps the latency and fades over the engine's fade, both ways, at any sample.
    { "BypassFadesAndKeepsTheLatency",      "new activate ev=threshold@0:-30 run=1000 ev=bypass@333:1 run=2048 run=2048 is=-30,0,0,1 ev=bypass@17:0 run=2048 is=-30,0,0,0" },
    { "BypassedFromTheStart",               "new flush ev=bypass@0:1 flush activate run=1000 ev=threshold@500:-20 run=1000 is=-20,0,0,1" },
    // flush while inactive (main thread) and while active (between blocks).
    { "FlushWhileInactiveAndActive",        "new ev=threshold@0:-22 ev=air@0:33 flush is=-22,0,33 activate run=500 ev=gain@0:-5 flush is=-22,-5,33 run=500" },
    { "ResetKeepsTheValues",                "new activate ev=threshold@0:-25 run=800 reset run=800 is=-25,0,0" },
    // State: across instances, in small reads, during playback, before activation.
    { "StateToAnotherInstanceInSmallReads", "new activate ev=threshold@0:-12 ev=gain@0:-2 ev=air@0:25 run=1000 save load-new activate run=1000 is=-12,-2,25" },
    { "StateLoadedDuringPlayback",          "new activate ev=threshold@0:-18 ev=air@0:50 run=1000 save:b ev=threshold@0:-36 ev=air@0:100 run=1000 "
                                            "load:b/1 run=1000 is=-18,0,50 save" },
    { "StateLoadedBeforeActivate",          "new ev=threshold@0:-28 ev=air@0:75 flush save new load/3 activate run=1000 is=-28,0,75" },
    { "StateLoadedThenFlushed",             "new activate ev=air@0:10 run=500 save new activate ev=air@0:90 run=500 load/13 flush run=500 is=0,0,10" },
    { "StateLoadedWhileInactiveAfterAFlush", "new ev=air@0:60 flush save ev=air@0:20 flush activate run=300 deactivate load flush activate run=300 is=0,0,60" },
    { "UnusableStatesChangeNothing",        "new activate ev=threshold@0:-18 ev=gain@0:-1 ev=air@0:50 run=500 bad run=500 is=-18,-1,50" },
    // Presets through preset-load, inactive and playing.
    { "PresetsLoaded",                      "new preset=0 is=-10,0,15 activate run=500 preset=5 run=500 is=-32,-3,40 preset=4 run=500" },
    // The latency at each rate, reported at every activation.
    { "LatencyAtEachRate",                  "new activate@44100 latency=22 run=500 deactivate activate@96000 latency=48 run=500 deactivate "
                                            "activate@192000 latency=96 run=4096 deactivate activate latency=24 run=100" },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P (Clap, HostOrders, testing::ValuesIn (orderCases),
                          [] (const testing::TestParamInfo<OrderCase>& param) { return std::string (param.param.name); });

//==============================================================================
// Thousands of seeded host sequences of the calls above in any legal order.
TEST (ClapHostOrders, SeededRandomSequencesGiveTheEnginesBits)
{
    // The seed is fixed, so each run walks through the same sequences and the list of calls in a
    // failure message can be followed again. An extra draw anywhere changes everything after it.
    std::mt19937 random (39);
    const auto chance = [&] (int percent) { return (int) (random() % 100) < percent; };
    // Values a host should not send but may: not finite, far out of range, and two that fall
    // between or just beyond the usual figures, so that rounding and limiting are both met.
    const double wild[] = { nan, inf, -inf, -1.0e6, 1.0e6, -17.993, 100.004 };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };

    for (int sequence = 0; sequence < 2000; ++sequence)
    {
        const auto& id = chance (50) ? stereoId : monoId;
        auto rig = std::make_unique<Rig> (id);
        rig->qtractorStyle = chance (30);
        bool active = false;
        std::map<int, std::pair<std::vector<unsigned char>, parameters::Values>> slots;
        std::string calls;

        // Queues none to four events in rising time. Each step is at most half the block, so
        // several steps can pass its end: with 100 frames, three steps of 50 reach 150. The model
        // then holds them to the block's end.
        const auto randomEvents = [&] (uint32_t frames)
        {
            auto time = 0u;

            for (auto n = random() % 5; n > 0; --n)
            {
                time += (uint32_t) (random() % (frames / 2 + 1));
                const auto index = (size_t) (random() % 4);
                // The bypass has no table entry, so its index is lowered to 2 just to make the
                // reference valid. The value chosen below for a bypass event does not use it.
                const auto& p = parameters::table[std::min<size_t> (index, 2)];
                // One value in ten is a wild one, for the bypass too. Otherwise the table's step
                // is multiplied by 0 to 3600 and scaled by the range over 36; for a range of 36
                // that factor is 1, giving whole steps above the minimum.
                const auto value = chance (10) ? wild[random() % std::size (wild)]
                                   : index == bypassIndex ? (double) (random() % 2)
                                                          : (double) p.minimum + (double) p.step * (double) (random() % 3601) * (p.maximum - p.minimum) / 36.0;
                // One event in twenty lies beyond the block. Events queued after it may carry
                // earlier times, so lists out of order are tried as well; both sides must then
                // apply those at the point already reached.
                rig->event (index, chance (5) ? frames + 3 : time, value);
                calls += " ev";
            }
        };

        for (int call = 0; call < 24; ++call)
        {
            // Three of the ten outcomes are blocks, so audio makes up the largest share. A draw
            // that is not allowed in the present state does nothing and simply uses up a call.
            switch (random() % 10)
            {
                case 0:
                    calls += active ? " deactivate" : " activate";

                    if (active)
                        rig->clap->plugin->deactivate (rig->clap->plugin);
                    else
                        ASSERT_TRUE (rig->activate (rates[random() % 3]));

                    active = ! active;
                    break;

                case 1:
                case 2:
                case 3:
                    if (active)
                    {
                        // The 1 added keeps the block from being empty. Mostly it has up to 300
                        // frames, so that states change often within few samples; one in ten may
                        // reach the full 4096.
                        const auto frames = 1 + (uint32_t) (random() % (chance (10) ? Rig::maxFrames : 300));
                        randomEvents (frames);
                        calls += " run";
                        ASSERT_TRUE (rig->run (frames, chance (50))) << "sequence " << sequence << ":" << calls;
                    }
                    break;

                case 4:
                    // Events may carry times here, though a flush has no block: they must be
                    // ignored, and only their order counts.
                    randomEvents (100);
                    calls += " flush";
                    rig->flush();
                    break;

                case 5:
                {
                    const auto slot = (int) (random() % 2);
                    calls += " save:" + std::to_string (slot);
                    // Saved in writes of 1 to 64 bytes, and later loaded in reads of a different
                    // random size, so the bytes must not depend on how the stream cuts them.
                    slots[slot] = { rig->clap->save (1 + random() % 64), rig->values };
                    ASSERT_EQ (state::portable::read (slots[slot].first.data(), slots[slot].first.size(), parameters::defaults()).values, rig->values)
                        << "sequence " << sequence << ":" << calls;
                    break;
                }

                case 6:
                {
                    const auto slot = (int) (random() % 2);

                    // Nothing was saved in this slot yet. Going on would create an empty one
                    // through operator[] and then demand that it load.
                    if (slots.count (slot) == 0)
                        break;

                    calls += " load:" + std::to_string (slot);
                    ASSERT_TRUE (rig->clap->load (slots[slot].first, 1 + random() % 50));
                    rig->loaded (slots[slot].second);
                    break;
                }

                case 7:
                    if (active)
                    {
                        calls += " probe";
                        rig->probe();
                    }
                    break;

                case 8:
                    if (active && chance (30))
                    {
                        calls += " reset";
                        rig->clap->plugin->reset (rig->clap->plugin);
                        rig->reference.reset();
                    }
                    break;

                case 9:
                {
                    // A host's own way to keep the setting across a new instance: save, destroy, load.
                    if (active)
                        rig->clap->plugin->deactivate (rig->clap->plugin);

                    calls += " recreate";
                    // No events are queued at this point; the flush makes the old instance take a
                    // state that was loaded but not yet used, before it is saved and replaced.
                    rig->flush();
                    const auto saved = rig->clap->save();
                    const auto values = rig->values;
                    const auto style = rig->qtractorStyle;
                    // Here the new instance is made while the old one still exists, the reverse of
                    // the "new" word above, so two live side by side for a moment. The old one has
                    // been deactivated by then.
                    rig = std::make_unique<Rig> (id);
                    rig->qtractorStyle = style;
                    ASSERT_TRUE (rig->clap->load (saved, 1 + random() % 50));
                    rig->loaded (values);
                    // The new instance has not been activated. A stale flag would let the next
                    // draw run a block on it, or deactivate it.
                    active = false;
                    break;
                }

                default: break;
            }

            // Asked after each draw, even one that did nothing. This catches a value that changes
            // late or is lost between calls, which comparing audio alone could miss.
            ASSERT_TRUE (rig->valuesAre (rig->values, rig->bypassed)) << "sequence " << sequence << ":" << calls;
        }

        // An instance has to be inactive before it is destroyed, and the rig goes out of scope
        // right after this.
        if (active)
            rig->clap->plugin->deactivate (rig->clap->plugin);
    }
}

//==============================================================================
// Every block size from 1 to 4096 at every rate from 44.1 to 192 kHz, in place and out of place,
// with events inside each block: the engine's bits, and no heap call in process().
struct SizeCase
{
    double rate;
    uint32_t frames;
};

class BlockSizesAndRates : public testing::TestWithParam<SizeCase>
{
};

TEST_P (BlockSizesAndRates, GiveTheEnginesBitsWithoutTouchingTheHeap)
{
    const auto [rate, frames] = GetParam();

    for (const auto* id : { &stereoId, &monoId })
        for (const auto inPlace : { false, true })
        {
            SCOPED_TRACE ((inPlace ? "in place, " : "out of place, ") + *id);
            Rig rig (*id);
            // The fewest and the most frames are the same number, as a host with a fixed block
            // size announces it.
            ASSERT_TRUE (rig.activate (rate, frames, frames));
            ASSERT_TRUE (rig.clap->plugin->start_processing (rig.clap->plugin));
            // About 12000 frames, but at least four blocks: 64 frames give 187 blocks, 1024 give
            // 11, and 4096 would give 2 and so run 4.
            const auto blocks = std::max (4u, 12000u / frames);

            for (uint32_t b = 0; b < blocks; ++b)
            {
                // The events are queued in rising time, as CLAP asks: 0, a third, a half and the
                // last sample. With 7 frames these are 0, 2, 3 and 6; with a single frame they all
                // fall on 0. The different periods, 37, 7 and 101, keep the three settings from
                // repeating together.
                rig.event (0, 0, -36.0 + (b % 37));
                rig.event (1, frames / 3, -(double) (b % 7));
                rig.event (2, frames / 2, (double) ((b * 13) % 101));

                // Every fifth block switches the bypass by turns: block 4 sends 0, block 9 sends
                // 1, block 14 sends 0 again. At 4096 frames only four blocks run, so no bypass
                // event is sent there.
                if (b % 5 == 4)
                    rig.event (bypassIndex, frames - 1, (double) ((b / 5) % 2));

                ASSERT_TRUE (rig.run (frames, inPlace)) << "block " << b;
            }

            rig.clap->plugin->stop_processing (rig.clap->plugin);
            rig.clap->plugin->deactivate (rig.clap->plugin);
        }
}

// Six rates by six sizes, 36 cases. The sizes 1 and 7 are there to make blocks that are shorter
// than the latency at any of these rates.
std::vector<SizeCase> sizeCases()
{
    std::vector<SizeCase> cases;

    for (const auto rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (const auto frames : { 1u, 7u, 64u, 480u, 1024u, 4096u })
            cases.push_back ({ rate, frames });

    return cases;
}

// Test names may hold only letters, digits and underscores, hence the rate as a whole number and
// forms such as 44100Hz_64frames.
INSTANTIATE_TEST_SUITE_P (Clap, BlockSizesAndRates, testing::ValuesIn (sizeCases()),
                          [] (const testing::TestParamInfo<SizeCase>& p)
                          { return std::to_string ((int) p.param.rate) + "Hz_" + std::to_string (p.param.frames) + "frames"; });

//==============================================================================
// What hosts read before they make an instance.
TEST (ClapFactory, ListsBothPluginsWithTheirIdentityAndFeatures)
{
    auto& m = module();
    ASSERT_NE (m.factory, nullptr);
    ASSERT_EQ (m.factory->get_plugin_count (m.factory), 2u);
    // The first index past the end must give null, not a stray descriptor.
    EXPECT_EQ (m.factory->get_plugin_descriptor (m.factory, 2), nullptr);

    const std::pair<std::string, std::set<std::string>> expected[] = {
        { stereoId, { "audio-effect", "compressor", "limiter", "stereo" } },
        { monoId, { "audio-effect", "compressor", "limiter", "mono" } },
    };

    for (uint32_t i = 0; i < 2; ++i)
    {
        const auto* d = m.factory->get_plugin_descriptor (m.factory, i);
        ASSERT_NE (d, nullptr);
        EXPECT_TRUE (isCompatible (d->clap_version));
        EXPECT_EQ (d->id, expected[i].first);
        EXPECT_EQ (std::string (d->version), TESSEL_VERSION);
        EXPECT_EQ (std::string (d->vendor), "Tessel Audio");
        // rfind with position 0 can match only at the start, so this asks whether the name begins
        // with the product's name; the variants may add to it.
        EXPECT_EQ (std::string (d->name).rfind (TESSEL_PRODUCT_NAME, 0), 0u) << d->name;
        // A multiset keeps repeats. The sets are compared first for content, then the sizes,
        // because turning it into a set would hide a feature named twice.
        std::multiset<std::string> features;

        for (const auto* const* f = d->features; *f != nullptr; ++f)
            features.insert (*f);

        EXPECT_EQ (std::set<std::string> (features.begin(), features.end()), expected[i].second);
        EXPECT_EQ (features.size(), expected[i].second.size()) << "a feature listed twice";
    }

    // Unknown ids, and a known one with more after it, make nothing; unknown factories are none.
    Host host;

    // Near misses on purpose: longer by one letter, a mere prefix, and empty. A comparison that
    // looked at only part of the id would accept one of them.
    for (const auto* id : { "audio.tessel.leadcompressor.monox", "audio.tessel.leadcompressorx", "audio.tessel", "" })
        EXPECT_EQ (m.factory->create_plugin (m.factory, &host.host, id), nullptr) << id;

    EXPECT_EQ (m.entry->get_factory ("clap.plugin-factory.x"), nullptr);
    EXPECT_NE (m.entry->get_factory ("clap.preset-discovery-factory/draft-2"), nullptr);
    // The older draft name and the final one must lead to the same object, so hosts of either age
    // find the presets.
    EXPECT_EQ (m.entry->get_factory ("clap.preset-discovery-factory/draft-2"), m.entry->get_factory ("clap.preset-discovery-factory/2"));

    // Hosts may init and deinit again and again.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (m.entry->init (clapFile()));

    // As many deinits as inits, because the tests that follow go on using the same loaded file.
    for (int i = 0; i < 3; ++i)
        m.entry->deinit();
}

TEST (ClapPorts, OneMainPortEachWayThatMayShareItsBuffer)
{
    for (const auto* id : { &stereoId, &monoId })
    {
        Instance clap (module(), *id);
        const auto channels = *id == monoId ? 1u : 2u;

        for (const auto isInput : { true, false })
        {
            ASSERT_EQ (clap.audioPorts->count (clap.plugin, isInput), 1u);
            clap_audio_port_info_t info {};
            ASSERT_TRUE (clap.audioPorts->get (clap.plugin, 0, isInput, &info));
            EXPECT_EQ (info.channel_count, channels);
            // Only the main-port bit is compared, so further flags on the port do not fail the
            // test.
            EXPECT_EQ (info.flags & audioPortIsMain, audioPortIsMain);
            EXPECT_EQ (std::string (info.port_type), channels == 1 ? "mono" : "stereo");
            // CLAP names the partner by the id of the port in the other direction. Comparing with
            // the port's own id, in both directions, therefore also requires that input and output
            // use the same number.
            EXPECT_EQ (info.in_place_pair, info.id);
            EXPECT_FALSE (clap.audioPorts->get (clap.plugin, 1, isInput, &info));
        }
    }
}

TEST (ClapParameters, TheTablesParametersAndAHostBypassUnderIdsThatAreNotIndices)
{
    Instance clap (module(), stereoId);
    ASSERT_EQ (clap.params->count (clap.plugin), 4u);

    for (uint32_t i = 0; i < 4; ++i)
    {
        clap_param_info_t info {};
        ASSERT_TRUE (clap.params->get_info (clap.plugin, i, &info));
        EXPECT_EQ (info.id, idsByIndex[i]);
        EXPECT_GE (info.id, 4u) << "an id that could be an index";
        EXPECT_EQ (clap.value (info.id), info.default_value) << "a fresh instance at its default";

        // The bypass is checked by its flags and its range of 0 to 1, then skipped: reading the
        // table at index 3 would run past its entries.
        if (i == bypassIndex)
        {
            EXPECT_EQ (info.flags & (paramIsBypass | paramIsStepped | paramIsAutomatable), paramIsBypass | paramIsStepped | paramIsAutomatable);
            EXPECT_EQ (info.min_value, 0.0);
            EXPECT_EQ (info.max_value, 1.0);
            continue;
        }

        const auto& p = parameters::table[i];
        EXPECT_EQ (std::string (info.name), p.name);
        EXPECT_EQ (info.min_value, p.minimum);
        EXPECT_EQ (info.max_value, p.maximum);
        EXPECT_EQ (info.default_value, p.defaultValue);
        EXPECT_EQ (info.flags & paramIsAutomatable, paramIsAutomatable);
        // The ordinary parameters must carry neither flag: a host would otherwise take one for its
        // bypass button or show it in whole steps.
        EXPECT_EQ (info.flags & (paramIsBypass | paramIsStepped), 0u);
    }

    clap_param_info_t info {};
    EXPECT_FALSE (clap.params->get_info (clap.plugin, 4, &info));
    double v = 0;
    EXPECT_FALSE (clap.params->get_value (clap.plugin, 0, &v)) << "an index taken for an id";
    EXPECT_FALSE (clap.params->get_value (clap.plugin, 1, &v));
}

// The text hosts show and read, both ways, as the other formats give it (core/ValueText.h).
TEST (ClapParameters, TextBothWaysAsTheOtherFormats)
{
    Instance clap (module(), stereoId);
    // Empty when the plug-in refuses, so a refusal and a wrong text can be told apart in the
    // checks below.
    const auto toText = [&] (clap_id id, double value) -> std::optional<std::string>
    {
        char buffer[64] = {};
        return clap.params->value_to_text (clap.plugin, id, value, buffer, sizeof buffer) ? std::optional<std::string> (buffer) : std::nullopt;
    };
    const auto toValue = [&] (clap_id id, const char* text) -> std::optional<double>
    {
        double v = 0;
        return clap.params->text_to_value (clap.plugin, id, text, &v) ? std::optional<double> (v) : std::nullopt;
    };

    for (size_t i = 0; i < 3; ++i)
    {
        const auto& p = parameters::table[i];

        // The two ends, numbers with more decimals than the text shows, small ones on either side
        // of zero, and ones far out of range.
        for (const auto value : { (double) p.minimum, (double) p.maximum, -12.345, -0.004, 0.004, 42.426, -17.993, 1.0e9, -1.0e9 })
        {
            const auto text = toText (idsByIndex[i], value);
            ASSERT_TRUE (text.has_value());
            // The expected text is that of the value after limiting and rounding, so for 1e9 it is
            // the text of the maximum.
            EXPECT_EQ (*text, text::hostText (p.apply ((float) value, p.defaultValue))) << value;
            // Read back and written again, the same text (what a host's round trip checks).
            const auto back = toValue (idsByIndex[i], text->c_str());
            ASSERT_TRUE (back.has_value()) << *text;
            EXPECT_EQ (toText (idsByIndex[i], *back), text);
        }

        EXPECT_FALSE (toText (idsByIndex[i], nan).has_value());
        // The unit after the number is ignored and the result is limited for each parameter, so
        // the same words can give different values.
        EXPECT_EQ (toValue (idsByIndex[i], "-7.5 dB"), p.apply (-7.5f, 0.0f));
        EXPECT_EQ (toValue (idsByIndex[i], "55,5"), p.apply (55.0f, 0.0f)) << "a comma ends the number, as everywhere";
        // 1e40 is a finite double but too large for a float. It must end at the limit and not turn
        // into an infinity, which is refused like the text "inf" below.
        EXPECT_EQ (toValue (idsByIndex[i], "1e40"), p.maximum);
        EXPECT_EQ (toValue (idsByIndex[i], "-1e40"), p.minimum);
        // Text without a number reads as 0, limited to the range; it is not refused, unlike "nan"
        // and "inf".
        EXPECT_EQ (toValue (idsByIndex[i], "no number"), p.apply (0.0f, 0.0f));
        EXPECT_FALSE (toValue (idsByIndex[i], "nan").has_value());
        EXPECT_FALSE (toValue (idsByIndex[i], "inf").has_value());
    }

    EXPECT_EQ (toText (bypassId, 1.0), "On");
    EXPECT_EQ (toText (bypassId, 0.0), "Off");
    EXPECT_EQ (toValue (bypassId, "On"), 1.0);
    EXPECT_EQ (toValue (bypassId, "Off"), 0.0);
    EXPECT_FALSE (toValue (bypassId, "maybe").has_value());

    // Room for two characters and the closing zero, too little for any text of -12. The plug-in
    // must report failure, since a shortened number would be read as a different value.
    char small[3] = {};
    EXPECT_FALSE (clap.params->value_to_text (clap.plugin, thresholdId, -12.0, small, sizeof small)) << "text cut short";
}

TEST (ClapTimes, LatencyAtEveryRateTailAndRenderModes)
{
    for (const auto rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        Instance clap (module(), monoId);
        ASSERT_TRUE (clap.plugin->activate (clap.plugin, rate, 32, 1024));
        EXPECT_EQ (clap.latency->get (clap.plugin), latencyAt (rate)) << rate;
        // A tail of 0.33 seconds in samples: 15840 at 48000, 14553 at 44100.
        EXPECT_EQ (clap.tail->get (clap.plugin), (uint32_t) std::lround (0.33 * rate)) << rate;
        EXPECT_EQ (clap.host.latencyChanges, 1) << "the host is told once, inside activate";
        clap.plugin->deactivate (clap.plugin);
        // The same rate again: nothing changed, nothing told.
        ASSERT_TRUE (clap.plugin->activate (clap.plugin, rate, 32, 1024));
        EXPECT_EQ (clap.host.latencyChanges, 1);
        clap.plugin->deactivate (clap.plugin);
    }

    Instance clap (module(), stereoId);
    // A refused activation leaves the instance inactive, so no deactivate follows and the same
    // instance serves the checks below.
    EXPECT_FALSE (clap.plugin->activate (clap.plugin, 0.0, 1, 512)) << "no rate";
    EXPECT_FALSE (clap.plugin->activate (clap.plugin, nan, 1, 512));
    EXPECT_FALSE (clap.render->has_hard_realtime_requirement (clap.plugin));
    EXPECT_TRUE (clap.render->set (clap.plugin, renderRealtime));
    EXPECT_TRUE (clap.render->set (clap.plugin, renderOffline));
    EXPECT_FALSE (clap.render->set (clap.plugin, 7));
}

//==============================================================================
// State in streams that give or take any number of bytes per call.
TEST (ClapState, TheSavedStateBlockInAnyChunksAndRefusedWhenUnusable)
{
    Rig rig (stereoId);
    rig.event (0, 0, -12.34);
    rig.event (1, 0, -3.27);
    rig.event (2, 0, 42.42);
    rig.flush();
    const auto whole = rig.clap->save();
    // Compared with the model's values after the table's apply(), not with the raw numbers sent in
    // the events.
    EXPECT_EQ (whole, state::portable::write (rig.values)) << "the block every format writes";

    for (const size_t chunk : { 1, 2, 3, 7, 13, 64 })
    {
        EXPECT_EQ (rig.clap->save (chunk), whole) << chunk;

        // The state was saved by the stereo plug-in and goes into the mono one, so the block must
        // not depend on the number of channels.
        Instance other (module(), monoId);
        ASSERT_TRUE (other.load (whole, chunk)) << chunk;
        EXPECT_EQ (other.value (thresholdId), (double) rig.values[0]);
        EXPECT_EQ (other.value (airId), (double) rig.values[2]);
        EXPECT_EQ (other.save(), whole);
        EXPECT_GE (other.host.rescans, 1) << "the host is told the values changed";
    }

    // A stream that refuses to take anything fails the save rather than spinning.
    struct Refusing
    {
        // Zero is neither an error, which is negative, nor progress. A save loop that tests only
        // for negative results would never end.
        static int64_t write (const clap_ostream_t*, const void*, uint64_t) { return 0; }
    };
    const clap_ostream_t refusing { nullptr, Refusing::write };
    EXPECT_FALSE (rig.clap->state->save (rig.clap->plugin, &refusing));

    // The block the other formats' sessions hold (one written by JUCE's value tree for the
    // 1.0.0 build is the same bytes) loads here.
    const auto fromLv2 = state::portable::write ({ -20.0f, -1.0f, 25.0f });
    Instance fresh (module(), stereoId);
    ASSERT_TRUE (fresh.load (fromLv2, 11));
    EXPECT_EQ (fresh.value (airId), 25.0);
}

//==============================================================================
// The factory presets as a host's indexer finds them, and as preset-load applies them.
TEST (ClapPresets, TheDiscoveryFactoryListsTheSixInsideThePlugin)
{
    const auto* factory = static_cast<const clap_preset_discovery_factory_t*> (module().entry->get_factory (presetDiscoveryFactoryId));
    ASSERT_NE (factory, nullptr);
    ASSERT_EQ (factory->count (factory), 1u);
    const auto* descriptor = factory->get_descriptor (factory, 0);
    ASSERT_NE (descriptor, nullptr);

    // The vectors run in parallel, one entry per preset. begin_preset adds to all but the
    // locations, and the later callbacks write to the last entry, so a callback arriving before
    // begin_preset would have nothing to write to.
    struct Indexed
    {
        std::vector<clap_preset_discovery_location_t> locations;
        std::vector<std::string> names, keys, descriptions;
        std::vector<std::set<std::string>> pluginIds;
        std::vector<uint32_t> flags;
    } indexed;

    clap_preset_discovery_indexer_t indexer {};
    indexer.clap_version = clapVersion;
    indexer.name = "test indexer";
    // CLAP's callbacks are plain C function pointers, so the lambdas cannot capture anything. They
    // find their target through this pointer, and the receiver below does the same.
    indexer.indexer_data = &indexed;
    indexer.declare_location = [] (const clap_preset_discovery_indexer_t* ix, const clap_preset_discovery_location_t* l)
    {
        // This copies the struct but not the strings it points to, which still belong to the
        // provider. They may be read only until the provider is destroyed.
        static_cast<Indexed*> (ix->indexer_data)->locations.push_back (*l);
        return true;
    };
    indexer.declare_filetype = [] (const clap_preset_discovery_indexer_t*, const clap_preset_discovery_filetype_t*) { return true; };
    indexer.get_extension = [] (const clap_preset_discovery_indexer_t*, const char*) -> const void* { return nullptr; };

    EXPECT_EQ (factory->create (factory, &indexer, "no.such.provider"), nullptr);
    const auto* provider = factory->create (factory, &indexer, descriptor->id);
    ASSERT_NE (provider, nullptr);
    // init comes before any query: during it the provider declares its locations to the indexer,
    // and the checks below read them.
    ASSERT_TRUE (provider->init (provider));
    ASSERT_EQ (indexed.locations.size(), 1u);
    EXPECT_EQ (indexed.locations[0].kind, presetLocationPlugin);
    EXPECT_EQ (indexed.locations[0].location, nullptr);
    EXPECT_EQ (indexed.locations[0].flags & presetIsFactoryContent, presetIsFactoryContent);

    clap_preset_discovery_metadata_receiver_t receiver {};
    receiver.receiver_data = &indexed;
    receiver.on_error = [] (const clap_preset_discovery_metadata_receiver_t*, int32_t, const char* m) { ADD_FAILURE() << m; };
    receiver.begin_preset = [] (const clap_preset_discovery_metadata_receiver_t* r, const char* name, const char* key)
    {
        auto& i = *static_cast<Indexed*> (r->receiver_data);
        i.names.emplace_back (name);
        i.keys.emplace_back (key);
        i.pluginIds.emplace_back();
        i.flags.push_back (0);
        i.descriptions.emplace_back();
        return true;
    };
    receiver.add_plugin_id = [] (const clap_preset_discovery_metadata_receiver_t* r, const clap_universal_plugin_id_t* id)
    {
        EXPECT_EQ (std::string (id->abi), "clap");
        static_cast<Indexed*> (r->receiver_data)->pluginIds.back().insert (id->id);
    };
    receiver.set_flags = [] (const clap_preset_discovery_metadata_receiver_t* r, uint32_t f) { static_cast<Indexed*> (r->receiver_data)->flags.back() = f; };
    receiver.set_description = [] (const clap_preset_discovery_metadata_receiver_t* r, const char* d)
    { static_cast<Indexed*> (r->receiver_data)->descriptions.back() = d; };

    ASSERT_TRUE (provider->get_metadata (provider, presetLocationPlugin, nullptr, &receiver));
    ASSERT_EQ (indexed.names.size(), presets::table.size());

    for (size_t i = 0; i < presets::table.size(); ++i)
    {
        EXPECT_EQ (indexed.names[i], presets::table[i].name);
        EXPECT_FALSE (indexed.keys[i].empty());
        EXPECT_EQ (indexed.pluginIds[i], (std::set<std::string> { stereoId, monoId }));
        EXPECT_EQ (indexed.flags[i], presetIsFactoryContent);
        EXPECT_EQ (indexed.descriptions[i], presets::table[i].purpose);

        // The key found by the indexer loads the preset; each plays its values.
        for (const auto* id : { &stereoId, &monoId })
        {
            Rig rig (*id);
            ASSERT_TRUE (rig.activate (48000.0));
            // A different setting plays first, so the preset has to replace values in a running
            // engine and not merely start from them.
            rig.event (0, 0, -30.0);
            ASSERT_TRUE (rig.run (700));
            ASSERT_TRUE (rig.clap->presetLoad->from_location (rig.clap->plugin, presetLocationPlugin, nullptr, indexed.keys[i].c_str()));
            rig.loaded (applied (presets::table[i].values));
            // Read before the next block, so the preset's values must show at once and not wait
            // for process() to take them.
            EXPECT_TRUE (rig.valuesAre (applied (presets::table[i].values), false));
            ASSERT_TRUE (rig.run (1000));
            EXPECT_EQ (rig.clap->host.presetsLoaded, std::vector<std::string> { indexed.keys[i] });
        }
    }

    EXPECT_FALSE (provider->get_metadata (provider, presetLocationFile, "/tmp", &receiver));
    // The provider belongs to the caller once it is created, so it has to be destroyed here.
    provider->destroy (provider);

    Instance clap (module(), stereoId);
    EXPECT_FALSE (clap.presetLoad->from_location (clap.plugin, presetLocationPlugin, nullptr, "No Such Preset"));
    EXPECT_FALSE (clap.presetLoad->from_location (clap.plugin, presetLocationFile, "/tmp/x", nullptr));
    // A failed load is to be reported to the host as well as returned, once for each of the two
    // attempts.
    EXPECT_EQ (clap.host.presetErrors.size(), 2u);
    EXPECT_EQ (clap.value (thresholdId), 0.0);
}
//==============================================================================
// The counter the heap checks above rely on sees the plug-in file's own heap calls (made inside
// the loaded binary, through its own runtime), not only the test program's.
TEST (ClapHeapCount, SeesTheHeapCallsMadeInsideThePluginFile)
{
    auto& m = module();
    Host host;
    test::resetHeapCalls();
    const clap_plugin_t* made = nullptr;
    {
        const test::ScopedHeapCount counting;
        made = m.factory->create_plugin (m.factory, &host.host, stereoId.c_str());
    }
    ASSERT_NE (made, nullptr);
    EXPECT_GT (test::heapCalls(), 0) << "making an instance allocates it, and the count saw nothing";
    // The instance was made but neither initialised nor activated, so destroy is the one call it
    // still needs.
    made->destroy (made);
}

//==============================================================================
// What a session and a host's parameter list hold, as lines: each setting's saved block (from both
// plug-ins) and the text of values. On every system the lines must be Linux's, so a session and
// its automation move between systems; TESSEL_CLAP_HOST_LINES names a file to write them to for
// that comparison (scripts/windows-test.sh).
TEST (ClapAcrossSystems, SavedBlocksAndTextsInLinesToCompare)
{
    std::vector<std::pair<std::string, parameters::Values>> settings { { "defaults", parameters::defaults() } };

    for (const auto& preset : presets::table)
        settings.push_back ({ std::string (preset.name), applied (preset.values) });

    // The numbers already lie on the table's steps. The saved block is compared with these values
    // as written, so one that apply() would round makes the comparison fail.
    settings.push_back ({ "odd values", { -12.34f, -3.27f, 42.42f } });
    settings.push_back ({ "range ends", { -36.0f, 0.0f, 100.0f } });

    std::ostringstream lines;
    const auto hex = [] (const std::vector<unsigned char>& bytes)
    {
        std::string text;
        // Two digits and the closing zero. A byte is unsigned here, so %02x cannot print more than
        // two.
        char two[3];

        for (const auto b : bytes)
        {
            std::snprintf (two, sizeof two, "%02x", b);
            text += two;
        }

        return text;
    };

    for (const auto& [name, values] : settings)
        for (const auto* id : { &stereoId, &monoId })
        {
            SCOPED_TRACE (name + ", " + *id);
            Rig rig (*id);

            for (size_t i = 0; i < values.size(); ++i)
                rig.event (i, 0, (double) values[i]);

            rig.flush();
            const auto saved = rig.clap->save (5);
            ASSERT_EQ (saved, state::portable::write (values));
            Instance other (module(), *id);
            ASSERT_TRUE (other.load (saved, 3));
            EXPECT_EQ (other.save(), saved);
            // Both plug-ins write a line for each setting, so a difference between them would show
            // in the compared file too. Tabs part the fields because the names contain spaces.
            lines << "state\t" << name << "\t" << (*id == monoId ? "mono" : "stereo") << "\t" << hex (saved) << "\n";
        }

    Instance clap (module(), stereoId);

    for (size_t i = 0; i < std::size (idsByIndex); ++i)
        for (const auto value : { -36.0, -17.993, -12.345, -0.004, 0.0, 0.004, 1.0, 42.426, 55.5, 100.0, 1.0e9 })
        {
            char text[64] = {};
            ASSERT_TRUE (clap.params->value_to_text (clap.plugin, idsByIndex[i], value, text, sizeof text));
            double back = 0;
            // For the bypass the text may be refused on the way back. The number starts at 0, so
            // that line has a value to print either way.
            ASSERT_TRUE (clap.params->text_to_value (clap.plugin, idsByIndex[i], text, &back) || i == bypassIndex) << text;
            char written[32];
            // Nine significant digits are enough to tell any two floats apart, so two systems that
            // read a text differently give different lines.
            std::snprintf (written, sizeof written, "%.9g", back);
            lines << "text\t" << idsByIndex[i] << "\t" << value << "\t" << text << "\t" << written << "\n";
        }

    if (const auto* file = std::getenv ("TESSEL_CLAP_HOST_LINES"); file != nullptr && *file != 0)
    {
        // Binary mode keeps Windows from writing two characters for each line end, which would
        // make files with equal lines differ.
        std::ofstream out (file, std::ios::binary);
        out << lines.str();
        ASSERT_TRUE (out.good()) << file;
    }
}

//==============================================================================
// The bundled demo through the plug-in file as tessel-render renders it (blocks of 512, the
// latency fed as silence after the file and dropped from the start, at -18 / -1 / 50) gives the
// committed checksum of tessel-render's output. The demo comes decoded, as raw 32-bit floats at
// 48 kHz (mono), in the file TESSEL_CLAP_DEMO_RAW names (sox makes it on the build machine).
TEST (ClapRender, TheDemoGivesTheCommittedChecksum)
{
    const auto* raw = std::getenv ("TESSEL_CLAP_DEMO_RAW");

    // The decoded demo is an optional input, so its absence skips the test. A file that is named
    // but empty or unreadable fails it further down.
    if (raw == nullptr || *raw == 0)
        GTEST_SKIP() << "TESSEL_CLAP_DEMO_RAW names no decoded demo";

    std::ifstream in (raw, std::ios::binary);
    // The extra parentheses keep the compiler from taking this line for the declaration of a
    // function.
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    ASSERT_GT (bytes.size(), 0u) << raw;
    // Bytes left over after the last whole float are dropped by the division, and the copy below
    // takes only as many bytes as the floats need.
    std::vector<float> demo (bytes.size() / sizeof (float));
    std::memcpy (demo.data(), bytes.data(), demo.size() * sizeof (float));

    std::ifstream checksumFile (TESSEL_DEMO_CHECKSUM_FILE);
    std::string expected;
    checksumFile >> expected;
    ASSERT_EQ (expected.size(), 16u) << TESSEL_DEMO_CHECKSUM_FILE;

    Instance clap (module(), monoId);
    EventList settings, none;
    for (const auto& [id, value] : { std::pair { thresholdId, -18.0 }, { gainId, -1.0 }, { airId, 50.0 } })
        settings.add (parameterValue (id, 0, value).header);

    // Sent before activation, so the engine is prepared with these settings and the render does
    // not begin with a glide from the defaults.
    clap.params->flush (clap.plugin, &settings.input, &none.output);
    ASSERT_TRUE (clap.plugin->activate (clap.plugin, 48000.0, 1, 512));
    ASSERT_TRUE (clap.plugin->start_processing (clap.plugin));
    const auto latency = clap.latency->get (clap.plugin);
    ASSERT_EQ (latency, 24u);

    constexpr uint32_t blockSize = 512;
    const auto frames = (uint32_t) demo.size();
    std::vector<float> input (blockSize), output (blockSize), rendered;
    rendered.reserve (frames + latency);

    // Runs for latency more samples than the demo has, so that its last samples leave the plug-in
    // too. A demo of 2000 frames is fed as 2024: three blocks of 512 and one of 488.
    for (uint32_t fed = 0; fed < frames + latency;)
    {
        const auto n = std::min (blockSize, frames + latency - fed);

        // The change from demo to silence may fall inside a block, so it is decided per sample.
        // The buffer is reused, and without the zeros old samples would be fed again.
        for (uint32_t i = 0; i < n; ++i)
            input[i] = fed + i < frames ? demo[fed + i] : 0.0f;

        float* inChannels[] = { input.data() };
        float* outChannels[] = { output.data() };
        clap_audio_buffer_t inBuffer { inChannels, nullptr, 1, 0, 0 }, outBuffer { outChannels, nullptr, 1, 0, 0 };
        const clap_process_t process { fed, n, nullptr, &inBuffer, &outBuffer, 1, 1, &none.input, &none.output };
        ASSERT_NE (clap.plugin->process (clap.plugin, &process), processError);
        // Only the n samples of this block are kept: in a shorter last block the rest of the
        // buffer still holds the block before.
        rendered.insert (rendered.end(), output.begin(), output.begin() + n);
        fed += n;
    }

    clap.plugin->stop_processing (clap.plugin);
    clap.plugin->deactivate (clap.plugin);

    test::Fnv1a64 hash;
    // With latency samples skipped at the front, exactly as many remain as the demo has, so the
    // hash covers the same span as the input.
    hash.add (rendered.data() + latency, frames);
    char got[17];
    // Padded with zeros to 16 digits, the length demanded of the expected text. Without the
    // padding a hash with a leading zero would never match.
    std::snprintf (got, sizeof got, "%016llx", (unsigned long long) hash.value);
    EXPECT_EQ (std::string (got), expected);
}
} // namespace
