#!/usr/bin/env bash
# Drives the Standalone in a virtual X display with real pointer and key events and checks what
# the screen shows. Usage: run_e2e.sh <Standalone binary> <ScreenProbe binary> <work dir>
# On failure the screenshots stay in <work dir> and their paths are printed.
set -euo pipefail

app="$1"
probe="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work/home"

fail() {
    echo "FAILED: $*"
    echo "screenshots kept in: $work"
    ls -1 "$work"/*.png 2>/dev/null | sed 's/^/  artefact: /'
    exit 1
}

# A display number well away from :0, which JUCE programs without DISPLAY fall back to: tests
# running alongside must not find this server and lose it when it stops.
xvfb=""
for n in $(seq 93 140); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 800x800x24 -dpi 96 -nolisten tcp > "$work/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if kill -0 "$xvfb" 2>/dev/null && [ -S "/tmp/.X11-unix/X$n" ]; then
        export DISPLAY=":$n"
        break
    fi
    xvfb=""
done
[ -n "$xvfb" ] || { echo "FAILED: could not start Xvfb"; exit 1; }

app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT

# A private home keeps the Standalone's settings (and the state it saves) inside the work dir.
HOME="$work/home" "$app" > "$work/app.log" 2>&1 &
app_pid=$!

window=$(xdotool search --sync --onlyvisible --name "Tessel Lead Compressor" | head -n1)
[ -n "$window" ] || fail "no window"

settle() { sleep 0.7; }
shot() { "$probe" grab "$work/$1.png"; }
expect() { local name="$1"; shift; "$probe" expect "$work/expected-$name.png" "$@"; }
region() { # name expected x y w h: compares one region of a screenshot with the expected picture
    "$probe" compare "$work/$1.png" "$work/expected-$2.png" "$ex" "$ey" "$3" "$4" "$5" "$6" \
        || fail "$1: region $3 $4 $5 $6 differs from expected-$2"
}

# Pictures the editor should show, rendered in-process by the same code.
expect rest 0 0 0
expect threshold-0 0 0 0 threshold
expect threshold-18 -18 0 0
expect threshold-18-shown -18 0 0 threshold
expect gain-shown -18 0 0 gain
expect threshold-12-shown -12 0 0 threshold

# The window at rest: artwork, three knobs, no read-out.
settle
shot rest
read -r ex ey < <("$probe" locate "$work/rest.png" "$work/expected-rest.png") || fail "editor not on screen"
echo "editor at $ex,$ey"
"$probe" compare "$work/rest.png" "$work/expected-rest.png" "$ex" "$ey" || fail "resting window differs"

pointer() { xdotool mousemove --sync $((ex + $1)) $((ey + $2)); }

# Pointer over the Threshold knob: its read-out shows the current value.
pointer 250 470
settle
shot hover-threshold
region hover-threshold threshold-0 181 378 138 20
region hover-threshold rest 70 453 63 20

# Drag the knob down by half its 250-pixel travel: -18 dB, and the read-out follows.
xdotool mousedown 1
for step in $(seq 1 25); do pointer 250 $((470 + step * 5)); done
settle
shot dragging
region dragging threshold-18-shown 181 378 138 168

# Released below the knob, outside it: the read-out hides.
xdotool mouseup 1
settle
shot released
region released threshold-18 181 378 138 20
region released threshold-18 181 408 138 138

# Pointing at the Gain read-out's place shows it.
pointer 101 463
settle
shot hover-gain-place
region hover-gain-place gain-shown 70 453 63 20

# Click the Threshold read-out, type -12 and Return, with the pointer left on it.
pointer 250 388
settle
xdotool click 1
settle
xdotool key --clearmodifiers minus 1 2 Return
settle
shot typed
region typed threshold-12-shown 181 378 138 168

# Close the window with its title bar's close button (top right); the Standalone saves the
# state on the way out.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --sync $((X + WIDTH - 15)) $((Y + 13)) click 1
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
app_pid=""
settings=$(find "$work/home" -name '*.settings' | head -n1)
[ -n "$settings" ] || fail "no saved settings"
saved=$("$probe" state "$settings" threshold)
[ "$saved" = "-12" ] || fail "saved threshold is $saved, expected -12"

echo "end-to-end: all checks passed"
