#!/usr/bin/env bash
# Builds the libraries JUCE takes from the system on Windows (Debian's JUCE has no bundled codec
# or image sources) from Debian's own source packages, static, for x86_64-w64-mingw32, and prints
# the folder they are installed in. zlib is Debian's mingw build (libz-mingw-w64-dev).
#
# The folder is a cache outside the tree that survives fresh clones (CI builds in a new clone every
# time): ${XDG_CACHE_HOME:-~/.cache}/tessel/mingw-libs/KEY (TESSEL_MINGW_LIBS_CACHE overrides the
# parent), KEY a digest of the source packages' versions, the compiler, the toolchain file and this
# script, so any change builds afresh. apt works from its own lists there, with a deb-src entry
# for each Debian archive the system's sources name; nothing on the system changes.
# Usage: mingw-libs.sh   (progress on stderr, the folder on stdout)
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

packages=(libogg libvorbis flac libpng1.6 libjpeg-turbo)
cache="${TESSEL_MINGW_LIBS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tessel/mingw-libs}"
toolchain="$root/cmake/x86_64-w64-mingw32.cmake"
apt_dir="$cache/apt"
say() { echo "mingw-libs: $*" >&2; }

mapfile -t sources < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
    'Created-By: Packages' 'Origin: Debian' | sort -u)
if [ ${#sources[@]} -eq 0 ]; then
    say "apt knows no Debian archive here (no Packages lists with Origin: Debian); run apt-get update"
    exit 1
fi
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
options=""
[ -e "$keyring" ] && options="[signed-by=$keyring] "

mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/etc/sources.list.d" \
    "$apt_dir/etc/preferences.d" "$apt_dir/etc/apt.conf.d"
: > "$apt_dir/status"
for source in "${sources[@]}"; do
    echo "deb-src $options$source"
done > "$apt_dir/etc/sources.list"
# The system's apt settings without its hooks, which would act on the system after our update.
{
    apt-config dump | grep -vE '^[^ ]*(Pre-Invoke|Post-Invoke|Pre-Install-Pkgs)'
    printf 'Dir::Etc::parts "%s";\nDir::Etc::main "/dev/null";\n' "$apt_dir/etc/apt.conf.d"
} > "$apt_dir/etc/apt.conf"
export APT_CONFIG="$apt_dir/etc/apt.conf"
apt_options=(
    -o "Dir::State=$apt_dir" -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::State::status=$apt_dir/status"
    -o "Dir::Cache=$apt_dir" -o "Dir::Cache::archives=$apt_dir/archives"
    -o "Dir::Etc::SourceList=$apt_dir/etc/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/etc/sources.list.d"
    -o "Dir::Etc::Preferences=$apt_dir/etc/preferences" -o "Dir::Etc::PreferencesParts=$apt_dir/etc/preferences.d"
    -o Debug::NoLocking=1 -o APT::Get::List-Cleanup=0)
[ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)

# Only the source lists: they name the versions the cache key is made of. Offline, the lists of
# the last update still do.
if ! apt-get "${apt_options[@]}" -qq update >&2; then
    compgen -G "$apt_dir/lists/*Sources*" > /dev/null || { say "apt-get update failed and no source lists are kept"; exit 1; }
    say "apt-get update failed: using the source lists of the last update"
fi
versions=()
for package in "${packages[@]}"; do
    version="$(apt-cache "${apt_options[@]}" showsrc --only-source "$package" | sed -n 's/^Version: //p' | sort -V | tail -n 1)"
    [ -n "$version" ] || { say "no source package $package in ${sources[*]}"; exit 1; }
    versions+=("$package=$version")
done

key="$( {
    printf '%s\n' "${versions[@]}"
    x86_64-w64-mingw32-gcc-posix --version | head -n 1
    dpkg-query -W -f '${Version}\n' mingw-w64-x86-64-dev libz-mingw-w64-dev googletest
    cat "$toolchain" "${BASH_SOURCE[0]}"
} | sha256sum | cut -c1-16)"
prefix="$cache/$key"
if [ -f "$prefix/.complete" ]; then
    touch "$prefix/.complete"
    echo "$prefix"
    exit 0
fi

# One build of a key at a time; another run waits for it and takes its folder.
exec 9> "$cache/$key.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

say "building ${versions[*]} for Windows into $prefix"
# The same folder every time, named relative to ccache's base, so a rebuild of the key hits ccache.
work="$cache/work-$key"
rm -rf "$work" "$prefix"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
export CCACHE_BASEDIR="$work"
jobs="${TESSEL_JOBS:-$(nproc)}"

# apt-get source fetches, checks and unpacks with Debian's patches applied.
build() { # package cmake-argument...
    local package="$1" dir
    shift
    (cd "$work" && apt-get "${apt_options[@]}" -qq source --only-source "$package" > /dev/null 2>&1) \
        || { say "apt-get source $package failed"; exit 1; }
    dir="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "${package%1.6}*" | head -n 1)"
    cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTESSEL_MINGW_LIBS="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_INSTALL_LIBDIR="$prefix/lib" -DBUILD_SHARED_LIBS=OFF "$@" > "$work/$package.log" 2>&1 \
        && cmake --build "$dir/build" -j "$jobs" >> "$work/$package.log" 2>&1 \
        && cmake --install "$dir/build" >> "$work/$package.log" 2>&1 \
        || { tail -n 40 "$work/$package.log" >&2; say "building $package failed"; exit 1; }
    say "built $package"
}

build libogg -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF
build libvorbis -DOGG_ROOT="$prefix"
# JUCE reads native FLAC only (no Ogg FLAC). mingw has no __stack_chk_fail without libssp. No
# AVX2/FMA kernels: GCC for Win64 does not align the stack for their 32-byte spills, so they could
# fault on a CPU that picks them; the SSE kernels give the same decoded samples.
build flac -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_AVX=OFF -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DINSTALL_PKGCONFIG_MODULES=ON
build libpng1.6 -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
# The SIMD parts need nasm; the editor's artwork is a PNG, so JPEG decoding speed does not matter.
build libjpeg-turbo -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
# JUCE's JPEG loader includes the library's internal header, which Debian's libjpeg-dev installs too.
cp "$(find "$work" -name jpegint.h -path '*libjpeg-turbo*' | head -n 1)" "$prefix/include/"
# JUCE includes jpeglib.h inside a namespace of its own and uses that namespace's boolean; the
# Windows jconfig.h declares it only when windows.h has not, which JUCE's has. Declared always:
# the same type as windows.h's, which C++ and C11 allow twice.
sed -i 's|^#ifndef __RPCNDR_H__ .*|#if 1|' "$prefix/include/jconfig.h"
grep -q '^#if 1' "$prefix/include/jconfig.h" || { say "jconfig.h: no boolean guard to lift"; exit 1; }

# GoogleTest for the tests run under Wine, from the sources Debian's googletest package installs.
gtest_build="$work/googletest-build"
cmake -S /usr/src/googletest -B "$gtest_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTESSEL_MINGW_LIBS="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_INSTALL_LIBDIR="$prefix/lib" -DBUILD_GMOCK=OFF > "$work/googletest.log" 2>&1 \
    && cmake --build "$gtest_build" -j "$jobs" >> "$work/googletest.log" 2>&1 \
    && cmake --install "$gtest_build" >> "$work/googletest.log" 2>&1 \
    || { tail -n 40 "$work/googletest.log" >&2; say "building googletest failed"; exit 1; }
say "built googletest"

printf '%s\n' "${versions[@]}" > "$prefix/.complete"
# Keys no build has asked for in a month (older sources, another toolchain) go.
find "$cache" -mindepth 2 -maxdepth 2 -name .complete -mtime +30 -printf '%h\n' | while IFS= read -r old; do
    rm -rf "$old" "$old.lock"
done
echo "$prefix"
