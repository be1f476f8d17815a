#!/usr/bin/env bash
# Cross-builds the parts without JUCE for another architecture and runs them under qemu's
# user-mode emulator: the engine's table of bit-exactness cases (compared line by line with this
# machine's SSE2 and plain builds), the LV2 tests, the demo through the LV2 bundle against the
# committed checksum, and the LV2-only Debian package, unpacked and loaded from LV2_PATH.
# Usage: cross-test.sh aarch64   (as root or with sudo, for this machine's tools: scripts/setup.sh
# cross). Builds into build-aarch64/ (TESSEL_CROSS_BUILD_DIR), whose sysroot/ holds the arm64
# libraries (scripts/sysroot.sh: the system's own packages and architectures stay as they are),
# and build-engine/ (TESSEL_ENGINE_BUILD_DIR, this machine's engine-only build).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
target="${1:-}"

case "$target" in
    aarch64) deb_arch=arm64 machine=AArch64 ;;
    *) echo "usage: cross-test.sh aarch64" >&2; exit 2 ;;
esac

triplet="$target-linux-gnu"
cross="${TESSEL_CROSS_BUILD_DIR:-$root/build-$target}"
native="${TESSEL_ENGINE_BUILD_DIR:-$root/build-engine}"
emulator=(qemu-aarch64-static -L "$cross/sysroot")
started=$SECONDS
stage() { echo "== cross-test ($target, $((SECONDS - started)) s): $*"; }

stage "packages"
"$root/scripts/setup.sh" cross

stage "this machine's engine-only build"
configure "$native" -DTESSEL_ENGINE_ONLY=ON > /dev/null
cmake --build "$native" --target TesselEngineHash_lanes TesselEngineHash_plain

stage "the $deb_arch libraries and the cross build"
configure_cross "$deb_arch" "$triplet" "$cross" > /dev/null
cmake --build "$cross"

stage "no fused multiply-add in the plug-in"
# -ffp-contract=off keeps a * b + c two roundings, as on x86; a fused instruction would change bits.
fused="$("$triplet-objdump" -d "$cross/lv2/tessel-lead-compressor.lv2/TesselLeadCompressor.so" \
    | grep -cE $'\t(fmla|fmls|fmadd|fmsub|fnmadd|fnmsub|fnmla|fnmls)\b' || true)"
if [ "$fused" != 0 ]; then
    echo "FAILED: $fused fused multiply-add instructions in the $target plug-in"
    exit 1
fi

stage "tests under qemu"
ctest --test-dir "$cross" --output-on-failure -j2

stage "the engine's cases: $target against this machine"
"$root/tests/engine/same_lines.sh" \
    "$native/tests/TesselEngineHash_lanes" "$native/tests/TesselEngineHash_plain" \
    "${emulator[*]} $cross/tests/TesselEngineHash_lanes" "${emulator[*]} $cross/tests/TesselEngineHash_plain"

stage "the $deb_arch package"
TESSEL_CROSS_BUILD_DIR="$cross" "$root/scripts/package.sh" --arch "$deb_arch"
version="$(project_version "$cross")"
deb="$cross/tessel-lead-compressor-lv2_${version}_${deb_arch}.deb"
unpacked="$cross/package-root"
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
bundle="$unpacked/usr/lib/lv2/tessel-lead-compressor.lv2"
if [ -e "$bundle/TesselLeadCompressor_ui.so" ] || grep -q 'ui:binary\|X11UI' "$bundle"/*.ttl; then
    echo "FAILED: the $deb_arch package promises a UI"
    exit 1
fi
readelf -h "$bundle/TesselLeadCompressor.so" | grep -q "Machine: *$machine" \
    || { echo "FAILED: $bundle/TesselLeadCompressor.so is not a $target binary"; exit 1; }
# The plug-in as hosts find it, from the unpacked package alone.
LV2_PATH="$unpacked/usr/lib/lv2" "$root/tests/lv2/render_demo.sh" "${emulator[*]} $cross/tests/TesselLv2RenderDemo" \
    "$root/demo/vocal-phrase.flac" "$root/tests/fixtures/demo-render.fnv1a64" "$cross/package-demo"

stage "passed"
