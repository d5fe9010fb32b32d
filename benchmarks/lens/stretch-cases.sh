#!/usr/bin/env bash
# A depth map a quarter of the photograph's size, on every case of the lens
# benchmark: each scene's map shrunk to a quarter of its width and height
# (each sample the mean of 4 x 4 pixels), given to `zevra apply lens` once
# stretched plainly by ImageMagick (triangle filter) and once as it is
# (zevra stretches it along the photograph's edges), beside the scene's own
# map. For each case and map it prints the render's PSNR against the
# path-traced truth (whole, edge band, lights) and how far its circles of
# confusion (--save-blur) lie from those of the scene's own map there:
# the mean error in pixels, the share of pixels off by more than 2 px, and
# the share of the edge band whose circle is more than 2 px from every circle
# of the scene's own map within 4 px: a third depth, neither side's.
#
#   benchmarks/lens/stretch-cases.sh
#
# Needs the truth of benchmarks/lens/run.sh (ZEVRA_LENS_TRUTH, default
# build/lens-truth), ImageMagick and the zevra of this tree (ZEVRA= names
# another).
set -euo pipefail
cd "$(dirname "$0")/../.."
truth=${ZEVRA_LENS_TRUTH:-$PWD/build/lens-truth}
zevra=${ZEVRA:-$PWD/build/native/tools/zevra/zevra}
work=$PWD/build/lens-stretch-cases
python=/usr/bin/python3
[ -f "$truth/portrait/truth.json" ] || { echo "stretch-cases.sh: no truth in $truth; run benchmarks/lens/run.sh first" >&2; exit 1; }
if [ -z "${ZEVRA:-}" ]; then
  [ -f build/native/build.ninja ] || cmake --preset native >/dev/null
  cmake --build build/native -j 4 --target zevra >/dev/null
fi
mkdir -p "$work"

for scene in portrait fence floor; do
  convert "$truth/$scene/disparity.png" -filter Box -resize 25% "$work/$scene-quarter.png"
  size=$(identify -format '%wx%h' "$truth/$scene/disparity.png")
  convert "$work/$scene-quarter.png" -filter Triangle -resize "$size!" "$work/$scene-plain.png"
  while read -r focus u_f blur; do
    for map in full plain edges; do
      case $map in
        full) file=$truth/$scene/disparity.png ;;
        plain) file=$work/$scene-plain.png ;;
        edges) file=$work/$scene-quarter.png ;;
      esac
      "$zevra" apply lens "$truth/$scene/photo.png" --depth-map "$file" --focus-depth "$u_f" --blur "$blur" \
        --in-focus 0 --save-blur "$work/$scene-$focus-$map-blur.png" -q -o "$work/$scene-$focus-$map.png"
    done
  done < <("$python" -c "import json,sys
for f in json.load(open(sys.argv[1]))['focuses']: print(f['name'], f['u_f'], f['blur'])" "$truth/$scene/truth.json")
done

"$python" - "$truth" "$work" <<'PY'
import json
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, "benchmarks/lens")
import score  # noqa: E402

truth_dir, work = sys.argv[1:]


def circles(path):
    with Image.open(path) as image:
        return np.asarray(image).astype(np.float64) / 256.0


def nearest_circle_error(radius, own, reach=4):
    """How far each pixel's circle lies from the nearest of own's within reach px."""
    padded = np.pad(own, reach, mode="edge")
    best = np.full(radius.shape, np.inf)
    height, width = radius.shape
    for dy in range(2 * reach + 1):
        for dx in range(2 * reach + 1):
            best = np.minimum(best, np.abs(radius - padded[dy:dy + height, dx:dx + width]))
    return best


names = {"plain": "stretched by ImageMagick", "edges": "stretched by zevra"}
print("| case | map | whole dB | edges dB | lights dB | circle error whole / edges / lights px "
      "| off > 2 px, edges | third depth, edges |")
print("|---|---|---:|---:|---:|---:|---:|---:|")
for scene in ("portrait", "fence", "floor"):
    with open(os.path.join(truth_dir, scene, "truth.json")) as file:
        focuses = json.load(file)["focuses"]
    for focus in focuses:
        name = focus["name"]
        case = score.Truth(os.path.join(truth_dir, scene), name)
        own = circles(f"{work}/{scene}-{name}-full-blur.png")
        full = case.score(score.load_rgb8(f"{work}/{scene}-{name}-full.png"))
        print(f"| {scene}/{name} | the scene's own | {full['whole']:.2f} | {full['edges']:.2f} | {full['lights']:.2f} | | | |")
        for map_name, what in names.items():
            scores = case.score(score.load_rgb8(f"{work}/{scene}-{name}-{map_name}.png"))
            radius = circles(f"{work}/{scene}-{name}-{map_name}-blur.png")
            error = np.abs(radius - own)
            means = [error.mean(), error[case.edges].mean(), error[case.lights].mean() if case.lights.any() else float("nan")]
            off = (error[case.edges] > 2.0).mean() * 100
            third = (nearest_circle_error(radius, own)[case.edges] > 2.0).mean() * 100
            print(f"| | {what} | {scores['whole']:.2f} | {scores['edges']:.2f} | {scores['lights']:.2f} "
                  f"| {means[0]:.2f} / {means[1]:.2f} / {means[2]:.2f} | {off:.1f} % | {third:.1f} % |")
PY
