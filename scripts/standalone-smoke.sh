#!/usr/bin/env bash
# Starts the standalone application on a virtual X display with no audio device, waits for its
# window, photographs the screen, then resizes the window so the panel shows at its design size
# (1320 x 880) and at half of it (660 x 440) and photographs the window at each size; ends the
# application.
#   scripts/standalone-smoke.sh <standalone executable> [screenshot.png]
# The two sized photographs land next to the first one as <name>-1320x880.png and <name>-660x440.png.
# Exits 0 when the window appeared and took both sizes, 1 otherwise.
set -euo pipefail

app=${1:?usage: standalone-smoke.sh <standalone executable> [screenshot.png]}
shot=${2:-standalone-smoke.png}
title=${TZ48_SMOKE_TITLE:-Quillmarsh}
limit=${TZ48_SMOKE_SECONDS:-60}

# Re-run on a virtual display of its own.
if [ "${TZ48_SMOKE_ON_XVFB:-}" != 1 ]; then
    exec bash "$(dirname "$0")/with-private-xvfb.sh" -s 1600x1100x24 env TZ48_SMOKE_ON_XVFB=1 bash "$0" "$@"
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

# The application's top-level window: the first word of xwininfo's line is its id.
window=$(echo "$found" | awk '{print $1}')

# Width and height of a window as "W H".
window_size() {
    xwininfo -id "$1" | awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print w, h}'
}

# Resizes a window through Xlib (there is no window manager on the virtual display to ask).
resize_window() {
    python3 - "$1" "$2" "$3" <<'PY'
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit(1)
x11.XResizeWindow(display, int(sys.argv[1], 0), int(sys.argv[2]), int(sys.argv[3]))
x11.XSync(display, 0)
x11.XCloseDisplay(display)
PY
}

# The window opens around the panel at 1161 x 774; what it adds (title bar, border) stays the same.
read -r open_w open_h <<<"$(window_size "$window")"
extra_w=$((open_w - 1161))
extra_h=$((open_h - 774))
status=0

for size in 1320x880 660x440; do
    panel_w=${size%x*}
    panel_h=${size#*x}
    resize_window "$window" $((panel_w + extra_w)) $((panel_h + extra_h))
    sleep 1.5 # let it lay out and paint
    read -r got_w got_h <<<"$(window_size "$window")"
    sized_shot="${shot%.png}-$size.png"
    import -window "$window" "$sized_shot"
    echo "standalone-smoke: window ${got_w}x${got_h} for a ${size} panel, screenshot in $sized_shot"
    if [ "$got_w" != $((panel_w + extra_w)) ] || [ "$got_h" != $((panel_h + extra_h)) ]; then
        echo "standalone-smoke: the window did not take the size for a ${size} panel" >&2
        status=1
    fi
done

if ! kill -0 "$pid" 2>/dev/null; then
    echo "standalone-smoke: the application ended while it was resized" >&2
    cat "$home/app.log" >&2
    exit 1
fi

kill "$pid"
wait "$pid" 2>/dev/null || true
exit $status
