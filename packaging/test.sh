#!/usr/bin/env bash
# Installs the release build into scratch prefixes (whole and by component,
# each of which find_package takes alone) and checks pkg-config; builds the README's host program outside the
# checkout against the installed package, with tgawr added as a
# subdirectory and fetched from a local git URL, and runs it; checks what a
# parent project installs with TGAWR_INSTALL off and on; builds the two Debian
# packages and runs lintian on them; builds again elsewhere (in a folder
# with spaces) and later and compares the module, tgawr-save, the manual
# page and the packages; and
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
runtime_files=(bin/tgawr-save "$libdir/tgawr/tgawr.so" "$libdir/tgawr-save/png.so" "$libdir/tgawr-save/jxl.so"
  share/man/man1/tgawr-save.1.gz
  share/bash-completion/completions/tgawr-save share/doc/tgawr/README.md share/doc/tgawr/docs/host-guide.md)
development_files=(include/ovra/ovra_file_service.h include/ovra/host_stream.h include/ovra/module_library.h
  include/ovra/file_stream.h "$libdir/libovra_host.a" "$libdir/cmake/ovra/ovraConfig.cmake"
  "$libdir/pkgconfig/ovra.pc" "$libdir/pkgconfig/ovra-host.pc")
expect_files "$prefix" "${runtime_files[@]}" "${development_files[@]}"
for component in runtime development license; do
  cmake --install "$build" --prefix "$scratch/$component" --component "$component" >/dev/null
done
expect_files "$scratch/license" share/doc/tgawr/LICENSE
expect_files "$scratch/runtime" "${runtime_files[@]}"
expect_files "$scratch/development" "${development_files[@]}"
[[ ! -e $scratch/runtime/include && ! -e $scratch/development/bin ]] || fail "the components overlap"
diff <(files_under "$prefix") <(for c in runtime development license; do files_under "$scratch/$c"; done | sort) ||
  fail "the runtime, development and license components together are not the whole install"
# The development files alone give the host layer; the module, which the
# runtime brings, comes as the component tgawr where it is installed.
consumer=$scratch/consumer
mkdir -p "$consumer"
printf '%s\n' '#include <ovra/file_stream.h>' '#include <ovra/module_library.h>' \
  'int main() { ovra::ModuleLibrary module; ovra::FileStream stream("x.tga"); return module.load("none") ? 1 : 0; }' \
  >"$consumer/main.cpp"
printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(consumer LANGUAGES CXX)' \
  'find_package(ovra 8 REQUIRED ${WANTED})' 'add_executable(consumer main.cpp)' \
  'target_link_libraries(consumer PRIVATE ovra::host)' >"$consumer/CMakeLists.txt"
for found in development:"" prefix:tgawr; do
  where=${found%%:*} wanted=${found#*:}
  [[ $where == prefix ]] && top=$prefix || top=$scratch/$where
  rm -rf "$consumer/build"
  cmake -S "$consumer" -B "$consumer/build" -DCMAKE_PREFIX_PATH="$top" -DWANTED="${wanted:+COMPONENTS;$wanted}" \
    >"$consumer/log" 2>&1 && cmake --build "$consumer/build" >>"$consumer/log" 2>&1 ||
    { cat "$consumer/log"; fail "find_package(ovra ${wanted:+COMPONENTS $wanted}) against $where"; }
done
if cmake -S "$consumer" -B "$consumer/build-none" -DCMAKE_PREFIX_PATH="$scratch/development" \
  -DWANTED="COMPONENTS;tgawr" >/dev/null 2>&1; then
  fail "find_package finds the module where only the development files are"
fi
echo "find_package(ovra): the development files alone, and with the module"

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
# The installed program finds its decoder modules where they are installed.
env -u TGAWR_MODULE "$prefix/bin/tgawr-save" -q "$root/samples/testcard.png" "$scratch/installed.tga" ||
  fail "the installed tgawr-save cannot convert a PNG"

echo "== the README's host, built outside the checkout three ways"
# The fenced block of language $1 that holds the text $2, in the README or
# the page $3.
readme_block() {
  bash "$root/scripts/fenced_block.sh" "${3:-$root/README.md}" "$1" "$2"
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

# The host guide's host of the four kinds, with the same lines.
guide=$scratch/guide
host_project "$guide" "" ""
readme_block cpp 'int main(' "$root/docs/host-guide.md" >"$guide/main.cpp" || fail "the host guide has no host program"
cmake -S "$guide" -B "$guide/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$guide/build" -j "$jobs" --target myhost >/dev/null
(cd "$guide/build" && ./myhost) || fail "the host guide's host failed"
/usr/bin/python3 - "$guide/build" <<'PY' || exit 1
import struct, sys
from PIL import Image
folder = sys.argv[1]
expected = {
    "grey-stamp.tga": ("L", (4, 2), [0, 85, 170, 255, 255, 170, 85, 0]),
    "palette.tga": ("RGB", (2, 2), [(0, 0, 0), (255, 0, 0), (0, 0, 255), (255, 0, 0)]),
    "rgb.tga": ("RGB", (2, 1), [(255, 0, 0), (0, 0, 255)]),
    "rgba-gamma.tga": ("RGBA", (2, 1), [(255, 0, 0, 255), (0, 255, 0, 128)]),
}
for name, (mode, size, pixels) in expected.items():
    image = Image.open(f"{folder}/{name}")
    image = image.convert("RGB") if image.mode == "P" else image
    found = (image.mode, image.size, list(image.getdata()))
    if found != (mode, size, pixels):
        sys.exit(f"FAIL  the host guide's {name}: {found}")
data = open(f"{folder}/rgba-gamma.tga", "rb").read()
extension = struct.unpack_from("<I", data, len(data) - 26)[0]
if struct.unpack_from("<2H", data, extension + 478) != (220, 100) or data[extension + 494] != 3:
    sys.exit("FAIL  the host guide's rgba-gamma.tga: gamma or alpha type")
data = open(f"{folder}/grey-stamp.tga", "rb").read()
extension = struct.unpack_from("<I", data, len(data) - 26)[0]
stamp = struct.unpack_from("<I", data, extension + 486)[0]
if data[stamp:stamp + 4] != bytes([2, 1, 0, 255]):
    sys.exit("FAIL  the host guide's grey-stamp.tga: stamp")
PY
echo "ok: the host guide's host wrote its four kinds"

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

echo "== the Debian packages"
# cpack stamps the packages' files with SOURCE_DATE_EPOCH, as Debian's tools
# do; the builds themselves go without it.
epoch=1798632000
make_packages() {
  rm -f "$1"/tgawr*.deb
  (cd "$1" && SOURCE_DATE_EPOCH=$epoch cpack -G DEB >/dev/null 2>"$1/cpack.log") ||
    { cat "$1/cpack.log"; fail "cpack in $1"; }
}
make_packages "$build"
package=$build/tgawr_8.0.0.4-1_$(dpkg --print-architecture).deb
dev_package=$build/tgawr-dev_8.0.0.4-1_$(dpkg --print-architecture).deb
[[ -f $package && -f $dev_package && $(ls "$build"/tgawr*.deb | wc -l) -eq 2 ]] || fail "cpack made $(ls "$build"/*.deb)"
# Every file of package $1 is one of its component $2's, and the other way
# round, beside Debian's changelog and copyright.
expect_package_files() {
  local listed
  listed=$(dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | sort)
  diff <(grep -v -e '/changelog.Debian.gz$' -e '/copyright$' <<<"$listed") <(files_under "$scratch/$2") ||
    fail "$(basename "$1") holds other files than the $2 component"
  for file in "share/doc/$3/copyright" "share/doc/$3/changelog.Debian.gz"; do
    grep -qx "$file" <<<"$listed" || fail "$(basename "$1") lacks $file"
  done
}
expect_package_files "$package" runtime tgawr
expect_package_files "$dev_package" development tgawr-dev
for deb in "$package" "$dev_package"; do
  dpkg-deb -f "$deb" Package Version Section Depends | sed "s/^/$(basename "$deb"): /"
  [[ $(dpkg-deb -f "$deb" Version) == 8.0.0.4-1 ]] || fail "the version of $deb"
done
for library in libpng16 liblcms2 libheif1 libde265-0 libavif15 libjxl0.7 libgdk-pixbuf; do
  dpkg-deb -f "$package" Depends | grep -q "$library" || fail "the dependencies of tgawr lack $library"
done
[[ $(dpkg-deb -f "$dev_package" Depends) == "tgawr (= 8.0.0.4-1)" ]] || fail "tgawr-dev does not need tgawr"
[[ $(dpkg-deb --fsys-tarfile "$dev_package" | tar -xO "./usr/$libdir/pkgconfig/ovra.pc" | sed -n 's/^prefix=//p') == /usr ]] ||
  fail "the package's ovra.pc has another prefix than /usr"
# Every tag, informational ones too, fails: only the note that a first
# upload closes no bug is expected of a package that was never uploaded.
command -v lintian >/dev/null || fail "no lintian (bash scripts/install-deps.sh test)"
for deb in "$package" "$dev_package"; do
  report=$(lintian -I --suppress-tags initial-upload-closes-no-bugs "$deb" 2>&1 | grep -v '^running with root privileges' || true)
  [[ -z $report ]] || { echo "$report"; fail "lintian -I reports on $(basename "$deb")"; }
done
echo "lintian -I: nothing but initial-upload-closes-no-bugs on either package"

echo "== the same files from another build, elsewhere and later"
# In folders with spaces, which every command must quote.
rebuild="$scratch/else where/build release"
cmake -S "$root" -B "$rebuild" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DTGAWR_BUILD_TESTS=OFF >/dev/null
cmake --build "$rebuild" -j "$jobs" >/dev/null
for file in bin/tgawr.so bin/tgawr-save bin/decoders/png.so bin/decoders/heif.so host/tgawr-save.1; do
  cmp -s "$build/$file" "$rebuild/$file" || fail "$file differs between $build and $rebuild"
done
make_packages "$rebuild"
for deb in "$package" "$dev_package"; do
  redeb=$rebuild/$(basename "$deb")
  if ! cmp -s "$deb" "$redeb"; then
    rm -rf "$scratch/first" "$scratch/second"
    mkdir "$scratch/first" "$scratch/second"
    dpkg-deb -R "$deb" "$scratch/first"
    dpkg-deb -R "$redeb" "$scratch/second"
    diff -r "$scratch/first" "$scratch/second" || true
    fail "the packages $(basename "$deb") of the two builds differ"
  fi
done
echo "the same module, tgawr-save, manual page and Debian packages, from a folder with spaces too"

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
  include/ovra/module_library.h include/ovra/file_stream.h lib/ovra_host.lib LICENSE.txt \
  example/CMakeLists.txt example/main.cpp lib/cmake/ovra/ovraConfig.cmake lib/cmake/ovra/ovraTargets.cmake; do
  grep -qx "$file" <<<"$entries" || fail "the Windows zip lacks $file"
done
if grep -q '^usr/' <<<"$entries"; then fail "the Windows zip has a usr/ folder"; fi
echo "zip $(basename "$zip"): $(grep -c . <<<"$entries") entries"
echo "passed: the installs, the host three ways, the subproject's installs, the package and the Windows DLL"
