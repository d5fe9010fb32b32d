#!/usr/bin/env bash
# Runs each filter with the command-line tool on the sample photographs in
# samples/, into build/samples/<variant>/, and says where the results are.
# The photographs are RGB without alpha: White and Black run with and without
# --alpha, Alpha with each combination of keys, Depth with a tilt-shift mask
# made here (a band of sharpness) and each strength.
# Needs the native build (scripts/build-all.sh); ZEVRA_BUILD picks another.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZEVRA_BUILD:-build/native}
zevra=$build/tools/zevra/zevra
pictures=$build/tools/zevra/zevra_pictures
out=build/samples
photos=(samples/coffee.png samples/chelsea.png)

rm -rf "$out" && mkdir -p "$out/masks"

# Where each photograph's band of sharpness lies, as fractions of its height:
# centre, half-width of the sharp band, then the fade to full blur.
declare -A band=([coffee]="0.40 0.07 0.30" [chelsea]="0.42 0.08 0.30")
for photo in "${photos[@]}"; do
  name=$(basename "$photo" .png)
  # shellcheck disable=SC2086
  "$pictures" focus-band "$photo" ${band[$name]} "$out/masks/$name.png"
done

for keys in "" shift ctrl space; do
  variant=depth${keys:+-$keys}
  mkdir -p "$out/$variant"
  for photo in "${photos[@]}"; do
    name=$(basename "$photo" .png)
    "$zevra" apply depth "$photo" --mask "$out/masks/$name.png" ${keys:+--keys "$keys"} -o "$out/$variant/$name.png"
  done
done
for filter in white black; do
  "$zevra" apply "$filter" "${photos[@]}" --out-dir "$out/$filter"
  "$zevra" apply "$filter" --alpha "${photos[@]}" --out-dir "$out/$filter-alpha"
done
for keys in shift ctrl space shift,ctrl shift,space ctrl,space; do
  "$zevra" apply alpha --keys "$keys" "${photos[@]}" --out-dir "$out/alpha-${keys/,/-}"
done

# Refocus: a synthetic scene and its depth map (bright = near, half size),
# focused on the near ball and on the far one.
mkdir -p "$out/refocus"
python3 scripts/make-scene.py "$out/refocus/scene.png" "$out/refocus/scene-depth.png"
for focus in near:66,213 far:347,153; do
  "$zevra" apply depth "$out/refocus/scene.png" --depth-map "$out/refocus/scene-depth.png" --focus-at "${focus#*:}" \
    --save-mask "$out/refocus/scene-mask-${focus%%:*}.png" -o "$out/refocus/scene-${focus%%:*}.png"
done

echo
echo "Sample results, one folder per filter and keys:"
for folder in "$out"/*/; do
  echo "  $folder $(cd "$folder" && ls ./*.png | sed 's|^\./||' | tr '\n' ' ')"
done
