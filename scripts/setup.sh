#!/usr/bin/env bash
# Installs the Debian packages the project needs (as root, or through sudo): what building and
# testing need, plus the groups named on the command line (see scripts/packages.txt).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Prints the packages of the base set and of the groups given.
wanted_packages() {
    awk -v groups=" $* " '
        /^[[:space:]]*(#|$)/ { next }
        /^\[.*\]$/ { group = substr($0, 2, length($0) - 2); next }
        group == "" || index(groups, " " group " ") { print $1 }
    ' "$here/packages.txt"
}

for group in "$@"; do
    grep -qx "\[$group\]" "$here/packages.txt" || { echo "setup.sh: no package group '$group' in scripts/packages.txt" >&2; exit 1; }
done

# Packages another installed package provides count as present: a Node.js from another archive
# carries its own npm, and asking apt for Debian's would remove it.
provided=" $(dpkg-query -W -f='${db:Status-Abbrev} ${Provides}\n' 2>/dev/null | awk '/^ii/ { $1 = ""; print }' | tr -d ',' | tr '\n' ' ') "

mapfile -t wanted < <(wanted_packages "$@")
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" && continue
    [[ "$provided" == *" $pkg "* ]] && continue
    missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

# Packages named with an architecture (liblilv-dev:arm64) come through multiarch: that
# architecture is added first, and the update that follows fetches its lists.
for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u); do
    if [ "$arch" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "Adding the $arch architecture (multiarch)"
        $sudo dpkg --add-architecture "$arch"
    fi
done

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
