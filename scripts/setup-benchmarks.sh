#!/usr/bin/env bash
# Installs what only the benchmarks need: the peer LV2 plug-ins the side-by-side benchmark
# compares against (the [benchmarks] group of scripts/packages.txt).
set -euo pipefail
exec "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/setup.sh" benchmarks
