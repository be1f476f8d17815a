#!/usr/bin/env bash
# Sanitizer and fuzzing runs, each in a build directory of its own next to the main one:
#   <build>-asan  AddressSanitizer + UndefinedBehaviorSanitizer over the test programs (the hosting
#                 test included, with LeakSanitizer), and the libFuzzer targets for a bounded time
#   <build>-tsan  ThreadSanitizer over the concurrency tests (the LV2 bundle saved while it runs among them)
# Only what each run needs is built. TESSEL_FUZZ_SECONDS sets each fuzzer's time (default 60).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="${TESSEL_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh" build test sanitizers

# Suppressions name functions, so they match only in symbolised stacks: the sanitizers are told
# where clang's own symboliser is rather than left to search PATH for one.
symbolizer=""
for candidate in "$(command -v clang++ >/dev/null && dirname "$(readlink -f "$(command -v clang++)")")/llvm-symbolizer" \
                 /usr/lib/llvm-14/bin/llvm-symbolizer "$(command -v llvm-symbolizer || true)"; do
    if [ -x "$candidate" ]; then
        symbolizer="$candidate"
        break
    fi
done
if [ -z "$symbolizer" ]; then
    echo "sanitize.sh: llvm-symbolizer not found (scripts/setup.sh sanitizers installs it)" >&2
    exit 1
fi
export ASAN_SYMBOLIZER_PATH="$symbolizer"
symbolize="symbolize=1:external_symbolizer_path=$symbolizer"
export ASAN_OPTIONS="$symbolize:detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="$symbolize:print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="$symbolize:halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp"
export LSAN_OPTIONS="$symbolize:suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
# The hostile-host stress test runs a tenth of its plain-build length: instrumented code is many
# times slower, and the same seeded host meets every kind of disturbance well within that.
export TESSEL_STRESS_SAMPLES="${TESSEL_STRESS_SAMPLES:-3000000}"

# common.sh's configure, with clang.
configure_clang() {
    local dir="$1"
    shift
    configure "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTESSEL_BUILD_BENCHMARKS=OFF "$@"
}

asan="$build-asan"
configure_clang "$asan" -DTESSEL_SANITIZE=address,undefined -DTESSEL_BUILD_FUZZERS=ON -DTESSEL_FUZZ_SECONDS="${TESSEL_FUZZ_SECONDS:-60}"
cmake --build "$asan" --target TesselTests TesselRenderTests TesselHostTests TesselReferenceRender \
    TesselConcurrency TesselMeterReaders TesselLv2SaveWhileRunning TesselClapProcessWhileSaved TesselLeakProbe \
    tessel_fuzzers
ctest --test-dir "$asan" --output-on-failure -j2

tsan="$build-tsan"
configure_clang "$tsan" -DTESSEL_SANITIZE=thread
cmake --build "$tsan" --target TesselConcurrency TesselMeterReaders TesselLv2SaveWhileRunning \
    TesselClapProcessWhileSaved
ctest --test-dir "$tsan" --output-on-failure -L concurrency
