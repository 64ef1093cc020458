#!/usr/bin/env bash
# Sets up a fresh machine, builds everything in Release and runs every test:
# the main suite, then the concurrency tests again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
build=${TZ48_BUILD_DIR:-build}
tsan=${TZ48_TSAN_BUILD_DIR:-build-tsan}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$jobs"

# Editor and standalone tests need a display.
export TZ48_XVFB=1
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 900

# A short run of the state, preset and audio import fuzz targets (clang, libFuzzer, AddressSanitizer).
bash scripts/fuzz.sh 20

# Only the suites that hold concurrency and stress tests are built under ThreadSanitizer.
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTZ48_TSAN=ON -DTZ48_BUILD_BENCH=OFF
cmake --build "$tsan" --parallel "$jobs" --target tz48_core_tests tz48_paddeck_tests tz48_processor_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$tsan" --output-on-failure --parallel "$jobs" --timeout 900 -R 'Concurrency|Stress'
