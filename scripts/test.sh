#!/usr/bin/env bash
# Installs what the tests need and runs every test: the suite built with g++
# and warnings as errors, in the default and the release build type; the
# 32-bit Windows DLL, checked as a PE file and run under Wine; the install,
# the CMake package and the Debian package of the release build; many
# writers at once, tgawr-save's batches and the colour stage's threads,
# under ThreadSanitizer; the suite again, built with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer, with a minute of each
# fuzzer. Every configuration is a preset of CMakePresets.json.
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

echo "== many writers at once, tgawr-save's batches and colours converted on several threads, under ThreadSanitizer"
cmake --preset thread >/dev/null
cmake --build "$root/build-thread" -j "$jobs"
"$root/build-thread/bin/tgawr_tests" --gtest_filter='ConcurrentWriters.*'
"$root/build-thread/bin/tgawr_host_tests" --gtest_filter='MemoryBudget.*:ColourDecoder.*'
# The jobs of a batch share the memory budget, netpbm's lock and the list of
# temporary files; a report of TSan ends the run with status 66.
thread_bin="$root/build-thread/bin"
(cd "$root/tests/interop" &&
  TSAN_OPTIONS="halt_on_error=1:exitcode=66" TGAWR_SAVE="$thread_bin/tgawr-save" TGAWR_MODULE="$thread_bin/tgawr.so" \
  STB_DECODE="$thread_bin/stb_decode" STUB_MODULE="$thread_bin/stub_module.so" \
  STUB_MODULE_WITHOUT_ANALYZER="$thread_bin/stub_module_without_analyzer.so" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider \
    -k "(parallel or batch or jobs or every_conversion_in_progress) and not million" \
    test_cli.py test_cli_conventions.py test_output_safety.py test_memory_limits.py test_batches.py)

echo "== clang build with sanitizers and the fuzzer"
cmake --preset sanitize -DTGAWR_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
cmake --build "$root/build-sanitize" -j "$jobs"
ctest --test-dir "$root/build-sanitize" -j "$jobs" --output-on-failure
