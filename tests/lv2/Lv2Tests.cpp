// The built LV2 bundle through a plain lilv host, against the in-process engine.

#include "core/ParameterTable.h"
#include "core/SavedState.h"
#include "dsp/ChainMath.h"
#include "dsp/LeadCompressor.h"
#include "helpers/HeapCalls.h"
#include "helpers/Signals.h"
#include "lv2/Lv2Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <limits>
#include <random>

namespace
{
using namespace tessel;
using test::Lv2Instance;
using test::Lv2World;

const std::string stereoUri = TESSEL_LV2_URI;
const std::string monoUri = TESSEL_LV2_URI "#mono";
const char* symbols[] = { "threshold", "gain", "air" };
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Under an emulator (a cross build's run sets TESSEL_EMULATED) the long signals are cut to a
// quarter: every case still runs, on less audio.
int lengthToRun (int frames)
{
    static const bool emulated = std::getenv ("TESSEL_EMULATED") != nullptr;
    return emulated ? std::max (1, frames / 4) : frames;
}

Lv2World& world()
{
    static Lv2World w (TESSEL_LV2_BUNDLE);
    return w;
}

// The in-process engine driven as the LV2 plug-in is specified to drive it: port values limited
// and snapped as every format snaps them, a NaN or infinite one keeping the last good value.
struct Reference
{
    Reference (double rate, int channels) { compressor.prepare (rate, channels, values[parameters::air]); }

    void applyPorts (const float (&ports)[3])
    {
        for (size_t i = 0; i < 3; ++i)
            values[i] = parameters::table[i].apply (ports[i], values[i]);
    }

    void activate (const float (&ports)[3])
    {
        applyPorts (ports);
        compressor.prepareAirShelf (values[parameters::air]);
        compressor.reset();
    }

    void run (const float (&ports)[3], std::vector<float*>& channels, int frames, bool enabled = true)
    {
        applyPorts (ports);
        compressor.setParameters (values[0], values[1], values[2]);
        compressor.setBypassed (! enabled);
        compressor.process (channels.data(), (int) channels.size(), frames);
    }

    float deepest (bool limiter) const
    {
        float deepestDb = 0.0f;

        for (int c = 0; c < compressor.getNumChannels(); ++c)
        {
            const auto m = compressor.getMeter (c);
            deepestDb = std::max (deepestDb, limiter ? m.limiterReductionDb : m.compressorReductionDb);
        }

        return std::min (deepestDb, 40.0f);
    }

    dsp::LeadCompressor compressor;
    parameters::Values values = parameters::defaults();
};

std::vector<std::vector<float>> stereoSignal (double rate, int frames, uint32_t seed)
{
    return { test::vocalLike (rate, frames, 0.9f, seed), test::vocalLike (rate, frames, 0.7f, seed + 7) };
}

std::vector<float*> pointers (std::vector<std::vector<float>>& channels, size_t count, size_t offset = 0)
{
    std::vector<float*> p;

    for (size_t c = 0; c < count; ++c)
        p.push_back (channels[c].data() + offset);

    return p;
}

struct Setting
{
    float threshold, gain, air;
};

// Port values a host might write, the bad with the good: off the 0.01 grid, outside the range,
// NaN and both infinities. Each is held for one 32-sample block.
std::vector<std::array<float, 3>> automation (const Setting& start, int blocks, std::mt19937& random)
{
    const float wild[] = { nan, inf, -inf, 1.0e6f, -1.0e6f, -17.993f, 33.337f, -0.004f, 100.004f };
    std::uniform_real_distribution<float> step (-0.7f, 0.7f);
    std::vector<std::array<float, 3>> values;
    std::array<float, 3> v { start.threshold, start.gain, start.air };

    for (int b = 0; b < blocks; ++b)
    {
        for (auto& x : v)
            x = std::isfinite (x) ? x + step (random) : -10.0f;

        auto written = v;

        if (b % 5 == 3)
            written[(size_t) b % 3] = wild[(size_t) b % std::size (wild)];

        values.push_back (written);
    }

    return values;
}

//==============================================================================
struct BitsCase
{
    const std::string* uri;
    double rate;
    Setting setting;
    bool automate;
};

class Lv2Bits : public testing::TestWithParam<BitsCase>
{
};

// Output samples, the latency port and both meters, block by block, equal the engine's.
TEST_P (Lv2Bits, EqualTheEngine)
{
    const auto& c = GetParam();
    const auto* plugin = world().plugin (*c.uri);
    ASSERT_NE (plugin, nullptr);
    Lv2Instance lv2 (world(), plugin, c.rate);
    ASSERT_TRUE (lv2.valid());
    const auto channels = lv2.numChannels();
    const int frames = lengthToRun ((int) std::min (c.rate * 0.5, 60000.0));

    auto input = stereoSignal (c.rate, frames, 3);
    auto expected = input;
    auto output = input;
    Reference reference (c.rate, (int) channels);

    std::mt19937 random ((uint32_t) c.rate + (uint32_t) channels);
    const auto moves = automation (c.setting, frames / 32 + 1, random);
    float ports[3] = { c.setting.threshold, c.setting.gain, c.setting.air };

    for (int i = 0; i < 3; ++i)
        lv2.control (symbols[i]) = ports[i];

    lv2.activate();
    reference.activate (ports);

    std::uniform_int_distribution<int> blockSize (1, 4096);

    for (int done = 0, block = 0; done < frames; ++block)
    {
        const auto n = std::min (frames - done, c.automate ? 32 : blockSize (random));

        if (c.automate)
            for (int i = 0; i < 3; ++i)
                lv2.control (symbols[i]) = ports[i] = moves[(size_t) block][(size_t) i];

        auto in = pointers (input, channels, (size_t) done);
        auto out = pointers (output, channels, (size_t) done);
        lv2.run (in, out, (uint32_t) n);

        auto ref = pointers (expected, channels, (size_t) done);
        reference.run (ports, ref, n);

        ASSERT_EQ (lv2.control ("latency"), (float) tessel::chain::lookaheadSamples (c.rate));
        ASSERT_EQ (lv2.control ("compressor_reduction"), reference.deepest (false)) << "block " << block;
        ASSERT_EQ (lv2.control ("limiter_reduction"), reference.deepest (true)) << "block " << block;
        done += n;
    }

    for (size_t ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ (output[ch][(size_t) i], expected[ch][(size_t) i]) << "channel " << ch << ", sample " << i;
}

std::vector<BitsCase> bitsCases()
{
    std::vector<BitsCase> cases;
    const Setting settings[] = { { 0.0f, 0.0f, 0.0f }, { -18.0f, 0.0f, 50.0f }, { -36.0f, -6.0f, 100.0f }, { -12.34f, -3.27f, 42.42f } };

    for (const auto* uri : { &stereoUri, &monoUri })
        for (const auto rate : { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
        {
            for (const auto& s : settings)
                cases.push_back ({ uri, rate, s, false });

            cases.push_back ({ uri, rate, settings[1], true });
        }

    return cases;
}

INSTANTIATE_TEST_SUITE_P (RatesSettingsAndBlocks, Lv2Bits, testing::ValuesIn (bitsCases()));

//==============================================================================
// Activates a stereo instance and renders a vocal-like signal through it in 512-sample blocks.
std::vector<std::vector<float>> render (Lv2Instance& lv2, int frames = 48000)
{
    auto input = stereoSignal (48000.0, frames, 11);
    auto output = input;
    lv2.activate();

    for (int done = 0; done < frames; done += 512)
    {
        auto in = pointers (input, 2, (size_t) done);
        auto out = pointers (output, 2, (size_t) done);
        lv2.run (in, out, (uint32_t) std::min (512, frames - done));
    }

    return output;
}

std::vector<std::vector<float>> renderWithPorts (const Setting& s)
{
    Lv2Instance lv2 (world(), world().plugin (stereoUri), 48000.0);
    lv2.control ("threshold") = s.threshold;
    lv2.control ("gain") = s.gain;
    lv2.control ("air") = s.air;
    return render (lv2);
}

// The values a saved state's block holds, read back through the same reader.
parameters::Values savedValues (const LilvState* state, Lv2World& w)
{
    EXPECT_NE (state, nullptr);

    // lilv keeps properties private; a second instance restored from the state and saved again
    // would only prove the round trip, so the block is read back from the saved Turtle instead.
    auto* text = lilv_state_to_string (w.world, &w.urids.mapFeature, &w.urids.unmapFeature, state, "urn:tessel:state", nullptr);
    const std::string turtle (text);
    lilv_free (text);
    const auto keyText = "<" + stereoUri + ":StateString>";
    const auto at = turtle.find (keyText);
    EXPECT_NE (at, std::string::npos) << turtle;
    const auto open = turtle.find ('"', at);
    const auto close = turtle.find ('"', open + 1);
    const auto block = state::portable::decodeBase64 (turtle.substr (open + 1, close - open - 1));
    EXPECT_TRUE (block.has_value());
    const auto result = state::portable::read (block->data(), block->size(), parameters::defaults());
    EXPECT_TRUE (result.applied);
    return result.values;
}

TEST (Lv2State, SavedAndRestoredThroughLilvGivesTheSameValuesAndSound)
{
    const Setting setting { -18.0f, -6.0f, 50.0f };
    Lv2Instance first (world(), world().plugin (stereoUri), 48000.0);
    first.control ("threshold") = setting.threshold;
    first.control ("gain") = setting.gain;
    first.control ("air") = setting.air;
    render (first, 4096);

    auto* state = first.saveState();
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (savedValues (state, world()), (parameters::Values { -18.0f, -6.0f, 50.0f }));

    Lv2Instance second (world(), world().plugin (stereoUri), 48000.0);
    second.restoreState (state);
    lilv_state_free (state);

    EXPECT_EQ (second.control ("threshold"), setting.threshold);
    EXPECT_EQ (second.control ("gain"), setting.gain);
    EXPECT_EQ (second.control ("air"), setting.air);
    EXPECT_EQ (render (second), renderWithPorts (setting));
}

// A session saved by the build JUCE's LV2 wrapper made keeps its values only in the plug-in's
// saved-state property, and its ports do not exist any more. It reopens with its sound; the host
// moving a port takes over from there.
TEST (Lv2State, SessionsOfTheEarlierBuildReopenWithTheirSound)
{
    auto& w = world();
    auto* state = lilv_state_new_from_file (w.world, &w.urids.mapFeature, nullptr, TESSEL_LV2_FIXTURES "/juce-build/state.ttl");
    ASSERT_NE (state, nullptr);

    const auto& table = parameters::table;
    const Setting saved { table[0].apply (-12.34f, 0.0f), table[1].apply (-3.27f, 0.0f), table[2].apply (42.42f, 0.0f) };

    Lv2Instance reopened (w, w.plugin (stereoUri), 48000.0);
    reopened.restoreState (state);
    lilv_state_free (state);
    const auto sound = render (reopened);
    EXPECT_EQ (sound, renderWithPorts (saved));

    // Saved again, the session keeps those values.
    auto* resaved = reopened.saveState();
    EXPECT_EQ (savedValues (resaved, w), (parameters::Values { saved.threshold, saved.gain, saved.air }));
    lilv_state_free (resaved);

    // A move of the host's port is heard.
    reopened.control ("threshold") = -30.0f;
    render (reopened, 512);
    auto* after = reopened.saveState();
    EXPECT_EQ (savedValues (after, w)[parameters::threshold], -30.0f);
    lilv_state_free (after);
}

//==============================================================================
int threadCount()
{
    int count = 0;

    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
            count += entry->d_name[0] != '.' ? 1 : 0;

        closedir (dir);
    }

    return count;
}

// What a careless or hostile host may do: no features at all, rates the engine is not built for,
// unconnected optional ports, empty and huge blocks, lifecycle calls repeated, two instances.
TEST (Lv2Robustness, HostileHosts)
{
    auto& w = world();

    for (const auto rate : { 0.0, -48000.0, (double) nan, 1.0e9 })
    {
        Lv2Instance refused (w, w.plugin (stereoUri), rate);
        EXPECT_FALSE (refused.valid()) << rate;
    }

    // Without urid:map the plug-in still runs; only its saved state needs the map, so a save or a
    // restore is refused with the status that says so, and touches nothing of the host's.
    Lv2Instance bare (w, w.plugin (monoUri), 44100.0, false);
    ASSERT_TRUE (bare.valid());
    const auto* saving = bare.stateInterface();
    ASSERT_NE (saving, nullptr);
    bool hostCalled = false;
    const LV2_State_Store_Function store = [] (LV2_State_Handle h, uint32_t, const void*, size_t, uint32_t, uint32_t)
    {
        *static_cast<bool*> (h) = true;
        return LV2_STATE_SUCCESS;
    };
    const LV2_State_Retrieve_Function retrieve = [] (LV2_State_Handle h, uint32_t, size_t*, uint32_t*, uint32_t*) -> const void*
    {
        *static_cast<bool*> (h) = true;
        return nullptr;
    };
    EXPECT_EQ (saving->save (lilv_instance_get_handle (bare.instance), store, &hostCalled, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr), LV2_STATE_ERR_NO_FEATURE);
    EXPECT_EQ (saving->restore (lilv_instance_get_handle (bare.instance), retrieve, &hostCalled, 0, nullptr), LV2_STATE_ERR_NO_FEATURE);
    EXPECT_FALSE (hostCalled);

    // A host's save then holds the port values alone.
    auto* portsOnly = bare.saveState();
    ASSERT_NE (portsOnly, nullptr);
    EXPECT_EQ (lilv_state_get_num_properties (portsOnly), 0u);
    lilv_state_free (portsOnly);

    const auto threadsBefore = threadCount();
    Lv2Instance a (w, w.plugin (stereoUri), 48000.0), b (w, w.plugin (stereoUri), 48000.0);
    ASSERT_TRUE (a.valid() && b.valid());

    for (const auto* optional : { "enabled", "latency", "compressor_reduction", "limiter_reduction" })
        lilv_instance_connect_port (a.instance, a.index (optional), nullptr);

    a.control ("threshold") = b.control ("threshold") = -24.0f;
    const int frames = lengthToRun (1 << 20);
    auto input = stereoSignal (48000.0, frames, 5);
    auto outA = input, outB = input;

    // Every buffer pointer is worked out before counting: only the plug-in's calls are counted.
    auto inA = pointers (input, 2), outPa = pointers (outA, 2);
    std::vector<std::pair<std::vector<float*>, std::vector<float*>>> parts;

    for (int done = 0; done < frames; done += 1000)
        parts.emplace_back (pointers (input, 2, (size_t) done), pointers (outB, 2, (size_t) done));

    {
        const test::ScopedHeapCount counting;
        test::resetHeapCalls();

        for (int i = 0; i < 3; ++i)
        {
            a.activate();
            a.deactivate();
        }

        a.activate();
        b.activate();
        a.run (inA, outPa, 0);
        // One huge block through one instance, the same audio in small ones through the other.
        a.run (inA, outPa, (uint32_t) frames);

        for (size_t p = 0; p < parts.size(); ++p)
            b.run (parts[p].first, parts[p].second, (uint32_t) std::min (1000, frames - (int) p * 1000));

        EXPECT_EQ (test::heapCalls(), 0) << "activate, deactivate and run touch the heap";
    }

    EXPECT_EQ (threadCount(), threadsBefore) << "the plug-in started threads";
    EXPECT_EQ (outA, outB);

    for (const auto& channel : outA)
        EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float x) { return std::isfinite (x) && std::abs (x) <= 1.0f; }));
}

// A seeded hostile host: blocks of 0 to 8192 samples, every port rewritten with anything a host
// might write, bypass toggled, lifecycle calls and state saves and restores in between, input
// with NaN, infinite, subnormal and huge samples. Output stays finite and run never touches the
// heap.
TEST (Lv2Robustness, SeededHostileHostKeepsTheAudioFinite)
{
    auto& w = world();
    std::mt19937 random (20261214);
    const float wild[] = { nan, inf, -inf, 1.0e30f, -1.0e30f, 1.0e-40f, 0.0f, -18.0f, 50.0f, 100.0f, -36.0f };
    const int longest = 8192;
    auto source = stereoSignal (48000.0, longest, 9);

    for (const auto* uri : { &stereoUri, &monoUri })
    {
        Lv2Instance lv2 (w, w.plugin (*uri), 48000.0);
        ASSERT_TRUE (lv2.valid());
        const auto channels = lv2.numChannels();
        lv2.activate();
        long processed = 0;

        while (processed < lengthToRun (2000000))
        {
            const auto n = std::uniform_int_distribution<int> (0, longest) (random);
            auto input = source;

            for (int k = 0; k < 8; ++k)
                input[(size_t) random() % 2][(size_t) random() % longest] = wild[(size_t) random() % std::size (wild)];

            for (const auto* symbol : { "threshold", "gain", "air" })
                lv2.control (symbol) = random() % 3 == 0 ? wild[(size_t) random() % std::size (wild)]
                                                         : std::uniform_real_distribution<float> (-40.0f, 110.0f) (random);

            lv2.control ("enabled") = random() % 4 == 0 ? 0.0f : 1.0f;

            switch (random() % 10)
            {
                case 0: lv2.deactivate(); lv2.activate(); break;
                case 1:
                {
                    auto* state = lv2.saveState();
                    lv2.restoreState (state);
                    lilv_state_free (state);
                    break;
                }
                default: break;
            }

            auto output = input;
            auto in = pointers (input, channels), out = pointers (output, channels);
            test::resetHeapCalls();

            {
                const test::ScopedHeapCount counting;
                lv2.run (in, out, (uint32_t) n);
            }

            ASSERT_EQ (test::heapCalls(), 0);

            for (size_t c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE (std::isfinite (output[c][(size_t) i])) << "block of " << n << ", sample " << i;

            processed += n;
        }
    }
}

//==============================================================================
// With no reduction the meter ports read +0, not -0 (jalv printed "compressor_reduction =
// -0.000000", Ardour "-0"): at silence, on a tone far under the threshold, bypassed, and on a run
// of no frames.
TEST (Lv2Meters, NoReductionReadsPlusZero)
{
    struct Case
    {
        const char* what;
        float level;
        float enabled;
        uint32_t frames;
    };

    const Case cases[] { { "silence", 0.0f, 1.0f, 256 }, { "a tone 40 dB under the threshold", 0.01f, 1.0f, 256 },
                         { "bypassed", 0.5f, 0.0f, 256 }, { "no frames", 0.0f, 1.0f, 0 } };

    for (const auto* uri : { &stereoUri, &monoUri })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (*uri) + ", " + c.what);
            Lv2Instance lv2 (world(), world().plugin (*uri), 48000.0);
            const auto channels = lv2.numChannels();
            auto input = std::vector<std::vector<float>> (channels, test::sine (997.0, 48000.0, 4096, c.level));
            auto output = input;
            lv2.control ("threshold") = 0.0f;
            lv2.control ("enabled") = c.enabled;
            lv2.activate();

            for (int block = 0; block < 8; ++block)
            {
                auto in = pointers (input, channels, (size_t) block * 256), out = pointers (output, channels, (size_t) block * 256);
                lv2.run (in, out, c.frames);

                for (const auto* port : { "compressor_reduction", "limiter_reduction" })
                {
                    const auto value = lv2.control (port);
                    EXPECT_TRUE (value == 0.0f && ! std::signbit (value)) << port << " reads " << value << " in block " << block;
                }
            }
        }
}

// Bypassed through `enabled`, the output is the input delayed by the reported latency; a toggle
// crossfades, with no step larger than the signal's own and the fade's share of the difference.
TEST (Lv2Bypass, KeepsTheLatencyAndSwitchesWithoutAStep)
{
    for (const auto* uri : { &stereoUri, &monoUri })
    {
        Lv2Instance lv2 (world(), world().plugin (*uri), 48000.0);
        const auto channels = lv2.numChannels();
        const int frames = 48000;
        auto input = std::vector<std::vector<float>> { test::sine (997.0, 48000.0, frames, 0.8f), test::sine (1499.0, 48000.0, frames, 0.6f) };
        auto output = input;
        lv2.control ("threshold") = -24.0f;
        lv2.control ("air") = 100.0f;
        lv2.activate();

        const int toggleAt = 12000 + 17, unToggleAt = 30000 + 5;

        for (int done = 0; done < frames;)
        {
            const auto n = std::min ({ 256, frames - done, done < toggleAt ? toggleAt - done : done < unToggleAt ? unToggleAt - done : frames });
            lv2.control ("enabled") = done >= toggleAt && done < unToggleAt ? 0.0f : 1.0f;
            auto in = pointers (input, channels, (size_t) done), out = pointers (output, channels, (size_t) done);
            lv2.run (in, out, (uint32_t) n);
            done += n;
        }

        const auto latency = (int) lv2.control ("latency");
        const auto fade = (int) std::lround (0.01 * 48000.0);

        for (size_t c = 0; c < channels; ++c)
        {
            // Wholly bypassed: exactly the input, delayed.
            for (int i = toggleAt + fade; i < unToggleAt; ++i)
                ASSERT_EQ (output[c][(size_t) i], input[c][(size_t) (i - latency)]) << "sample " << i;

            // The largest step while switching is no larger than a sine's own plus the fade's
            // share of the processed signal's distance from the dry one.
            float largestStep = 0.0f;

            for (const auto at : { toggleAt, unToggleAt })
                for (int i = at; i < at + fade; ++i)
                    largestStep = std::max (largestStep, std::abs (output[c][(size_t) i] - output[c][(size_t) i - 1]));

            const auto sineStep = 2.0f * (float) M_PI * 1499.0f / 48000.0f * 1.3f;
            EXPECT_LT (largestStep, sineStep + 2.0f / (float) fade) << *uri;
        }
    }
}

// Bypassed, NaN and infinite input samples come out as silence, as they do from the chain.
TEST (Lv2Bypass, NonFiniteInputComesOutSilent)
{
    Lv2Instance lv2 (world(), world().plugin (monoUri), 48000.0);
    lv2.control ("enabled") = 0.0f;
    lv2.activate();

    std::vector<std::vector<float>> input { test::sine (440.0, 48000.0, 4096, 0.5f) };
    input[0][1000] = nan;
    input[0][2000] = inf;
    input[0][3000] = -inf;
    auto output = input;

    for (size_t done = 0; done < 4096; done += 32)
    {
        auto in = pointers (input, 1, done), out = pointers (output, 1, done);
        lv2.run (in, out, 32);
    }

    const auto latency = (size_t) lv2.control ("latency");

    for (const auto at : { 1000u, 2000u, 3000u })
        EXPECT_EQ (output[0][at + latency], 0.0f) << at;

    EXPECT_TRUE (std::all_of (output[0].begin(), output[0].end(), [] (float x) { return std::isfinite (x); }));
}
} // namespace
