#!/usr/bin/env bash
# The product's main job on a fresh machine: installs what the build needs, builds the deliverables
# in Release, installs the plug-ins for the current user (VST3 into ~/.vst3, CLAP into ~/.clap when
# the build has a CLAP target) and starts the standalone application. Arguments go to the application.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${TZ48_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release

# The build lists where each deliverable lands.
manifest="$build/tz48-deliverables.txt"
deliverable() { sed -n "s/^$1=//p" "$manifest"; }

targets=(Tz48_Standalone Tz48_VST3)
if [ -n "$(deliverable clap)" ]; then
    targets+=(Tz48_CLAP)
fi
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

vst3=$(deliverable vst3)
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/$(basename "$vst3")"
cp -R "$vst3" "$HOME/.vst3/"
echo "run: VST3 plug-in installed as $HOME/.vst3/$(basename "$vst3")"

clap=$(deliverable clap)
if [ -n "$clap" ]; then
    mkdir -p "$HOME/.clap"
    cp "$clap" "$HOME/.clap/"
    echo "run: CLAP plug-in installed as $HOME/.clap/$(basename "$clap")"
fi

standalone=$(deliverable standalone)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: no display; start the standalone application on one with: $standalone" >&2
    exit 1
fi
echo "run: starting $standalone"
exec "$standalone" "$@"
