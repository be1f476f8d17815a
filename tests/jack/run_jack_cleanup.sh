#!/usr/bin/env bash
# TesselJackServer takes back what its own dummy JACK server left in /dev/shm, and only that,
# however the server ends: stopped, killed with SIGKILL, or left behind by a test that was itself
# killed. Two servers run side by side; after each end, the one ended has no registry slot, no
# segment and no file left, and the other keeps all of its own and keeps running.
# Usage: run_jack_cleanup.sh <TesselJackServer> <work dir>
set -euo pipefail
jack_server="$1" work="$2"
rm -rf "$work"
mkdir -p "$work"

running() { local stat; stat=$(cat "/proc/$1/stat" 2>/dev/null) && [ "$(echo "${stat##*)}" | awk '{ print $1 }')" != Z ]; }
wait_for() { # seconds command...
    local end=$((SECONDS + $1)); shift
    until "$@"; do
        [ "$SECONDS" -ge "$end" ] && return 1
        sleep 0.05
    done
}

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait_for 20 eval '! running "$pid"' || kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*"
    "$jack_server" --list | sed 's/^/  registry: /'
    ls -la /dev/shm | sed 's/^/  \/dev\/shm: /'
    exit 1
}

export JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
uid=$(id -u)
name() { echo "tessel-cleanup-$1-$$"; }

# Starts server $1 under TesselJackServer, from a shell of its own that stands for a test script
# (its pid in shell_pid, TesselJackServer's in guard_pid); that shell ends with TesselJackServer's
# status.
start() { # label
    local n; n=$(name "$1")
    JACK_DEFAULT_SERVER=$n bash -c '"$1" jackd --no-realtime -d dummy -r 48000 -p 256 > "$2" 2>&1 & echo $! > "$3"; wait $!' \
        _ "$jack_server" "$work/$1.log" "$work/$1.pid" &
    shell_pid=$!
    pids+=("$shell_pid")
    wait_for 5 test -s "$work/$1.pid" || fail "server $1 did not start"
    guard_pid=$(cat "$work/$1.pid")
}
answers() { JACK_DEFAULT_SERVER=$(name "$1") timeout 5 jack_wait --check 2>/dev/null | grep -qx running; }
server_pid() { # guard pid: the one child it has, the server
    ps -o pid= --ppid "$1" | tr -d ' '
}

# What the registry and /dev/shm hold of one server, one line each; empty when it left nothing.
traces() { # label server-pid
    local n; n=$(name "$1")
    "$jack_server" --list | awk -v pid="$2" -v prefix="jack-$uid:$n:" '($1 == "server" && ($2 == pid || $3 == prefix)) || ($1 == "segment" && $2 == pid)'
    find /dev/shm -maxdepth 1 \( -name "jack_${n}_*" -o -name "jack_sem.${uid}_${n}_*" \) -printf 'file %f\n'
}
holds_slot_and_segments() { # label server-pid
    local found; found=$(traces "$1" "$2")
    grep -q '^server ' <<< "$found" && grep -q '^segment ' <<< "$found" && grep -q '^file ' <<< "$found"
}

start a
a_shell=$shell_pid a_guard=$guard_pid
wait_for 15 answers a || fail "server a does not answer (see $work/a.log)"
start b
b_shell=$shell_pid b_guard=$guard_pid
wait_for 15 answers b || fail "server b does not answer (see $work/b.log)"
a_server=$(server_pid "$a_guard") b_server=$(server_pid "$b_guard")
[ -n "$a_server" ] && [ -n "$b_server" ] || fail "no server process under TesselJackServer"
holds_slot_and_segments a "$a_server" || fail "server a shows no slot, segment or file: the registry is not read right"
holds_slot_and_segments b "$b_server" || fail "server b shows no slot, segment or file: the registry is not read right"
traces b "$b_server" > "$work/b-before.txt"

# 1. Server a killed with SIGKILL: it leaves all of it; TesselJackServer takes it back and ends
# with the server's status, 128 + 9.
kill -KILL "$a_server"
wait_for 10 eval '! running "$a_guard"' || fail "TesselJackServer did not end after its server was killed"
status=0
wait "$a_shell" || status=$?
[ "$status" = 137 ] || fail "TesselJackServer ended with $status after its server was killed, not 137"
grep -q "took back what server $(name a) (pid $a_server) left: 1 registry slot(s)" "$work/a.log" \
    || fail "TesselJackServer did not say what it took back after SIGKILL (see $work/a.log)"
[ -z "$(traces a "$a_server")" ] || fail "server a, killed, left: $(traces a "$a_server" | tr '\n' ' ')"
traces b "$b_server" | cmp -s - "$work/b-before.txt" || fail "cleaning up after server a touched server b's own"
answers b || fail "server b stopped answering when server a was cleaned up after"

# 2. The shell standing for b's test killed with SIGKILL: TesselJackServer stops its server and
# takes back whatever is left.
kill -KILL "$b_shell"
wait_for 20 eval '! running "$b_guard"' || fail "TesselJackServer did not stop its server when its test was killed"
wait_for 5 eval '! running "$b_server"' || fail "server b outlived its test"
[ -z "$(traces b "$b_server")" ] || fail "server b, left by its killed test, left: $(traces b "$b_server" | tr '\n' ' ')"

# 3. A server stopped as the tests stop theirs (SIGTERM to TesselJackServer) ends cleanly: exit 0,
# nothing left.
start c
c_shell=$shell_pid c_guard=$guard_pid
wait_for 15 answers c || fail "server c does not answer (see $work/c.log)"
c_server=$(server_pid "$c_guard")
kill -TERM "$c_guard"
wait_for 20 eval '! running "$c_guard"' || fail "TesselJackServer did not stop server c on SIGTERM"
status=0
wait "$c_shell" || status=$?
[ "$status" = 0 ] || fail "TesselJackServer ended with $status after stopping server c, not 0 (see $work/c.log)"
[ -z "$(traces c "$c_server")" ] || fail "server c, stopped, left: $(traces c "$c_server" | tr '\n' ' ')"

echo "JACK servers killed with SIGKILL, left by a killed test or stopped leave nothing in /dev/shm, and their neighbour keeps its own"
rm -rf "$work"
