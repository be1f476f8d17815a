#!/usr/bin/env bash
# Assembles the Debian package from an already built Release tree (scripts/package.sh builds it
# first). Usage: make-deb.sh BUILD_DIR OUTPUT_DIR; prints the path of the .deb it wrote.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
. "$root/scripts/deb-parts.sh"
build="$(cd "$1" && pwd)"
out="$2"

for tool in dpkg-deb dpkg-shlibdeps strip gzip; do
    command -v "$tool" >/dev/null || { echo "make-deb.sh: $tool not found (scripts/setup.sh installs it)" >&2; exit 1; }
done

name=tessel-lead-compressor
version="$(project_version "$build")"
artefacts="$build/TesselLeadCompressor_artefacts/Release"
vst3="$artefacts/VST3/Tessel Lead Compressor.vst3"
lv2="$build/lv2/tessel-lead-compressor.lv2"
clap="$build/clap/Tessel Lead Compressor.clap"
standalone="$artefacts/Standalone/Tessel Lead Compressor"
render="$build/tools/render/tessel-render"
presets="$build/vst3-presets"
for built in "$vst3" "$lv2" "$clap" "$standalone" "$render" "$presets/presets.stamp"; do
    [ -e "$built" ] || { echo "make-deb.sh: $built is not built" >&2; exit 1; }
done

mkdir -p "$out"
work="$(mktemp -d "$out/.deb-work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
doc="$tree/usr/share/doc/$name"

install -d -m 755 "$tree/usr/bin" "$tree/usr/lib/vst3" "$tree/usr/lib/lv2" "$tree/usr/lib/clap" "$doc" \
    "$tree/usr/share/man/man1" "$tree/usr/share/applications" "$tree/usr/share/icons/hicolor/scalable/apps"
cp -R "$vst3" "$tree/usr/lib/vst3/"
cp -R "$lv2" "$tree/usr/lib/lv2/"
cp "$clap" "$tree/usr/lib/clap/"
# VST3 hosts look for system-wide presets in /usr/share/vst3/presets/<vendor>/<plug-in>/.
preset_dir="$tree/usr/share/vst3/presets/Tessel Audio/Tessel Lead Compressor"
install -d -m 755 "$preset_dir"
install -m 644 "$presets"/*.vstpreset "$preset_dir/"
install -m 755 "$standalone" "$tree/usr/bin/$name"
install -m 755 "$render" "$tree/usr/bin/tessel-render"
for page in tessel-render.1 "$name.1"; do
    gzip -9n < "$root/packaging/$page" > "$tree/usr/share/man/man1/$page.gz"
done
install -m 644 "$root/packaging/$name.desktop" "$tree/usr/share/applications/"
install -m 644 "$root/packaging/$name.svg" "$tree/usr/share/icons/hicolor/scalable/apps/"
install -m 644 "$root/packaging/copyright" "$doc/copyright"
write_changelog "$name" "$version" "$doc"

mapfile -t elves < <(find "$tree/usr" -type f \( -name '*.so' -o -name '*.clap' -o -path "$tree/usr/bin/*" \))
strip_binaries strip "${elves[@]}"
find "$tree" -type d -exec chmod 755 {} +
find "$tree/usr/lib" "$tree/usr/share" -type f -exec chmod 644 {} +

# JUCE opens the X libraries at run time (dlopen), which no linker record shows, so the window
# needs them named.
shlibs="$(shared_library_depends make-deb.sh "$name" amd64 "$work" "" "${elves[@]}")"
depends="${shlibs:+$shlibs, }libx11-6, libxext6, libxinerama1, libxrandr2, libxcursor1"

install -d -m 755 "$tree/DEBIAN"
sed -e "s/@VERSION@/$version/" -e "s/@DEPENDS@/$depends/" \
    -e "s/@INSTALLED_SIZE@/$(du -sk --exclude=DEBIAN "$tree" | cut -f1)/" \
    "$root/packaging/control.in" > "$tree/DEBIAN/control"

deb="$out/${name}_${version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb" >/dev/null
echo "$deb"
