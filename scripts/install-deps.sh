#!/usr/bin/env bash
# Installs the Debian packages that are missing for a group of jobs:
#   build  the module, the reference host and the tests
#   test   everything the test suite runs: readers, libtiff's tools, clang's
#          sanitizers and fuzzer, valgrind, lintian for the Debian package
#   bench  the benchmark: Google Benchmark, stb and GraphicsMagick (a rival)
#   windows  the 32-bit Windows cross build and Wine (adds the i386 architecture)
# Packages already present are left alone, so a second run costs nothing.
set -euo pipefail

build_packages=(cmake g++ make pkg-config binutils help2man dpkg-dev libpng-dev libjpeg62-turbo-dev libtiff-dev libwebp-dev libgif-dev libexif-dev
  libnetpbm-dev libgdk-pixbuf-2.0-dev liblcms2-dev libheif-dev libde265-dev libavif-dev libjxl-dev libgtest-dev libgmock-dev)
test_packages=("${build_packages[@]}"
  clang lld libclang-rt-14-dev valgrind
  python3 python3-pil python3-numpy python3-pytest python3-openimageio
  imagemagick openimageio-tools netpbm libtiff-tools time libstb-dev lintian parallel
  libheif-examples libavif-bin libjxl-tools graphicsmagick)

bench_packages=("${build_packages[@]}" libspng-dev python3 python3-numpy time libbenchmark-dev libstb-dev graphicsmagick
  libheif-examples libavif-bin libjxl-tools)
windows_packages=(cmake make clang lld mingw-w64-i686-dev binutils-mingw-w64-i686 g++-mingw-w64-i686-win32
  python3 python3-pefile wine wine32:i386)

case "${1:-build}" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  bench) wanted=("${bench_packages[@]}") ;;
  windows) wanted=("${windows_packages[@]}") ;;
  *) echo "usage: $0 [build|test|bench|windows]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
# wine32 is a package of the i386 architecture.
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
