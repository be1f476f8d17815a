// Saves an LV2 session state (as a host would, through lilv) after restoring a saved-state block
// into the plug-in, for fixtures of sessions saved by a given build.
//
// TesselLv2SaveSession BUNDLE_DIR PLUGIN_URI STATE_BLOCK_FILE OUTPUT_DIR

#include "core/SavedState.h"
#include "lv2/Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace tessel;

// One table serves both sides: main hands its features to the plug-in and to lilv, and map() below
// takes the host's own numbers from it, so a URID means the same URI everywhere in the process.
test::UridMap urids;

LV2_URID map (const char* uri) { return urids.map (uri); }

// The one property offered to the plug-in on restore. It owns its text, so the pointer retrieve()
// hands out stays valid for as long as main keeps the struct.
struct Retrieval
{
    std::string text;
    LV2_URID key, type;
};

// Called back by the plug-in from inside restore(), with the Retrieval that main passed as the
// handle.
const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const auto& r = *static_cast<const Retrieval*> (handle);

    // Null is LV2's answer for a property that is not stored; the output arguments are then left
    // untouched.
    if (key != r.key)
        return nullptr;

    *size = r.text.size() + 1;
    *type = r.type;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    // Points into r.text rather than at a copy. The size set above counts the terminating zero, as
    // an LV2 string needs: a text of 8 characters is reported as 9 bytes.
    return r.text.c_str();
}

// Control port values by symbol, filled while main connects the ports and read back by portValue()
// when lilv builds the state.
std::map<std::string, float> controlValues;

const void* portValue (const char* symbol, void*, uint32_t* size, uint32_t* type)
{
    // Static because lilv reads the value through the returned pointer after this function has
    // ended. The next call overwrites it.
    static float value = 0.0f;
    // A symbol that main did not record is inserted here with 0, so the answer is never null.
    value = controlValues[symbol];
    *size = sizeof (float);
    *type = map (LV2_ATOM__Float);
    return &value;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::cerr << "usage: TesselLv2SaveSession BUNDLE_DIR PLUGIN_URI STATE_BLOCK_FILE OUTPUT_DIR\n";
        return 2;
    }

    std::ifstream file (argv[3], std::ios::binary);
    // Stream buffer iterators take every byte as it is, whereas formatted reading would skip
    // whitespace bytes inside the block.
    const std::vector<unsigned char> block ((std::istreambuf_iterator<char> (file)), {});

    auto* world = lilv_world_new();
    // The slash makes the path a directory URI, the form in which lilv expects a bundle.
    auto* bundle = lilv_new_file_uri (world, nullptr, (std::string (argv[1]) + "/").c_str());
    // Nothing else is loaded, so the lookup below cannot pick up another installed build of the
    // same plug-in.
    lilv_world_load_bundle (world, bundle);
    auto* uri = lilv_new_uri (world, argv[2]);
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);

    if (plugin == nullptr)
    {
        std::cerr << "no plug-in " << argv[2] << " in " << argv[1] << "\n";
        return 1;
    }

    auto& mapFeature = urids.mapFeature;
    auto& unmapFeature = urids.unmapFeature;
    int32_t maxBlock = 4096;
    // The option holds the address of maxBlock, not its value, so the variable has to outlive the
    // instance. The zeroed entry ends the list.
    LV2_Options_Option options[] = { { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof maxBlock,
                                       map (LV2_ATOM__Int), &maxBlock },
                                     { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
    // boundedBlockLength carries no data; it obliges the host to give the maximum block length,
    // which the options do.
    const LV2_Feature mapF { LV2_URID__map, &mapFeature }, unmapF { LV2_URID__unmap, &unmapFeature },
        optionsF { LV2_OPTIONS__options, options }, boundedF { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapF, &unmapF, &optionsF, &boundedF, nullptr };

    auto* instance = lilv_plugin_instantiate (plugin, 48000.0, features);

    if (instance == nullptr)
        return 1;

    // Every port gets a buffer; atom ports an empty sequence.
    std::vector<std::vector<float>> buffers;
    // Sized once, because ports keep the address of their element and a reallocation would leave
    // them dangling. The two outer vectors may grow while ports are connected: moving an inner
    // vector keeps its heap storage.
    std::vector<float> controls (lilv_plugin_get_num_ports (plugin), 0.0f);
    std::vector<std::vector<uint8_t>> atoms;
    auto* atomPort = lilv_new_uri (world, LV2_ATOM__AtomPort);
    auto* audioPort = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
    auto* inputPort = lilv_new_uri (world, LILV_URI_INPUT_PORT);

    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);

        if (lilv_port_is_a (plugin, port, audioPort))
        {
            buffers.emplace_back (512, 0.0f);
            lilv_instance_connect_port (instance, i, buffers.back().data());
        }
        else if (lilv_port_is_a (plugin, port, atomPort))
        {
            atoms.emplace_back (65536, 0);
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atoms.back().data());
            sequence->atom.type = map (LV2_ATOM__Sequence);
            // An input with room for the body header alone holds no events. An output announces
            // its capacity instead: 65536 bytes less the 8 of the atom header, so 65528.
            sequence->atom.size = lilv_port_is_a (plugin, port, inputPort) ? sizeof (LV2_Atom_Sequence_Body) : 65536 - sizeof (LV2_Atom);
            lilv_instance_connect_port (instance, i, sequence);
        }
        else
        {
            LilvNode* def = nullptr;
            lilv_port_get_range (plugin, port, &def, nullptr, nullptr);
            // A port that declares no default starts at 0.
            controls[i] = def != nullptr ? lilv_node_as_float (def) : 0.0f;
            // Recorded before the plug-in runs, so the session gets the default port values
            // whatever the restored block contains.
            controlValues[lilv_node_as_string (lilv_port_get_symbol (plugin, port))] = controls[i];
            lilv_node_free (def);
            lilv_instance_connect_port (instance, i, &controls[i]);
        }
    }

    const auto* stateInterface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    // The key is the plug-in's URI with a suffix: urn:a becomes urn:a:StateString. The block
    // travels under it as base64 text.
    Retrieval retrieval { state::portable::encodeBase64 (block.data(), block.size()), map ((std::string (argv[2]) + ":StateString").c_str()), map (LV2_ATOM__String) };

    // The null test comes first, so a plug-in without the state interface ends in the same message
    // as one that rejects the block.
    if (stateInterface == nullptr || stateInterface->restore (instance->lv2_handle, retrieve, &retrieval, 0, features) != LV2_STATE_SUCCESS)
    {
        std::cerr << "the plug-in refused the state\n";
        return 1;
    }

    lilv_instance_activate (instance);
    // One block passes between restore and save, so what is saved is the state after processing.
    // 512 is the length of the audio buffers and must not exceed it.
    lilv_instance_run (instance, 512);

    auto* state = lilv_state_new_from_instance (plugin, instance, &mapFeature, nullptr, nullptr, nullptr, argv[4], portValue, nullptr,
                                                LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
    // lilv returns 0 on success; the 1 makes a state that could not be created count as a failed
    // save.
    const auto saved = state != nullptr ? lilv_state_save (world, &mapFeature, &unmapFeature, state, nullptr, argv[4], "state.ttl") : 1;

    lilv_state_free (state);
    // The instance goes before the world, which owns the plug-in description it was made from.
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
    lilv_node_free (atomPort);
    lilv_node_free (audioPort);
    lilv_node_free (inputPort);
    lilv_node_free (uri);
    lilv_node_free (bundle);
    lilv_world_free (world);
    return saved == 0 ? 0 : 1;
}
