#!/usr/bin/env bash
# Remakes demo/vocal-phrase.flac: a synthetic voice with loud and soft passages, the kind of
# uneven take a lead-vocal compressor is for. Needs espeak-ng and sox (the [demo] group of
# scripts/packages.txt, installed here when missing).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/../scripts/setup.sh" demo
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Each line: gain in dB, then the words. Deliberately uneven, as a real take is.
lines=(
    "-2|Every night I walk the river road"
    "-20|and whisper to the water"
    "-6|Carry me home, carry me home"
    "-26|softly, softly"
    "-1|Till the morning light!"
)

parts=()
i=0
for line in "${lines[@]}"; do
    gain="${line%%|*}"
    words="${line#*|}"
    espeak-ng -v en-us+f3 -s 140 -p 55 -w "$work/raw$i.wav" "$words"
    # Peak-normalise each phrase, then set its level, so the unevenness is exactly the one chosen.
    sox "$work/raw$i.wav" -r 48000 "$work/part$i.wav" norm "$gain" pad 0 0.35
    parts+=("$work/part$i.wav")
    i=$((i + 1))
done

sox "${parts[@]}" -b 16 "$here/vocal-phrase.flac"
echo "Wrote $here/vocal-phrase.flac"
