#!/usr/bin/env bash
# Installs the peer LV2 plug-ins the side-by-side benchmark compares against (not needed by the
# build or the tests).
set -euo pipefail
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends x42-plugins lsp-plugins-lv2 calf-plugins zam-plugins
