#!/usr/bin/env bash
# The Windows stage of scripts/test.sh: cross-builds the Windows programs and tests
# (scripts/package.sh --windows's build, in build-windows/, TESSEL_WINDOWS_BUILD_DIR) and runs
# under Wine, in a private prefix inside that folder (scripts/wine.sh; the user's home is never
# touched, which the stage checks):
#   the engine's case table against this machine's lines; the in-process, state, parameter and
#   renderer tests; our VST3 host on the built VST3 (load, latency, bypass, state, presets, the
#   demo's bits); our CLAP host on the built CLAP file (its host-order table, parameters and text,
#   latency, state, presets, the demo's bits, no heap call in process), its saved blocks and texts
#   against Linux's, its exports, its GUI in a win32 host of ours; tessel-render.exe's output
#   against the Linux renderer's, byte for byte, with names outside ASCII; the installer run
#   silently, its files checked and loaded, then the uninstaller, leaving the prefix as it was; the
#   Standalone under Xvfb until its window shows.
# What is not run on Windows is in tests/windows/left-out.txt, printed here with why. Prints a
# summary and exits non-zero on any failure. The Linux build (TESSEL_BUILD_DIR, build/) gives
# the renderer, the engine lines and the CLAP's lines to compare with; scripts/test.sh has made it
# already.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="${TESSEL_WINDOWS_BUILD_DIR:-$root/build-windows}"
linux="${TESSEL_BUILD_DIR:-$root/build}"
prefix="$build/wine"
logs="$build/windows-test"
product="Tessel Lead Compressor"
started=$SECONDS
stage() { echo "== windows ($((SECONDS - started)) s): $*"; }
wine=("$root/scripts/wine.sh" "$prefix")
wine_run() { "${wine[@]}" "$@"; }

results=() failures=0 ran=0
check() { # description function [argument...]
    local what="$1"
    shift
    if "$@"; then
        results+=("PASS  $what")
    else
        results+=("FAIL  $what")
        failures=$((failures + 1))
    fi
}

# Whatever happens, no Wine process outlives the stage.
trap '"$root/scripts/wine.sh" "$prefix" --stop' EXIT

home_before="$(ls -d "$HOME/.wine" "$HOME"/.local/share/applications/wine* 2> /dev/null || true)"

stage "packages"
"$root/scripts/setup.sh" windows

stage "the Windows build"
configure_windows "$build" > /dev/null
cmake --build "$build" --target "${windows_product_targets[@]}" TesselWindowsTests

stage "the Linux renderer, engine lines and CLAP lines to compare with"
[ -f "$linux/CMakeCache.txt" ] || configure "$linux" -DTESSEL_BUILD_TESTS=ON > /dev/null
cmake --build "$linux" --target tessel-render TesselEngineHash_lanes TesselEngineHash_plain TesselClapTests

rm -rf "$logs"
mkdir -p "$logs"
tests="$build/tests/windows"

stage "no 256- or 512-bit registers in the Windows binaries"
# GCC for Win64 does not align the stack for their spills: the engine runs its SSE2 kernel there,
# and libFLAC is built without its AVX2 ones (scripts/mingw-libs.sh).
sse_only() {
    local binary wide=0 count
    for binary in "$build/TesselLeadCompressor_artefacts/Release/VST3/$product.vst3/Contents/x86_64-win/$product.vst3" \
        "$build/clap/$product.clap" "$build/TesselLeadCompressor_artefacts/Release/Standalone/$product.exe" \
        "$build/tools/render/tessel-render.exe"; do
        count="$(x86_64-w64-mingw32-objdump -d "$binary" | grep -cE '%[yz]mm' || true)"
        [ "$count" = 0 ] || { echo "$count instructions on ymm/zmm registers in $binary"; wide=1; }
    done
    [ "$wide" = 0 ] && ran=$((ran + 1))
}
check "no AVX or AVX-512 instructions in the VST3, the CLAP, the Standalone or tessel-render.exe" sse_only

stage "the engine's cases"
engine_cases() { # variant
    "$linux/tests/TesselEngineHash_$1" > "$logs/engine-$1-linux.txt"
    wine_run "$tests/TesselEngineHash_$1.exe" | tr -d '\r' > "$logs/engine-$1-windows.txt" || return 1
    [ -s "$logs/engine-$1-linux.txt" ] || return 1
    diff "$logs/engine-$1-linux.txt" "$logs/engine-$1-windows.txt" > "$logs/engine-$1.diff" \
        || { head -n 5 "$logs/engine-$1.diff"; return 1; }
    ran=$((ran + 1))
}
for variant in lanes plain; do
    check "engine cases ($variant) print Linux's lines" engine_cases "$variant"
done

# The GoogleTest names left-out.txt lists, as one negative filter.
filter="$(sed -n 's/^\([A-Za-z0-9_]*\.[A-Za-z0-9_*]*\)\t.*/\1/p' "$root/tests/windows/left-out.txt" | paste -sd: -)"

# A GoogleTest program's run, started in the background: its output and exit code go to files.
start_gtest() { # name command... (the command ends with the test program)
    local name="$1"
    shift
    ( code=0; "$@" "--gtest_filter=-$filter" > "$logs/$name.log" 2>&1 || code=$?; echo "$code" > "$logs/$name.code" ) &
}
# Its result, once it has ended.
gtest_result() { # name
    local name="$1" count code
    code="$(cat "$logs/$name.code" 2> /dev/null || echo missing)"
    count="$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$logs/$name.log" | tail -n 1)"
    ran=$((ran + ${count:-0}))
    if [ "$code" != 0 ] || [ -z "$count" ]; then
        grep -E '^\[  FAILED  \]|Failure' "$logs/$name.log" | head -n 20
        return 1
    fi
    echo "$name: $count tests passed"
}
gtest() { start_gtest "$@"; wait $!; gtest_result "$1"; }

stage "tests under Wine"
# The programs run side by side, each in a Wine process of its own. The editors' tests open
# windows: a virtual display for them, only a file socket.
display=(xvfb-run -a -s "-screen 0 1280x1500x24 -nolisten tcp -nolisten local")
start_gtest silence "${wine[@]}" "$tests/TesselEngineSilenceTests.exe"
start_gtest unit "${display[@]}" "${wine[@]}" "$tests/TesselTests.exe"
start_gtest render "${wine[@]}" "$tests/TesselRenderTests.exe"
start_gtest vst3 "${wine[@]}" "$tests/TesselVst3Host.exe"
( code=0; wine_run "$tests/TesselMeterReaders.exe" > "$logs/meters.log" 2>&1 || code=$?; echo "$code" > "$logs/meters.code" ) &
wait
check "engine silence tests" gtest_result silence
check "in-process tests (engine, core, state, parameters, editor)" gtest_result unit
check "renderer tests (options, files, batch, the demo's bits)" gtest_result render
check "our VST3 host on the built VST3" gtest_result vst3
meters() { [ "$(cat "$logs/meters.code")" = 0 ] && ran=$((ran + 1)); }
check "meters read while the engine is prepared" meters

stage "the CLAP under Wine"
clap_file="$build/clap/$product.clap"
# The demo decoded on the build machine, for the render through the plug-in file.
sox -V1 "$root/demo/vocal-phrase.flac" -e floating-point -b 32 -t raw "$logs/demo.f32"
# A test skipped for want of its input is a failure here.
clap_host() { # name [environment...]
    local name="$1"
    shift
    gtest "$name" env TESSEL_CLAP_DEMO_RAW="$logs/demo.f32" "$@" "${wine[@]}" "$tests/TesselClapTests.exe" || return 1
    ! grep '^\[  SKIPPED \]' "$logs/$name.log"
}
check "our CLAP host on the built CLAP file (host orders, parameters, state, presets, the demo's bits)" \
    clap_host clap TESSEL_CLAP_HOST_LINES="$logs/clap-lines-windows.txt"
clap_lines() {
    TESSEL_CLAP_HOST_LINES="$logs/clap-lines-linux.txt" "$linux/tests/TesselClapTests" --gtest_filter='ClapAcrossSystems.*' \
        > "$logs/clap-lines-linux.log" 2>&1 || { tail -n 20 "$logs/clap-lines-linux.log"; return 1; }
    [ -s "$logs/clap-lines-linux.txt" ] || return 1
    tr -d '\r' < "$logs/clap-lines-windows.txt" | diff "$logs/clap-lines-linux.txt" - > "$logs/clap-lines.diff" \
        || { head -n 5 "$logs/clap-lines.diff"; return 1; }
    ran=$((ran + 1))
}
check "the CLAP's saved blocks and parameter texts: Linux's bytes" clap_lines
clap_threads() {
    wine_run "$tests/TesselClapProcessWhileSaved.exe" > "$logs/clap-threads.log" 2>&1 || { tail -n 5 "$logs/clap-threads.log"; return 1; }
    ran=$((ran + 1))
}
check "the CLAP saved, loaded and read while process() runs" clap_threads
# Hosts find clap_entry and nothing else; the compiler's runtime is inside (no MinGW DLL beside it).
clap_exports() {
    local dump exported
    dump="$(x86_64-w64-mingw32-objdump -p "$clap_file")"
    exported="$(echo "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')"
    [ "$exported" = clap_entry ] || { echo "the CLAP file exports: $exported"; return 1; }
    if echo "$dump" | grep -Ei 'DLL Name: *(libstdc\+\+|libgcc|libwinpthread)'; then
        echo "the CLAP file needs the DLLs above"
        return 1
    fi
    ran=$((ran + 1))
}
check "the CLAP file exports clap_entry only and needs no MinGW DLL" clap_exports
# The GUI in a win32 host on its message loop, with real input; each line it prints is one check.
# The prefix's Wine processes end first: a wineserver still up from a program without a display
# would keep the new one's windows off this display.
clap_gui() {
    local code=0
    "$root/scripts/wine.sh" "$prefix" --wait
    "${display[@]}" "${wine[@]}" "$tests/TesselClapGuiHost.exe" "$clap_file" "$logs/clap-gui.bmp" 10 > "$logs/clap-gui.log" 2>&1 || code=$?
    ran=$((ran + $(grep -c '^ok ' "$logs/clap-gui.log" || true)))
    grep '^FAIL' "$logs/clap-gui.log" && return 1
    [ "$code" -eq 0 ] || { tail -n 5 "$logs/clap-gui.log"; return 1; }
}
check "the CLAP GUI embedded in a win32 host: shown, dragged, automated, opened and closed 10 times (picture: clap-gui.bmp)" clap_gui

stage "tessel-render.exe against the Linux renderer"
renders="$logs/renders"
mkdir -p "$renders"
same_render() { # output-name [option...]
    local name="$1"
    shift
    "$linux/tools/render/tessel-render" "$root/demo/vocal-phrase.flac" "$renders/linux-$name" "$@" > /dev/null || return 1
    wine_run "$build/tools/render/tessel-render.exe" "$root/demo/vocal-phrase.flac" "$renders/windows-$name" "$@" > /dev/null || return 1
    cmp "$renders/linux-$name" "$renders/windows-$name" && ran=$((ran + 1))
}
demo_settings=(--threshold -18 --gain -1 --air 50)
check "the demo as float WAV: the Linux bytes" same_render demo-float.wav --float "${demo_settings[@]}"
check "the demo as 24-bit FLAC: the Linux bytes" same_render demo.flac "${demo_settings[@]}"
# The wide command line: names outside ASCII and the code page, in and out.
wide_names() {
    cp "$root/demo/vocal-phrase.flac" "$renders/voix é ü ß 声.flac"
    wine_run "$build/tools/render/tessel-render.exe" "$renders/voix é ü ß 声.flac" "$renders/sortie ç 声.wav" --float \
        "${demo_settings[@]}" --report "$renders/rapport ñ.png" > "$renders/wide.txt" || return 1
    cmp "$renders/linux-demo-float.wav" "$renders/sortie ç 声.wav" || return 1
    [ "$(head -c 4 "$renders/rapport ñ.png" | od -An -c | tr -d ' ')" = '211PNG' ] || return 1
    grep -q "voix é ü ß 声.flac" "$renders/wide.txt" || { echo "the summary does not print the name in UTF-8"; return 1; }
    ran=$((ran + 1))
}
check "names outside ASCII: read, written and printed" wide_names

stage "the installer, silently, into the prefix"
drive="$prefix/wine/drive_c"
snapshot() { find "$drive" -path '*/Temp' -prune -o -path "$drive/windows" -prune -o -print | sort; }
mapfile -t made < <("$root/scripts/make-windows-installer.sh" "$build")
installer="${made[0]}"
installed_vst3='C:\Program Files\Common Files\VST3\Tessel Lead Compressor.vst3'
installed_clap='C:\Program Files\Common Files\CLAP\Tessel Lead Compressor.clap'
installed_presets='C:\ProgramData\VST3 Presets\Tessel Audio\Tessel Lead Compressor'
system_path() {
    wine_run reg query 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' /v Path | tr -d '\r' | grep -i 'path'
}
install_and_uninstall() {
    # A run stopped half-way may have left an installation in the prefix: the check starts without.
    if [ -f "$drive/Program Files/Tessel Audio/$product/uninstall.exe" ]; then
        wine_run "$drive/Program Files/Tessel Audio/$product/uninstall.exe" /S || true
    fi
    "$root/scripts/wine.sh" "$prefix" --wait
    rm -rf "$drive/Program Files/Common Files/VST3/$product.vst3" "$drive/Program Files/Common Files/CLAP/$product.clap" \
        "$drive/Program Files/Tessel Audio" \
        "$drive/ProgramData/VST3 Presets/Tessel Audio" "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/$product.lnk"
    snapshot > "$logs/before-install.txt"
    system_path > "$logs/path-before.txt"
    wine_run "$installer" /S /ADDTOPATH || { echo "the installer failed"; return 1; }
    grep -qF ";C:\\Program Files\\Tessel Audio\\$product" <(system_path) || { echo "PATH does not name the renderer's folder"; return 1; }
    local missing=0
    while IFS= read -r file; do
        [ -n "$file" ] && [ "${file:0:1}" != "#" ] || continue
        [ -f "$drive/$file" ] || { echo "not installed: C:/$file"; missing=1; }
    done < "$root/tests/windows/installed-files.txt"
    [ "$missing" = 0 ] || return 1
    # What was installed, loaded from where it was installed.
    gtest installed-vst3 env TESSEL_INSTALLED_VST3="$installed_vst3" TESSEL_INSTALLED_VST3_PRESETS="$installed_presets" \
        "${wine[@]}" "$tests/TesselVst3Host.exe" || return 1
    clap_host installed-clap TESSEL_INSTALLED_CLAP="$installed_clap" || return 1
    wine_run "$drive/Program Files/Tessel Audio/$product/tessel-render.exe" --version | tr -d '\r' \
        | grep -qx "tessel-render $(project_version "$build")" || { echo "the installed renderer gives no version"; return 1; }
    # Started by its Windows name, as Apps & features starts it.
    wine_run "C:\\Program Files\\Tessel Audio\\$product\\uninstall.exe" /S || { echo "the uninstaller failed"; return 1; }
    # The uninstaller runs from a copy of itself and returns at once: wait for that copy.
    "$root/scripts/wine.sh" "$prefix" --wait
    snapshot > "$logs/after-uninstall.txt"
    diff "$logs/before-install.txt" "$logs/after-uninstall.txt" || { echo "the uninstaller left the files above"; return 1; }
    diff "$logs/path-before.txt" <(system_path) || { echo "the uninstaller left PATH changed"; return 1; }
    if grep -q 'TesselLeadCompressor' "$prefix/wine/system.reg"; then
        echo "the uninstaller left its registry key"
        return 1
    fi
    ran=$((ran + 1))
}
check "installed silently (with PATH), loaded, uninstalled leaving nothing" install_and_uninstall
zip_holds_the_files() {
    diff <(cd "$build/windows-package/files" && find . -type f | sed 's|^\./||' | sort) \
        <(unzip -Z1 "${made[1]}" | grep -v '/$' | sort) || { echo "the zip and the installer's files differ"; return 1; }
    ran=$((ran + 1))
}
check "the zip holds the installer's files" zip_holds_the_files

stage "the Standalone under Xvfb"
standalone() {
    "${display[@]}" bash -c '
        "$1" "$2" "$3" > "$4" 2>&1 &
        for _ in $(seq 1 240); do
            # Wine keeps a 1x1 window of the name too: the editor is the large one.
            shown="$(xwininfo -root -tree 2> /dev/null | grep -E "\"$5\": .* [0-9]{3,}x[0-9]{3,}\+" | head -n 1)"
            if [ -n "$shown" ] && xwininfo -id "$(echo "$shown" | awk "{print \$1}")" | grep -q "Map State: IsViewable"; then
                echo "$shown"
                "$1" "$2" --stop
                exit 0
            fi
            sleep 0.25
        done
        "$1" "$2" --stop
        exit 1' standalone "$root/scripts/wine.sh" "$prefix" "$build/TesselLeadCompressor_artefacts/Release/Standalone/$product.exe" \
        "$logs/standalone.log" "$product" || { echo "no window named $product within 60 s"; return 1; }
    ran=$((ran + 1))
}
check "the Standalone opens its window" standalone

"$root/scripts/wine.sh" "$prefix" --stop
home_after="$(ls -d "$HOME/.wine" "$HOME"/.local/share/applications/wine* 2> /dev/null || true)"
home_untouched() { [ "$home_before" = "$home_after" ] || { echo "Wine wrote into the home: $home_after"; return 1; }; }
check "nothing of Wine's in the home (~/.wine, ~/.local/share/applications/wine*)" home_untouched

echo
echo "== windows: left out on Windows (tests/windows/left-out.txt)"
while IFS=$'\t' read -r what why; do
    case "$what" in ''|'#'*) continue ;; esac
    echo "  $what: $why"
    if [ -f "$root/$what" ]; then
        sed -n 's/^TEST\(_F\|_P\)\? (\([A-Za-z0-9_]*\), \([A-Za-z0-9_]*\)).*/      \2.\3/p' "$root/$what"
    fi
done < "$root/tests/windows/left-out.txt"

echo
echo "== windows: summary ($((SECONDS - started)) s, $ran tests and checks run)"
printf '  %s\n' "${results[@]}"
if [ "$failures" -ne 0 ]; then
    echo "FAILED: $failures of ${#results[@]} Windows checks (logs in $logs)"
    exit 1
fi
echo "passed: all ${#results[@]} Windows checks"
