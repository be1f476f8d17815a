#!/usr/bin/env bash
# Qtractor's plug-in scanner, as Qtractor runs it on a CLAP file: one "CLAP:<path>" request on its
# standard input, one line per plug-in back: type|name|audio ins:outs|MIDI ins:outs|controls
# in:out|flags|file|index|id. Both plug-ins must be listed, with their channels, the four
# parameters, and the flags Qtractor shows for a plug-in's saved state (EXT) and GUI.
# Usage: run_qtractor_scan.sh <file.clap> <expected flags, e.g. GUI,EXT,RT>
set -euo pipefail
clap="$1" flags="$2"
scanner=/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan
[ -x "$scanner" ] || { echo "FAILED: no $scanner (scripts/setup.sh test installs qtractor)"; exit 1; }

# The scanner is a Qt program; it needs no display for CLAP.
listed="$(echo "CLAP:$clap" | QT_QPA_PLATFORM=offscreen timeout 60 "$scanner")"
echo "$listed"

expected_line() { # name channels index
    printf 'CLAP|%s|%s:%s|0:0|4:0|%s|%s|%s|' "$1" "$2" "$2" "$flags" "$clap" "$3"
}
for plugin in "Tessel Lead Compressor|2|0" "Tessel Lead Compressor (Mono)|1|1"; do
    IFS='|' read -r name channels index <<< "$plugin"
    want="$(expected_line "$name" "$channels" "$index")"
    grep -qF -- "$want" <<< "$listed" || { echo "FAILED: no line starting '$want'"; exit 1; }
done
[ "$(grep -c '^CLAP|' <<< "$listed")" = 2 ] || { echo "FAILED: not exactly two plug-ins listed"; exit 1; }
echo "Qtractor's scanner lists both plug-ins with the flags $flags"
