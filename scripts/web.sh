#!/usr/bin/env bash
# Builds the web page into build/web/ (TESSEL_BUILD_DIR overrides build/): the engine compiled to
# WebAssembly from source/dsp (with the saved-state writer from source/core and the page's C
# interface, source/formats/web), the page's own files from web/, the editor's artwork and the
# demo vocal; and beside it, for the web tests and benchmark, build/web-tests/engine-cases.wasm.
# Serve the page's folder from any static server, e.g.
#   python3 -m http.server -d build/web --bind 127.0.0.1
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSEL_BUILD_DIR:-$root/build}"
out="$build/web"

"$root/scripts/setup.sh" web

mkdir -p "$out"
# The engine's and the saved-state codec's files, as CMake builds them (one list each).
sources=()
for list in source/dsp/sources.txt source/core/sources.txt; do
    while read -r file; do
        case "$file" in ''|'#'*) ;; *) sources+=("$root/$file") ;; esac
    done < "$root/$list"
done
# The chain's bits are defined without fused multiply-adds, as in the native build; SIMD128
# carries Float4 (source/dsp/Float4.h). No exceptions, no JavaScript glue: a bare module whose
# only imports are memory growth and exit (web/tessel-engine.js supplies them).
emcc -std=c++17 -O3 -DNDEBUG -msimd128 -ffp-contract=off -fno-exceptions -fno-rtti \
    -I "$root/source" "${sources[@]}" "$root/source/formats/web/WebEngine.cpp" \
    --no-entry -sSTANDALONE_WASM -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=4MB -sTOTAL_STACK=256KB \
    -o "$out/tessel.new.wasm"
mv "$out/tessel.new.wasm" "$out/tessel.wasm"

# Not the page's: the engine's case table and test signals (tests/helpers/EngineCases.h), so
# JavaScript never reads or makes them itself.
mkdir -p "$build/web-tests"
emcc -std=c++17 -O2 -ffp-contract=off -fno-exceptions -fno-rtti "$root/tests/web/CaseExports.cpp" \
    --no-entry -sSTANDALONE_WASM -sALLOW_MEMORY_GROWTH=1 \
    -o "$build/web-tests/engine-cases.new.wasm"
mv "$build/web-tests/engine-cases.new.wasm" "$build/web-tests/engine-cases.wasm"

cp "$root"/web/*.html "$root"/web/*.js "$root"/web/*.css "$out/"
cp "$root/resources/background.png" "$out/background.png"
cp "$root/demo/vocal-phrase.flac" "$out/vocal-phrase.flac"
echo "web page built in $out; serve it (a page opened from disk cannot run its scripts) with"
echo "  python3 -m http.server -d ${out#"$PWD"/} --bind 127.0.0.1 8000"
echo "and open http://127.0.0.1:8000/"
