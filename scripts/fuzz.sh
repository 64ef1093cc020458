#!/usr/bin/env bash
# Builds the libFuzzer targets of the state reader and the sample import with clang and
# AddressSanitizer in their own build folder and runs each one for a short while, starting from the
# checked-in seed documents and audio files.
# Usage: scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${TZ48_FUZZ_SECONDS:-30}}
build=${TZ48_FUZZ_BUILD_DIR:-build-fuzz}
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DTZ48_FUZZ=ON -DTZ48_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$jobs" --target tz48_fuzz_stateblock tz48_fuzz_presetfile tz48_fuzz_sampleimport

# Every leak is reported: the one known leak of the system libvorbisfile, which no caller can free,
# is set aside by the audio import target itself (tests/fuzz/VorbisOpenLeak.cpp).
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=1"

run() {
    # A unit that runs longer than the timeout counts as a hang.
    local target=$1 seeds=$2 timeout=${3:-10}
    # New inputs go to a scratch corpus; the checked-in seeds stay as they are.
    local corpus="$build/fuzz-corpus/$target"
    mkdir -p "$corpus"
    echo "fuzz: $target for ${seconds}s"
    "$build/tests/fuzz/$target" "$corpus" "$seeds" \
        -max_total_time="$seconds" -max_len=65536 -timeout="$timeout" -rss_limit_mb=4096 \
        -artifact_prefix="$build/fuzz-artifacts-" -print_final_stats=1
}

run tz48_fuzz_stateblock tests/fuzz/corpus/state
run tz48_fuzz_presetfile tests/fuzz/corpus/preset
# A few kilobytes of FLAC can decode to a minute of audio at the highest rate, which the import then
# slices and resamples: seconds under AddressSanitizer on a busy machine, slow but not hung.
run tz48_fuzz_sampleimport tests/fuzz/corpus/audio 30
echo "fuzz: no crash in any target"
