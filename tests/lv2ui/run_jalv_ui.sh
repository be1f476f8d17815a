#!/usr/bin/env bash
# The LV2 UI in a real host: jalv.gtk3 in a virtual X display, running the bundle on a dummy JACK
# server. A real pointer drags the Threshold knob and real keys type a Gain value into its
# read-out; the DSP's port values are read back from the state jalv saves (jalv's File > Save),
# which holds the values jalv hands the plug-in's control ports. A second run loads that state,
# checks that the knobs show it, saves again untouched (the UI must not write anything on its own
# when it opens), and is closed the other way (a signal instead of File > Quit). Both runs must
# end cleanly.
#
# Usage: run_jalv_ui.sh <bundle dir> <ScreenProbe binary> <work dir> <TesselJackServer>
# On failure the screenshots and logs stay in <work dir> and their paths are printed.
set -euo pipefail

bundle="$1"
probe="$2"
work="$3"
jack_server="$4"
rm -rf "$work"
mkdir -p "$work/home"

uri="https://tessel-audio.example/plugins/lead-compressor"

fail() {
    echo "FAILED: $*"
    [ -n "${DISPLAY:-}" ] && "$probe" grab "$work/failure.png" 2>/dev/null || true
    echo "artefacts kept in: $work"
    ls -1 "$work"/*.png "$work"/*.log 2>/dev/null | sed 's/^/  artefact: /'
    exit 1
}

# A child that has ended stays a zombie until waited for, and a zombie still answers kill -0.
running() { local stat; stat=$(cat "/proc/$1/stat" 2>/dev/null) && [ "$(echo "${stat##*)}" | awk '{ print $1 }')" != Z ]; }

# Polls a command until it succeeds or `seconds` pass.
wait_for() { # seconds command...
    local end=$((SECONDS + $1)); shift
    until "$@"; do
        [ "$SECONDS" -ge "$end" ] && return 1
        sleep 0.05
    done
}

xvfb="" jackd_pid="" jalv_pid=""
# The JACK server runs under TesselJackServer, which stops it within a few seconds of SIGTERM (or
# of this script going away; a server with a client that stopped answering may not end on
# SIGTERM alone) and then takes back what it left in /dev/shm.
cleanup() {
    local pid
    for pid in "$jalv_pid" "$jackd_pid" "$xvfb"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null || true
        wait_for "$([ "$pid" = "$jackd_pid" ] && echo 20 || echo 5)" eval '! running "$pid"' || kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

# A display number well away from :0, which JUCE programs without DISPLAY fall back to.
for n in $(seq 141 190); do
    [ -e "/tmp/.X$n-lock" ] && continue
    # A file socket only: an abstract one of the same number in another root would take our clients.
    Xvfb ":$n" -screen 0 1000x1000x24 -dpi 96 -nolisten tcp -nolisten local > "$work/xvfb.log" 2>&1 &
    xvfb=$!
    # Ours only if the lock holds our server's pid: another run may have taken the number at the
    # same moment, and its socket would answer until that run ends.
    if wait_for 5 test -S "/tmp/.X11-unix/X$n" && kill -0 "$xvfb" 2>/dev/null \
        && [ "$(tr -d ' \n' < "/tmp/.X$n-lock" 2>/dev/null)" = "$xvfb" ]; then
        export DISPLAY=":$n"
        break
    fi
    kill "$xvfb" 2>/dev/null || true
    xvfb=""
done
[ -n "$xvfb" ] || fail "could not start Xvfb"

# A JACK server of our own name, so a server already running on the machine is never used (and
# not the name of a client: JACK then refuses every connection after the first).
export JACK_DEFAULT_SERVER="tessel-lv2ui-server-$$"
# Clients never start a server of their own: a client that came too early would otherwise start
# one with the default driver and settings under the same name.
export JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
"$jack_server" jackd --no-realtime -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
jackd_pid=$!
jack_running() { timeout 5 jack_wait --check 2>/dev/null | grep -qx running; }
wait_for 10 jack_running || fail "JACK did not start"

# Only our bundle, and a home with no plug-ins in it (a ~/.lv2 holding an installed copy would
# otherwise stand in for the build's).
export LV2_PATH
LV2_PATH="$(dirname "$bundle")"
export HOME="$work/home"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

run=0
start_jalv() { # extra jalv options...
    run=$((run + 1))
    jalv.gtk3 --jack-name "tessel-lv2ui-host" "$@" "$uri" > "$work/jalv-$run.log" 2>&1 &
    jalv_pid=$!
}

# The UI's window: the one window jalv's process made that is not a top-level one (GTK's top-level
# windows hang off the root window; JUCE's is embedded in jalv's).
ui_window=""
parent_of() { xwininfo -children -id "$1" 2>/dev/null | awk '/Parent window id:/ { print $4 }'; }
root_window() { xwininfo -root | awk '/Window id:/ { print $4 }'; }

find_ui_window() {
    local w parent
    for w in $(xdotool search --pid "$jalv_pid" 2>/dev/null); do
        parent=$(parent_of "$w")
        [ -n "$parent" ] && [ "$((parent))" != "$(($(root_window)))" ] || continue
        ui_window=$w
        return 0
    done
    return 1
}

geometry() { xdotool getwindowgeometry --shell "$1"; }

shown_at_size() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(geometry "$ui_window")"
    [ "$WIDTH" = 500 ] && [ "$HEIGHT" = 700 ] && xwininfo -id "$ui_window" | grep -q "Map State: IsViewable"
}

# jalv's process callback asks JACK to recompute latencies the first time it sees the plug-in's,
# on the socket its main thread also uses (see run_jalv_presets.sh): nothing is driven until JACK
# shows that latency on jalv's ports.
latency_shown() { jack_lsp -l "tessel-lv2ui-host:audio_in_1" 2>/dev/null | grep -q 'capture latency = \[ [1-9]'; }

open_ui() {
    wait_for 30 latency_shown || fail "run $run: JACK shows no latency on jalv's ports (see jalv-$run.log)"
    wait_for 20 find_ui_window || fail "run $run: no UI window in jalv (see jalv-$run.log)"
    if ! wait_for 10 shown_at_size; then
        fail "run $run: the UI window is not shown at 500 x 700 ($(geometry "$ui_window" | tr '\n' ' '))"
    fi
    "$probe" grab "$work/shown-$run.png"
}

top_window() { # jalv's own window, the one with the menu
    local w
    for w in $(xdotool search --onlyvisible --pid "$jalv_pid" 2>/dev/null); do
        [ "$w" != "$ui_window" ] && [ "$(($(parent_of "$w")))" = "$(($(root_window)))" ] && { echo "$w"; return 0; }
    done
    return 1
}

# jalv's File > Save, into a new folder (state.ttl there holds the ports' values).
save_state() { # folder
    local top dialog
    top=$(top_window) || fail "run $run: no jalv window"
    xdotool mousemove --sync 5 5
    xdotool windowfocus --sync "$top"
    xdotool key --clearmodifiers ctrl+s
    wait_for 10 xdotool search --onlyvisible --name "^Save State$" > /dev/null || fail "run $run: no save dialog"
    dialog=$(xdotool search --onlyvisible --name "^Save State$" | head -n1)
    xdotool windowfocus --sync "$dialog"
    xdotool type --delay 20 "$1"
    # The first Return may only take the path's completion: Return again until the state is there.
    local end=$((SECONDS + 10))
    until [ -s "$1/state.ttl" ]; do
        [ "$SECONDS" -ge "$end" ] && fail "run $run: jalv saved no state in $1"
        xdotool search --onlyvisible --name "^Save State$" > /dev/null && xdotool key --clearmodifiers Return
        wait_for 1 test -s "$1/state.ttl" || true
    done
}

port_value() { # state folder, symbol
    awk -v symbol="\"$2\"" '
        $1 == "lv2:symbol" && $2 == symbol { found = 1; next }
        found && $1 == "pset:value" { print $2; exit }
    ' "$1/state.ttl"
}

expect_value() { # state folder, symbol, expected
    local value
    value=$(port_value "$1" "$2")
    [ -n "$value" ] || fail "run $run: no value for $2 in $1/state.ttl"
    awk -v v="$value" -v e="$3" 'BEGIN { d = v - e; exit !(d < 0.005 && d > -0.005) }' \
        || fail "run $run: $2 is $value, expected $3"
}

end_run() { # how: quit | signal
    if [ "$1" = quit ]; then
        xdotool windowfocus --sync "$(top_window)"
        xdotool key --clearmodifiers ctrl+q
    else
        kill -INT "$jalv_pid"
    fi
    local status=0
    wait_for 20 eval '! running "$jalv_pid"' || fail "run $run: jalv did not close ($1)"
    wait "$jalv_pid" || status=$?
    jalv_pid=""
    [ "$status" = 0 ] || fail "run $run: jalv ended with status $status after closing ($1); see jalv-$run.log"
    ! grep -qiE "segmentation|assert|abort" "$work/jalv-$run.log" || fail "run $run: errors in jalv-$run.log"
}

# Run 1: a drag and a typed value reach the DSP's ports.
start_jalv
open_ui
eval "$(geometry "$ui_window")"
ux=$X uy=$Y

# The Threshold knob's centre, dragged down by half its 250-pixel travel: -18 dB.
xdotool mousemove --sync $((ux + 250)) $((uy + 470))
xdotool mousedown 1
for step in $(seq 1 25); do xdotool mousemove --sync $((ux + 250)) $((uy + 470 + step * 5)); done
xdotool mouseup 1
"$probe" grab "$work/dragged.png"

# The Gain read-out: pointed at and clicked into a text field, which takes the keyboard (JUCE
# moves the X focus into its window); only then are the keys typed.
xdotool mousemove --sync $((ux + 101)) $((uy + 463))
xdotool click 1
focus_in_ui() {
    local focus
    focus=$(xdotool getwindowfocus 2>/dev/null) || return 1
    [ "$focus" = "$ui_window" ] || xwininfo -children -id "$ui_window" | grep -q "^ *$(printf '0x%x' "$focus") "
}
wait_for 10 focus_in_ui || fail "run $run: clicking the Gain read-out did not give the UI the keyboard"
xdotool key --clearmodifiers minus 6 Return
"$probe" grab "$work/typed.png"

save_state "$work/state-1"
expect_value "$work/state-1" threshold -18
expect_value "$work/state-1" gain -6
expect_value "$work/state-1" air 0
end_run quit

# Run 2: the saved state comes back, the UI opens with it and changes nothing by itself.
start_jalv --load "$work/state-1"
open_ui
eval "$(geometry "$ui_window")"
ux=$X uy=$Y

# jalv hands the loaded values to the UI as port events: the knobs show them (compared with the
# editor rendered in-process at those values, knob by knob).
"$probe" expect "$work/expected-loaded.png" -18 -6 0
shows_loaded() {
    "$probe" grab "$work/loaded.png" \
        && "$probe" compare "$work/loaded.png" "$work/expected-loaded.png" "$ux" "$uy" 181 408 138 138 \
        && "$probe" compare "$work/loaded.png" "$work/expected-loaded.png" "$ux" "$uy" 70 483 63 63 \
        && "$probe" compare "$work/loaded.png" "$work/expected-loaded.png" "$ux" "$uy" 367 483 63 63
}
wait_for 10 shows_loaded || fail "run $run: the knobs do not show the loaded values (loaded.png)"

save_state "$work/state-2"
expect_value "$work/state-2" threshold -18
expect_value "$work/state-2" gain -6
end_run signal

echo "jalv: the UI showed at 500 x 700 twice, moved the DSP's ports and closed cleanly"
