// The side-by-side comparison through a plain LV2 host on lilv, with no JUCE hosting layer between
// the clock and each plug-in's run(): a block costs here what the plug-in itself costs (for ours,
// its LV2 wrapper included). TesselSideBySide's JUCE host adds a cost of its own per block to
// every LV2 contender; the two tables together tell the host's share from the plug-ins'.
//
//   TesselLilvSideBySide [--block N] [--signal vocal|hot|noise|half-silent]
#include "../tests/helpers/Fnv1a.h"
#include "SideBySideCommon.h"
#include "inprocess/InProcess.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include "core/ParameterTable.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace tessel::benchmark;
constexpr int repetitions = 7;
constexpr size_t atomCapacity = 8192;

// The host's URIDs: one table for every plug-in.
struct Urids
{
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<Urids*> (handle);
        const auto [it, added] = self.ids.emplace (uri, (LV2_URID) self.uris.size() + 1);
        if (added)
            self.uris.push_back (uri);
        return it->second;
    }

    static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        const auto& self = *static_cast<Urids*> (handle);
        return urid >= 1 && urid <= self.uris.size() ? self.uris[urid - 1].c_str() : nullptr;
    }

    LV2_URID operator() (const char* uri) { return map (this, uri); }

    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
    LV2_URID_Map mapFeature { this, map };
    LV2_URID_Unmap unmapFeature { this, unmap };
};

struct AtomBuffer
{
    alignas (16) uint8_t bytes[atomCapacity];
    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (bytes); }
};

// One plug-in instance with every port connected: audio to block buffers, controls to their
// defaults or the values asked for (by symbol), atom inputs to an empty sequence.
class Instance
{
public:
    Instance (LilvWorld* world, const LilvPlugin* plugin, Urids& urids, int blockSize, const std::map<std::string, float>& controls)
    {
        nominalBlock = blockSize;
        const auto atomInt = urids (LV2_ATOM__Int);
        options = { { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &minBlock },
                    { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), atomInt, &nominalBlock },
                    { LV2_OPTIONS_INSTANCE, 0, urids (LV2_PARAMETERS__sampleRate), sizeof (float), urids (LV2_ATOM__Float), &rate },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        features = { { LV2_URID__map, &urids.mapFeature }, { LV2_URID__unmap, &urids.unmapFeature }, { LV2_OPTIONS__options, options.data() },
                     { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
        for (auto& f : features)
            featureList.push_back (&f);
        featureList.push_back (nullptr);

        instance = lilv_plugin_instantiate (plugin, sampleRate, featureList.data());
        if (instance == nullptr)
            return;

        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        controlValues.assign (numPorts, 0.0f);
        std::vector<float> defaults (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

        auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        auto* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
        auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);

        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, p);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            const auto isInput = lilv_port_is_a (plugin, port, inputClass);

            if (lilv_port_is_a (plugin, port, audioClass))
            {
                auto* buffer = audioBuffer (inputs.size() + outputs.size());
                (isInput ? inputs : outputs).push_back (buffer);
                lilv_instance_connect_port (instance, p, buffer);
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                const auto wanted = controls.find (symbol);
                controlValues[p] = isInput && wanted != controls.end() ? wanted->second : (std::isnan (defaults[p]) ? 0.0f : defaults[p]);
                lilv_instance_connect_port (instance, p, &controlValues[p]);
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                atoms.push_back (std::make_unique<AtomBuffer>());
                (isInput ? atomInputs : atomOutputs).push_back (atoms.back()->sequence());
                lilv_instance_connect_port (instance, p, atoms.back()->bytes);
            }
            else
            {
                lilv_instance_connect_port (instance, p, nullptr);
            }
        }

        for (auto* node : { audioClass, controlClass, inputClass, atomClass })
            lilv_node_free (node);

        for (auto* sequence : atomInputs)
        {
            LV2_Atom_Forge forge;
            lv2_atom_forge_init (&forge, &urids.mapFeature);
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (sequence), atomCapacity);
            LV2_Atom_Forge_Frame frame;
            lv2_atom_forge_sequence_head (&forge, &frame, 0);

            lv2_atom_forge_pop (&forge, &frame);
        }

        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool isValid() const { return instance != nullptr && inputs.size() >= (size_t) numChannels && outputs.size() >= (size_t) numChannels; }

    void process (float* const* data, int n)
    {
        for (int c = 0; c < numChannels; ++c)
            std::copy (data[c], data[c] + n, inputs[(size_t) c]);

        for (auto* sequence : atomOutputs)
        {
            sequence->atom.type = 0;
            sequence->atom.size = (uint32_t) (atomCapacity - sizeof (LV2_Atom));
        }

        lilv_instance_run (instance, (uint32_t) n);

        // What was asked for is sent once; later blocks carry empty sequences.
        for (auto* sequence : atomInputs)
            sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);

        for (int c = 0; c < numChannels; ++c)
            std::copy (outputs[(size_t) c], outputs[(size_t) c] + n, data[c]);
    }

private:
    // Port buffers a kilobyte and more apart modulo 4 KB. Where an output sat a few bytes past an
    // input modulo 4 KB, as separate allocations may, the CPU took stores to the one for stores
    // to the other and one peer's cost swung by half between runs of this program.
    float* audioBuffer (size_t index)
    {
        constexpr size_t stride = (size_t) maximumBlockSize + 272;
        if (arena.empty())
            arena.assign (8 * stride + 16, 0.0f);
        auto* base = arena.data() + (16 - (reinterpret_cast<uintptr_t> (arena.data()) / sizeof (float)) % 16) % 16;
        return base + std::min<size_t> (index, 7) * stride;
    }

    int32_t maxBlock = maximumBlockSize, minBlock = 1, nominalBlock = 512;
    float rate = (float) sampleRate;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featureList;
    LilvInstance* instance = nullptr;
    std::vector<float> controlValues;
    std::vector<float> arena;
    std::vector<float*> inputs, outputs;
    std::vector<std::unique_ptr<AtomBuffer>> atoms;
    std::vector<LV2_Atom_Sequence*> atomInputs, atomOutputs;
};

struct Contender
{
    std::string name, note;
    std::function<void (float* const*, int)> process;
    int blockSize;
    std::vector<double> costs = {};
    uint64_t outputHash = 0;
};
} // namespace

int main (int argc, char** argv)
{
    int blockSize = 512;
    std::string signalKind = "vocal";

    auto understood = argc % 2 == 1;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--block") == 0)
            blockSize = std::clamp (std::atoi (argv[i + 1]), 1, maximumBlockSize);
        else if (std::strcmp (argv[i], "--signal") == 0)
            signalKind = argv[i + 1];
        else
            understood = false;
    }

    if (! understood || ! isSignalKind (signalKind))
    {
        std::fprintf (stderr, "usage: TesselLilvSideBySide [--block N] [--signal vocal|hot|noise|half-silent]\n");
        return 2;
    }

    // Denormals flushed, as audio threads in DAWs run: without it a peer's cost swings with how
    // long its filters take to decay in the signal's pauses.
    _mm_setcsr (_mm_getcsr() | 0x8040);

    // The bundle just built, then the peers; nothing from ~/.lv2 or /usr/local, where an installed
    // copy of ours could stand in for the one built.
    const std::string ourBundle = TESSEL_LV2_BUNDLE;
    setenv ("LV2_PATH", (ourBundle.substr (0, ourBundle.find_last_of ('/')) + ":/usr/lib/lv2").c_str(), 1);
    auto* world = lilv_world_new();
    lilv_world_load_all (world);
    const auto* plugins = lilv_world_get_all_plugins (world);
    Urids urids;

    const auto input = makeSignal (signalKind);
    std::vector<Contender> contenders;
    std::vector<std::unique_ptr<Instance>> instances;
    std::vector<std::string> notLoaded;

    void* ours = tessel_inprocess_create (sampleRate, blockSize, numChannels, threshold, gain, air);
    contenders.push_back ({ "Tessel, processor in-process", "threshold -18, gain 0, air 50",
                            [&] (float* const* d, int n) { tessel_inprocess_process (ours, d, numChannels, n); }, blockSize });

    const std::string uri = TESSEL_LV2_URI;
    struct Peer
    {
        std::string name, uri, note;
        std::map<std::string, float> controls;
        int blockSize;
    };
    namespace parameters = tessel::parameters;
    // Our control ports are named by the parameter IDs.
    const std::map<std::string, float> ourSettings { { std::string (parameters::table[parameters::threshold].id), threshold },
                                                     { std::string (parameters::table[parameters::gain].id), gain },
                                                     { std::string (parameters::table[parameters::air].id), air } };
    std::vector<Peer> peers = {
        { "Tessel LV2 (lilv host)", uri, "Threshold -18, Gain 0, Air 50, on its control ports", ourSettings, blockSize },
        { "x42 compressor (darc)", "http://gareus.org/oss/lv2/darc#stereo", "threshold -18, Ratio 0.75, attack 0.001, release 0.3",
          { { "threshold", -18.0f }, { "Ratio", 0.75f }, { "attack", 0.001f }, { "release", 0.3f } }, blockSize },
        { "x42 limiter (dpl)", "http://gareus.org/oss/lv2/dpl#stereo", "threshold -0.1, release 0.001",
          { { "threshold", -0.1f }, { "release", 0.001f } }, blockSize },
    };

    // Small blocks are judged against our own cost in 512-sample blocks, measured in the same run.
    if (blockSize != referenceBlockSize)
        peers.push_back ({ referenceRowName, uri, "as above, in blocks of 512", ourSettings, referenceBlockSize });

    for (const auto& peer : peers)
    {
        auto* node = lilv_new_uri (world, peer.uri.c_str());
        const auto* plugin = lilv_plugins_get_by_uri (plugins, node);
        lilv_node_free (node);

        if (plugin == nullptr)
        {
            notLoaded.push_back (peer.name + " (" + peer.uri + "): not installed");
            continue;
        }

        if (peer.uri == uri)
        {
            auto* path = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_library_uri (plugin)), nullptr);
            const std::string library = path != nullptr ? path : "";
            lilv_free (path);

            if (library.rfind (ourBundle + "/", 0) != 0)
            {
                std::fprintf (stderr, "TesselLilvSideBySide: %s would be measured in place of the bundle built at %s\n", library.c_str(),
                              ourBundle.c_str());
                return 1;
            }
        }

        auto instance = std::make_unique<Instance> (world, plugin, urids, peer.blockSize, peer.controls);
        if (! instance->isValid())
        {
            notLoaded.push_back (peer.name + " (" + peer.uri + "): could not be instantiated as stereo");
            continue;
        }

        auto* raw = instance.get();
        instances.push_back (std::move (instance));
        contenders.push_back ({ peer.name, peer.note, [raw] (float* const* d, int n) { raw->process (d, n); }, peer.blockSize });
    }

    std::vector<float> work[numChannels];
    for (auto& w : work)
        w.resize ((size_t) std::max (blockSize, referenceBlockSize));

    // Timed over the whole signal, as TesselSideBySide times it: reading the thread's clock
    // around every block would cost more than a small block's work.
    const auto runOnce = [&] (Contender& contender, bool hashOutput)
    {
        float* const pointers[] = { work[0].data(), work[1].data() };
        tessel::test::Fnv1a64 hash;
        const auto start = threadSeconds();

        for (int offset = 0; offset < numSamples; offset += contender.blockSize)
        {
            const auto n = std::min (contender.blockSize, numSamples - offset);
            for (int c = 0; c < numChannels; ++c)
                std::copy (input[(size_t) c].begin() + offset, input[(size_t) c].begin() + offset + n, work[c].begin());

            contender.process (pointers, n);

            if (hashOutput)
                for (int c = 0; c < numChannels; ++c)
                    for (int i = 0; i < n; ++i)
                    {
                        hash.add (pointers[c][i]);
                    }
        }

        contender.outputHash = hashOutput ? hash.value : contender.outputHash;
        return (threadSeconds() - start) * 1.0e9 / (double (numSamples) * numChannels);
    };

    for (auto& contender : contenders)
        runOnce (contender, true); // warm-up, and the output to compare

    for (int r = 0; r < repetitions; ++r)
        for (auto& contender : contenders)
            contender.costs.push_back (runOnce (contender, false));

    std::vector<Row> rows;
    for (const auto& contender : contenders)
        rows.push_back ({ contender.name, contender.note, contender.costs });

    printTable ("Through a plain lilv host. Stereo 48 kHz, " + std::to_string (blockSize) + "-sample blocks, 60 s of the " + signalKind
                    + " signal; " + std::to_string (repetitions) + " interleaved repetitions after a warm-up.",
                rows, "Tessel LV2 (lilv host)", blockSize);

    // The same processor with the same settings in the same blocks: the same bits, or the LV2
    // parameters did not arrive.
    if (contenders.size() > 1 && contenders[1].name == "Tessel LV2 (lilv host)")
        std::printf ("Tessel LV2 output %s the in-process processor's, bit for bit\n",
                     contenders[1].outputHash == contenders[0].outputHash ? "matches" : "DIFFERS FROM");

    printNotLoaded (notLoaded);

    instances.clear();
    tessel_inprocess_destroy (ours);
    lilv_world_free (world);
    return 0;
}
