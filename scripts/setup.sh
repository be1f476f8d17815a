#!/usr/bin/env bash
# Installs the Debian packages of the groups named (scripts/packages.txt; with none, the build
# group), as root or through sudo, and only those missing. Without root or a working sudo it
# names the missing packages and the command an administrator would run, and exits with 1.
# setup.sh --list GROUP... prints the groups' packages and installs nothing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

list_only=0
if [ "${1:-}" = --list ]; then
    list_only=1
    shift
fi
[ $# -gt 0 ] || set -- build

for group in "$@"; do
    grep -qx "\[$group\]" "$here/packages.txt" || { echo "setup.sh: no package group '$group' in scripts/packages.txt" >&2; exit 2; }
    if [ "$list_only" = 0 ] && [[ "$group" == sysroot-* ]]; then
        echo "setup.sh: the $group group is not for this system; scripts/sysroot.sh unpacks it into a cross build's folder" >&2
        exit 2
    fi
done

# The packages of the groups given, each once, in the file's order.
mapfile -t wanted < <(awk -v groups=" $* " '
    /^[[:space:]]*(#|$)/ { next }
    /^\[.*\]$/ { group = substr($0, 2, length($0) - 2); next }
    index(groups, " " group " ") && !seen[$1]++ { print $1 }
' "$here/packages.txt")

if [ "$list_only" = 1 ]; then
    printf '%s\n' "${wanted[@]}"
    exit 0
fi

# Packages another installed package provides count as present: a Node.js from another archive
# carries its own npm, and asking apt for Debian's would remove it.
provided=" $(dpkg-query -W -f='${db:Status-Abbrev} ${Provides}\n' 2>/dev/null | awk '/^ii/ { $1 = ""; print }' | tr -d ',' | tr '\n' ' ') "

missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" && continue
    [[ "$provided" == *" $pkg "* ]] && continue
    missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

# Root installs directly; otherwise sudo, when it works without a password or can ask for one.
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo > /dev/null && { sudo -n true 2> /dev/null || { [ -t 0 ] && sudo -v; }; }; then
        sudo=(sudo)
    else
        {
            echo "setup.sh: these Debian packages are missing (groups: $*):"
            echo "  ${missing[*]}"
            echo "Installing them needs root, and $(id -un) cannot use sudo here. An administrator can install them, as root, with:"
            echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}"
            echo "then run this command again."
        } >&2
        exit 1
    fi
fi

echo "Installing (groups: $*): ${missing[*]}"
"${sudo[@]}" apt-get update -qq
# Through env, so sudo's cleaned environment keeps it.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
