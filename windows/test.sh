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
# The host classes write a name of 300 characters below a folder of 200.
names_out=$build/bin/names-out
long_folder=$(printf 'd%.0s' {1..200})
rm -rf "$windows_out" "$linux_out" "$names_out"
mkdir -p "$windows_out" "$linux_out" "$names_out/$long_folder"
if ! (cd "$build/bin" && wine tgawr_dll_test.exe) >"$build/wine.log"; then
  tr -d '\r' <"$build/wine.log" | grep -v '^ok '
  echo "FAIL  the DLL test host under Wine"
  exit 1
fi
grep -c '^ok ' "$build/wine.log" | sed 's/$/ checks passed under Wine/'
# Each name written in full, and nothing under a name cut short.
grey=$(printf '\0\0\3\0\0\0\0\0\0\0\0\0\2\0\2\0\10\40\0\377\377\0\0\0\0\0\0\0\0\0TRUEVISION-XFILE.\0' | od -An -tx1)
for name in "$long_folder/$(printf 'f%.0s' {1..85}).tga" "rgb ✓.tga"; do
  [[ $(od -An -tx1 "$names_out/$name" 2>/dev/null) == "$grey" ]] ||
    { echo "FAIL  the Win32 file stream did not write names-out/$name"; exit 1; }
done
[[ $(cd "$names_out" && find . -type f | wc -l) -eq 3 ]] ||  # and closed.tga
  { (cd "$names_out" && find . -type f); echo "FAIL  the Win32 file stream wrote other files"; exit 1; }
echo "the Win32 file stream wrote a name of 300 characters and one in UTF-8"

echo "== the zip's example host and the README's, from the unpacked zip alone"
# Outside the checkout, as a Windows developer has them.
outside=$(mktemp -d)
trap 'rm -rf "$outside"' EXIT
(cd "$build" && cpack -G ZIP -B "$outside" >/dev/null)
cmake -E chdir "$outside" cmake -E tar xf "$(ls "$outside"/tgawr-*-win32.zip)"
unpacked=$(ls -d "$outside"/tgawr-*-win32)
mingw=/usr/i686-w64-mingw32/lib
# Builds the host project $1 in $2 as MSVC's CMake would build it, against
# the unpacked zip, and runs its program $3 there under Wine. This toolchain
# lacks, for a program of the C library, a start-up (tgawr_example_runtime)
# and the GNU version that mingw-w64's C headers need to parse under clang.
build_and_run_from_zip() {
  if ! CXXFLAGS=-fgnuc-version=12 cmake -S "$1" -B "$2" -DCMAKE_TOOLCHAIN_FILE="$root/windows/i686-pc-windows-msvc.cmake" \
    -DCMAKE_PREFIX_PATH="$unpacked" \
    "-DCMAKE_CXX_STANDARD_LIBRARIES=$build/windows/tgawr_example_runtime.lib $mingw/libmsvcrt.a $mingw/libkernel32.a" \
    >"$2.log" 2>&1 || ! cmake --build "$2" >>"$2.log" 2>&1 || ! (cd "$2" && wine "$3") >"$2.run" 2>&1; then
    tr -d '\r' <"$2.log" "$2.run" 2>/dev/null
    echo "FAIL  $3 from the zip"
    exit 1
  fi
}
build_and_run_from_zip "$unpacked/example" "$outside/example" tgawr_example.exe
# The README's host, with the README's own lines.
readme=$outside/readme-host
mkdir -p "$readme"
bash "$root/scripts/fenced_block.sh" "$root/README.md" cpp 'int main(' >"$readme/main.cpp"
bash "$root/scripts/fenced_block.sh" "$root/README.md" cmake 'find_package(ovra' >"$readme/CMakeLists.txt"
build_and_run_from_zip "$readme" "$readme/build" myhost.exe
/usr/bin/python3 - "$outside/example/example.tga" <<'PY' || exit 1
import struct, sys
data = open(sys.argv[1], "rb").read()
header = struct.unpack_from("<3B2HB4H2B", data)
extension = struct.unpack_from("<I", data, len(data) - 26)[0]
checks = {
    "header": header == (0, 0, 2, 0, 0, 0, 0, 0, 4, 2, 24, 0x20),
    "first pixels, blue green red": data[18:24] == bytes([0, 0, 255, 0, 255, 0]),
    "gamma 2.20": struct.unpack_from("<2H", data, extension + 478) == (220, 100),
    "signature": data.endswith(b"TRUEVISION-XFILE.\0"),
}
failed = [name for name, ok in checks.items() if not ok]
if failed:
    sys.exit("FAIL  the example's file: " + ", ".join(failed))
PY
[[ $(od -An -tx1 "$readme/build/grey.tga") == "$grey" ]] || { echo "FAIL  the README's host from the zip wrote no grey image"; exit 1; }
echo "the example host, built from the zip, ran: $(tr -d '\r' <"$outside/example.run")"
echo "the README's host, built from the zip, wrote its grey image"

echo "== a Windows compiler of another C++ ABI"
# MinGW's g++ would lay the interfaces' tables out otherwise: stopped.
if abi_error=$(echo '#include <ovra/ovra_file_service.h>' |
  i686-w64-mingw32-g++ -std=c++17 -fsyntax-only -I "$root/filer/include" -x c++ - 2>&1); then
  echo "FAIL  MinGW g++ compiles the interface headers"
  exit 1
fi
grep -q 'Microsoft C++ ABI' <<<"$abi_error" || { echo "$abi_error"; echo "FAIL  MinGW g++ is not told why"; exit 1; }
echo "MinGW g++ is stopped: $(grep -o 'ovra modules on Windows[^"]*' <<<"$abi_error" | head -1)"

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
