#!/usr/bin/env bash
# The LV2 UI at a host's HiDPI scale of 2, driven with real X input (xdotool) in a virtual display:
# the window is 1000 x 1400 and the artwork fills it; hovering the Gain knob shows its read-out;
# a click on the read-out and typed keys set Gain; a drag of the Threshold knob moves it as far as
# the same drag on the editor does at 1x.
# Given a number of passes, it does all that as many times, up and down in turn (with
# TESSEL_CPU_LOAD=1 the host runs beside a busy loop on every core).
# Usage: run_scaled_ui.sh <TesselLv2UiScaledHost> <UI binary> <ScreenProbe> <work dir> [<passes>]
set -euo pipefail
host="$1" ui="$2" probe="$3" work="$4" passes="${5:-1}"
rm -rf "$work"
mkdir -p "$work"

fail() {
    echo "FAILED: $*"
    [ -n "${DISPLAY:-}" ] && "$probe" grab "$work/failure.png" 2>/dev/null || true
    echo "artefacts kept in: $work"
    cat "$work/host.log" 2>/dev/null || true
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
cleanup() {
    local pid
    for pid in "$host_pid" "$xvfb"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null || true
        wait_for 5 eval '! running "$pid"' || kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

# A display of our own (see run_jalv_ui.sh): ours only if its lock holds our server's pid.
for n in $(seq 191 240); do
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

"$host" "$ui" 2 > "$work/host.log" 2>&1 &
host_pid=$!
logged() { grep -qx "$1" "$work/host.log"; }
wait_for 20 grep -q '^OPEN ' "$work/host.log" || fail "the UI did not open"
logged "RESIZE 1000 1400" || fail "the UI did not tell the host 1000 x 1400"
window=$(sed -n 's/^OPEN //p' "$work/host.log")
shown_at_size() { xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable' \
    && [ "$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')" = 1000x1400 ]; }
wait_for 10 shown_at_size || fail "the UI's window is not shown at 1000 x 1400"

# Hovering the Gain knob (at 100, 515 on the editor) shows its read-out above it, and leaving it
# hides the read-out again. The read-out's place is 70..133 x 453..473 on the editor, twice that
# on the screen.
readout_region=(0 0 140 906 126 40)
differs_from_before() { "$probe" grab "$work/$1.png" && ! "$probe" compare "$work/$1.png" "$work/before.png" "${readout_region[@]}" > /dev/null 2>&1; }
last_write() { grep "^WRITE $1 " "$work/host.log" | tail -1; }
for pass in $(seq 1 "$passes"); do
    [ "$passes" = 1 ] || echo "pass $pass of $passes"
    xdotool mousemove 10 10
    wait_for 10 "$probe" grab "$work/before.png" || fail "no screenshot"
    xdotool mousemove 200 1030
    wait_for 10 differs_from_before hover || fail "pass $pass: hovering the Gain knob at 2x did not show its read-out (hover.png)"
    xdotool mousemove 10 10
    wait_for 10 eval '! differs_from_before away' || fail "pass $pass: leaving the Gain knob at 2x did not hide its read-out (away.png)"

    # A click on the read-out takes the keyboard; typed digits and Enter set Gain (another value on
    # every pass, so that each one is written).
    gain=$([ $((pass % 2)) = 1 ] && echo -7.5 || echo -3.5)
    xdotool mousemove 200 925 click 1
    xdotool type --delay 50 -- "$gain"
    xdotool key Return
    wait_for 10 eval '[ "$(last_write 1)" = "WRITE 1 ${gain}00000" ]' || fail "pass $pass: typing $gain into the Gain read-out at 2x did not set Gain"

    # The Threshold knob (centre 250, 477 on the editor) dragged down by 125 editor pixels, 250 on
    # the screen: from -12 dB to -30 dB, as the same drag does at 1x; on the next pass back up.
    if [ $((pass % 2)) = 1 ]; then direction=1 threshold=-30.000000; else direction=-1 threshold=-12.000000; fi
    xdotool mousemove 500 940 mousedown 1
    for step in $(seq 1 25); do
        xdotool mousemove 500 $((940 + direction * 10 * step))
    done
    xdotool mouseup 1
    wait_for 10 eval '[ "$(last_write 0)" = "WRITE 0 $threshold" ]' \
        || fail "pass $pass: dragging the Threshold knob by 250 screen pixels at 2x did not end at $threshold dB"
done

kill "$host_pid"
wait_for 10 logged CLOSED || fail "the host did not close the UI"
echo "at 2x, $passes pass(es): 1000 x 1400, hover read-out, typed Gain and a Threshold drag all work"
rm -rf "$work"
