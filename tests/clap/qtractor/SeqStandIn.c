// A stand-in for the ALSA sequencer, preloaded into Qtractor (LD_PRELOAD) where there is no
// /dev/snd/seq: Qtractor's engine will not start without a sequencer client. Every call that takes
// a sequencer handle is answered here, as a client with no other client to talk to (no events
// in, events out dropped, nothing to list); the calls on plain info structures stay ALSA's own.
#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <unistd.h>

typedef struct snd_seq snd_seq_t;
typedef struct snd_seq_event snd_seq_event_t;

static int handle;
static int quietPipe[2] = { -1, -1 };
static int nextPort;

#define EXPORT __attribute__ ((visibility ("default")))

EXPORT int snd_seq_open (snd_seq_t** seq, const char* name, int streams, int mode)
{
    (void) name, (void) streams, (void) mode;

    if (quietPipe[0] < 0 && pipe (quietPipe) != 0)
        return -ENOMEM;

    *seq = (snd_seq_t*) &handle;
    return 0;
}

EXPORT int snd_seq_close (snd_seq_t* seq) { (void) seq; return 0; }
EXPORT int snd_seq_client_id (snd_seq_t* seq) { (void) seq; return 128; }
EXPORT int snd_seq_set_client_name (snd_seq_t* seq, const char* name) { (void) seq, (void) name; return 0; }
EXPORT int snd_seq_create_simple_port (snd_seq_t* seq, const char* name, unsigned int caps, unsigned int type)
{
    (void) seq, (void) name, (void) caps, (void) type;
    return nextPort++;
}
EXPORT int snd_seq_delete_simple_port (snd_seq_t* seq, int port) { (void) seq, (void) port; return 0; }
EXPORT int snd_seq_alloc_queue (snd_seq_t* seq) { (void) seq; return 0; }
EXPORT int snd_seq_free_queue (snd_seq_t* seq, int q) { (void) seq, (void) q; return 0; }
EXPORT int snd_seq_control_queue (snd_seq_t* seq, int q, int type, int value, snd_seq_event_t* ev)
{
    (void) seq, (void) q, (void) type, (void) value, (void) ev;
    return 0;
}
EXPORT int snd_seq_drain_output (snd_seq_t* seq) { (void) seq; return 0; }
EXPORT int snd_seq_drop_input (snd_seq_t* seq) { (void) seq; return 0; }
EXPORT int snd_seq_drop_output (snd_seq_t* seq) { (void) seq; return 0; }
EXPORT int snd_seq_event_input (snd_seq_t* seq, snd_seq_event_t** ev) { (void) seq; *ev = NULL; return -EAGAIN; }
EXPORT int snd_seq_event_input_pending (snd_seq_t* seq, int fetch) { (void) seq, (void) fetch; return 0; }
EXPORT int snd_seq_event_output (snd_seq_t* seq, snd_seq_event_t* ev) { (void) seq, (void) ev; return 0; }
EXPORT int snd_seq_event_output_direct (snd_seq_t* seq, snd_seq_event_t* ev) { (void) seq, (void) ev; return 0; }
EXPORT int snd_seq_free_event (snd_seq_event_t* ev) { (void) ev; return 0; }
EXPORT int snd_seq_get_any_client_info (snd_seq_t* seq, int client, void* info) { (void) seq, (void) client, (void) info; return -ENOENT; }
EXPORT int snd_seq_get_any_port_info (snd_seq_t* seq, int client, int port, void* info)
{
    (void) seq, (void) client, (void) port, (void) info;
    return -ENOENT;
}
// Our own ports are there to be read back (a MIDI bus reads its port to set its timestamps, and its
// engine, with the audio engine, closes when that fails); the info stays as the caller zeroed it.
EXPORT int snd_seq_get_port_info (snd_seq_t* seq, int port, void* info)
{
    (void) seq, (void) info;
    return port >= 0 && port < nextPort ? 0 : -ENOENT;
}
EXPORT int snd_seq_set_port_info (snd_seq_t* seq, int port, void* info) { (void) seq, (void) port, (void) info; return 0; }
EXPORT int snd_seq_get_queue_status (snd_seq_t* seq, int q, void* status) { (void) seq, (void) q, (void) status; return 0; }
EXPORT int snd_seq_get_queue_tempo (snd_seq_t* seq, int q, void* tempo) { (void) seq, (void) q, (void) tempo; return 0; }
EXPORT int snd_seq_set_queue_tempo (snd_seq_t* seq, int q, void* tempo) { (void) seq, (void) q, (void) tempo; return 0; }
EXPORT int snd_seq_set_queue_timer (snd_seq_t* seq, int q, void* timer) { (void) seq, (void) q, (void) timer; return 0; }
EXPORT int snd_seq_poll_descriptors_count (snd_seq_t* seq, short events) { (void) seq, (void) events; return 1; }
EXPORT int snd_seq_poll_descriptors (snd_seq_t* seq, struct pollfd* pfds, unsigned int space, short events)
{
    (void) seq;

    if (space < 1)
        return 0;

    // Never readable: no other client ever sends anything.
    pfds[0].fd = quietPipe[0];
    pfds[0].events = events;
    pfds[0].revents = 0;
    return 1;
}
EXPORT int snd_seq_query_next_client (snd_seq_t* seq, void* info) { (void) seq, (void) info; return -ENOENT; }
EXPORT int snd_seq_query_next_port (snd_seq_t* seq, void* info) { (void) seq, (void) info; return -ENOENT; }
EXPORT int snd_seq_query_port_subscribers (snd_seq_t* seq, void* subs) { (void) seq, (void) subs; return -ENOENT; }
EXPORT int snd_seq_remove_events (snd_seq_t* seq, void* spec) { (void) seq, (void) spec; return 0; }
EXPORT int snd_seq_subscribe_port (snd_seq_t* seq, void* sub) { (void) seq, (void) sub; return 0; }
EXPORT int snd_seq_unsubscribe_port (snd_seq_t* seq, void* sub) { (void) seq, (void) sub; return 0; }
