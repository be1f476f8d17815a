/*
 * Loads one LV2 bundle into lilv, instantiates its plug-ins and drives them from plain float
 * buffers. The world owns the plug-in descriptions and the URID table, and its instances borrow
 * both, so it must outlive them. An instance sorts its ports by class while it is constructed,
 * then exchanges control values with the plug-in through shared memory: a write to a control is
 * seen at the next run, and output ports are read back from the same array. Saving and restoring
 * state go through that array too.
 */
#pragma once

// A plain lilv host for the built LV2 bundle: only that bundle is loaded (never an installed
// copy), every port gets a buffer of its own, and the URID map is the host's.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessel::test
{
// Holds pointers to itself in its feature structs, so an instance has to stay at one address; a
// copy's features would still point into the original.
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        // A URI already seen gets its old number back. The first URI becomes 1, the second 2, so 0
        // stays free, as LV2 reserves it for "no URID".
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) i + 1;

        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID urid) const { return urid > 0 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr; }

    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<UridMap*> (h)->unmap (u); } };
    const LV2_Feature mapF { LV2_URID__map, &mapFeature }, unmapF { LV2_URID__unmap, &unmapFeature };
    // LV2 feature lists end with a null pointer, hence the third element.
    const LV2_Feature* features[3] = { &mapF, &unmapF, nullptr };

private:
    std::vector<std::string> uris;
};

class Lv2World
{
public:
    explicit Lv2World (const std::string& bundleDir) : world (lilv_world_new())
    {
        // An LV2 bundle URI names a directory and has to end in a slash, which the caller's path
        // need not have.
        auto* bundle = lilv_new_file_uri (world, nullptr, (bundleDir + "/").c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
    }

    ~Lv2World() { lilv_world_free (world); }
    Lv2World (const Lv2World&) = delete;
    Lv2World& operator= (const Lv2World&) = delete;

    // Null when the bundle has no plug-in of that URI. The result belongs to the world and must
    // not be freed; only the lookup node is released here.
    const LilvPlugin* plugin (const std::string& uri) const
    {
        auto* node = lilv_new_uri (world, uri.c_str());
        const auto* p = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
        lilv_node_free (node);
        return p;
    }

    LilvWorld* world;
    UridMap urids;
};

// One instance with a buffer for every port. Audio buffers are sized per run.
class Lv2Instance
{
public:
    // The control ports are connected at once, as most hosts do, unless `connectNow` is false.
    // `features` replaces the world's URID map and unmap when given.
    Lv2Instance (Lv2World& w, const LilvPlugin* p, double rate, bool withFeatures = true, bool connectNow = true,
                 const LV2_Feature* const* features = nullptr)
        : world (w), plugin (p)
    {
        // An explicit list wins even when `withFeatures` is false.
        instance = lilv_plugin_instantiate (plugin, rate, features != nullptr ? features : withFeatures ? world.urids.features : nullptr);

        // After a refused instantiation the port tables stay empty, so callers check valid()
        // before using anything else; control() would throw.
        if (instance == nullptr)
            return;

        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        // Sized once, before any port is connected, because the plug-in keeps the addresses of
        // these elements. Audio ports have a slot too, unused, so that a port index can be used
        // directly.
        controls.assign (numPorts, 0.0f);
        auto* audioClass = lilv_new_uri (world.world, LILV_URI_AUDIO_PORT);
        auto* inputClass = lilv_new_uri (world.world, LILV_URI_INPUT_PORT);

        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            symbols[lilv_node_as_string (lilv_port_get_symbol (plugin, port))] = i;

            if (lilv_port_is_a (plugin, port, audioClass))
            {
                (lilv_port_is_a (plugin, port, inputClass) ? audioIn : audioOut).push_back (i);
                // Audio ports have no buffer yet; run() connects them.
                continue;
            }

            // Stays null for a port without a default, which then starts at 0; lilv_node_free
            // accepts null.
            LilvNode* def = nullptr;
            lilv_port_get_range (plugin, port, &def, nullptr, nullptr);
            controls[i] = def != nullptr ? lilv_node_as_float (def) : 0.0f;
            lilv_node_free (def);
            controlPorts.push_back (i);
        }

        lilv_node_free (audioClass);
        lilv_node_free (inputClass);

        if (connectNow)
            connectControls();
    }

    void connectControls()
    {
        // Output control ports are connected here as well, which is how a meter or the latency can
        // be read with control().
        for (const auto i : controlPorts)
            lilv_instance_connect_port (instance, i, &controls[i]);
    }

    ~Lv2Instance()
    {
        if (instance != nullptr)
            lilv_instance_free (instance);
    }

    Lv2Instance (const Lv2Instance&) = delete;
    Lv2Instance& operator= (const Lv2Instance&) = delete;

    bool valid() const { return instance != nullptr; }
    float& control (const std::string& symbol) { return controls.at (symbols.at (symbol)); }
    uint32_t index (const std::string& symbol) const { return symbols.at (symbol); }
    size_t numChannels() const { return audioIn.size(); }

    void activate() { lilv_instance_activate (instance); }
    void deactivate() { lilv_instance_deactivate (instance); }

    // Runs `frames` samples of each channel from `in` into `out` (separate buffers, or the same
    // buffers when `inPlace`).
    void run (const std::vector<float*>& in, const std::vector<float*>& out, uint32_t frames)
    {
        // Channels pair up by port order: the first audio input with the first audio output. Both
        // vectors need at least numChannels() entries. Nothing is allocated here, so tests can
        // count the plug-in's heap calls around this call.
        for (size_t c = 0; c < audioIn.size(); ++c)
        {
            lilv_instance_connect_port (instance, audioIn[c], in[c]);
            lilv_instance_connect_port (instance, audioOut[c], out[c]);
        }

        lilv_instance_run (instance, frames);
    }

    // Null when the plug-in offers no state extension.
    const LV2_State_Interface* stateInterface() const
    {
        return static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    }

    // A state as a host saves it: port values and the plug-in's own properties.
    LilvState* saveState()
    {
        // The caller frees the result with lilv_state_free.
        return lilv_state_new_from_instance (plugin, instance, &world.urids.mapFeature, nullptr, nullptr, nullptr, nullptr,
                                             &Lv2Instance::portValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, world.urids.features);
    }

    // Restores the plug-in's properties, then the port values, as lilv does.
    void restoreState (const LilvState* state)
    {
        lilv_state_restore (state, instance, &Lv2Instance::setPortValue, this, 0, world.urids.features);
    }

    Lv2World& world;
    const LilvPlugin* plugin;
    LilvInstance* instance = nullptr;
    // Indexed by port index; resizing it would leave the connected ports pointing at freed memory.
    std::vector<float> controls;
    std::vector<uint32_t> audioIn, audioOut, controlPorts;
    std::map<std::string, uint32_t> symbols;

private:
    static const void* portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto& me = *static_cast<Lv2Instance*> (self);
        *size = sizeof (float);
        *type = me.world.urids.map (LV2_ATOM__Float);
        // Points into the live array rather than at a copy, so the value is the one the port holds
        // at the time of the save.
        return &me.controls.at (me.symbols.at (symbol));
    }

    static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto& me = *static_cast<Lv2Instance*> (self);

        // A value whose symbol is unknown, or which is not a 4-byte atom Float, is skipped and the
        // port keeps what it had. A state naming ports the plug-in no longer has therefore still
        // restores.
        if (const auto it = me.symbols.find (symbol); it != me.symbols.end() && size == sizeof (float) && type == me.world.urids.map (LV2_ATOM__Float))
            std::memcpy (&me.controls[it->second], value, sizeof (float));
    }
};
} // namespace tessel::test
