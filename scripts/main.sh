#!/usr/bin/env bash
# Builds the module and the reference host, then saves the bundled sample
# images as TGA files of every kind into out/ (or into the folder given).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $# -gt 0 ]]; then
  out=$1
else
  cd "$root"
  out=out
fi

bash "$root/scripts/install-deps.sh" build
(cd "$root" && cmake --preset default >/dev/null)
cmake --build "$root/build" -j "$(nproc)" >/dev/null

save=("$root/build/bin/tgawr-save" --verbose)
samples=$root/samples
mkdir -p "$out"
"${save[@]}" --stamp "$samples/testcard.png" "$out/testcard.tga"
"${save[@]}" --grey "$samples/testcard.png" "$out/testcard-grey.tga"
"${save[@]}" --stamp --gamma 2.2 "$samples/gradient-alpha.png" "$out/gradient-alpha.tga"
"${save[@]}" --alpha associated "$samples/gradient-alpha.png" "$out/gradient-premultiplied.tga"
"${save[@]}" --out-dir "$out" "$samples/grey.png" "$samples/palette.png"
"${save[@]}" --rgb "$samples/palette.png" "$out/palette-rgb.tga"
