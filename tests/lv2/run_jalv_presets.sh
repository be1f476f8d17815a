#!/usr/bin/env bash
# jalv (console) on a dummy JACK server lists the bundle's factory presets for both variants, and
# applying one sets the plug-in's ports to its values.
# Usage: run_jalv_presets.sh <bundle dir> <work dir> <uri> <TesselJackServer>
set -euo pipefail
bundle="$1" work="$2" uri="$3" jack_server="$4"
rm -rf "$work"
mkdir -p "$work/home"

running() { local stat; stat=$(cat "/proc/$1/stat" 2>/dev/null) && [ "$(echo "${stat##*)}" | awk '{ print $1 }')" != Z ]; }
wait_for() { # seconds command...
    local end=$((SECONDS + $1)); shift
    until "$@"; do
        [ "$SECONDS" -ge "$end" ] && return 1
        sleep 0.05
    done
}

jackd_pid=""
# The server runs under TesselJackServer, which stops it within a few seconds of SIGTERM (or of
# this script going away) and then takes back what it left in /dev/shm.
cleanup() {
    [ -n "$jackd_pid" ] || return 0
    kill "$jackd_pid" 2>/dev/null || true
    wait_for 20 eval '! running "$jackd_pid"' || kill -KILL "$jackd_pid" 2>/dev/null || true
    wait "$jackd_pid" 2>/dev/null || true
}
trap cleanup EXIT

# A server of our own name that clients never start by themselves (see run_jalv_ui.sh).
export JACK_DEFAULT_SERVER="tessel-presets-server-$$" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
"$jack_server" jackd --no-realtime -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
jackd_pid=$!
jack_running() { timeout 5 jack_wait --check 2>/dev/null | grep -qx running; }
wait_for 10 jack_running || { echo "FAILED: JACK did not start"; cat "$work/jackd.log"; exit 1; }

export LV2_PATH HOME="$work/home"
LV2_PATH="$(cd "$(dirname "$bundle")" && pwd)"

# The first time jalv's process callback sees the plug-in's latency it asks JACK to recompute
# latencies, over the socket its main thread also talks on. A request from the main thread in the
# meantime (closing, at the end of its input) can garble both and hang jalv for good, so the
# commands wait until JACK shows our latency on jalv's ports: the call has been answered by then.
client="tessel-presets-$$"
latency_shown() { jack_lsp -l "$client:audio_in_1" 2>/dev/null | grep -q 'capture latency = \[ [1-9]'; }

for plugin in "$uri" "$uri#mono"; do
    name=$(basename "$plugin" | tr '#' '-')
    # jalv's console answers each command before it reads the next, and ends with its input.
    # Its output is line-buffered so that a run cut short still shows how far it got.
    # Without the latency, no commands: jalv ends with its input and the run fails.
    { wait_for 30 latency_shown || { echo "FAILED: JACK shows no latency on jalv's ports for $plugin" >&2; exit 1; }
      printf 'presets\npreset %s\ncontrols\n' "$uri/presets/upfront-pop"; } \
        | timeout -k 5 60 stdbuf -oL jalv -n "$client" "$plugin" > "$work/$name.log" 2>&1 \
        || { echo "FAILED: jalv ended with an error or did not end, for $plugin"; cat "$work/$name.log"; exit 1; }

    for label in "Gentle Levelling" "Podcast Voice" "Rap and Spoken" "Upfront Pop" "Airy Ballad" "Heavy"; do
        grep -qF "($label)" "$work/$name.log" || { echo "FAILED: jalv does not list '$label' for $plugin"; cat "$work/$name.log"; exit 1; }
    done

    for value in "threshold = -24.000000" "gain = -1.000000" "air = 60.000000"; do
        grep -qF "$value" "$work/$name.log" || { echo "FAILED: after the preset, jalv shows no '$value' for $plugin"; cat "$work/$name.log"; exit 1; }
    done
    echo "jalv lists the presets of $plugin and applies Upfront Pop"
done
