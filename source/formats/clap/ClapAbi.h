/*
 * Gives plug-in and host one binary contract: plain structs of data and function pointers, the
 * numbers and string ids they exchange, and compile-time size checks. A host starts at the entry,
 * asks it for a factory by id, has the factory create a plug-in object, and from then on works
 * through that object's function pointers. Optional features are found the same way, by passing an
 * id to get_extension and casting the untyped result to the struct that belongs to that id. Each
 * side keeps its own state behind a void pointer in its objects. Member order, types and array
 * sizes are therefore fixed: moving one breaks binaries already built.
 */
#pragma once

// Our own declarations of the part of the CLAP ABI (1.x) this plug-in and its test host use,
// written from the ABI's published layouts: the entry, the plug-in factory, the plug-in and host
// objects, process data and events, and the extensions audio-ports, params, state, latency, tail,
// render, gui (with the host's timer and fd support), preset-load and the preset-discovery
// factory. Names follow the ABI's, so a reader can hold them against its documentation. Every
// function uses the C calling convention; the layouts are checked by the static_asserts below.

#include <cstddef>
#include <cstdint>

namespace tessel::clap
{
extern "C" {

// Twelve bytes with 4-byte alignment, so wherever a pointer follows it on a 64-bit target, 4 bytes
// of padding come between. The entry, for example, is 12 + 4 + 3 × 8 = 40 bytes.
struct clap_version_t
{
    uint32_t major, minor, revision;
};

// The ABI version this plug-in speaks; hosts of any 1.x load it.
inline constexpr clap_version_t clapVersion { 1, 2, 0 };
// Looks at the major number alone: 0.26.0 is refused, while 1.0.0 and anything higher is accepted
// whatever its minor and revision.
constexpr bool isCompatible (const clap_version_t& v) noexcept { return v.major >= 1; }

using clap_id = uint32_t;
// Reserved to mean "no id", so no parameter, port or timer may use it as its own.
inline constexpr clap_id invalidId = UINT32_MAX;
// Part of the layout, not a tunable limit: the arrays of this size sit inside the info structs, so
// another value would shift every member after them. The terminating zero has to fit too, leaving
// 255 bytes of text.
inline constexpr size_t nameSize = 256;
inline constexpr size_t pathSize = 1024;

//==============================================================================
struct clap_plugin_entry_t
{
    clap_version_t clap_version;
    // Comes before any get_factory call, and deinit comes after the last use of anything obtained
    // from the entry.
    bool (*init) (const char* plugin_path);
    void (*deinit)();
    // The id alone decides what the result points to, so the caller must cast to the struct paired
    // with the id it passed. An unknown id yields null.
    const void* (*get_factory) (const char* factory_id);
};

// Nine pointers after the padded version give 16 + 72 = 88 bytes. The strings are only pointed to,
// so they have to outlive every use of the descriptor.
struct clap_plugin_descriptor_t
{
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // Carries no count: the list ends at a null pointer, which must be there even when there are
    // no features.
    const char* const* features;
};

struct clap_host_t
{
    clap_version_t clap_version;
    // Belongs to the host, which uses it to find its own object again when a callback hands the
    // clap_host_t back.
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*get_extension) (const clap_host_t* host, const char* extension_id);
    void (*request_restart) (const clap_host_t* host);
    void (*request_process) (const clap_host_t* host);
    // The host answers this later by calling the plug-in's on_main_thread, which lets work noticed
    // on another thread be moved to the main one.
    void (*request_callback) (const clap_host_t* host);
};

// Declared ahead because clap_plugin_t::process takes a pointer to it before its members are
// known.
struct clap_process_t;

struct clap_plugin_t
{
    const clap_plugin_descriptor_t* desc;
    void* plugin_data;
    // First call on a newly created object; host extensions may be queried from here on. The
    // object must be released with destroy even if this returns false.
    bool (*init) (const clap_plugin_t* plugin);
    void (*destroy) (const clap_plugin_t* plugin);
    // Opens the span in which processing may happen, closed by deactivate. The frame limits bound
    // the frames_count of every later process call, so buffers can be allocated here and not on
    // the audio thread.
    bool (*activate) (const clap_plugin_t* plugin, double sample_rate, uint32_t min_frames_count, uint32_t max_frames_count);
    void (*deactivate) (const clap_plugin_t* plugin);
    bool (*start_processing) (const clap_plugin_t* plugin);
    void (*stop_processing) (const clap_plugin_t* plugin);
    void (*reset) (const clap_plugin_t* plugin);
    // Returns one of the ProcessStatus values, as a plain int32_t to keep the signature
    // independent of the enum.
    int32_t (*process) (const clap_plugin_t* plugin, const clap_process_t* process);
    const void* (*get_extension) (const clap_plugin_t* plugin, const char* id);
    void (*on_main_thread) (const clap_plugin_t* plugin);
};

inline constexpr const char* pluginFactoryId = "clap.plugin-factory";

struct clap_plugin_factory_t
{
    uint32_t (*get_plugin_count) (const clap_plugin_factory_t* factory);
    const clap_plugin_descriptor_t* (*get_plugin_descriptor) (const clap_plugin_factory_t* factory, uint32_t index);
    // Returns an object that has not been initialised yet; the caller goes on to its init. The
    // host pointer stays in use for the plug-in's whole life.
    const clap_plugin_t* (*create_plugin) (const clap_plugin_factory_t* factory, const clap_host_t* host, const char* plugin_id);
};

//==============================================================================
// Events.
inline constexpr uint16_t coreEventSpaceId = 0;

// The numbers have this meaning only in the core event space, so space_id is to be checked before
// type. Other core types exist, and a reader has to pass over those it does not handle. The
// underlying type matches the header's type member.
enum EventType : uint16_t
{
    eventParamValue = 5,
    eventParamMod = 6,
    eventParamGestureBegin = 7,
    eventParamGestureEnd = 8,
};

inline constexpr uint32_t eventIsLive = 1u << 0;
inline constexpr uint32_t eventDontRecord = 1u << 1;

// Stands first in every event, so a pointer to it can be cast to the full event once space_id and
// type are known. The size member counts the whole event, header included, and time is a frame
// offset into the current block.
struct clap_event_header_t
{
    uint32_t size;
    uint32_t time;
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

// On 64-bit the header ends at 16, param_id at 20, and padding puts cookie at 24. note_id is at
// 32, port_index at 36, channel at 38 and key at 40 to 42, so the double moves up to 48 and the
// total is 56.
struct clap_event_param_value_t
{
    clap_event_header_t header;
    clap_id param_id;
    // Hands back the pointer the plug-in gave in clap_param_info_t, as a shortcut past the id
    // lookup. It may be null, so param_id has to suffice.
    void* cookie;
    // Here and in the three members below, -1 is a wildcard; a change meant for the whole plug-in
    // has -1 in all four.
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};

struct clap_event_param_gesture_t
{
    clap_event_header_t header;
    clap_id param_id;
};

struct clap_input_events_t
{
    void* ctx;
    uint32_t (*size) (const clap_input_events_t* list);
    // Gives only the header's type; the event stays the list's property. Events come in order of
    // time, so a block can be split at each one in a single pass.
    const clap_event_header_t* (*get) (const clap_input_events_t* list, uint32_t index);
};

struct clap_output_events_t
{
    void* ctx;
    // Takes a copy, so the event may live on the caller's stack. False means it was not queued.
    bool (*try_push) (const clap_output_events_t* list, const clap_event_header_t* event);
};

//==============================================================================
// Processing.
struct clap_audio_buffer_t
{
    // An array of channel pointers, one per channel. A buffer carries its samples either here or
    // in data64, depending on the sample format in use.
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // One bit per channel: a set bit 1 says that every sample of channel 1 in this block has the
    // same value. It is a hint, and the samples must still be filled in.
    uint64_t constant_mask;
};

// Stays an incomplete type because it is only pointed to; its size has no effect on
// clap_process_t.
struct clap_event_transport_t;

struct clap_process_t
{
    int64_t steady_time;
    uint32_t frames_count;
    const clap_event_transport_t* transport;
    const clap_audio_buffer_t* audio_inputs;
    // Not const, unlike the inputs, because the plug-in reports the constant_mask of its outputs
    // through it.
    clap_audio_buffer_t* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events_t* in_events;
    const clap_output_events_t* out_events;
};

// Zero is the failure value here, so a process function that returns 0 out of habit reports an
// error.
enum ProcessStatus : int32_t
{
    processError = 0,
    processContinue = 1,
    processContinueIfNotQuiet = 2,
    processTail = 3,
    processSleep = 4,
};

//==============================================================================
// audio-ports
inline constexpr const char* audioPortsExtensionId = "clap.audio-ports";
inline constexpr uint32_t audioPortIsMain = 1u << 0;

// On 64-bit the first four members take 4 + 256 + 4 + 4 = 268 bytes, padding puts port_type at
// 272, in_place_pair follows at 280, and the end is padded to 288.
struct clap_audio_port_info_t
{
    clap_id id;
    char name[nameSize];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    // Id of the port on the other side that may share this one's buffers, or invalidId if there is
    // none.
    clap_id in_place_pair;
};

struct clap_plugin_audio_ports_t
{
    uint32_t (*count) (const clap_plugin_t* plugin, bool is_input);
    // Inputs and outputs are numbered separately, each from 0 to one below the count for the same
    // is_input.
    bool (*get) (const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_audio_port_info_t* info);
};

//==============================================================================
// params
inline constexpr const char* paramsExtensionId = "clap.params";

// Bit positions are fixed by the ABI, hence the gap after the first. They are combined by OR: a
// stepped, automatable parameter has 1 + 32 = 33.
enum ParamFlags : uint32_t
{
    paramIsStepped = 1u << 0,
    paramIsBypass = 1u << 4,
    paramIsAutomatable = 1u << 5,
};

enum ParamRescanFlags : uint32_t
{
    paramRescanValues = 1u << 0,
    paramRescanText = 1u << 1,
    paramRescanInfo = 1u << 2,
    // A bit of its own with the value 8, not the union of the three above, which would be 7.
    paramRescanAll = 1u << 3,
};

// The members before min_value add up to 4 + 4 + 8 + 256 + 1024 = 1296 with no padding, and three
// doubles bring the total to 1320.
struct clap_param_info_t
{
    clap_id id;
    uint32_t flags;
    void* cookie;
    char name[nameSize];
    char module[pathSize];
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params_t
{
    uint32_t (*count) (const clap_plugin_t* plugin);
    // Walks parameters by index, while the functions below take the id found in the info. The two
    // need not be equal, and the id is what has to stay stable between versions.
    bool (*get_info) (const clap_plugin_t* plugin, uint32_t param_index, clap_param_info_t* param_info);
    bool (*get_value) (const clap_plugin_t* plugin, clap_id param_id, double* out_value);
    bool (*value_to_text) (const clap_plugin_t* plugin, clap_id param_id, double value, char* out_buffer, uint32_t out_buffer_capacity);
    bool (*text_to_value) (const clap_plugin_t* plugin, clap_id param_id, const char* param_value_text, double* out_value);
    // Carries parameter events both ways when no process call does so, using the same list types.
    // It never runs at the same time as process.
    void (*flush) (const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);
};

struct clap_host_params_t
{
    void (*rescan) (const clap_host_t* host, uint32_t flags);
    void (*clear) (const clap_host_t* host, clap_id param_id, uint32_t flags);
    void (*request_flush) (const clap_host_t* host);
};

//==============================================================================
// state
inline constexpr const char* stateExtensionId = "clap.state";

struct clap_istream_t
{
    void* ctx;
    // May deliver fewer bytes than asked for, so a reader loops until it gets 0 (end) or a
    // negative value (error).
    int64_t (*read) (const clap_istream_t* stream, void* buffer, uint64_t size);
};

struct clap_ostream_t
{
    void* ctx;
    // May likewise accept only part of the buffer; the writer continues from the returned count
    // and stops on a negative value.
    int64_t (*write) (const clap_ostream_t* stream, const void* buffer, uint64_t size);
};

struct clap_plugin_state_t
{
    bool (*save) (const clap_plugin_t* plugin, const clap_ostream_t* stream);
    bool (*load) (const clap_plugin_t* plugin, const clap_istream_t* stream);
};

struct clap_host_state_t
{
    void (*mark_dirty) (const clap_host_t* host);
};

//==============================================================================
// latency, tail, render
inline constexpr const char* latencyExtensionId = "clap.latency";
inline constexpr const char* tailExtensionId = "clap.tail";
inline constexpr const char* renderExtensionId = "clap.render";

struct clap_plugin_latency_t
{
    uint32_t (*get) (const clap_plugin_t* plugin);
};

struct clap_host_latency_t
{
    void (*changed) (const clap_host_t* host);
};

struct clap_plugin_tail_t
{
    uint32_t (*get) (const clap_plugin_t* plugin);
};

enum RenderMode : int32_t
{
    renderRealtime = 0,
    renderOffline = 1,
};

struct clap_plugin_render_t
{
    bool (*has_hard_realtime_requirement) (const clap_plugin_t* plugin);
    bool (*set) (const clap_plugin_t* plugin, int32_t mode);
};

//==============================================================================
// gui, and the host's support for a GUI without a thread of its own
inline constexpr const char* guiExtensionId = "clap.gui";
// Ids like this one are compared by their text, never by address, since host and plug-in are
// separate binaries with their own copies.
inline constexpr const char* windowApiX11 = "x11";
inline constexpr const char* windowApiWin32 = "win32";

// The api string tells which union member is valid. unsigned long is 4 bytes on 64-bit Windows and
// 8 on 64-bit Linux, but the pointer members keep the union at 8 and the struct at 16.
struct clap_window_t
{
    const char* api;
    union
    {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

// Three bools and one byte of padding precede the two integers: 3 + 1 + 8 = 12 on 32-bit and
// 64-bit targets alike.
struct clap_gui_resize_hints_t
{
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

struct clap_plugin_gui_t
{
    bool (*is_api_supported) (const clap_plugin_t* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api) (const clap_plugin_t* plugin, const char** api, bool* is_floating);
    // Begins the GUI's life, which destroy ends. An embedded window is then attached with
    // set_parent, a floating one with set_transient.
    bool (*create) (const clap_plugin_t* plugin, const char* api, bool is_floating);
    void (*destroy) (const clap_plugin_t* plugin);
    bool (*set_scale) (const clap_plugin_t* plugin, double scale);
    bool (*get_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize) (const clap_plugin_t* plugin);
    bool (*get_resize_hints) (const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);
    bool (*adjust_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size) (const clap_plugin_t* plugin, uint32_t width, uint32_t height);
    bool (*set_parent) (const clap_plugin_t* plugin, const clap_window_t* window);
    bool (*set_transient) (const clap_plugin_t* plugin, const clap_window_t* window);
    void (*suggest_title) (const clap_plugin_t* plugin, const char* title);
    bool (*show) (const clap_plugin_t* plugin);
    bool (*hide) (const clap_plugin_t* plugin);
};

struct clap_host_gui_t
{
    void (*resize_hints_changed) (const clap_host_t* host);
    bool (*request_resize) (const clap_host_t* host, uint32_t width, uint32_t height);
    bool (*request_show) (const clap_host_t* host);
    bool (*request_hide) (const clap_host_t* host);
    void (*closed) (const clap_host_t* host, bool was_destroyed);
};

inline constexpr const char* timerSupportExtensionId = "clap.timer-support";

struct clap_plugin_timer_support_t
{
    void (*on_timer) (const clap_plugin_t* plugin, clap_id timer_id);
};

struct clap_host_timer_support_t
{
    // Writes the new timer's id through timer_id; on_timer later receives that id, and
    // unregister_timer needs it.
    bool (*register_timer) (const clap_host_t* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer) (const clap_host_t* host, clap_id timer_id);
};

inline constexpr const char* posixFdSupportExtensionId = "clap.posix-fd-support";

enum PosixFdFlags : uint32_t
{
    posixFdRead = 1u << 0,
    posixFdWrite = 1u << 1,
    posixFdError = 1u << 2,
};

struct clap_plugin_posix_fd_support_t
{
    void (*on_fd) (const clap_plugin_t* plugin, int fd, uint32_t flags);
};

struct clap_host_posix_fd_support_t
{
    bool (*register_fd) (const clap_host_t* host, int fd, uint32_t flags);
    bool (*modify_fd) (const clap_host_t* host, int fd, uint32_t flags);
    bool (*unregister_fd) (const clap_host_t* host, int fd);
};

//==============================================================================
// Presets: loading one, and the factory that lists those inside the plug-in.
inline constexpr const char* presetLoadExtensionId = "clap.preset-load/2";
// A second name for the same extension, for hosts that ask by the draft id; one struct serves
// both.
inline constexpr const char* presetLoadDraftExtensionId = "clap.preset-load.draft/2";
inline constexpr uint32_t presetLocationFile = 0;
// The preset lives inside the plug-in, so location is null and load_key alone names it.
inline constexpr uint32_t presetLocationPlugin = 1;
inline constexpr uint32_t presetIsFactoryContent = 1u << 0;

struct clap_plugin_preset_load_t
{
    bool (*from_location) (const clap_plugin_t* plugin, uint32_t location_kind, const char* location, const char* load_key);
};

struct clap_host_preset_load_t
{
    void (*on_error) (const clap_host_t* host, uint32_t location_kind, const char* location, const char* load_key, int32_t os_error,
                      const char* msg);
    void (*loaded) (const clap_host_t* host, uint32_t location_kind, const char* location, const char* load_key);
};

inline constexpr const char* presetDiscoveryFactoryId = "clap.preset-discovery-factory/2";
inline constexpr const char* presetDiscoveryFactoryDraftId = "clap.preset-discovery-factory/draft-2";

struct clap_universal_plugin_id_t
{
    const char* abi;
    const char* id;
};

struct clap_preset_discovery_location_t
{
    uint32_t flags;
    const char* name;
    uint32_t kind;
    const char* location;
};

struct clap_preset_discovery_filetype_t
{
    const char* name;
    const char* description;
    const char* file_extension;
};

// Also left incomplete: only declare_soundpack mentions it, by pointer.
struct clap_preset_discovery_soundpack_t;

struct clap_preset_discovery_metadata_receiver_t
{
    void* receiver_data;
    void (*on_error) (const clap_preset_discovery_metadata_receiver_t* receiver, int32_t os_error, const char* error_message);
    // Starts a new preset, and the add and set calls that follow describe it until the next
    // begin_preset. False asks the provider to stop.
    bool (*begin_preset) (const clap_preset_discovery_metadata_receiver_t* receiver, const char* name, const char* load_key);
    void (*add_plugin_id) (const clap_preset_discovery_metadata_receiver_t* receiver, const clap_universal_plugin_id_t* plugin_id);
    void (*set_soundpack_id) (const clap_preset_discovery_metadata_receiver_t* receiver, const char* soundpack_id);
    void (*set_flags) (const clap_preset_discovery_metadata_receiver_t* receiver, uint32_t flags);
    void (*add_creator) (const clap_preset_discovery_metadata_receiver_t* receiver, const char* creator);
    void (*set_description) (const clap_preset_discovery_metadata_receiver_t* receiver, const char* description);
    void (*set_timestamps) (const clap_preset_discovery_metadata_receiver_t* receiver, uint64_t creation_time, uint64_t modification_time);
    void (*add_feature) (const clap_preset_discovery_metadata_receiver_t* receiver, const char* feature);
    void (*add_extra_info) (const clap_preset_discovery_metadata_receiver_t* receiver, const char* key, const char* value);
};

struct clap_preset_discovery_provider_descriptor_t
{
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
};

struct clap_preset_discovery_indexer_t
{
    clap_version_t clap_version;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    void* indexer_data;
    // The declare functions are for the provider to call from its init, telling the indexer where
    // presets are to be found.
    bool (*declare_filetype) (const clap_preset_discovery_indexer_t* indexer, const clap_preset_discovery_filetype_t* filetype);
    bool (*declare_location) (const clap_preset_discovery_indexer_t* indexer, const clap_preset_discovery_location_t* location);
    bool (*declare_soundpack) (const clap_preset_discovery_indexer_t* indexer, const clap_preset_discovery_soundpack_t* soundpack);
    const void* (*get_extension) (const clap_preset_discovery_indexer_t* indexer, const char* extension_id);
};

struct clap_preset_discovery_provider_t
{
    const clap_preset_discovery_provider_descriptor_t* desc;
    void* provider_data;
    bool (*init) (const clap_preset_discovery_provider_t* provider);
    void (*destroy) (const clap_preset_discovery_provider_t* provider);
    // Returns its findings through calls on the receiver while it runs; the bool only says whether
    // it succeeded.
    bool (*get_metadata) (const clap_preset_discovery_provider_t* provider, uint32_t location_kind, const char* location,
                          const clap_preset_discovery_metadata_receiver_t* metadata_receiver);
    const void* (*get_extension) (const clap_preset_discovery_provider_t* provider, const char* extension_id);
};

struct clap_preset_discovery_factory_t
{
    uint32_t (*count) (const clap_preset_discovery_factory_t* factory);
    const clap_preset_discovery_provider_descriptor_t* (*get_descriptor) (const clap_preset_discovery_factory_t* factory, uint32_t index);
    const clap_preset_discovery_provider_t* (*create) (const clap_preset_discovery_factory_t* factory,
                                                       const clap_preset_discovery_indexer_t* indexer, const char* provider_id);
};
} // extern "C"

// The layouts the ABI fixes, for 64-bit targets (every target this plug-in is built for).
static_assert (sizeof (void*) != 8 || sizeof (clap_plugin_entry_t) == 40);
static_assert (sizeof (void*) != 8 || sizeof (clap_plugin_descriptor_t) == 88);
static_assert (sizeof (void*) != 8 || sizeof (clap_host_t) == 88);
static_assert (sizeof (void*) != 8 || sizeof (clap_plugin_t) == 96);
static_assert (sizeof (void*) != 8 || sizeof (clap_process_t) == 64);
static_assert (sizeof (void*) != 8 || sizeof (clap_audio_buffer_t) == 32);
// Needs no pointer-size condition, as its members have fixed widths and add up the same
// everywhere.
static_assert (sizeof (clap_event_header_t) == 16);
// The offset is checked as well as the size, since a member could move within padding and leave
// the total at 56.
static_assert (sizeof (void*) != 8 || (sizeof (clap_event_param_value_t) == 56 && offsetof (clap_event_param_value_t, value) == 48));
static_assert (sizeof (clap_event_param_gesture_t) == 20);
static_assert (sizeof (void*) != 8 || sizeof (clap_audio_port_info_t) == 288);
static_assert (sizeof (void*) != 8 || (sizeof (clap_param_info_t) == 1320 && offsetof (clap_param_info_t, min_value) == 1296));
static_assert (sizeof (void*) != 8 || sizeof (clap_plugin_gui_t) == 120);
static_assert (sizeof (void*) != 8 || sizeof (clap_window_t) == 16);
static_assert (sizeof (clap_gui_resize_hints_t) == 12);
static_assert (sizeof (void*) != 8 || sizeof (clap_preset_discovery_metadata_receiver_t) == 88);
static_assert (sizeof (void*) != 8 || sizeof (clap_preset_discovery_indexer_t) == 88);
static_assert (sizeof (void*) != 8 || sizeof (clap_preset_discovery_provider_t) == 48);
static_assert (sizeof (void*) != 8 || sizeof (clap_preset_discovery_location_t) == 32);
} // namespace tessel::clap
