#!/usr/bin/env bash
# Debian 12's Qtractor (0.9.31) itself, under Xvfb on a dummy JACK server of our own:
#   - a session we write, with the stereo CLAP plug-in on an audio track whose clip is a part of
#     the demo recording and whose plug-in state (as Qtractor keeps it: base64 of a big-endian
#     length and a zlib stream) is the saved-state block at the Heavy preset, loads;
#   - Track > Export Tracks > Audio (through a shortcut mapped to it in Qtractor's configuration),
#     Master, 32-bit float WAV, gives a file whose data chunk is the engine's bits at Heavy over
#     every frame: late by the plug-in's latency without the track's latency compensation, lined
#     up with the input with it (a second session, the one the rest is checked in);
#   - the session Qtractor saves holds the same state;
#   - the plug-in's editor opens inside Qtractor (a double click on the plug-in in the track's
#     list) and shows the knobs at Heavy.
# Qtractor's engine will not start without an ALSA sequencer, which these machines lack: a stand-in
# of our own (TesselSeqStandIn.so) is preloaded. Everything runs under a HOME of its own in the work
# folder; Xvfb, JACK (and its /dev/shm files, by our server's name) and Qtractor end with the run.
# Usage: run_qtractor_session.sh <TesselQtractorSession> <TesselSeqStandIn.so> <file.clap>
#                                <ScreenProbe> <recording> <work dir>
set -euo pipefail
helper="$1" standin="$2" clap="$3" probe="$4" recording="$5" work="$6"
preset="Heavy"
rm -rf "$work"
mkdir -p "$work/home/.config/rncbc.org" "$work/no-clap-path" "$work/runtime"
chmod 700 "$work/runtime"
command -v qtractor > /dev/null || { echo "FAILED: no qtractor (scripts/setup.sh test installs it)"; exit 1; }

running() { local stat; stat=$(cat "/proc/$1/stat" 2>/dev/null) && [ "$(echo "${stat##*)}" | awk '{ print $1 }')" != Z ]; }
wait_for() { # seconds command...
    local end=$((SECONDS + $1)); shift
    until "$@"; do
        [ "$SECONDS" -ge "$end" ] && return 1
        sleep 0.1
    done
}

xvfb="" jackd_pid="" qtractor_pid="" server="" session="" window=""
stop_pid() {
    local pid="$1"
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    wait_for 5 eval '! running "$pid"' || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    # Qtractor first: it asks nothing on SIGTERM, but a modal dialog can keep it from ending.
    stop_pid "$qtractor_pid"
    stop_pid "$jackd_pid"
    stop_pid "$xvfb"
    # JACK leaves its semaphores and its server's segment behind; only our server's, by name.
    [ -n "$server" ] && rm -f /dev/shm/jack_sem.*_"$server"_* /dev/shm/jack_"$server"_* 2>/dev/null
    return 0
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
    echo "FAILED: $*"
    [ -n "${DISPLAY:-}" ] && "$probe" grab "$work/failure.png" 2>/dev/null && echo "screen: $work/failure.png"
    echo "artefacts kept in: $work"
    tail -n 20 "$work"/qtractor-*.log 2>/dev/null || true
    exit 1
}

# A display of our own (see tests/lv2ui/run_jalv_ui.sh): ours only if its lock holds our server's pid.
for n in $(seq 291 340); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1400x1000x24 -dpi 96 -nolisten tcp -nolisten local > "$work/xvfb.log" 2>&1 &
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

# A JACK server of our own name that clients never start by themselves; Qtractor's period of 1024
# frames is its processing block.
server="tessel-qtractor-$$"
export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
jackd --no-realtime -d dummy -r 48000 -p 1024 > "$work/jackd.log" 2>&1 &
jackd_pid=$!
jack_running() { timeout 5 jack_wait --check 2>/dev/null | grep -qx running; }
wait_for 10 jack_running || fail "JACK did not start: $(cat "$work/jackd.log")"

# Qtractor's configuration: Export Audio and Save on shortcuts of their own, the export in WAV at
# 32-bit float (sample format 3), so the samples compare bit for bit.
cat > "$work/home/.config/rncbc.org/Qtractor.conf" << 'EOF'
[Options]
Audio\ExportExt=wav
Audio\ExportType=0
Audio\ExportFormat=3

[Shortcuts]
qtractorMainForm\trackExportAudioAction=Ctrl+Shift+F9
qtractorMainForm\fileSaveAction=Ctrl+Shift+F10
EOF

"$helper" input "$recording" "$work/input.wav" 3 || fail "could not write the input"
shown() { [ -n "$("$1")" ]; } # a window finder finds one
main_window() { xdotool search --name 'session\.qtr' 2>/dev/null | head -1; }
export_dialog() { xdotool search --name 'Export Audio Tracks' 2>/dev/null | head -1; }
# The engine is up once Qtractor's Master ports are on our server (the session opened whole:
# a part that fails to open closes the audio engine again, and no port stays).
engine_up() { timeout 5 jack_lsp 2>/dev/null | grep -q ':Master/out_2$'; }
engine_down() { ! timeout 5 jack_lsp 2>/dev/null | grep -q ':Master/'; }

# A session in <work>/<mode>, with the track's latency compensation on (compensated) or off,
# opened in Qtractor and exported; leaves Qtractor running with it.
open_and_export() { # mode
    local mode="$1" dialog exported
    session="$work/$mode"
    mkdir -p "$session"
    "$helper" session "$session/session.qtr" "$work/input.wav" "$clap" "$preset" "$mode" || fail "$mode: could not write the session"
    # The plug-in is found by the session's path to it, not by a search.
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime" CLAP_PATH="$work/no-clap-path" \
        LD_PRELOAD="$standin" qtractor "$session/session.qtr" > "$work/qtractor-$mode.log" 2>&1 &
    qtractor_pid=$!
    wait_for 30 engine_up || fail "$mode: Qtractor's audio engine did not start (no Master ports on JACK)"
    wait_for 30 shown main_window || fail "$mode: no Qtractor window for the session"
    window=$(main_window)
    sleep 1

    # Export: the shortcut, then Master in the Outputs list (the dialog's OK needs an output
    # chosen), then OK. The dialog closes once the export has ended, well or not.
    xdotool windowfocus --sync "$window"
    xdotool key ctrl+shift+F9
    wait_for 20 shown export_dialog || fail "$mode: the shortcut did not open the export dialog"
    dialog=$(export_dialog)
    sleep 0.5
    # A click in the middle of the Outputs list gives it the focus wherever its one row is drawn,
    # and Home selects that row (Master); Return is the dialog's OK.
    xdotool mousemove --window "$dialog" 320 200 click 1
    sleep 0.3
    xdotool key Home
    sleep 0.3
    "$probe" grab "$work/export-dialog-$mode.png"
    xdotool key Return
    wait_for 60 eval '! shown export_dialog' || fail "$mode: the export dialog did not close (export-dialog-$mode.png)"
    exported=$(ls "$session"/*export*.wav 2>/dev/null | head -1)
    [ -n "$exported" ] || fail "$mode: Qtractor wrote no export file (export-dialog-$mode.png shows the dialog)"
    echo "$mode: exported $exported"
    "$helper" compare "$exported" "$work/input.wav" "$preset" "$mode" || fail "$mode: the export is not the engine's output at $preset"
}
stop_qtractor() {
    stop_pid "$qtractor_pid"
    qtractor_pid=""
    wait_for 10 engine_down || fail "Qtractor's ports stayed on JACK after it ended"
}

# Without the track's latency compensation (Qtractor's default for a new track), the export is the
# engine's output as it is, late by the plug-in's latency.
open_and_export uncompensated
stop_qtractor
open_and_export compensated

# Saved by Qtractor (File > Save, through its shortcut), the session holds the state it took from
# the plug-in.
sleep 1
xdotool windowfocus --sync "$window"
xdotool key ctrl+shift+F10
saved() { [ -n "$(find "$session/session.qtr" -newer "$(ls "$session"/*export*.wav)" 2>/dev/null)" ]; }
wait_for 20 saved || fail "Qtractor did not save the session"
"$helper" state "$session/session.qtr" "$preset" || fail "the session Qtractor saved does not hold the state at $preset"

# The editor inside Qtractor: a double click on the plug-in, the one row of the plug-in list in
# the first track's header.
editor() { xdotool search --name '^Tessel Lead Compressor' 2>/dev/null | head -1; }
xdotool windowfocus --sync "$window"
xdotool mousemove --window "$window" 184 180 click --repeat 2 --delay 80 1
wait_for 30 shown editor || fail "a double click on the plug-in opened no editor"
viewable_at() { # window WxH
    xwininfo -id "$1" | grep -q 'Map State: IsViewable' \
        && [ "$(xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')" = "$2" ]
}
wait_for 10 viewable_at "$(editor)" 500x700 || fail "the editor's window is not shown at 500 x 700"
"$probe" expect "$work/expected-editor.png" -32 -3 40
editor_shown() {
    local at
    "$probe" grab "$work/qtractor-editor.png" && at=$("$probe" locate "$work/qtractor-editor.png" "$work/expected-editor.png" 2> /dev/null) \
        && "$probe" compare "$work/qtractor-editor.png" "$work/expected-editor.png" $at > /dev/null 2>&1
}
wait_for 15 editor_shown || fail "the screen does not show the editor at $preset (qtractor-editor.png)"
echo "editor shown in Qtractor at $preset: $work/qtractor-editor.png"

echo "Qtractor: sessions loaded, exported as the engine's bits at $preset with and without latency compensation, state saved back, editor shown"
