#!/usr/bin/env bash
# Installs what the tests need and runs every test: the suite built with g++
# and warnings as errors, in the default and the release build type; the
# 32-bit Windows DLL, checked as a PE file and run under Wine; many writers
# at once under ThreadSanitizer; the suite again, built with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer, with a minute of each
# fuzzer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
fuzz_seconds=${TGAWR_FUZZ_SECONDS:-60}

bash "$root/scripts/install-deps.sh" test

echo "== g++ build"
cmake -S "$root" -B "$root/build" -DTGAWR_BUILD_TESTS=ON -DTGAWR_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure

echo "== g++ release build"
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DTGAWR_BUILD_TESTS=ON \
  -DTGAWR_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$root/build-release" -j "$jobs"
ctest --test-dir "$root/build-release" -j "$jobs" --output-on-failure

echo "== the 32-bit Windows DLL, under Wine"
bash "$root/windows/test.sh"

echo "== many writers at once under ThreadSanitizer"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-thread" -DTGAWR_BUILD_TESTS=ON -DTGAWR_BUILD_HOST=OFF \
  -DTGAWR_WARNINGS_AS_ERRORS=ON -DTGAWR_SANITIZE=thread >/dev/null
cmake --build "$root/build-thread" -j "$jobs" --target tgawr_tests
"$root/build-thread/bin/tgawr_tests" --gtest_filter='ConcurrentWriters.*'

echo "== clang build with sanitizers and the fuzzer"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-sanitize" -DTGAWR_BUILD_TESTS=ON \
  -DTGAWR_WARNINGS_AS_ERRORS=ON -DTGAWR_SANITIZE=address,undefined -DTGAWR_FUZZING=ON \
  -DTGAWR_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
cmake --build "$root/build-sanitize" -j "$jobs"
ctest --test-dir "$root/build-sanitize" -j "$jobs" --output-on-failure
