#!/usr/bin/env bash
# The side-by-side benchmark: installs the peers and what the build needs, builds, and prints one
# table. Run it on an otherwise quiet machine; it takes a few minutes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSEL_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/setup-benchmarks.sh"
"$root/scripts/build.sh" -DTESSEL_BUILD_BENCHMARKS=ON
"$build/benchmarks/TesselSideBySide" 2> >(grep -v "lilv_world_add_plugin(): warning: Reloading" >&2)
