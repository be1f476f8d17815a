#!/usr/bin/env bash
# Replays the inputs that once failed, then fuzzes for a bounded time from the seed corpus.
# Usage: run_fuzzer.sh FUZZER SEEDS REGRESSIONS WORKDIR SECONDS [libFuzzer options...]
# New corpus entries and any failing input stay in WORKDIR, never in the source tree.
set -euo pipefail
fuzzer="$1" seeds="$2" regressions="$3" work="$4" seconds="$5"
shift 5

mkdir -p "$work/corpus" "$work/artefacts"

if compgen -G "$regressions/*" > /dev/null; then
    "$fuzzer" "$@" -timeout=10 "$regressions"/*
fi

set +e
"$fuzzer" "$@" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$work/artefacts/" "$work/corpus" "$seeds" > "$work/log" 2>&1
status=$?
set -e
# The progress lines are many; the summary (and a failure's report) are what matter.
grep -v -E '^#[0-9]+' "$work/log" | tail -n 60
exit "$status"
