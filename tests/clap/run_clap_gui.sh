#!/usr/bin/env bash
# The CLAP GUI in our bare Xlib host (TesselClapGuiHost), which drives it only by the host's timer
# and the file descriptors the GUI registers, in a virtual display with real X input (xdotool):
#   - embedded in the order the ABI recommends, never given a scale: 500 x 700, the editor's
#     picture at the defaults; a drag of the Threshold knob reaches the host as a gesture and
#     values ending at -18 dB; the host's automation of Air to 100 % moves the Air knob;
#   - in Qtractor's order (set_parent before get_size, no set_scale): shown at 500 x 700; a drag
#     while the host neither processes nor flushes (Qtractor, stopped) is in the saved state at
#     once, and reaches the host as a gesture and values at its next flush;
#   - at a host's scale of 2: 1000 x 1400, and the same drag, twice as long, gives -18 dB too;
#   - floating: a window of its own, 500 x 700, with the title the host suggested.
# Usage: run_clap_gui.sh <TesselClapGuiHost> <file.clap> <ScreenProbe> <work dir>
set -euo pipefail
host="$1" clap="$2" probe="$3" work="$4"
rm -rf "$work"
mkdir -p "$work"

fail() {
    echo "FAILED: $*"
    [ -n "${DISPLAY:-}" ] && "$probe" grab "$work/failure.png" 2>/dev/null || true
    echo "artefacts kept in: $work"
    cat "$work"/host-*.log 2>/dev/null || true
    exit 1
}

running() { local stat; stat=$(cat "/proc/$1/stat" 2>/dev/null) && [ "$(echo "${stat##*)}" | awk '{ print $1 }')" != Z ]; }
wait_for() { # seconds command...
    local end=$((SECONDS + $1)); shift
    until "$@"; do
        [ "$SECONDS" -ge "$end" ] && return 1
        sleep 0.05
    done
}

xvfb="" host_pid=""
stop_pid() {
    local pid="$1"
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    wait_for 5 eval '! running "$pid"' || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    exec 7>&- 2>/dev/null || true
    stop_pid "$host_pid"
    stop_pid "$xvfb"
}
trap cleanup EXIT

# A display of our own (see tests/lv2ui/run_jalv_ui.sh): ours only if its lock holds our server's pid.
for n in $(seq 241 290); do
    [ -e "/tmp/.X$n-lock" ] && continue
    # A file socket only: an abstract one of the same number in another root would take our clients.
    Xvfb ":$n" -screen 0 1200x1500x24 -dpi 96 -nolisten tcp -nolisten local > "$work/xvfb.log" 2>&1 &
    xvfb=$!
    if wait_for 5 test -S "/tmp/.X11-unix/X$n" && kill -0 "$xvfb" 2>/dev/null \
        && [ "$(tr -d ' \n' < "/tmp/.X$n-lock" 2>/dev/null)" = "$xvfb" ]; then
        export DISPLAY=":$n"
        break
    fi
    kill "$xvfb" 2>/dev/null || true
    xvfb=""
done
[ -n "$xvfb" ] || fail "could not start Xvfb"

log=""
start_host() { # name mode [scale]
    log="$work/host-$1.log"
    rm -f "$work/in"
    mkfifo "$work/in"
    "$host" "$clap" "${@:2}" < "$work/in" > "$log" 2>&1 &
    host_pid=$!
    exec 7> "$work/in"
    wait_for 30 grep -q '^OPEN ' "$log" || fail "$1: the GUI did not open"
}
stop_host() { # name
    echo quit >&7
    wait_for 10 grep -qx CLOSED "$log" || fail "$1: the host did not close the GUI"
    exec 7>&-
    wait "$host_pid" || fail "$1: the host ended with an error"
    host_pid=""
}
logged() { grep -qx "$1" "$log"; }
# The GUI's window inside the host's window, viewable at the size given.
child_shown_at() { # parent WxH
    local child
    child=$(xwininfo -children -id "$1" 2>/dev/null | awk '/^ +0x/ { print $1; exit }')
    [ -n "$child" ] && xwininfo -id "$child" | grep -q 'Map State: IsViewable' \
        && [ "$(xwininfo -id "$child" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')" = "$2" ]
}
last_value() { grep "^VALUE $1 " "$log" | tail -1 | awk '{ print $3 }'; }
drag_threshold() { # centre-x centre-y step
    xdotool mousemove "$1" "$2" mousedown 1
    for step in $(seq 1 25); do
        xdotool mousemove "$1" $(($2 + $3 * step))
    done
    xdotool mouseup 1
}
screen_is() { # name expected-name: the screen at 0, 0 shows the expected picture
    "$probe" grab "$work/$1.png" && "$probe" compare "$work/$1.png" "$work/expected-$2.png" 0 0 > /dev/null 2>&1
}

"$probe" expect "$work/expected-rest.png" 0 0 0
"$probe" expect "$work/expected-automated.png" -18 0 100

# Embedded, the ABI's order, no set_scale.
start_host embedded embedded
logged "SIZE 500 700" || fail "embedded: the GUI is not 500 x 700 without a scale"
window=$(sed -n 's/^OPEN //p' "$log")
wait_for 10 child_shown_at "$window" 500x700 || fail "embedded: the GUI is not shown in the host's window at 500 x 700"
wait_for 10 screen_is embedded rest || fail "embedded: the screen does not show the editor at the defaults (embedded.png)"
wait_for 10 grep -q '^THREADS ' "$log" || fail "embedded: the host's timer never ran"
echo "threads (before the GUI, with it): $(sed -n 's/^THREADS //p' "$log")"
# The Threshold knob (centre 250, 477) dragged down by 125 pixels: from 0 to -18 dB.
drag_threshold 250 477 5
wait_for 10 logged "END 0" || fail "embedded: no gesture end for Threshold after the drag"
logged "BEGIN 0" || fail "embedded: no gesture begin for Threshold"
[ "$(grep -n '^BEGIN 0$' "$log" | head -1 | cut -d: -f1)" -lt "$(grep -n '^VALUE 0 ' "$log" | head -1 | cut -d: -f1)" ] \
    || fail "embedded: a value came before the gesture began"
[ "$(last_value 0)" = "-18.000000" ] || fail "embedded: the drag ended at $(last_value 0), not -18 dB"
# The host automates Air to 100 %: the knob follows.
echo "set 2 100" >&7
wait_for 10 screen_is automated automated || fail "embedded: the host's automation of Air did not move its knob (automated.png)"
stop_host embedded

# Qtractor 0.9.31's order.
start_host qtractor qtractor
logged "SIZE 500 700" || fail "qtractor: the size asked after set_parent is not 500 x 700"
window=$(sed -n 's/^OPEN //p' "$log")
wait_for 10 child_shown_at "$window" 500x700 || fail "qtractor: the GUI is not shown in the host's window at 500 x 700"
wait_for 10 screen_is qtractor rest || fail "qtractor: the screen does not show the editor (qtractor.png)"
drag_threshold 250 477 5
sleep 0.5
echo state >&7
wait_for 10 grep -q '^STATE ' "$log" || fail "qtractor: no state"
logged "STATE -18.000000 0.000000 0.000000" || fail "qtractor: the saved state does not hold the drag before any flush"
grep -q '^VALUE ' "$log" && fail "qtractor: values reached the host without a flush"
echo flush >&7
wait_for 10 logged "END 0" || fail "qtractor: the drag did not reach the host at its flush"
logged "BEGIN 0" && [ "$(last_value 0)" = "-18.000000" ] || fail "qtractor: the flush gave no gesture, or ended at $(last_value 0)"
stop_host qtractor

# At a host's scale of 2.
start_host scaled embedded 2
logged "SIZE 1000 1400" || fail "scaled: the GUI is not 1000 x 1400 at a scale of 2"
window=$(sed -n 's/^OPEN //p' "$log")
wait_for 10 child_shown_at "$window" 1000x1400 || fail "scaled: the GUI is not shown at 1000 x 1400"
"$probe" grab "$work/scaled.png"
drag_threshold 500 954 10
wait_for 10 logged "END 0" || fail "scaled: no gesture end for Threshold after the drag"
[ "$(last_value 0)" = "-18.000000" ] || fail "scaled: the drag at 2x ended at $(last_value 0), not -18 dB"
stop_host scaled

# Floating: a window of its own.
start_host floating floating
floating_shown() {
    local id
    id=$(xwininfo -root -tree | awk '/"Tessel Lead Compressor \(floating\)"/ { print $1; exit }')
    [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable' \
        && [ "$(xwininfo -id "$id" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')" = 500x700 ]
}
wait_for 10 floating_shown || fail "floating: no window of 500 x 700 titled as the host suggested"
"$probe" grab "$work/floating.png"
stop_host floating

echo "screenshots: $work"
echo "embedded (ABI order, Qtractor's order, at 2x) and floating: shown, dragged and automated"
