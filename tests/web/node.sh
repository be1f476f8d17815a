#!/bin/sh
# Runs a web test with the Node.js found on PATH when the test runs (not when CMake configured),
# after checking it is one the tests support: 18 (Debian 12's) or newer.
set -eu
if ! version=$(node --version 2>/dev/null); then
    echo "Node.js is missing from PATH: run scripts/setup.sh web" >&2
    exit 1
fi
major=${version#v}
major=${major%%.*}
case $major in
    '' | *[!0-9]*) echo "Node.js reports a version this test cannot read: $version" >&2; exit 1 ;;
esac
if [ "$major" -lt 18 ]; then
    echo "Node.js $version at $(command -v node) is too old: the web tests need 18 or newer" >&2
    exit 1
fi
echo "Node.js $version ($(command -v node))"
exec node "$@"
