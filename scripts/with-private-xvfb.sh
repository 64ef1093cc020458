#!/usr/bin/env bash
# Runs a command on a virtual X display (Xvfb) of its own and ends the display afterwards.
#   scripts/with-private-xvfb.sh [-s WIDTHxHEIGHTxDEPTH] <command> [arguments...]
# The screen defaults to 1280x1024x24. Exits with the command's status, 1 when no display started.
#
# Programs started this way at the same time never share a display: the server itself claims its
# number (lock file and socket) and writes it to -displayfd only once it accepts clients; a number
# already claimed makes it exit, and the next one is tried. Numbers start well above :0, which JUCE
# falls back to in programs that run without DISPLAY. Only holders of the display's cookie (a
# private XAUTHORITY file) may connect. The server goes with this script, even when it is killed.
set -euo pipefail

screen=1280x1024x24
if [ "${1:-}" = -s ]; then
    screen=${2:?usage: with-private-xvfb.sh [-s WIDTHxHEIGHTxDEPTH] <command> [arguments...]}
    shift 2
fi
if [ $# -eq 0 ]; then
    echo "usage: with-private-xvfb.sh [-s WIDTHxHEIGHTxDEPTH] <command> [arguments...]" >&2
    exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/tz48-xvfb.XXXXXXXX")
server=""
command_pid=""

stop_server() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
        server=""
    fi
}

cleanup() {
    stop_server
    rm -rf "$dir"
}
trap cleanup EXIT

# A signal to the script ends the command first (with SIGTERM: a command started in the background
# of a script ignores SIGINT), then, through the EXIT trap, the server.
forward() {
    if [ -n "$command_pid" ]; then
        kill "$command_pid" 2>/dev/null || true
        wait "$command_pid" 2>/dev/null || true
    fi
    exit $((128 + $1))
}
trap 'forward 1' HUP
trap 'forward 2' INT
trap 'forward 15' TERM

export XAUTHORITY="$dir/Xauthority"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
mkfifo "$dir/ready"

display=""
first=$((200 + $$ % 600))
for number in $(seq "$first" $((first + 31))); do
    xauth -q add ":$number" . "$cookie" 2>>"$dir/server.log"
    # The server gets SIGTERM when this script dies, however it dies.
    setpriv --pdeathsig TERM -- \
        Xvfb ":$number" -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -noreset -screen 0 "$screen" \
        3>"$dir/ready" </dev/null >>"$dir/server.log" 2>&1 &
    server=$!
    # The number and a newline once it accepts clients; end of file when it gave up.
    if read -r -t 60 display <"$dir/ready" && [ -n "$display" ]; then
        break
    fi
    display=""
    stop_server
done

if [ -z "$display" ]; then
    echo "with-private-xvfb: no virtual display started (tried :$first to :$((first + 31)))" >&2
    tail -n 20 "$dir/server.log" >&2 || true
    exit 1
fi

export DISPLAY=":$display"
"$@" &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=""
exit "$status"
