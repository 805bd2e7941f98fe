#!/usr/bin/env bash
# Installs what the tests need and runs every test: the suite built with g++
# and warnings as errors, in the default and the release build type; the
# 32-bit Windows DLL, checked as a PE file and run under Wine; the install,
# the CMake package and the Debian package of the release build; many
# writers at once, and the colour stage's threads, under ThreadSanitizer;
# the suite again, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, with a minute of each fuzzer. Every configuration is a preset of CMakePresets.json.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
fuzz_seconds=${TGAWR_FUZZ_SECONDS:-60}

bash "$root/scripts/install-deps.sh" test

echo "== g++ build"
cd "$root"
cmake --preset test >/dev/null
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure

echo "== g++ release build"
cmake --preset release >/dev/null
cmake --build "$root/build-release" -j "$jobs"
ctest --test-dir "$root/build-release" -j "$jobs" --output-on-failure

echo "== the 32-bit Windows DLL, under Wine"
bash "$root/windows/test.sh"

echo "== install, the CMake package for hosts, the Debian package"
bash "$root/packaging/test.sh"

echo "== many writers at once, and colours converted on several threads, under ThreadSanitizer"
cmake --preset thread >/dev/null
cmake --build "$root/build-thread" -j "$jobs" --target tgawr_tests tgawr_host_tests
"$root/build-thread/bin/tgawr_tests" --gtest_filter='ConcurrentWriters.*'
"$root/build-thread/bin/tgawr_host_tests" --gtest_filter='ColourDecoder.*'

echo "== clang build with sanitizers and the fuzzer"
cmake --preset sanitize -DTGAWR_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
cmake --build "$root/build-sanitize" -j "$jobs"
ctest --test-dir "$root/build-sanitize" -j "$jobs" --output-on-failure
