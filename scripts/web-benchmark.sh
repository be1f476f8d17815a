#!/usr/bin/env bash
# The web page's benchmark (not a test): builds the page and the native engine's timing program,
# then renders 10 minutes of stereo test signal in Debian's Chromium and prints the page's × real
# time and the engine's ns per sample per channel in WebAssembly against native, from one run.
# An argument sets the signal's length in seconds. Run it on an otherwise quiet machine.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="${TESSEL_BUILD_DIR:-$root/build}"
seconds="${1:-600}"

"$root/scripts/setup.sh" build web
"$root/scripts/web.sh"
npm ci --prefix "$root/tests/web" --no-audit --no-fund --loglevel=error
configure "$build" -DTESSEL_BUILD_TESTS=OFF -DTESSEL_BUILD_BENCHMARKS=ON > /dev/null
cmake --build "$build" --target TesselWebEngineBenchmark

# A shared machine's speed drifts from one run to the next by up to a third: rounds alternate the
# native and the WebAssembly engine, and the fastest of each are compared as well.
rounds="${TESSEL_WEB_BENCHMARK_ROUNDS:-5}"
natives=() webs=()
for round in $(seq "$rounds"); do
    native="$("$build/benchmarks/TesselWebEngineBenchmark" "$seconds")"
    report="$("$root/tests/web/node.sh" "$root/tests/web/benchmark.mjs" "$build/web" "$native" "$seconds")"
    echo "round $round of $rounds:"
    sed 's/^/  /' <<< "$report"
    natives+=("$native")
    webs+=("$(sed -n 's/.*WebAssembly \([0-9.]*\),.*/\1/p' <<< "$report")")
done
fastest() { printf '%s\n' "$@" | sort -g | head -n 1; }
awk -v n="$rounds" -v web="$(fastest "${webs[@]}")" -v native="$(fastest "${natives[@]}")" 'BEGIN {
    printf "fastest of %d rounds, ns per sample per channel: WebAssembly %.2f, native %.2f, ratio %.2f\n", n, web, native, web / native
}'
