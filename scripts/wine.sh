#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix, made on first use: the build's and the
# tests' programs (the CMake emulator of cmake/x86_64-w64-mingw32.cmake), the installer. Nothing
# of Wine's reaches the user's home: HOME and the XDG folders point into the prefix, the profile's
# Desktop, Documents and other folders are real folders there instead of links to the home, no
# menu entries or file associations are written (winemenubuilder off), and Mono and Gecko are
# never offered (their loaders off).
# Usage: wine.sh PREFIX PROGRAM [ARGUMENT...] | wine.sh PREFIX --wait | wine.sh PREFIX --stop
set -euo pipefail
prefix="${1:-}"
[ -n "$prefix" ] && [ $# -ge 2 ] || { echo "usage: wine.sh PREFIX PROGRAM [ARGUMENT...]" >&2; exit 2; }
shift
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"

export WINEPREFIX="$prefix/wine"
export HOME="$prefix/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win64
mkdir -p "$HOME"

# --wait: until every program in the prefix has ended by itself (a minute at most, then --stop).
# --stop: ends them.
if [ "$1" = --wait ] || [ "$1" = --stop ]; then
    [ -d "$WINEPREFIX" ] || exit 0
    if [ "$1" = --wait ] && timeout 60 wineserver -w 2> /dev/null; then
        exit 0
    fi
    wineserver -k 2> /dev/null || true
    wineserver -w 2> /dev/null || true
    exit 0
fi

if [ ! -f "$WINEPREFIX/.tessel-ready" ]; then
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.tessel-ready" ]; then
            rm -rf "$WINEPREFIX"
            wineboot --init > /dev/null 2>&1
            wineserver -w
            # The profile's folders as real folders inside the prefix.
            for link in "$WINEPREFIX"/drive_c/users/*/*; do
                if [ -L "$link" ]; then
                    rm "$link"
                    mkdir -p "$link"
                fi
            done
            touch "$WINEPREFIX/.tessel-ready"
        fi
    ) 9> "$prefix/.wine.lock"
fi

# Debian keeps wine64 out of PATH; the loader is under /usr/lib/wine.
wine64="$(command -v wine64 || echo /usr/lib/wine/wine64)"
exec "$wine64" "$@"
