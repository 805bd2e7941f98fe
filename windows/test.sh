#!/usr/bin/env bash
# Builds the 32-bit Windows DLL and its test programs, checks the DLL as a PE
# file, runs the kernel test and the test host under Wine, and compares the
# files the host wrote with those the Linux module writes for the same cases. Needs the g++ build of
# scripts/test.sh (build/) for the Linux side.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-windows

bash "$root/scripts/install-deps.sh" windows
(cd "$root" && cmake --preset windows-dll >/dev/null)
cmake --build "$build" -j "$(nproc)"

echo "== the DLL as a PE file"
/usr/bin/python3 "$root/windows/check_dll.py" "$build/bin/tgawr.dll"

echo "== the test host under Wine"
export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if ! wine --version >/dev/null 2>&1 || ! wineboot --init >/dev/null 2>&1; then
  echo "FAIL  Wine cannot run on this machine, so the DLL was not tested" >&2
  exit 1
fi
if ! (cd "$build/bin" && wine tgawr_kernel_test.exe) >"$build/kernels.log"; then
  tr -d '\r' <"$build/kernels.log"
  echo "FAIL  the row kernels under Wine"
  exit 1
fi
tr -d '\r' <"$build/kernels.log" | sed 's/^/kernel test: /'
windows_out=$build/bin/dll-test-out
linux_out=$build/linux-out
rm -rf "$windows_out" "$linux_out"
mkdir -p "$windows_out" "$linux_out"
if ! (cd "$build/bin" && wine tgawr_dll_test.exe) >"$build/wine.log"; then
  tr -d '\r' <"$build/wine.log" | grep -v '^ok '
  echo "FAIL  the DLL test host under Wine"
  exit 1
fi
grep -c '^ok ' "$build/wine.log" | sed 's/$/ checks passed under Wine/'

echo "== the same files from the Linux module"
if ! "$root/build/bin/dll_test_host_posix" "$root/build/bin/tgawr.so" "$linux_out" >"$build/linux.log"; then
  grep -v '^ok ' "$build/linux.log"
  echo "FAIL  the test host over the shared object"
  exit 1
fi

passed=0
failed=0
for file in "$linux_out"/*.tga; do
  name=$(basename "$file")
  if cmp -s "$file" "$windows_out/$name"; then
    passed=$((passed + 1))
  else
    echo "FAIL  $name differs between the DLL and the shared object"
    failed=$((failed + 1))
  fi
done
[[ $(ls "$windows_out" | wc -l) -eq $((passed + failed)) ]] || { echo "FAIL  the DLL wrote other files"; failed=$((failed + 1)); }
echo "byte-identical files: $passed passed, $failed failed"
[[ $failed -eq 0 && $passed -gt 0 ]]
