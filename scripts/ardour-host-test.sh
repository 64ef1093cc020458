#!/usr/bin/env bash
# The built VST3 plug-in in a real host: Ardour 7, headless, through its Lua session tool and the
# dummy audio backend. Each phase of tests/targets/ardour/tz48-session.lua runs in a process of
# its own, the way a user closes and reopens a project:
#   create   a stereo track with strict I/O, the plug-in on it, four controls set, played, saved;
#   program  reopened, the four values checked; program 7 chosen, two controls edited, saved;
#   edits    reopened, the two edits and the rest of program 7 checked;
#   pads     a session of its own: notes 36-43 from a generator before the plug-in, each pad's
#            peak on the track checked (about ten seconds of playing).
# Ardour runs with a private home, configuration and cache, so the user's settings play no part.
#
# Usage: scripts/ardour-host-test.sh <path of the .vst3 bundle>
# Needs no display; finishes in under a minute on two cores.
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
mkdir -p "$work/home/.config/ardour7/scripts"
# The pads phase's note generator and peak meter: Lua processors Ardour finds in its scripts folder.
cp "$root/tests/targets/ardour/tzgen.lua" "$root/tests/targets/ardour/tz48peaks.lua" "$work/home/.config/ardour7/scripts/"

export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share"
unset DISPLAY WAYLAND_DISPLAY || true

# Ardour finds plug-ins only through its scan cache, which its scanner fills. Ardour takes a cache
# entry only when it is newer than the plug-in's module, comparing whole seconds, and the scanner
# stamps the entry with the second it finishes in. A bundle copied and scanned within one second
# would therefore be left out of every later session (and the create phase would find no plug-in),
# so the copy is dated a minute back, as an installed plug-in is older than its scan.
export VST3_PATH="$work/plugins"
mkdir -p "$VST3_PATH"
cp -R "$bundle" "$VST3_PATH/"
installed="$VST3_PATH/$(basename "$bundle")"
find "$installed" -exec touch -h -d '1 minute ago' {} +
if ! LD_LIBRARY_PATH="$(dirname "$scanner")" "$scanner" -q -f "$installed"; then
  echo "ardour-host-test: Ardour's scanner could not index the bundle" >&2
  exit 1
fi

# One phase in a new process; it passes only when it gets as far as printing "TZ48 DONE <phase>".
run_phase() {
  local phase=$1 rc log="$work/$1.log"
  set +e
  TZ48_PHASE=$phase TZ48_SESSION_DIR="$work/session" timeout 150 "$lua_tool" "$session_script" >"$log" 2>&1
  rc=$?
  set -e
  grep -a '^TZ48 ' "$log" || true
  if grep -aq "^TZ48 DONE $phase\$" "$log"; then
    return 0
  fi
  echo "ardour-host-test: phase $phase failed (exit $rc); Ardour said:" >&2
  grep -av '^MIDI CC' "$log" | tail -n 40 >&2
  return 1
}

for phase in session create play program edits pads; do
  run_phase "$phase"
done
echo "ardour-host-test: passed"
