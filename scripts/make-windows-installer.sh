#!/usr/bin/env bash
# Stages the Windows build's products into BUILD/windows-package/files, laid out as they are
# installed, and writes BUILD/TesselLeadCompressor-<version>-win64-setup.exe (NSIS,
# packaging/windows/installer.nsi) and BUILD/TesselLeadCompressor-<version>-win64.zip of the same
# files. scripts/package.sh --windows builds and calls this; so does scripts/windows-test.sh.
# Usage: make-windows-installer.sh BUILD   (prints the installer's and the zip's paths)
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="$(cd "${1:?usage: make-windows-installer.sh BUILD}" && pwd)"
version="$(project_version "$build")"
product="Tessel Lead Compressor"
company="Tessel Audio"
artefacts="$build/TesselLeadCompressor_artefacts/Release"
work="$build/windows-package"
files="$work/files"
name="TesselLeadCompressor-$version-win64"

rm -rf "$work"
mkdir -p "$files/VST3" "$files/CLAP" "$files/$product" "$files/VST3 Presets/$company/$product"
# The bundle as Windows hosts expect it: Contents/x86_64-win/<name>.vst3 inside <name>.vst3.
cp -r "$artefacts/VST3/$product.vst3" "$files/VST3/"
cp "$build/clap/$product.clap" "$files/CLAP/"
cp "$artefacts/Standalone/$product.exe" "$build/tools/render/tessel-render.exe" "$files/$product/"
cp "$build/vst3-presets/"*.vstpreset "$files/VST3 Presets/$company/$product/"
# Without their symbol tables (a third of their size); the code is the tested code.
find "$files" \( -name '*.exe' -o -name '*.clap' -o -name "$product.vst3" -type f \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
sed 's/$/\r/' /usr/share/common-licenses/GPL-3 > "$files/COPYING.txt"

# The uninstaller deletes each preset by name, never the folder's other contents.
presets="$work/presets.nsh"
for preset in "$files/VST3 Presets/$company/$product/"*.vstpreset; do
    echo "    Delete \"\$APPDATA\\VST3 Presets\\$company\\$product\\$(basename "$preset")\""
done > "$presets"

setup="$build/$name-setup.exe"
makensis -V2 -NOCD -DVERSION="$version" -DFILES="$files" -DPRESET_LIST="$presets" -DOUTFILE="$setup" \
    "$root/packaging/windows/installer.nsi" >&2

zip="$build/$name.zip"
rm -f "$zip"
(cd "$files" && zip -qr -X "$zip" .)
echo "$setup"
echo "$zip"
