/*
 * Lets tests call the built binary over its C interface. A ClapModule comes first and yields the
 * factory; each Instance then creates a plug-in from it, with a Host of its own, and must be gone
 * before the module, which unloads the code. Callbacks find their C++ object through a raw
 * pointer, host_data or ctx, so these objects have to stay in place while the plug-in knows them.
 * Requests for a restart, a callback or a flush are only counted, and a test has to act on them
 * itself.
 */
#pragma once

// A minimal CLAP host for the built plug-in file: it loads the binary, makes instances through its
// factory, and hands them event lists, audio buffers and streams of its own, recording what the
// plug-in tells it (rescans, flush requests, latency changes, preset loads, output events).
#include "formats/clap/ClapAbi.h"

#if defined(_WIN32)
    #define WIN32_LEAN_AND_MEAN
    #include <windows.h>
#else
    #include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessel::test::clap
{
using namespace tessel::clap;

#if defined(_WIN32)
// The file by its UTF-8 name, as hosts hand CLAP its path.
inline void* openLibrary (const std::string& path)
{
    // Passing -1 makes both calls count the closing null, so "a.clap" needs 7 wide characters and
    // not 6, and the result is already terminated for LoadLibraryW.
    std::wstring wide ((size_t) MultiByteToWideChar (CP_UTF8, 0, path.c_str(), -1, nullptr, 0), L'\0');
    MultiByteToWideChar (CP_UTF8, 0, path.c_str(), -1, wide.data(), (int) wide.size());

    if (auto* h = LoadLibraryW (wide.c_str()))
        return reinterpret_cast<void*> (h);

    throw std::runtime_error ("LoadLibrary failed with error " + std::to_string (GetLastError()) + ": " + path);
}

inline void* librarySymbol (void* h, const char* name) { return reinterpret_cast<void*> (GetProcAddress (static_cast<HMODULE> (h), name)); }
inline void closeLibrary (void* h) { FreeLibrary (static_cast<HMODULE> (h)); }
#else
inline void* openLibrary (const std::string& path)
{
    // RTLD_NOW resolves undefined symbols at once, so a missing function fails here with dlerror's
    // reason and not in the middle of a test. RTLD_LOCAL keeps the plug-in's symbols from
    // libraries loaded later.
    if (auto* h = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL))
        return h;

    throw std::runtime_error (std::string ("dlopen: ") + dlerror());
}

inline void* librarySymbol (void* h, const char* name) { return dlsym (h, name); }
inline void closeLibrary (void* h) { dlclose (h); }
#endif

// The binary, loaded once for the program and initialised once.
class ClapModule
{
public:
    explicit ClapModule (const std::string& path) : handle (openLibrary (path))
    {
        entry = static_cast<const clap_plugin_entry_t*> (librarySymbol (handle, "clap_entry"));

        // The symbol is tested first, as init is called through it, and init must succeed before
        // the entry is asked for a factory.
        if (entry == nullptr || ! entry->init (path.c_str()))
            throw std::runtime_error ("no clap_entry, or its init failed");

        factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (pluginFactoryId));
    }

    ~ClapModule()
    {
        // deinit is code inside the library, so it must run before the library closes.
        entry->deinit();
        closeLibrary (handle);
    }

    // A copy would deinitialise the entry and close the handle a second time.
    ClapModule (const ClapModule&) = delete;
    ClapModule& operator= (const ClapModule&) = delete;

    void* handle;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
};

// Events as a host lays them out: copied bytes, in time order.
class EventList
{
public:
    // Copies e.size bytes and not sizeof e, because the header is only the front of a longer
    // event; its size field must cover the whole struct. Events stay in the order added, so the
    // caller adds them by time.
    void add (const clap_event_header_t& e)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (&e);
        offsets.push_back (storage.size());
        storage.insert (storage.end(), bytes, bytes + e.size);
    }

    void clear()
    {
        storage.clear();
        offsets.clear();
    }

    size_t size() const { return offsets.size(); }
    // Not range-checked; the input list's callback checks first and gives null past the end. The
    // pointer holds until the next add() or clear(), as storage may move.
    const clap_event_header_t* at (size_t i) const { return reinterpret_cast<const clap_event_header_t*> (storage.data() + offsets[i]); }

    clap_input_events_t input { this, [] (const clap_input_events_t* l) { return (uint32_t) self (l).size(); },
                                [] (const clap_input_events_t* l, uint32_t i) { return i < self (l).size() ? self (l).at (i) : nullptr; } };
    clap_output_events_t output { this, [] (const clap_output_events_t* l, const clap_event_header_t* e)
                                  {
                                      static_cast<EventList*> (l->ctx)->add (*e);
                                      return true;
                                  } };

    // Room for a block's events, made before processing so the plug-in's pushes do not allocate.
    void reserve (size_t bytes, size_t events)
    {
        storage.reserve (bytes);
        offsets.reserve (events);
    }

private:
    // One helper serves both list types, which are unrelated structs that each carry ctx.
    template <typename List>
    static EventList& self (const List* l) { return *static_cast<EventList*> (l->ctx); }

    std::vector<unsigned char> storage;
    // Offsets and not pointers, since storage moves when it grows.
    std::vector<size_t> offsets;
};

inline clap_event_param_value_t parameterValue (clap_id id, uint32_t time, double value, bool qtractorStyle = false)
{
    clap_event_param_value_t e {};
    e.header = { sizeof e, time, coreEventSpaceId, eventParamValue, 0 };
    e.param_id = id;
    // Qtractor clears its events with memset: note and port 0 rather than the wildcard -1.
    e.note_id = qtractorStyle ? 0 : -1;
    e.port_index = qtractorStyle ? 0 : -1;
    e.channel = qtractorStyle ? 0 : -1;
    e.key = qtractorStyle ? 0 : -1;
    e.value = value;
    return e;
}

// A host object for one instance; what the plug-in asks of it is counted.
struct Host
{
    Host()
    {
        host.clap_version = clapVersion;
        // The plug-in is handed only the C struct; this pointer is how the callbacks get back to
        // the counters.
        host.host_data = this;
        host.name = "tessel-test-host";
        host.vendor = "Tessel Audio";
        host.url = "";
        host.version = "1";
        host.get_extension = [] (const clap_host_t* h, const char* id) -> const void*
        {
            auto& self = *static_cast<Host*> (h->host_data);

            // CLAP forbids a plug-in to call the host while it is being created. Instance raises
            // the flag around create_plugin, so a test can require this count to be zero.
            if (self.creating)
                ++self.callsWhileCreating;

            const std::string_view e (id);

            if (e == paramsExtensionId)
                return &self.params;
            if (e == latencyExtensionId)
                return &self.latency;
            if (e == stateExtensionId)
                return &self.state;
            if (e == presetLoadExtensionId)
                return &self.presetLoad;

            // The four built-in ids are matched first, so an entry here under one of them would
            // never be reached.
            if (const auto extra = self.extensions.find (std::string (e)); extra != self.extensions.end())
                return extra->second;

            return nullptr;
        };
        host.request_restart = [] (const clap_host_t* h) { ++me (h).restartRequests; };
        host.request_process = [] (const clap_host_t* h) { ++me (h).processRequests; };
        host.request_callback = [] (const clap_host_t* h) { ++me (h).callbackRequests; };
    }

    Host (const Host&) = delete;
    Host& operator= (const Host&) = delete;

    static Host& me (const clap_host_t* h) { return *static_cast<Host*> (h->host_data); }

    clap_host_t host {};
    bool creating = false;
    int callsWhileCreating = 0, restartRequests = 0, processRequests = 0, callbackRequests = 0;
    int rescans = 0, flushRequests = 0, latencyChanges = 0, dirtyMarks = 0;
    std::vector<std::string> presetsLoaded, presetErrors;
    // Further host extensions by id (the GUI's host adds its own).
    std::map<std::string, const void*> extensions;

    clap_host_params_t params { [] (const clap_host_t* h, uint32_t) { ++me (h).rescans; }, [] (const clap_host_t*, clap_id, uint32_t) {},
                                [] (const clap_host_t* h) { ++me (h).flushRequests; } };
    clap_host_latency_t latency { [] (const clap_host_t* h) { ++me (h).latencyChanges; } };
    clap_host_state_t state { [] (const clap_host_t* h) { ++me (h).dirtyMarks; } };
    // A null key is stored as an empty string: building a std::string from null is undefined, and
    // the call must still leave an entry.
    clap_host_preset_load_t presetLoad {
        [] (const clap_host_t* h, uint32_t, const char*, const char* key, int32_t, const char*) { me (h).presetErrors.push_back (key != nullptr ? key : ""); },
        [] (const clap_host_t* h, uint32_t, const char*, const char* key) { me (h).presetsLoaded.push_back (key != nullptr ? key : ""); },
    };
};

// One instance of one of the binary's plug-ins, with its extensions looked up.
class Instance
{
public:
    Instance (const ClapModule& module, const std::string& id)
    {
        host.creating = true;
        plugin = module.factory->create_plugin (module.factory, &host.host, id.c_str());
        host.creating = false;

        if (plugin == nullptr || ! plugin->init (plugin))
            throw std::runtime_error ("the plug-in " + id + " could not be made");

        // Asked for only after init has succeeded. A pointer is null when the plug-in does not
        // offer that extension.
        params = extension<clap_plugin_params_t> (paramsExtensionId);
        state = extension<clap_plugin_state_t> (stateExtensionId);
        latency = extension<clap_plugin_latency_t> (latencyExtensionId);
        tail = extension<clap_plugin_tail_t> (tailExtensionId);
        audioPorts = extension<clap_plugin_audio_ports_t> (audioPortsExtensionId);
        render = extension<clap_plugin_render_t> (renderExtensionId);
        presetLoad = extension<clap_plugin_preset_load_t> (presetLoadExtensionId);
    }

    ~Instance()
    {
        // The host member outlives this body, so calls the plug-in makes while being destroyed
        // still reach it.
        if (plugin != nullptr)
            plugin->destroy (plugin);
    }

    // A copy would destroy the same plug-in twice, and the plug-in was given the address of this
    // object's host.
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

    double value (clap_id id) const
    {
        // -12345 stands for failure: it is returned when the plug-in turns the id down, whatever
        // it may have written to v.
        double v = -12345.0;
        return params->get_value (plugin, id, &v) ? v : -12345.0;
    }

    // The state, written through a stream that takes at most `chunk` bytes per call.
    std::vector<unsigned char> save (size_t chunk = 1 << 20) const
    {
        struct Sink
        {
            std::vector<unsigned char> bytes;
            size_t chunk;
        } sink { {}, chunk };
        const clap_ostream_t stream { &sink, [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t
                                      {
                                          auto& k = *static_cast<Sink*> (s->ctx);
                                          // A CLAP stream may take less than it is offered, so the
                                          // plug-in has to loop. With a chunk of 4, a write of 10
                                          // bytes goes through as 4, 4 and 2.
                                          const auto n = std::min<uint64_t> (size, k.chunk);
                                          const auto* b = static_cast<const unsigned char*> (data);
                                          k.bytes.insert (k.bytes.end(), b, b + n);
                                          return (int64_t) n;
                                      } };

        if (! state->save (plugin, &stream))
            return {};

        return sink.bytes;
    }

    // Loads bytes through a stream that gives at most `chunk` bytes per read; `failAt` makes the
    // read at that offset fail (-1).
    bool load (const std::vector<unsigned char>& bytes, size_t chunk = 1 << 20, size_t failAt = SIZE_MAX) const
    {
        struct Source
        {
            const std::vector<unsigned char>& bytes;
            size_t at, chunk, failAt;
        } source { bytes, 0, chunk, failAt };
        const clap_istream_t stream { &source, [] (const clap_istream_t* s, void* data, uint64_t size) -> int64_t
                                      {
                                          auto& k = *static_cast<Source*> (s->ctx);

                                          // Checked only where a read starts. With failAt 10 and a
                                          // chunk of 8, a plug-in asking for 8 or more gets bytes
                                          // 0 to 15 in two reads, and the third fails.
                                          if (k.at >= k.failAt)
                                              return -1;

                                          // Once the bytes are used up n is 0, which tells the
                                          // plug-in that the stream has ended.
                                          const auto n = std::min<uint64_t> ({ size, k.chunk, k.bytes.size() - k.at });

                                          // An empty vector's data() may be null, which memcpy
                                          // must not be given even for a size of 0.
                                          if (n > 0)
                                              std::memcpy (data, k.bytes.data() + k.at, n);

                                          k.at += n;
                                          return (int64_t) n;
                                      } };
        return state->load (plugin, &stream);
    }

    Host host;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    const clap_plugin_tail_t* tail = nullptr;
    const clap_plugin_audio_ports_t* audioPorts = nullptr;
    const clap_plugin_render_t* render = nullptr;
    const clap_plugin_preset_load_t* presetLoad = nullptr;
};
} // namespace tessel::test::clap
