// The orders in which real hosts call an LV2 plug-in, through lilv: after every run() the sound
// equals the in-process engine's at the settings a user expects from the calls so far, and a
// saved state holds what the next run() would play.
//
// Hosts differ in what they call when: jalv and Ardour connect the ports, set them and restore
// the state (lilv restores the plug-in's properties, then the port values); JUCE's LV2 host and
// REAPER save the state, destroy the instance, make a new one on the same port values, restore
// and activate whenever the rate (JUCE: every prepareToPlay) changes; sessions of the 1.0.0 build
// hold their values only in the state, and hosts leave the ports they never had at defaults.

#include "core/ParameterTable.h"
#include "core/Presets.h"
#include "core/SavedState.h"
#include "dsp/LeadCompressor.h"
#include "helpers/Signals.h"
#include "lv2/Lv2Host.h"

#include <lv2/presets/presets.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>

namespace
{
using namespace tessel;
using test::Lv2Instance;
using test::Lv2World;

const std::string stereoUri = TESSEL_LV2_URI;
const std::string monoUri = TESSEL_LV2_URI "#mono";
const char* const parameterSymbols[] = { "threshold", "gain", "air" };
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

Lv2World& world()
{
    static Lv2World w (TESSEL_LV2_BUNDLE);
    return w;
}

parameters::Values applied (const parameters::Values& raw)
{
    parameters::Values v {};

    for (size_t i = 0; i < v.size(); ++i)
        v[i] = parameters::table[i].apply (raw[i], 0.0f);

    return v;
}

std::string text (const parameters::Values& v)
{
    std::ostringstream s;
    s << v[0] << " / " << v[1] << " / " << v[2];
    return s.str();
}

// The session the 1.0.0 build (JUCE's LV2 wrapper) saved: −12.34 dB, −3.27 dB, 42.42 %, in the
// state alone.
LilvState* oldSession()
{
    auto& w = world();
    return lilv_state_new_from_file (w.world, &w.urids.mapFeature, nullptr, TESSEL_LV2_FIXTURES "/juce-build/state.ttl");
}

// The plug-in's saved-state property handed over as a host's retrieve function would: for the
// restores a host may get wrong (the wrong atom type, text that is not base64, a block the reader
// refuses, an empty string).
struct Property
{
    std::string value;
    uint32_t type;
};

LV2_State_Status restoreProperty (Lv2Instance& lv2, const Property& property)
{
    const auto retrieve = [] (LV2_State_Handle handle, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
    {
        const auto& p = *static_cast<const Property*> (handle);
        *size = p.value.size() + 1;
        *type = p.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return p.value.c_str();
    };

    return lv2.stateInterface()->restore (lilv_instance_get_handle (lv2.instance), retrieve, const_cast<Property*> (&property), 0,
                                          world().urids.features);
}

std::vector<Property> badProperties()
{
    auto& urids = world().urids;
    const auto stringType = urids.map (LV2_ATOM__String);
    const auto goodBlock = state::portable::write ({ -30.0f, -9.0f, 80.0f });
    const auto good = state::portable::encodeBase64 (goodBlock.data(), goodBlock.size());
    const std::string notXml = "not a state";
    std::vector<uint8_t> refusedBlock (goodBlock.begin(), goodBlock.begin() + 8);
    refusedBlock.insert (refusedBlock.end(), notXml.begin(), notXml.end());

    return {
        { good, urids.map (LV2_ATOM__Path) },                                              // a good block under the wrong type
        { "%%%% not base64 %%%%", stringType },                                            // text that is not base64
        { state::portable::encodeBase64 (refusedBlock.data(), refusedBlock.size()), stringType }, // a block the reader refuses
        { "", stringType },                                                                 // an empty string
    };
}

// The values held by the plug-in's own property in a saved state (lilv keeps properties private,
// so they are read back from the state's Turtle).
parameters::Values blockValues (const LilvState* state)
{
    auto& w = world();
    auto* turtle = lilv_state_to_string (w.world, &w.urids.mapFeature, &w.urids.unmapFeature, state, "urn:tessel:state", nullptr);
    const std::string t (turtle);
    lilv_free (turtle);
    const auto at = t.find ("<" + stereoUri + ":StateString>");
    EXPECT_NE (at, std::string::npos) << t;
    const auto open = t.find ('"', at);
    const auto close = t.find ('"', open + 1);
    const auto block = state::portable::decodeBase64 (t.substr (open + 1, close - open - 1));
    EXPECT_TRUE (block.has_value());
    return state::portable::read (block->data(), block->size(), parameters::defaults()).values;
}

//==============================================================================
// One plug-in instance as a host drives it, beside the in-process engine driven through the same
// lifecycle with the settings the test expects to hear.
struct Rig
{
    Rig (const std::string& uri, double rate, bool connectNow = true, const std::vector<float>* portsToKeep = nullptr)
        : lv2 (std::make_unique<Lv2Instance> (world(), world().plugin (uri), rate, true, connectNow)), sampleRate (rate)
    {
        channels = lv2->numChannels();
        reference.prepare (rate, (int) channels, parameters::table[parameters::air].defaultValue);

        if (portsToKeep != nullptr)
            lv2->controls = *portsToKeep;
    }

    void setPorts (const parameters::Values& v)
    {
        for (size_t i = 0; i < v.size(); ++i)
            lv2->control (parameterSymbols[i]) = v[i];
    }

    parameters::Values ports() { return { lv2->control ("threshold"), lv2->control ("gain"), lv2->control ("air") }; }

    void activate (const parameters::Values& inForce)
    {
        lv2->activate();
        reference.prepareAirShelf (inForce[parameters::air]);
        reference.reset();
    }

    // Runs a block of the signal through both; false (with a message) where the bits differ.
    ::testing::AssertionResult run (const parameters::Values& inForce, int frames)
    {
        static const std::vector<std::vector<float>> source { test::vocalLike (48000.0, sourceFrames, 0.9f, 3), test::vocalLike (48000.0, sourceFrames, 0.7f, 4) };
        std::vector<std::vector<float>> input;
        const auto from = (size_t) (position % (sourceFrames - maxFrames));

        for (size_t c = 0; c < channels; ++c)
            input.emplace_back (source[c].begin() + (std::ptrdiff_t) from, source[c].begin() + (std::ptrdiff_t) from + frames);

        auto output = input, expected = input;
        std::vector<float*> in, out, ref;

        for (size_t c = 0; c < channels; ++c)
        {
            in.push_back (input[c].data());
            out.push_back (output[c].data());
            ref.push_back (expected[c].data());
        }

        lv2->run (in, out, (uint32_t) frames);
        reference.setParameters (inForce[0], inForce[1], inForce[2], exactAirPending);
        exactAirPending = false;
        reference.process (ref.data(), (int) channels, frames);
        position += frames;

        for (size_t c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                if (output[c][(size_t) i] != expected[c][(size_t) i])
                    return ::testing::AssertionFailure() << "channel " << c << ", sample " << i << ": " << output[c][(size_t) i]
                                                         << " where the engine at " << text (inForce) << " gives " << expected[c][(size_t) i];

        return ::testing::AssertionSuccess();
    }

    static constexpr int sourceFrames = 1 << 16, maxFrames = 4096;

    // A restore the plug-in took: the next block designs the air shelf exactly, as it does.
    void restored() { exactAirPending = true; }

    std::unique_ptr<Lv2Instance> lv2;
    double sampleRate;
    size_t channels = 0;
    dsp::LeadCompressor reference;
    bool exactAirPending = false;
    int position = 0;
};

//==============================================================================
// A host's calls in a line of words, the settings heard at each run written beside it:
//   new[@rate]         instantiate and connect every port (fresh ports at their defaults)
//   new-unconnected    instantiate; the control ports are connected by `connect`
//   recreate[@rate]    save nothing, destroy, instantiate on the same port values (JUCE, REAPER)
//   ports=T,G,A        the host writes its ports
//   activate=T,G,A     activate; the settings in force then
//   run=T,G,A          a block; the settings heard
//   save[:slot][=T,G,A] a host's save (ports and the plug-in's property); the block must hold T,G,A
//   restore[:slot]     lilv's restore: the property, then the port values
//   restore-state[:slot] the property alone (a host that sets the ports itself)
//   old-session        the property of the 1.0.0 build's session (its ports never existed)
//   bad                every unusable restore (wrong type, not base64, refused block, empty)
//   deactivate
struct OrderCase
{
    const char* name;
    const char* calls;
};

parameters::Values parseValues (const std::string& s)
{
    parameters::Values v {};
    std::istringstream in (s);
    char comma = 0;
    in >> v[0] >> comma >> v[1] >> comma >> v[2];
    return v;
}

class HostOrders : public testing::TestWithParam<OrderCase>
{
};

TEST_P (HostOrders, TheSoundAndTheSavedStateFollowWhatTheUserSet)
{
    for (const auto* uri : { &stereoUri, &monoUri })
    {
        std::unique_ptr<Rig> rig;
        std::map<std::string, LilvState*> slots;
        std::istringstream words (GetParam().calls);
        std::string word;
        int step = 0;

        while (words >> word)
        {
            ++step;
            SCOPED_TRACE ("call " + std::to_string (step) + ": " + word + (uri == &monoUri ? " (mono)" : " (stereo)"));
            const auto eq = word.find ('=');
            const auto head = word.substr (0, eq);
            const auto values = eq == std::string::npos ? std::optional<parameters::Values>() : parseValues (word.substr (eq + 1));
            const auto colon = head.find (':');
            const auto verb = head.substr (0, std::min (colon, head.find ('@')));
            const auto slot = colon == std::string::npos ? std::string ("a") : head.substr (colon + 1);
            const auto at = head.find ('@');
            const auto rate = at == std::string::npos ? 48000.0 : std::stod (head.substr (at + 1));

            if (verb == "new" || verb == "new-unconnected")
                rig = std::make_unique<Rig> (*uri, rate, verb == "new");
            else if (verb == "recreate")
            {
                const auto kept = rig->lv2->controls;
                rig.reset();
                rig = std::make_unique<Rig> (*uri, rate, true, &kept);
            }
            else if (verb == "connect")
                rig->lv2->connectControls();
            else if (verb == "ports")
                rig->setPorts (*values);
            else if (verb == "activate")
                rig->activate (applied (*values));
            else if (verb == "deactivate")
                rig->lv2->deactivate();
            else if (verb == "run")
            {
                ASSERT_TRUE (rig->run (applied (*values), 1000));
            }
            else if (verb == "save")
            {
                auto* state = rig->lv2->saveState();
                ASSERT_NE (state, nullptr);

                if (values)
                {
                    EXPECT_EQ (blockValues (state), applied (*values));
                }

                if (slots.count (slot) != 0)
                    lilv_state_free (slots[slot]);

                slots[slot] = state;
            }
            else if (verb == "restore")
            {
                rig->lv2->restoreState (slots.at (slot));
                rig->restored();
            }
            else if (verb == "restore-state")
            {
                lilv_state_restore (slots.at (slot), rig->lv2->instance, nullptr, nullptr, 0, world().urids.features);
                rig->restored();
            }
            else if (verb == "old-session")
            {
                auto* state = oldSession();
                ASSERT_NE (state, nullptr);
                lilv_state_restore (state, rig->lv2->instance, nullptr, nullptr, 0, world().urids.features);
                lilv_state_free (state);
                rig->restored();
            }
            else if (verb == "bad")
            {
                for (const auto& property : badProperties())
                    EXPECT_NE (restoreProperty (*rig->lv2, property), LV2_STATE_SUCCESS);
            }
            else
                FAIL() << "no such call: " << word;
        }

        for (auto& [name, state] : slots)
            lilv_state_free (state);
    }
}

// clang-format off
const OrderCase orderCases[] = {
    { "PortsSetBeforeActivate",            "new ports=-36,-6,100 activate=-36,-6,100 run=-36,-6,100" },
    { "PortsSetAfterActivate",             "new activate=0,0,0 ports=-36,-6,100 run=-36,-6,100 run=-36,-6,100" },
    { "PortsConnectedAfterActivate",       "new-unconnected activate=0,0,0 connect ports=-18,-1,50 run=-18,-1,50" },
    { "SavedBeforeAnyRun",                 "new ports=-36,-6,100 save=-36,-6,100 activate=-36,-6,100 run=-36,-6,100" },
    { "SavedAfterAMoveBeforeTheNextRun",   "new ports=-18,-1,50 activate=-18,-1,50 run=-18,-1,50 ports=-36,-6,100 save=-36,-6,100 run=-36,-6,100" },
    // JUCE's LV2 host on every prepareToPlay, REAPER on a rate change.
    { "RecreatedBeforeAnyRun",             "new ports=-36,-6,100 save=-36,-6,100 recreate restore activate=-36,-6,100 run=-36,-6,100" },
    { "RecreatedAtNewRates",               "new ports=-18,-1,50 activate=-18,-1,50 run=-18,-1,50 ports=-36,-6,100 save recreate@44100 restore "
                                           "activate=-36,-6,100 run=-36,-6,100 save recreate@96000 restore activate=-36,-6,100 run=-36,-6,100" },
    { "RestoredIntoFreshPortsLilvOrder",   "new ports=-36,-6,100 activate=-36,-6,100 run=-36,-6,100 save new restore activate=-36,-6,100 run=-36,-6,100" },
    { "PortsSetBeforeTheRestore",          "new ports=-36,-6,100 save new ports=-36,-6,100 restore-state activate=-36,-6,100 run=-36,-6,100" },
    { "PortsSetAfterTheRestore",           "new ports=-36,-6,100 save new restore-state ports=-36,-6,100 activate=-36,-6,100 run=-36,-6,100" },
    { "RestoredDuringPlayback",            "new ports=-18,-1,50 activate=-18,-1,50 run=-18,-1,50 save:b ports=-36,-6,100 run=-36,-6,100 "
                                           "restore:b run=-18,-1,50 save=-18,-1,50" },
    { "RestoredTwice",                     "new ports=-18,-1,50 save:b ports=-36,-6,100 save:c new restore:b restore:c activate=-36,-6,100 run=-36,-6,100 "
                                           "restore:b run=-18,-1,50" },
    { "SecondInstanceFromTheFirstsState",  "new ports=-12,-2,25 activate=-12,-2,25 run=-12,-2,25 save new restore activate=-12,-2,25 run=-12,-2,25" },
    { "NeverSaved",                        "new ports=-24,-3,75 activate=-24,-3,75 run=-24,-3,75 deactivate activate=-24,-3,75 run=-24,-3,75" },
    // The 1.0.0 build's sessions and presets: the state alone, the ports at their defaults.
    { "OldSessionReopens",                 "new old-session activate=-12.34,-3.27,42.42 run=-12.34,-3.27,42.42 save=-12.34,-3.27,42.42 "
                                           "ports=-30,0,0 run=-30,-3.27,42.42 save=-30,-3.27,42.42" },
    { "OldSessionOverSetPorts",            "new ports=-18,-1,50 activate=-18,-1,50 run=-18,-1,50 old-session run=-12.34,-3.27,42.42 "
                                           "ports=-18,-1,60 run=-12.34,-3.27,60" },
    { "OldSessionRestoredBeforeActivate",  "new-unconnected old-session connect activate=-12.34,-3.27,42.42 run=-12.34,-3.27,42.42" },
    // Unusable restores change nothing: values, the hold of an earlier restore, the sound.
    { "UnusableRestores",                  "new ports=-18,-1,50 activate=-18,-1,50 run=-18,-1,50 bad run=-18,-1,50 save=-18,-1,50" },
    { "UnusableRestoresKeepTheHold",       "new old-session activate=-12.34,-3.27,42.42 run=-12.34,-3.27,42.42 bad run=-12.34,-3.27,42.42 "
                                           "save=-12.34,-3.27,42.42 ports=-30,0,0 run=-30,-3.27,42.42" },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P (Lv2, HostOrders, testing::ValuesIn (orderCases),
                          [] (const testing::TestParamInfo<OrderCase>& param) { return std::string (param.param.name); });

//==============================================================================
// What a user expects of the plug-in, written from the host's side: each parameter plays what
// its port asks for (limited and snapped; a NaN or infinite value keeps the value in force),
// except that after a restore the restored value plays until the host moves the port away from
// where it stood at the restore.
struct Expectation
{
    float fromPort (size_t i, float raw) const { return std::isfinite (raw) ? parameters::table[i].apply (raw, 0.0f) : inForce[i]; }

    parameters::Values upcoming (const parameters::Values& ports) const
    {
        parameters::Values v {};

        for (size_t i = 0; i < v.size(); ++i)
            v[i] = holding[i] && fromPort (i, ports[i]) == portAtRestore[i] ? inForce[i] : fromPort (i, ports[i]);

        return v;
    }

    // What a run() or an activate() reads.
    parameters::Values read (const parameters::Values& ports)
    {
        const auto v = upcoming (ports);

        for (size_t i = 0; i < v.size(); ++i)
            holding[i] = holding[i] && v[i] != fromPort (i, ports[i]);

        inForce = v;
        return v;
    }

    void restore (const parameters::Values& restored, const parameters::Values& portsAtRestore)
    {
        for (size_t i = 0; i < restored.size(); ++i)
        {
            portAtRestore[i] = fromPort (i, portsAtRestore[i]);
            holding[i] = true;
        }

        inForce = restored;
    }

    parameters::Values inForce = parameters::defaults(), portAtRestore {};
    bool holding[3] = {};
};

// Thousands of seeded host sequences of every call above in any legal order, the sound checked
// after every run() against the expectation and every saved state against what plays next.
TEST (Lv2HostOrders, SeededRandomSequencesFollowTheUsersSettings)
{
    std::mt19937 random (27);
    const auto chance = [&] (int percent) { return (int) (random() % 100) < percent; };
    const float wild[] = { nan, std::numeric_limits<float>::infinity(), -1.0e6f, 1.0e6f, -17.993f, 100.004f };
    const auto oldValues = applied ({ -12.34f, -3.27f, 42.42f });
    const auto randomPorts = [&] (parameters::Values ports)
    {
        for (size_t i = 0; i < ports.size(); ++i)
        {
            if (chance (40))
                continue;

            const auto& p = parameters::table[i];
            ports[i] = chance (10) ? wild[random() % std::size (wild)]
                                   : p.minimum + p.step * (float) (random() % (unsigned) std::lround ((p.maximum - p.minimum) / p.step + 1.0f));
        }

        return ports;
    };

    const int sequences = 2000;

    for (int sequence = 0; sequence < sequences; ++sequence)
    {
        const auto* uri = chance (50) ? &stereoUri : &monoUri;
        const double rates[] = { 44100.0, 48000.0, 96000.0 };
        auto rig = std::make_unique<Rig> (*uri, rates[random() % 3]);
        Expectation expect;
        bool active = false;
        std::map<int, std::pair<LilvState*, parameters::Values>> slots;
        std::string calls;

        for (int call = 0; call < 24; ++call)
        {
            const auto ports = rig->ports();

            switch (random() % 11)
            {
                case 0:
                case 1:
                    calls += " ports";
                    rig->setPorts (randomPorts (ports));
                    break;

                case 2:
                    calls += active ? " deactivate" : " activate";

                    if (active)
                        rig->lv2->deactivate();
                    else
                        rig->activate (expect.read (ports));

                    active = ! active;
                    break;

                case 3:
                case 4:
                case 5:
                    if (active)
                    {
                        calls += " run";
                        const auto frames = 1 + (int) (random() % (chance (10) ? Rig::maxFrames : 300));
                        ASSERT_TRUE (rig->run (expect.read (ports), frames)) << "sequence " << sequence << ":" << calls;
                    }
                    break;

                case 6:
                {
                    const auto slot = (int) (random() % 2);
                    calls += " save:" + std::to_string (slot);
                    auto* state = rig->lv2->saveState();
                    ASSERT_NE (state, nullptr);
                    ASSERT_EQ (blockValues (state), expect.upcoming (ports)) << "sequence " << sequence << ":" << calls;

                    if (slots.count (slot) != 0)
                        lilv_state_free (slots[slot].first);

                    slots[slot] = { state, expect.upcoming (ports) };
                    break;
                }

                case 7:
                case 8:
                {
                    const auto slot = (int) (random() % 2);

                    if (slots.count (slot) == 0)
                        break;

                    // lilv's restore (the property, then the ports), or the property alone.
                    const auto withPorts = chance (60);
                    calls += (withPorts ? " restore:" : " restore-state:") + std::to_string (slot);

                    if (withPorts)
                        rig->lv2->restoreState (slots[slot].first);
                    else
                        lilv_state_restore (slots[slot].first, rig->lv2->instance, nullptr, nullptr, 0, world().urids.features);

                    expect.restore (slots[slot].second, ports);
                    rig->restored();
                    break;
                }

                case 9:
                {
                    calls += " old-session";
                    auto* state = oldSession();
                    lilv_state_restore (state, rig->lv2->instance, nullptr, nullptr, 0, world().urids.features);
                    lilv_state_free (state);
                    expect.restore (oldValues, ports);
                    rig->restored();
                    break;
                }

                case 10:
                {
                    // JUCE's host and REAPER: save, destroy, a new instance on the same port
                    // values (at another rate, at times), restore, activate.
                    calls += " save-recreate-restore";
                    auto* state = rig->lv2->saveState();
                    ASSERT_NE (state, nullptr);
                    const auto saved = expect.upcoming (ports);
                    ASSERT_EQ (blockValues (state), saved) << "sequence " << sequence << ":" << calls;
                    const auto kept = rig->lv2->controls;
                    const auto rate = chance (30) ? rates[random() % 3] : rig->sampleRate;
                    rig.reset();
                    rig = std::make_unique<Rig> (*uri, rate, true, &kept);
                    expect = Expectation();
                    expect.restore (saved, rig->ports());
                    rig->lv2->restoreState (state);
                    lilv_state_free (state);
                    rig->restored();
                    rig->activate (expect.read (rig->ports()));
                    active = true;
                    break;
                }

                default: break;
            }
        }

        for (auto& [slot, state] : slots)
            lilv_state_free (state.first);
    }
}

//==============================================================================
// The factory presets as hosts find them (the plug-in's related pset:Preset resources, by label)
// and apply them (lilv: the state, then the port values): each plays the engine at its values.
TEST (Lv2Presets, EveryPresetIsListedAndPlaysItsValues)
{
    auto& w = world();

    for (const auto* uri : { &stereoUri, &monoUri })
    {
        auto* presetClass = lilv_new_uri (w.world, LV2_PRESETS__Preset);
        auto* labelPredicate = lilv_new_uri (w.world, LILV_NS_RDFS "label");
        auto* related = lilv_plugin_get_related (w.plugin (*uri), presetClass);
        std::map<std::string, const LilvNode*> byLabel;

        LILV_FOREACH (nodes, i, related)
        {
            const auto* preset = lilv_nodes_get (related, i);
            lilv_world_load_resource (w.world, preset);
            auto* label = lilv_world_get (w.world, preset, labelPredicate, nullptr);
            ASSERT_NE (label, nullptr) << lilv_node_as_uri (preset);
            byLabel[lilv_node_as_string (label)] = preset;
            lilv_node_free (label);
        }

        EXPECT_EQ (byLabel.size(), presets::table.size());

        for (const auto& preset : presets::table)
        {
            SCOPED_TRACE (std::string (preset.name) + (uri == &monoUri ? " (mono)" : " (stereo)"));
            const auto found = byLabel.find (std::string (preset.name));
            ASSERT_NE (found, byLabel.end());
            auto* state = lilv_state_new_from_world (w.world, &w.urids.mapFeature, found->second);
            ASSERT_NE (state, nullptr);

            // Applied to an instance that was playing something else, and to a fresh one.
            for (const auto fresh : { false, true })
            {
                Rig rig (*uri, 48000.0);
                const parameters::Values before { -30.0f, -9.0f, 70.0f };
                rig.setPorts (before);
                rig.activate (applied (before));

                if (! fresh)
                {
                    ASSERT_TRUE (rig.run (applied (before), 700));
                }

                rig.lv2->restoreState (state);
                rig.restored();
                EXPECT_EQ (rig.ports(), preset.values);
                ASSERT_TRUE (rig.run (applied (preset.values), 1000));
                ASSERT_TRUE (rig.run (applied (preset.values), 333));

                auto* saved = rig.lv2->saveState();
                EXPECT_EQ (blockValues (saved), applied (preset.values));
                lilv_state_free (saved);
            }

            lilv_state_free (state);
        }

        lilv_nodes_free (related);
        lilv_node_free (labelPredicate);
        lilv_node_free (presetClass);
    }
}
} // namespace
