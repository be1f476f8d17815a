#!/usr/bin/env bash
# The side-by-side benchmarks: installs the peers and what the build needs, builds, and prints two
# tables, one through JUCE's LV2 host and one through a plain lilv host. Arguments (--block N,
# --signal vocal|hot|noise) go to both. Run it on an otherwise quiet machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSEL_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/setup-benchmarks.sh"
"$root/scripts/build.sh" -DTESSEL_BUILD_BENCHMARKS=ON
"$build/benchmarks/TesselSideBySide" "$@" 2> >(grep -v "lilv_world_add_plugin(): warning: Reloading" >&2)
echo
"$build/benchmarks/TesselLilvSideBySide" "$@"
