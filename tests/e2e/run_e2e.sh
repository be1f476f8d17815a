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
    # A file socket only: an abstract one of the same number in another root would take our clients.
    Xvfb ":$n" -screen 0 800x800x24 -dpi 96 -nolisten tcp -nolisten local > "$work/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    # Ours only if the lock holds our server's pid: another run may have taken the number at the
    # same moment, and its socket would answer until that run ends.
    if kill -0 "$xvfb" 2>/dev/null && [ -S "/tmp/.X11-unix/X$n" ] \
        && [ "$(tr -d ' \n' < "/tmp/.X$n-lock" 2>/dev/null)" = "$xvfb" ]; then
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

shot() { "$probe" grab "$work/$1.png"; }
expect() { local name="$1"; shift; "$probe" expect "$work/expected-$name.png" "$@"; }
matches() { # name expected x y w h: one region of a screenshot against the expected picture
    "$probe" compare "$work/$1.png" "$work/expected-$2.png" "$ex" "$ey" "$3" "$4" "$5" "$6"
}
# The screen answers an event at no set time: screenshots are taken until every region given
# ("expected x y w h" each) shows what it should, or the deadline passes.
shown() { # name region...
    local name="$1"; shift
    local deadline=$((SECONDS + 10)) region
    while :; do
        shot "$name"
        local all=1
        for region in "$@"; do
            # shellcheck disable=SC2086
            matches "$name" $region || { all=0; break; }
        done
        [ "$all" = 1 ] && return 0
        [ "$SECONDS" -ge "$deadline" ] && fail "$name: region $region differs from expected"
        sleep 0.05
    done
}

# Pictures the editor should show, rendered in-process by the same code.
expect rest 0 0 0
expect threshold-0 0 0 0 threshold
expect threshold-18 -18 0 0
expect threshold-18-shown -18 0 0 threshold
expect gain-shown -18 0 0 gain
expect threshold-12-shown -12 0 0 threshold

# The window at rest: artwork, three knobs, no read-out.
deadline=$((SECONDS + 10))
until shot rest && read -r ex ey < <("$probe" locate "$work/rest.png" "$work/expected-rest.png" 2>/dev/null) \
        && "$probe" compare "$work/rest.png" "$work/expected-rest.png" "$ex" "$ey"; do
    [ "$SECONDS" -ge "$deadline" ] && fail "editor not on screen at rest"
    sleep 0.05
done
echo "editor at $ex,$ey"

pointer() { xdotool mousemove --sync $((ex + $1)) $((ey + $2)); }

# Pointer over the Threshold knob: its read-out shows the current value.
pointer 250 470
shown hover-threshold "threshold-0 181 378 138 20" "rest 70 453 63 20"

# Drag the knob down by half its 250-pixel travel: -18 dB, and the read-out follows.
xdotool mousedown 1
for step in $(seq 1 25); do pointer 250 $((470 + step * 5)); done
shown dragging "threshold-18-shown 181 378 138 168"

# Released below the knob, outside it: the read-out hides.
xdotool mouseup 1
shown released "threshold-18 181 378 138 20" "threshold-18 181 408 138 138"

# Pointing at the Gain read-out's place shows it.
pointer 101 463
shown hover-gain-place "gain-shown 70 453 63 20"

# Click the Threshold read-out, type -12 and Return, with the pointer left on it. The keys go
# only once the read-out has turned into a text field (it no longer looks like the plain one).
pointer 250 388
shown hover-readout "threshold-18-shown 181 378 138 20"
xdotool click 1
deadline=$((SECONDS + 10))
while shot editing && matches editing threshold-18-shown 181 378 138 20; do
    [ "$SECONDS" -ge "$deadline" ] && fail "editing: the read-out never became a text field"
    sleep 0.05
done
xdotool key --clearmodifiers minus 1 2 Return
shown typed "threshold-12-shown 181 378 138 168"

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
