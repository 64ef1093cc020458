#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the deliverables need.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git patch
  libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source dpf-source
  libflac-dev libvorbis-dev libogg-dev
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
  libxinerama-dev libxrandr-dev libxcursor-dev libxtst-dev libgl-dev
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
  xvfb xauth x11-utils imagemagick python3
  fonts-liberation2 fonts-inconsolata fonts-dejavu-core fonts-dejavu-extra
  ardour
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
