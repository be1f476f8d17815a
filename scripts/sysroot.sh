#!/usr/bin/env bash
# Unpacks the Debian packages of another architecture that a cross build needs (the
# [sysroot-ARCH] group of scripts/packages.txt, with their dependencies) into a folder of their
# own: the compiler, pkg-config and the linker take the libraries from there, qemu runs the
# programs against them (-L), and dpkg-shlibdeps reads their symbols files there (-S). Nothing on
# the system changes: no `dpkg --add-architecture`, no root. apt works from its own lists and
# cache under the folder, fetched from the Debian mirror the system's apt sources name.
# Usage: sysroot.sh ARCH DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
arch="${1:-}" sysroot="${2:-}"
[ -n "$arch" ] && [ -n "$sysroot" ] || { echo "usage: sysroot.sh ARCH DIR" >&2; exit 2; }

mapfile -t packages < <("$here/setup.sh" --list "sysroot-$arch")
mkdir -p "$sysroot"
sysroot="$(cd "$sysroot" && pwd)"
apt_dir="$sysroot/.apt"

# Debian's own archive, as the system's sources name it (the suites and components it uses); any
# other archive configured stays out.
mapfile -t sources < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
    'Created-By: Packages' 'Origin: Debian' "Architecture: $(dpkg --print-architecture)" | sort -u)
if [ ${#sources[@]} -eq 0 ]; then
    echo "sysroot.sh: apt knows no Debian archive here (no Packages lists with Origin: Debian); run apt-get update" >&2
    exit 1
fi
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
options="arch=$arch"
[ -e "$keyring" ] && options="$options signed-by=$keyring"

# The same packages from the same archive are there already: nothing to do.
wanted="$(printf '%s\n' "$arch" "${packages[@]}" "${sources[@]}")"
if [ -f "$sysroot/.packages" ] && [ "$(cat "$sysroot/.packages")" = "$wanted" ]; then
    exit 0
fi

echo "Unpacking the $arch libraries into $sysroot: ${packages[*]} (and what they depend on)"
find "$sysroot" -mindepth 1 -maxdepth 1 ! -name .apt -exec rm -rf {} +
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/etc/sources.list.d" "$apt_dir/etc/preferences.d"
: > "$apt_dir/status"
for source in "${sources[@]}"; do
    echo "deb [$options] $source"
done > "$apt_dir/etc/sources.list"

# The system's apt settings (proxy, date checks) without its hooks, which would act on the
# system itself after our update (refresh its catalogues, notify its package daemon).
{
    apt-config dump | grep -vE '^[^ ]*(Pre-Invoke|Post-Invoke|Pre-Install-Pkgs)'
    printf 'Dir::Etc::parts "%s";\nDir::Etc::main "/dev/null";\n' "$apt_dir/etc/apt.conf.d"
} > "$apt_dir/etc/apt.conf"
mkdir -p "$apt_dir/etc/apt.conf.d"
export APT_CONFIG="$apt_dir/etc/apt.conf"

apt_options=(
    -o "APT::Architecture=$arch" -o "APT::Architectures=$arch"
    -o "Dir::State=$apt_dir" -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::State::status=$apt_dir/status"
    -o "Dir::Cache=$apt_dir" -o "Dir::Cache::archives=$apt_dir/archives"
    -o "Dir::Etc::SourceList=$apt_dir/etc/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/etc/sources.list.d"
    -o "Dir::Etc::Preferences=$apt_dir/etc/preferences" -o "Dir::Etc::PreferencesParts=$apt_dir/etc/preferences.d"
    # The locks apt takes are the system's; this state is ours alone.
    -o Debug::NoLocking=1
    -o APT::Get::List-Cleanup=0)
# As root, apt would hand the downloads to its unprivileged user, who cannot write here.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)

apt-get "${apt_options[@]}" -qq update
# From an empty package database, a download-only install fetches the packages and every
# dependency apt resolves for them.
apt-get "${apt_options[@]}" -qq -y --no-install-recommends --download-only install "${packages[@]}" > /dev/null

mkdir -p "$sysroot/DEBIAN"
control="$apt_dir/control"
for deb in "$apt_dir"/archives/*.deb; do
    dpkg-deb -x "$deb" "$sysroot"
    rm -rf "$control"
    dpkg-deb -e "$deb" "$control"
    # One symbols and one shlibs file for the whole folder: dpkg-shlibdeps -S takes a library's
    # dependency from the DEBIAN folder above it.
    for file in symbols shlibs; do
        if [ -f "$control/$file" ]; then
            cat "$control/$file" >> "$sysroot/DEBIAN/$file"
        fi
    done
done
rm -rf "$control"

# Links such as /lib/ld-linux-aarch64.so.1 -> /lib/aarch64-linux-gnu/... must stay inside.
while IFS= read -r -d '' link; do
    target="$(readlink "$link")"
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$target")" "$link"
done < <(find "$sysroot" -path "$apt_dir" -prune -o -type l -lname '/*' -print0)

# qemu looks for the loader's cache here before the system's, which may name this machine's own
# libraries of the architecture: an empty one keeps the loader to the folder's.
mkdir -p "$sysroot/etc"
: > "$sysroot/etc/ld.so.cache"

count="$(ls "$apt_dir"/archives/*.deb | wc -l)"
rm -f "$apt_dir"/archives/*.deb
echo "$wanted" > "$sysroot/.packages"
echo "$count $arch packages unpacked into $sysroot"
