#!/usr/bin/env bash
# Renders the bundled vocal through the compressor into out/demo/ (or the folder given), with a
# before/after pair and a report, then prints the summary and where the files are.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSEL_BUILD_DIR:-$root/build}"
out="${1:-$root/out/demo}"

render="$build/tools/render/tessel-render"
if [ ! -x "$render" ]; then
    render="$(command -v tessel-render || true)"
fi
if [ -z "$render" ]; then
    echo "demo: tessel-render is not built yet; run scripts/build.sh first" >&2
    exit 1
fi

# A lead-vocal setting: firm levelling, a little air, headroom for the peaks the limiter lets through.
threshold=-20
gain=-2
air=40

mkdir -p "$out"
cp "$root/demo/vocal-phrase.flac" "$out/before.flac"

# --force only ever replaces this script's own files in the demo folder.
"$render" "$out/before.flac" "$out/after.flac" \
    --threshold "$threshold" --gain "$gain" --air "$air" \
    --report "$out/report.png" --save-state "$out/settings.state" --force

echo
echo "Demo files in $out:"
echo "  before.flac     the bundled recording, untouched"
echo "  after.flac      the same through Tessel Lead Compressor"
echo "  report.png      levels, gain reduction and the static curve"
echo "  settings.state  the plug-in state used (tessel-render --state settings.state ...)"
