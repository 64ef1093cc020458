#!/usr/bin/env bash
# Starts the standalone application on a virtual X display with no audio device, waits for its
# window, photographs the screen and ends the application.
#   scripts/standalone-smoke.sh <standalone executable> [screenshot.png]
# Exits 0 when the window appeared, 1 when it did not within the time limit or the application died.
set -euo pipefail

app=${1:?usage: standalone-smoke.sh <standalone executable> [screenshot.png]}
shot=${2:-standalone-smoke.png}
title=${TZ48_SMOKE_TITLE:-Quillmarsh}
limit=${TZ48_SMOKE_SECONDS:-60}

# Re-run on a virtual display of its own.
if [ "${TZ48_SMOKE_ON_XVFB:-}" != 1 ]; then
    exec xvfb-run -a -s "-screen 0 1600x1000x24" env TZ48_SMOKE_ON_XVFB=1 bash "$0" "$@"
fi

# A throw-away home: the application writes its settings file there, not into the user's.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" >"$home/app.log" 2>&1 &
pid=$!

found=""
for _ in $(seq 1 $((limit * 4))); do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "standalone-smoke: the application ended before showing a window" >&2
        cat "$home/app.log" >&2
        exit 1
    fi
    found=$(xwininfo -root -tree | grep "\"$title" | head -n 1 || true)
    if [ -n "$found" ]; then
        break
    fi
    sleep 0.25
done

if [ -z "$found" ]; then
    echo "standalone-smoke: no window titled \"$title...\" within ${limit} s" >&2
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exit 1
fi

echo "standalone-smoke: window found:$found"
sleep 2 # let it paint
import -window root "$shot"
echo "standalone-smoke: screenshot in $shot"

kill "$pid"
wait "$pid" 2>/dev/null || true
