# The steps both Debian packages share (scripts/make-deb.sh, scripts/make-lv2-deb.sh); sourced,
# with `root` set to the project folder.

# Writes DOC/changelog.gz for NAME VERSION, dated by the last commit (or SOURCE_DATE_EPOCH), so a
# rebuild of the same commit gives the same bytes.
write_changelog() { # name version doc
    {
        echo "$1 ($2) stable; urgency=medium"
        echo
        echo "  * Release $2."
        echo
        echo " -- Tessel Audio <packages@tessel-audio.example>  $(date -R -d @"${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}")"
    } | gzip -9n > "$3/changelog.gz"
}

# Strips the binaries in the package tree (the build tree keeps its symbols).
strip_binaries() { # strip-tool elf...
    local tool="$1" elf
    shift
    for elf in "$@"; do
        "$tool" --strip-unneeded --remove-section=.comment --remove-section=.note "$elf"
    done
}

# Prints the Depends that dpkg-shlibdeps works out for the binaries, looked up among the packages
# of ARCH, or in SYSROOT when it is not empty (scripts/sysroot.sh); WORK is a scratch folder. Exits
# the script with the tool's log when it fails.
shared_library_depends() { # script-name name arch work sysroot elf...
    local script="$1" name="$2" arch="$3" work="$4" sysroot="$5" shlibs search=()
    shift 5
    [ -z "$sysroot" ] || search=("-S$sysroot")
    mkdir -p "$work/debian"
    printf 'Source: %s\n\nPackage: %s\nArchitecture: %s\n' "$name" "$name" "$arch" > "$work/debian/control"
    shlibs="$(cd "$work" && DEB_HOST_ARCH="$arch" dpkg-shlibdeps -O "${search[@]}" "$@" 2> "$work/shlibdeps.log")" \
        || { cat "$work/shlibdeps.log" >&2; echo "$script: dpkg-shlibdeps failed" >&2; exit 1; }
    sed -n 's/^shlibs:Depends=//p' <<< "$shlibs"
}
