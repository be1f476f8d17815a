#!/usr/bin/env bash
# The main job: installs the packages the build needs (the [build] group of scripts/packages.txt),
# builds in Release only what it installs (no tests, no benchmarks), installs the plug-ins into the
# user's plug-in folders and the Standalone and the renderer into ~/.local/bin (saying how to put
# that on PATH when it is not), then renders the bundled demo.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="${TESSEL_BUILD_DIR:-$root/build}"
artefacts="$build/TesselLeadCompressor_artefacts/Release"

"$root/scripts/setup.sh" build
configure "$build" -DTESSEL_BUILD_TESTS=OFF -DTESSEL_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target "${product_targets[@]}"

install_bundle() {
    local source="$1" destination_dir="$2"
    mkdir -p "$destination_dir"
    rm -rf "$destination_dir/$(basename "$source")"
    cp -R "$source" "$destination_dir/"
    echo "Installed $destination_dir/$(basename "$source")"
}

install_bundle "$artefacts/VST3/Tessel Lead Compressor.vst3" "$HOME/.vst3"
# The LV2 bundle an earlier version installed declares the same plug-in: it must not stay beside ours.
rm -rf "$HOME/.lv2/Tessel Lead Compressor.lv2"
install_bundle "$build/lv2/tessel-lead-compressor.lv2" "$HOME/.lv2"
# CLAP hosts search ~/.clap (and /usr/lib/clap, where the package puts it).
install_bundle "$build/clap/Tessel Lead Compressor.clap" "$HOME/.clap"
# VST3 hosts look for a user's presets in ~/.vst3/presets/<vendor>/<plug-in>/.
presets="$HOME/.vst3/presets/Tessel Audio/Tessel Lead Compressor"
mkdir -p "$presets"
cp "$build"/vst3-presets/*.vstpreset "$presets/"
echo "Installed the factory presets in $presets"
bin="$HOME/.local/bin"
mkdir -p "$bin"
install -m 755 "$artefacts/Standalone/Tessel Lead Compressor" "$bin/tessel-lead-compressor"
echo "Installed $bin/tessel-lead-compressor"
install -m 755 "$build/tools/render/tessel-render" "$bin/tessel-render"
echo "Installed $bin/tessel-render"

case ":$PATH:" in
    *":$bin:"*) ;;
    *)
        echo
        echo "$bin is not on your PATH. To run tessel-render and tessel-lead-compressor by name, add it:"
        echo "  echo 'export PATH=\"\$HOME/.local/bin:\$PATH\"' >> ~/.profile && . ~/.profile"
        ;;
esac

if [ -x "$root/scripts/demo.sh" ]; then
    "$root/scripts/demo.sh"
fi
