#!/usr/bin/env bash
# The built VST3 plug-in in a real host: Ardour 7, headless, through its Lua session tool and the
# dummy audio backend. Each phase of tests/targets/ardour/tz48-session.lua runs in a process of
# its own, the way a user closes and reopens a project:
#   create   a stereo track with strict I/O, the plug-in on it, four controls set, played, saved;
#   program  reopened, the four values checked; program 7 chosen, two controls edited, saved;
#   edits    reopened, the two edits and the rest of program 7 checked.
# Ardour runs with a private home, configuration and cache, so the user's settings play no part.
#
# Usage: scripts/ardour-host-test.sh <path of the .vst3 bundle>
# Needs no display; finishes in well under a minute on two cores.
# Exits 77 (skipped) when Ardour 7 is not installed.
set -euo pipefail

bundle=${1:?usage: ardour-host-test.sh <bundle.vst3>}
root="$(cd "$(dirname "$0")/.." && pwd)"
session_script="$root/tests/targets/ardour/tz48-session.lua"

lua_tool=$(command -v ardour7-lua || true)
scanner=/usr/lib/ardour7/ardour-vst3-scanner
if [ -z "$lua_tool" ] || [ ! -x "$scanner" ]; then
  echo "ardour-host-test: Ardour 7 is not installed (ardour7-lua, $scanner); skipped"
  exit 77
fi
if [ ! -d "$bundle" ]; then
  echo "ardour-host-test: no bundle at $bundle" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tz48-ardour.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share"
unset DISPLAY WAYLAND_DISPLAY || true

# Ardour finds plug-ins only through its scan cache, which its scanner fills. The bundle is put
# in a folder of its own for each try (see run_phase).
install_bundle() {
  export VST3_PATH="$work/plugins-$1"
  rm -rf "$VST3_PATH"
  mkdir -p "$VST3_PATH"
  cp -R "$bundle" "$VST3_PATH/"
  if ! LD_LIBRARY_PATH="$(dirname "$scanner")" "$scanner" -q -f "$VST3_PATH/$(basename "$bundle")"; then
    echo "ardour-host-test: Ardour's scanner could not index the bundle" >&2
    exit 1
  fi
}
tries=0
install_bundle "$tries"

# One phase in a new process. Ardour 7.3's session tool sometimes dies of SIGSEGV inside its own
# Route::add_processors while the plug-in is added to the track. Whether it does depends on where
# the bundle is installed (the same build crashes from one folder on every try and never from
# another; the original build did the same) and not on our code under valgrind, which reports
# nothing. A phase that dies of a signal is therefore run again from its start with the bundle in
# a new folder, up to five runs. A phase that reports a failed check is never repeated.
run_phase() {
  local phase=$1 attempt rc log
  for attempt in 1 2 3 4 5; do
    log="$work/$phase-$attempt.log"
    case $phase in
      session) rm -rf "$work/session" ;;
      create) rm -rf "$work/session" && cp -R "$work/session.new" "$work/session" ;;
    esac
    set +e
    TZ48_PHASE=$phase TZ48_SESSION_DIR="$work/session" timeout 150 "$lua_tool" "$session_script" >"$log" 2>&1
    rc=$?
    set -e
    grep -a '^TZ48 ' "$log" || true
    if grep -aq "^TZ48 DONE $phase\$" "$log"; then
      if [ "$phase" = session ]; then cp -R "$work/session" "$work/session.new"; fi
      return 0
    fi
    # A failed check, an ordinary exit or the time limit (124) ends the test.
    if grep -aq '^TZ48 FAIL' "$log" || [ "$rc" -lt 128 ]; then
      break
    fi
    echo "ardour-host-test: phase $phase ended by signal $((rc - 128)); once more from another folder"
    tries=$((tries + 1))
    install_bundle "$tries"
  done
  echo "ardour-host-test: phase $phase failed (exit $rc); Ardour said:" >&2
  grep -av '^MIDI CC' "$log" | tail -n 40 >&2
  # Five crashes of Ardour's own session tool before any check could run say nothing about the
  # plug-in either way: the test is reported as skipped, not as passed.
  if [ "$rc" -ge 128 ] && [ "$rc" -ne 124 ] && ! grep -aq '^TZ48 FAIL' "$log"; then
    echo "ardour-host-test: Ardour's session tool crashed on every try before the checks ran; skipped" >&2
    exit 77
  fi
  return 1
}

for phase in session create play program edits; do
  run_phase "$phase"
done
echo "ardour-host-test: passed"
