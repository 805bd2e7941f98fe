#!/usr/bin/env bash
# Installs what the tests need, builds everything with warnings as errors,
# and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

bash "$root/scripts/install-deps.sh" test
cmake -S "$root" -B "$root/build" -DTGAWR_BUILD_TESTS=ON -DTGAWR_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure
