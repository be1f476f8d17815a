# What the scripts share; sourced. Sets `root` to the project folder.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Lets ccache reuse objects between clones of the repository.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

# What scripts/install.sh installs and the Debian package holds: the VST3, the Standalone, the LV2
# bundle with its UI, the CLAP, tessel-render and the VST3 preset files.
product_targets=(TesselLeadCompressor_VST3 TesselLeadCompressor_Standalone TesselLeadCompressor_LV2
    TesselLeadCompressor_CLAP tessel-render TesselVst3PresetFiles)

# Configures BUILD_DIR in Release with Ninja; further arguments go to CMake.
configure() { # build-dir [cmake-argument...]
    local dir="$1"
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
}

# Configures a cross build in BUILD_DIR against the DEB_ARCH libraries that scripts/sysroot.sh
# unpacks into BUILD_DIR/sysroot. A folder configured against other libraries starts afresh, so
# no library found before stays in CMake's cache.
configure_cross() { # deb-arch triplet build-dir [cmake-argument...]
    local deb_arch="$1" triplet="$2" dir="$3" sysroot fresh=()
    shift 3
    mkdir -p "$dir/sysroot"
    sysroot="$(cd "$dir/sysroot" && pwd)"
    "$root/scripts/sysroot.sh" "$deb_arch" "$sysroot"
    if [ -f "$dir/CMakeCache.txt" ] && [ "$(cache_value "$dir" TESSEL_SYSROOT)" != "$sysroot" ]; then
        fresh=(--fresh)
    fi
    configure "$dir" "${fresh[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$triplet.cmake" -DTESSEL_SYSROOT="$sysroot" "$@"
}

# Prints a variable's value from BUILD_DIR's CMake cache (nothing when it is not there).
cache_value() { # build-dir variable
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" 2> /dev/null || true
}

# Prints the version BUILD_DIR was configured with: the CMake project's, set once in CMakeLists.txt.
project_version() { # build-dir
    local version
    version="$(cache_value "$1" CMAKE_PROJECT_VERSION)"
    [ -n "$version" ] || { echo "no project version in $1/CMakeCache.txt" >&2; return 1; }
    echo "$version"
}

# The Windows programs and the installer (scripts/package.sh --windows, scripts/windows-test.sh):
# one list, so another plug-in format is one more entry here and a section in the installer.
windows_product_targets=(TesselLeadCompressor_VST3 TesselLeadCompressor_CLAP TesselLeadCompressor_Standalone tessel-render
    TesselVst3PresetFiles)

# Configures a Windows cross build in BUILD_DIR (mingw-w64), against the libraries
# scripts/mingw-libs.sh builds from Debian's sources into its cache; the build's programs run under
# Wine in BUILD_DIR/wine (scripts/wine.sh). A folder configured against other libraries starts
# afresh, so no library found before stays in CMake's cache.
configure_windows() { # build-dir [cmake-argument...]
    local dir="$1" libs fresh=()
    shift
    libs="$("$root/scripts/mingw-libs.sh")"
    mkdir -p "$dir"
    if [ -f "$dir/CMakeCache.txt" ] && [ "$(cache_value "$dir" TESSEL_MINGW_LIBS)" != "$libs" ]; then
        fresh=(--fresh)
    fi
    configure "$dir" "${fresh[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32.cmake" \
        -DTESSEL_MINGW_LIBS="$libs" -DTESSEL_WINEPREFIX="$(cd "$dir" && pwd)/wine" "$@"
}
