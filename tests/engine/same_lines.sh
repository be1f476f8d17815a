#!/usr/bin/env bash
# Runs each engine hash program given (a program with its emulator in front is one argument, as
# "qemu-aarch64-static -L build-aarch64/sysroot prog") and fails unless all print the same lines.
# Usage: same_lines.sh PROGRAM PROGRAM...
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

i=0
for program in "$@"; do
    # Word splitting on purpose: the emulator and its options come with the program.
    # shellcheck disable=SC2086
    $program > "$work/$i.txt" || { echo "FAILED: $program exited with $?"; exit 1; }
    [ -s "$work/$i.txt" ] || { echo "FAILED: $program printed nothing"; exit 1; }
    if [ "$i" -gt 0 ]; then
        diff "$work/0.txt" "$work/$i.txt" > "$work/diff.txt" || {
            echo "FAILED: $program differs from $1:"
            cat "$work/diff.txt"
            exit 1
        }
    fi
    i=$((i + 1))
done
echo "$# programs print the same $(wc -l < "$work/0.txt") lines"
