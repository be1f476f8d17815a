#!/usr/bin/env bash
# Debian's command-line LV2 hosts and a plain lilv host of our own render through our bundle,
# driving the parameters through control ports, and give the renderer's bits: the demo in mono at
# one setting, and a stereo file whose channels differ at all three.
# Files are compared by a hash of their float samples as they stand: sox's conversion of float
# WAV to raw floats goes through 32-bit integers and moves samples by up to an ulp, which would
# hide (or invent) a difference of that size.
# Usage: run_cli_hosts.sh BUNDLE_DIR TESSEL_RENDER DEMO_FLAC WORK_DIR URI LILV_HOST
set -euo pipefail
bundle="$1" render="$2" demo="$3" work="$4" uri="$5" lilv_host="$6"

rm -rf "$work"
mkdir -p "$work/home"
# Only the bundle just built: never a copy installed in ~/.lv2 or /usr/lib/lv2.
export LV2_PATH="$(dirname "$bundle")" HOME="$work/home"

hash_of() { "$lilv_host" --hash "$1"; }
same() {
    local a b
    a="$(hash_of "$1")" b="$(hash_of "$2")"
    [ "$a" = "$b" ] || { echo "FAILED: $(basename "$1") ($a) differs from $(basename "$2") ($b)"; exit 1; }
    echo "$(basename "$1") = $(basename "$2"): $a"
}

# run_case NAME PLUGIN_URI THRESHOLD GAIN AIR: every host on $work/NAME.wav at that setting.
run_case() {
    local name="$1" plugin="$2" t="$3" g="$4" a="$5" in="$work/$1.wav"
    "$render" "$in" "$work/$name-render-raw.wav" --threshold "$t" --gain "$g" --air "$a" --float --no-latency-compensation > /dev/null
    "$render" "$in" "$work/$name-render.wav" --threshold "$t" --gain "$g" --air "$a" --float > /dev/null

    lv2file -i "$in" -o "$work/$name-lv2file.wav" -p "threshold:$t" -p "gain:$g" -p "air:$a" "$plugin" > "$work/$name-lv2file.log" 2>&1 \
        || { cat "$work/$name-lv2file.log"; echo "FAILED: lv2file"; exit 1; }
    same "$work/$name-lv2file.wav" "$work/$name-render-raw.wav"

    # Both hosts leave the latency in the file, as the renderer does when told not to compensate it.
    lv2proc -i "$in" -o "$work/$name-lv2proc.wav" -c "threshold:$t" -c "gain:$g" -c "air:$a" "$plugin" > "$work/$name-lv2proc.log" 2>&1 \
        || { cat "$work/$name-lv2proc.log"; echo "FAILED: lv2proc"; exit 1; }
    same "$work/$name-lv2proc.wav" "$work/$name-render-raw.wav"

    # A host with no features that connects every control port before activating, blocks of 512,
    # the latency compensated as the renderer compensates it.
    local ours theirs
    ours="$("$lilv_host" "$in" "$t" "$g" "$a" "$bundle")" theirs="$(hash_of "$work/$name-render.wav")"
    [ "$ours" = "$theirs" ] || { echo "FAILED: the lilv host renders $name to $ours, tessel-render to $theirs"; exit 1; }
    echo "lilv host = tessel-render on $name: $ours"
}

sox -V1 "$demo" -e floating-point -b 32 "$work/mono.wav"
run_case mono "$uri#mono" -18 0 0
# Two different channels: the right one quieter, so no lane can stand in for the other.
sox -V1 "$demo" -e floating-point -b 32 "$work/stereo.wav" remix 1 1v0.6
run_case stereo "$uri" -18 -1 50
echo "lv2file, lv2proc and a plain lilv host render the renderer's bits"
