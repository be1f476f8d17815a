#!/usr/bin/env bash
# Debian's command-line LV2 hosts render the demo through our bundle, driving the parameters
# through control ports, and give the renderer's bits.
# Usage: run_cli_hosts.sh BUNDLE_DIR TESSEL_RENDER DEMO_FLAC WORK_DIR URI
set -euo pipefail
bundle="$1" render="$2" demo="$3" work="$4" uri="$5"

rm -rf "$work"
mkdir -p "$work/home"
# Only the bundle just built: never a copy installed in ~/.lv2 or /usr/lib/lv2.
export LV2_PATH="$(dirname "$bundle")" HOME="$work/home"

sox -V1 "$demo" -e floating-point -b 32 "$work/in.wav"
raw() { sox -V1 "$1" -t f32 "$2"; }
same() {
    raw "$1" "$work/a.f32"
    raw "$2" "$work/b.f32"
    cmp "$work/a.f32" "$work/b.f32" || { echo "FAILED: $1 differs from $2"; exit 1; }
    echo "$(basename "$1") = $(basename "$2"): $(stat -c %s "$work/a.f32") bytes"
}

"$render" "$work/in.wav" "$work/render-raw.wav" --threshold -18 --float --no-latency-compensation > /dev/null

lv2file -i "$work/in.wav" -o "$work/lv2file.wav" -p threshold:-18 "$uri#mono" > "$work/lv2file.log" 2>&1 \
    || { cat "$work/lv2file.log"; echo "FAILED: lv2file"; exit 1; }
same "$work/lv2file.wav" "$work/render-raw.wav"

# Both hosts leave the latency in the file, as the renderer does when told not to compensate it.
lv2proc -i "$work/in.wav" -o "$work/lv2proc.wav" -c threshold:-18 "$uri#mono" > "$work/lv2proc.log" 2>&1 \
    || { cat "$work/lv2proc.log"; echo "FAILED: lv2proc"; exit 1; }
same "$work/lv2proc.wav" "$work/render-raw.wav"
echo "lv2file and lv2proc render the renderer's bits"
