#!/usr/bin/env bash
# Builds the Debian package from the test build, checks what it holds and what lintian says, then
# unpacks it into a temporary root and loads the LV2 and VST3 from there through the hosting test.
# Usage: check_package.sh <build dir> <work dir> <TesselHostTests binary> <expected file list> <TesselClapTests binary>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$1"
work="$2"
host_tests="$3"
expected="$4"
clap_tests="$5"

rm -rf "$work"
mkdir -p "$work"
deb="$(bash "$here/../../scripts/make-deb.sh" "$build" "$work")"
echo "package: $deb"

# Every file where it belongs, nothing else.
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's#^\./#/#' | LC_ALL=C sort > "$work/files.txt"
diff -u "$expected" "$work/files.txt" || { echo "FAILED: the package's files differ from $expected"; exit 1; }

depends="$(dpkg-deb -f "$deb" Depends)"
echo "depends: $depends"
grep -q 'libc6 (>=' <<< "$depends" || { echo "FAILED: no library dependencies worked out from the binaries"; exit 1; }

lintian --fail-on error "$deb" \
    || { echo "FAILED: lintian reports errors"; exit 1; }

root="$work/root"
dpkg -x "$deb" "$root"
"$root/usr/bin/tessel-render" --help > /dev/null || { echo "FAILED: the installed tessel-render does not run"; exit 1; }

TESSEL_INSTALLED_VST3="$root/usr/lib/vst3/Tessel Lead Compressor.vst3" \
TESSEL_INSTALLED_LV2="$root/usr/lib/lv2/tessel-lead-compressor.lv2" \
TESSEL_INSTALLED_VST3_PRESETS="$root/usr/share/vst3/presets/Tessel Audio/Tessel Lead Compressor" \
    "$host_tests" --gtest_filter='Formats/Binary.ReportsNameParametersAndTheirTexts/*:Formats/Binary.RendersExactlyWhatTheProcessorRendersInProcess/*:Formats/Vst3PresetFiles.*'

TESSEL_INSTALLED_CLAP="$root/usr/lib/clap/Tessel Lead Compressor.clap" \
    "$clap_tests" --gtest_filter='ClapFactory.*:Clap/HostOrders.*/QtractorsOrder:ClapPresets.*'
