#!/usr/bin/env bash
# Assembles the LV2-only Debian package (tessel-lead-compressor-lv2: the DSP bundle, no UI) from
# an already built engine-only or cross tree (scripts/package.sh --arch ARCH builds it first).
# Usage: make-lv2-deb.sh BUILD_DIR OUTPUT_DIR ARCH; prints the path of the .deb it wrote.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
. "$root/scripts/deb-parts.sh"
build="$(cd "$1" && pwd)"
out="$(mkdir -p "$2" && cd "$2" && pwd)"
arch="$3"

multiarch="$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2> /dev/null)"
strip_tool=strip
[ "$arch" = "$(dpkg --print-architecture)" ] || strip_tool="$multiarch-strip"
for tool in dpkg-deb dpkg-shlibdeps "$strip_tool" gzip; do
    command -v "$tool" >/dev/null || { echo "make-lv2-deb.sh: $tool not found (scripts/setup.sh cross installs it)" >&2; exit 1; }
done

name=tessel-lead-compressor-lv2
version="$(project_version "$build")"
# A cross build's libraries are in its sysroot (scripts/sysroot.sh), where dpkg-shlibdeps reads
# their symbols files.
sysroot=""
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
    sysroot="$(cache_value "$build" TESSEL_SYSROOT)"
    [ -d "$sysroot/DEBIAN" ] || { echo "make-lv2-deb.sh: $build has no $arch sysroot (configure it with scripts/package.sh --arch $arch)" >&2; exit 1; }
fi
lv2="$build/lv2/tessel-lead-compressor.lv2"
[ -e "$lv2/TesselLeadCompressor.so" ] || { echo "make-lv2-deb.sh: $lv2 is not built" >&2; exit 1; }
# This package promises no UI: a bundle that has one belongs in the full package.
if [ -e "$lv2/TesselLeadCompressor_ui.so" ] || grep -q 'ui:binary' "$lv2/manifest.ttl"; then
    echo "make-lv2-deb.sh: $lv2 has a UI; build it with -DTESSEL_ENGINE_ONLY=ON" >&2
    exit 1
fi

mkdir -p "$out"
work="$(mktemp -d "$out/.deb-work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
doc="$tree/usr/share/doc/$name"

install -d -m 755 "$tree/usr/lib/lv2" "$doc"
cp -R "$lv2" "$tree/usr/lib/lv2/"
install -m 644 "$root/packaging/lv2/copyright" "$doc/copyright"
write_changelog "$name" "$version" "$doc"

elf="$tree/usr/lib/lv2/tessel-lead-compressor.lv2/TesselLeadCompressor.so"
strip_binaries "$strip_tool" "$elf"
find "$tree" -type d -exec chmod 755 {} +
find "$tree/usr" -type f -exec chmod 644 {} +

depends="$(shared_library_depends make-lv2-deb.sh "$name" "$arch" "$work" "$sysroot" "$elf")"
[ -n "$depends" ] || { echo "make-lv2-deb.sh: dpkg-shlibdeps named no dependency" >&2; exit 1; }

install -d -m 755 "$tree/DEBIAN"
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@DEPENDS@/$depends/" \
    -e "s/@INSTALLED_SIZE@/$(du -sk --exclude=DEBIAN "$tree" | cut -f1)/" \
    "$root/packaging/lv2/control.in" > "$tree/DEBIAN/control"

(cd "$tree" && find usr -type f -exec md5sum {} + | LC_ALL=C sort -k2) > "$tree/DEBIAN/md5sums"
chmod 644 "$tree/DEBIAN/md5sums"

deb="$out/${name}_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb" >/dev/null
echo "$deb"
