#!/usr/bin/env bash
# Builds in Release and writes build/tessel-lead-compressor_<version>_amd64.deb (plug-ins in
# /usr/lib/vst3 and /usr/lib/lv2, the Standalone and tessel-render in /usr/bin), then checks it
# with lintian. Install it with: sudo apt install ./build/tessel-lead-compressor_*.deb
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSEL_BUILD_DIR:-$root/build}"

# The tools come from scripts/packages.txt; where they cannot be installed, one line says which.
"$root/scripts/setup.sh" || true
for tool in cmake dpkg-deb dpkg-shlibdeps lintian; do
    if ! command -v "$tool" >/dev/null; then
        echo "package.sh: $tool is missing; install it with scripts/setup.sh (as root) or apt-get" >&2
        exit 1
    fi
done

"$root/scripts/build.sh"
deb="$("$root/scripts/make-deb.sh" "$build" "$build")"
lintian --fail-on error "$deb"
echo "Wrote $deb"
