#!/usr/bin/env bash
# Redraws resources/background.png with the generator in tools/artwork, after installing its fonts
# (the [artwork] group of scripts/packages.txt).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="${TESSEL_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh" build artwork
configure "$build"
cmake --build "$build" --target artwork
