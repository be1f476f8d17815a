#!/usr/bin/env bash
# The side-by-side benchmarks: installs the peers and what the build needs, builds, and prints two
# tables, one through JUCE's LV2 host and one through a plain lilv host. Arguments (--block N,
# --signal vocal|hot|noise) go to both. Run it on an otherwise quiet machine.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="${TESSEL_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh" build benchmarks
# The plug-ins and the benchmark programs; the tests are not needed here.
configure "$build" -DTESSEL_BUILD_TESTS=OFF -DTESSEL_BUILD_BENCHMARKS=ON
cmake --build "$build"
"$build/benchmarks/TesselSideBySide" "$@" 2> >(grep -v "lilv_world_add_plugin(): warning: Reloading" >&2)
echo
"$build/benchmarks/TesselLilvSideBySide" "$@"
