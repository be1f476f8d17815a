#!/usr/bin/env bash
# The bundled demo through our LV2 plug-in in a lilv host without JUCE gives the committed
# checksum of tessel-render's output (tests/fixtures/demo-render.fnv1a64), at the same settings.
# sox decodes the FLAC on the build machine, so the host only reads float WAV.
# Usage: render_demo.sh "HOST [EMULATOR...]" DEMO_FLAC CHECKSUM_FILE WORK_DIR [BUNDLE_DIR]
# Without BUNDLE_DIR the host finds the plug-in through LV2_PATH.
set -euo pipefail
host="$1" demo="$2" checksum_file="$3" work="$4"
bundle=("${@:5}")

mkdir -p "$work"
sox -V1 "$demo" -e floating-point -b 32 "$work/demo-float.wav"
expected="$(tr -d '[:space:]' < "$checksum_file")"
# Word splitting on purpose: an emulator and its options may come before the host.
# shellcheck disable=SC2086
got="$($host "$work/demo-float.wav" -18 -1 50 "${bundle[@]}")"
if [ "$got" != "$expected" ]; then
    echo "FAILED: the demo renders to $got, the committed checksum is $expected"
    exit 1
fi
echo "the demo renders to the committed checksum $got"
