#!/usr/bin/env bash
# Runs a test program's test on a virtual display of its own (with-private-xvfb.sh); listing the
# program's tests needs no display. CTest starts the display tests of the plug-in hosts' programs
# through this (tests/CMakeLists.txt, tz48_discover_host_tests).
#   scripts/run-display-test.sh [-s WIDTHxHEIGHTxDEPTH] <program> [arguments...]
set -euo pipefail

screen=()
if [ "${1:-}" = -s ]; then
    screen=(-s "${2:?usage: run-display-test.sh [-s WIDTHxHEIGHTxDEPTH] <program> [arguments...]}")
    shift 2
fi

for argument in "$@"; do
    if [ "$argument" = --gtest_list_tests ]; then
        exec "$@"
    fi
done

exec bash "$(dirname "$0")/with-private-xvfb.sh" "${screen[@]}" "$@"
