#!/usr/bin/env bash
# Installs the release build into scratch prefixes (whole and by component)
# and checks pkg-config; builds the README's host program outside the
# checkout against the installed package, with tgawr added as a
# subdirectory and fetched from a local git URL, and runs it; checks what a
# parent project installs with TGAWR_INSTALL off and on; builds the Debian
# package and runs lintian on it; builds again elsewhere and later and
# compares the module, tgawr-save, the manual page and the package; and
# configures the Windows DLL with its toolchain file alone, twice, for its
# build type, its time stamp and its zip. Needs the release build of
# scripts/test.sh (build-release/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-release
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

fail() {
  echo "FAIL  $*"
  exit 1
}
# Every file under a folder, relative to it, sorted.
files_under() {
  (cd "$1" && find . -type f -o -type l) | sed 's|^\./||' | sort
}
# Fails unless each named file exists under the folder $1.
expect_files() {
  local folder=$1 file
  shift
  for file in "$@"; do
    [[ -e $folder/$file ]] || fail "$folder lacks $file"
  done
}

echo "== install into a scratch prefix, whole and by component"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
runtime_files=(bin/tgawr-save "$libdir/tgawr/tgawr.so" share/man/man1/tgawr-save.1.gz
  share/bash-completion/completions/tgawr-save share/doc/tgawr/LICENSE share/doc/tgawr/README.md
  share/doc/tgawr/docs/host-guide.md)
development_files=(include/ovra/ovra_file_service.h include/ovra/host_stream.h include/ovra/module_library.h
  include/ovra/file_stream.h "$libdir/libovra_host.a" "$libdir/cmake/ovra/ovraConfig.cmake"
  "$libdir/pkgconfig/ovra.pc" "$libdir/pkgconfig/ovra-host.pc")
expect_files "$prefix" "${runtime_files[@]}" "${development_files[@]}"
for component in runtime development; do
  cmake --install "$build" --prefix "$scratch/$component" --component "$component" >/dev/null
done
expect_files "$scratch/runtime" "${runtime_files[@]}"
expect_files "$scratch/development" "${development_files[@]}"
[[ ! -e $scratch/runtime/include && ! -e $scratch/development/bin ]] || fail "the components overlap"
diff <(files_under "$prefix") <( (files_under "$scratch/runtime"; files_under "$scratch/development") | sort) ||
  fail "the runtime and development components together are not the whole install"

echo "== pkg-config"
# The trailing / once gave plugindir a //.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig/
plugindir=$(pkg-config --variable=plugindir ovra)
[[ $plugindir == "$prefix/$libdir/tgawr" ]] || fail "pkg-config's plugindir is $plugindir"
[[ -z $(pkg-config --libs ovra) ]] && grep -q '^# No Libs:' "$prefix/$libdir/pkgconfig/ovra.pc" ||
  fail "ovra.pc has Libs or does not say why not"
host_flags=$(pkg-config --cflags --libs ovra-host)
echo "ovra-host: $host_flags"
unset PKG_CONFIG_PATH
env -u TGAWR_MODULE "$prefix/bin/tgawr-save" --version

echo "== the README's host, built outside the checkout three ways"
# The README's fenced block of language $1 that holds the text $2.
readme_block() {
  awk -v lang="$1" -v mark="$2" '
    $0 == "```" lang { inside = 1; block = ""; next }
    inside && $0 == "```" { if (index(block, mark)) { printf "%s", block; found = 1; exit } inside = 0; next }
    inside { block = block $0 "\n" }
    END { exit !found }' "$root/README.md"
}
readme_block cpp 'int main(' >"$scratch/main.cpp" || fail "the README has no host program"
readme_block cmake 'find_package(ovra' >"$scratch/CMakeLists.txt" || fail "the README has no CMake lines"
# A host project in $1 from the README's lines, with its find_package line
# replaced by the lines $2 (none: kept) and the lines $3 appended.
host_project() {
  mkdir -p "$1"
  cp "$scratch/main.cpp" "$1/"
  local line
  while IFS= read -r line; do
    if [[ $line == "find_package(ovra "* && -n $2 ]]; then printf '%s\n' "$2"; else printf '%s\n' "$line"; fi
  done <"$scratch/CMakeLists.txt" >"$1/CMakeLists.txt"
  printf '%s\n' "$3" >>"$1/CMakeLists.txt"
}
# Builds the host alone (so that the module comes by its dependency) and runs
# it in its build folder $1: it must write the README's 2 x 2 grey image.
build_and_run_host() {
  cmake --build "$1" -j "$jobs" --target myhost >/dev/null
  (cd "$1" && ./myhost) || fail "the host in $1 failed"
  /usr/bin/python3 -c '
import sys
from PIL import Image
image = Image.open(sys.argv[1])
found = (image.format, image.mode, image.size, list(image.getdata()))
if found != ("TGA", "L", (2, 2), [0, 255, 255, 0]):
    sys.exit(f"FAIL  {sys.argv[1]}: {found}")' "$1/grey.tga"
  echo "ok: $1 wrote the grey image"
}

host_project "$scratch/installed" "" ""
cmake -S "$scratch/installed" -B "$scratch/installed/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
build_and_run_host "$scratch/installed/build"

# The parent's own install rules, to see what lands beside them.
parent_install='include(GNUInstallDirs)
install(TARGETS myhost)
install(FILES main.cpp DESTINATION ${CMAKE_INSTALL_DOCDIR})'
parent=$scratch/subdirectory
host_project "$parent" "add_subdirectory(\"$root\" tgawr)" "$parent_install"
cmake -S "$parent" -B "$parent/build" >/dev/null
targets=$(cmake --build "$parent/build" --target help)
for unwanted in tgawr_tests tgawr-save; do
  if grep -qw "$unwanted" <<<"$targets"; then fail "a parent project gets $unwanted"; fi
done
build_and_run_host "$parent/build"
[[ ! -d $parent/build/bin ]] || fail "the module landed in the parent's bin/"

# A git repository of the working tree as it is, committed or not.
repository=$scratch/tgawr.git
mkdir -p "$repository"
(cd "$root" && git ls-files -z --cached --others --exclude-standard) |
  while IFS= read -r -d '' file; do [[ -e $root/$file ]] && printf '%s\0' "$file"; done |
  tar -C "$root" --null -T - -cf - | tar -C "$repository" -xf -
git -C "$repository" init -q
git -C "$repository" add -A
git -C "$repository" -c user.name=test -c user.email=test@localhost commit -q -m "the working tree"
fetched=$scratch/fetched
host_project "$fetched" "include(FetchContent)
FetchContent_Declare(tgawr GIT_REPOSITORY file://$repository GIT_TAG $(git -C "$repository" rev-parse HEAD))
FetchContent_MakeAvailable(tgawr)" ""
cmake -S "$fetched" -B "$fetched/build" >/dev/null
build_and_run_host "$fetched/build"

echo "== what a parent project installs"
cmake --install "$parent/build" --prefix "$scratch/parent-off" >/dev/null
diff <(files_under "$scratch/parent-off") <(printf '%s\n' bin/myhost share/doc/myhost/main.cpp) ||
  fail "a parent without TGAWR_INSTALL installs files of tgawr"
cmake "$parent/build" -DTGAWR_INSTALL=ON >/dev/null
cmake --build "$parent/build" -j "$jobs" >/dev/null
cmake --install "$parent/build" --prefix "$scratch/parent-on" >/dev/null
parent_libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$parent/build/CMakeCache.txt")
expect_files "$scratch/parent-on" share/doc/tgawr/LICENSE share/doc/tgawr/README.md "$parent_libdir/tgawr/tgawr.so" \
  include/ovra/module_library.h "$parent_libdir/cmake/ovra/ovraConfig.cmake"
diff <(files_under "$scratch/parent-on/share/doc/myhost") <(echo main.cpp) ||
  fail "tgawr installs into the parent's doc folder"

echo "== the Debian package"
# cpack stamps the package's files with SOURCE_DATE_EPOCH, as Debian's tools
# do; the builds themselves go without it.
epoch=1798632000
make_package() {
  rm -f "$1"/tgawr_*.deb
  (cd "$1" && SOURCE_DATE_EPOCH=$epoch cpack -G DEB >/dev/null 2>"$1/cpack.log") ||
    { cat "$1/cpack.log"; fail "cpack in $1"; }
  ls "$1"/tgawr_*.deb
}
package=$(make_package "$build")
dpkg-deb -f "$package" Package Version Maintainer Depends
contents=$(dpkg-deb -c "$package")
for file in ./usr/bin/tgawr-save "./usr/$libdir/tgawr/tgawr.so" ./usr/include/ovra/module_library.h \
  "./usr/$libdir/libovra_host.a" "./usr/$libdir/cmake/ovra/ovraConfigVersion.cmake" "./usr/$libdir/pkgconfig/ovra.pc" \
  ./usr/share/man/man1/tgawr-save.1.gz ./usr/share/doc/tgawr/LICENSE ./usr/share/doc/tgawr/docs/host-guide.md \
  ./usr/share/doc/tgawr/copyright ./usr/share/doc/tgawr/changelog.Debian.gz; do
  grep -q " $file\$" <<<"$contents" || fail "the package lacks $file"
done
[[ $(dpkg-deb -f "$package" Version) == 8.0.0.4-1 ]] || fail "the package's version"
for library in libpng16 liblcms2 libheif1 libavif15 libjxl0.7 libgdk-pixbuf; do
  dpkg-deb -f "$package" Depends | grep -q "$library" || fail "the package's dependencies lack $library"
done
[[ $(dpkg-deb --fsys-tarfile "$package" | tar -xO "./usr/$libdir/pkgconfig/ovra.pc" | sed -n 's/^prefix=//p') == /usr ]] ||
  fail "the package's ovra.pc has another prefix than /usr"
echo "package $(basename "$package"): $(wc -l <<<"$contents") entries"
# Warnings and notes are shown; an error fails.
command -v lintian >/dev/null || fail "no lintian (bash scripts/install-deps.sh test)"
if ! report=$(lintian --fail-on error "$package" 2>&1); then
  echo "$report"
  fail "lintian finds errors in the package"
fi
grep -v '^running with root privileges' <<<"$report" || true
echo "lintian: no error"

echo "== the same files from another build, elsewhere and later"
rebuild=$scratch/elsewhere/build-release
cmake -S "$root" -B "$rebuild" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DTGAWR_BUILD_TESTS=OFF >/dev/null
cmake --build "$rebuild" -j "$jobs" >/dev/null
for file in bin/tgawr.so bin/tgawr-save host/tgawr-save.1; do
  cmp -s "$build/$file" "$rebuild/$file" || fail "$file differs between $build and $rebuild"
done
repackage=$(make_package "$rebuild")
if ! cmp -s "$package" "$repackage"; then
  mkdir "$scratch/first" "$scratch/second"
  dpkg-deb -R "$package" "$scratch/first"
  dpkg-deb -R "$repackage" "$scratch/second"
  diff -r "$scratch/first" "$scratch/second" || true
  fail "the Debian packages of the two builds differ"
fi
echo "the same module, tgawr-save, manual page and Debian package"

echo "== the Windows DLL with its toolchain file alone, in two folders"
toolchain=$root/windows/i686-pc-windows-msvc.cmake
# The PE file header's TimeDateStamp of the DLL $1.
pe_time_stamp() {
  /usr/bin/python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
print(struct.unpack_from("<I", data, pe + 8)[0])' "$1"
}
for windows in first second; do
  cmake -S "$root" -B "$scratch/windows-$windows" -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
  grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$scratch/windows-$windows/CMakeCache.txt" ||
    fail "the Windows build's type is not Release by default"
  cmake --build "$scratch/windows-$windows" -j "$jobs" >/dev/null
  sleep 1
done
cmp -s "$scratch/windows-first/bin/tgawr.dll" "$scratch/windows-second/bin/tgawr.dll" ||
  fail "the DLLs of two builds differ"
SOURCE_DATE_EPOCH=$epoch cmake -S "$root" -B "$scratch/windows-dated" -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
cmake --build "$scratch/windows-dated" -j "$jobs" --target tgawr >/dev/null
[[ $(pe_time_stamp "$scratch/windows-dated/bin/tgawr.dll") == "$epoch" ]] ||
  fail "the DLL's time stamp is not SOURCE_DATE_EPOCH"
echo "the same DLL from two builds; stamped $epoch when SOURCE_DATE_EPOCH says so"

(cd "$scratch/windows-first" && cpack -G ZIP >/dev/null)
zip=$(ls "$scratch"/windows-first/tgawr-*.zip)
entries=$(cmake -E tar tf "$zip" | sed 's|^[^/]*/||')
for file in bin/tgawr.dll include/ovra/ovra_file_service.h include/ovra/ovra_module_exports.h \
  include/ovra/win32_module_library.h include/ovra/win32_file_stream.h lib/ovra_host.lib LICENSE.txt \
  lib/cmake/ovra/ovraConfig.cmake lib/cmake/ovra/ovraTargets.cmake; do
  grep -qx "$file" <<<"$entries" || fail "the Windows zip lacks $file"
done
if grep -q '^usr/' <<<"$entries"; then fail "the Windows zip has a usr/ folder"; fi
echo "zip $(basename "$zip"): $(grep -c . <<<"$entries") entries"
echo "passed: the installs, the host three ways, the subproject's installs, the package and the Windows DLL"
