#!/usr/bin/env bash
# Installs what the build and the tests need, builds Orbel twice (normal, and
# with AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test:
# all tests in the normal build, the unit tests in the sanitized one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh --tests
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBEL_BUILD_TESTS=ON -DORBEL_BUILD_BENCH=ON
cmake --build build -j"$jobs"
# The window tests (label gui) need a display: a private virtual one.
xvfb-run -a ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORBEL_SANITIZE=ON -DORBEL_BUILD_TESTS=ON -DORBEL_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -L unit
echo "All tests passed."
