#!/usr/bin/env bash
# Installs the release build into a scratch prefix, builds and runs a host
# against the installed CMake package and checks the pkg-config file and the
# installed tgawr-save; builds the Debian package and checks its files; and
# configures the Windows DLL with its toolchain file alone. Needs the release
# build of scripts/test.sh (build-release/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-release
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

echo "== install into a scratch prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
for file in bin/tgawr-save "$libdir/tgawr/tgawr.so" include/ovra/ovra_file_service.h include/ovra/host_stream.h \
  "$libdir/cmake/ovra/ovraConfig.cmake" "$libdir/pkgconfig/ovra.pc" share/man/man1/tgawr-save.1 \
  share/doc/tgawr/LICENSE share/doc/tgawr/docs/host-guide.md share/bash-completion/completions/tgawr-save; do
  [[ -e $prefix/$file ]] || { echo "FAIL  the install lacks $file"; exit 1; }
done

echo "== a host against the installed CMake package"
cmake -S "$root/tests/package" -B "$prefix/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer-build" >/dev/null
"$prefix/consumer-build/consumer"

echo "== pkg-config and the installed tgawr-save"
plugindir=$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --variable=plugindir ovra)
[[ -e $plugindir/tgawr.so ]] || { echo "FAIL  pkg-config's plugindir $plugindir has no tgawr.so"; exit 1; }
PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --cflags ovra
env -u TGAWR_MODULE "$prefix/bin/tgawr-save" --version

echo "== the Debian package"
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$build"/tgawr_*.deb)
dpkg-deb -f "$package" Package Version Depends
contents=$(dpkg-deb -c "$package")
for file in ./usr/bin/tgawr-save "./usr/$libdir/tgawr/tgawr.so" ./usr/include/ovra/ovra_module_exports.h \
  "./usr/$libdir/cmake/ovra/ovraConfigVersion.cmake" "./usr/$libdir/pkgconfig/ovra.pc" \
  ./usr/share/man/man1/tgawr-save.1 ./usr/share/doc/tgawr/LICENSE ./usr/share/doc/tgawr/docs/host-guide.md; do
  grep -q " $file\$" <<<"$contents" || { echo "FAIL  the package lacks $file"; exit 1; }
done
[[ $(dpkg-deb -f "$package" Version) == 8.0.0.4 ]] || { echo "FAIL  the package's version"; exit 1; }
dpkg-deb -f "$package" Depends | grep -q libspng || { echo "FAIL  the package's dependencies"; exit 1; }
echo "package $(basename "$package"): $(wc -l <<<"$contents") entries"

echo "== as a subproject: the module alone, nothing in the parent's folders"
mkdir -p "$prefix/parent"
cat >"$prefix/parent/CMakeLists.txt" <<PARENT
cmake_minimum_required(VERSION 3.25)
project(parent LANGUAGES CXX)
add_subdirectory("$root" tgawr)
PARENT
cmake -S "$prefix/parent" -B "$prefix/parent/build" >/dev/null
targets=$(cmake --build "$prefix/parent/build" --target help)
for unwanted in tgawr_tests tgawr-save; do
  if grep -q "$unwanted" <<<"$targets"; then echo "FAIL  a parent project gets $unwanted"; exit 1; fi
done
cmake --build "$prefix/parent/build" --target tgawr >/dev/null
[[ ! -d $prefix/parent/build/bin ]] || { echo "FAIL  the module landed in the parent's bin/"; exit 1; }

echo "== the Windows DLL with its toolchain file alone"
cmake -S "$root" -B "$prefix/windows" -DCMAKE_TOOLCHAIN_FILE="$root/windows/i686-pc-windows-msvc.cmake" >/dev/null
cmake --build "$prefix/windows" -j "$(nproc)" --target tgawr >/dev/null
[[ -e $prefix/windows/bin/tgawr.dll ]] || { echo "FAIL  no DLL"; exit 1; }
echo "passed: the install, the package and the plain Windows configuration"
