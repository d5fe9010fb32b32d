#!/usr/bin/env bash
# The README's crops of a low-resolution depth map stretched to the
# photograph: the portrait of the lens benchmark focused on its subject, with
# its map shrunk to a quarter of its width and height, then given to
# `zevra apply lens` once stretched plainly by ImageMagick (triangle filter)
# and once as it is (zevra stretches it along the photograph's edges).
#
#   benchmarks/lens/stretch-crops.sh
#
# Writes docs/lens/stretch-*.png (240 x 160 crops around the subject's head;
# the circle maps black at 0 px, white at the picture's largest circle, 22 px)
# and prints each output's score against the path-traced truth, over the whole
# picture and over the crop. Needs the truth of benchmarks/lens/run.sh
# (ZEVRA_LENS_TRUTH, default build/lens-truth), ImageMagick and the zevra of
# this tree (ZEVRA= names another).
set -euo pipefail
cd "$(dirname "$0")/../.."
truth=${ZEVRA_LENS_TRUTH:-$PWD/build/lens-truth}
zevra=${ZEVRA:-$PWD/build/native/tools/zevra/zevra}
scene=$truth/portrait
work=$PWD/build/lens-stretch
out=docs/lens
python=/usr/bin/python3
crop=240x160+440+190
[ -f "$scene/truth.json" ] || { echo "stretch-crops.sh: no truth in $truth; run benchmarks/lens/run.sh first" >&2; exit 1; }
if [ -z "${ZEVRA:-}" ]; then
  [ -f build/native/build.ninja ] || cmake --preset native >/dev/null
  cmake --build build/native -j 4 --target zevra >/dev/null
fi
mkdir -p "$work" "$out"

read -r u_f blur < <("$python" -c "import json,sys
f=[f for f in json.load(open(sys.argv[1]))['focuses'] if f['name']=='subject'][0]
print(f['u_f'], f['blur'])" "$scene/truth.json")

# The map at a quarter of its width and height, each sample the mean of the
# 4 x 4 pixels it covers; the same stretched back to 960 x 640 by ImageMagick.
convert "$scene/disparity.png" -filter Box -resize 25% "$work/quarter.png"
convert "$work/quarter.png" -filter Triangle -resize '960x640!' "$work/plain.png"

declare -A maps=([full]="$scene/disparity.png" [plain]="$work/plain.png" [edges]="$work/quarter.png")
for name in full plain edges; do
  "$zevra" apply lens "$scene/photo.png" --depth-map "${maps[$name]}" --focus-depth "$u_f" --blur "$blur" \
    --in-focus 0 --save-blur "$work/$name-blur.png" -q -o "$work/out-$name.png"
  convert "$work/out-$name.png" -crop "$crop" +repage -strip "$out/stretch-$name.png"
  # radius x 256 in 16 bits: 22 px (5632) becomes white
  convert "$work/$name-blur.png" -crop "$crop" +repage -evaluate multiply 11.636 -depth 8 -strip "$out/stretch-$name-blur.png"
done

"$python" - "$scene" "$work" "$crop" <<'EOF'
import sys
import numpy as np
from PIL import Image
sys.path.insert(0, "benchmarks/lens")
import score

scene, work, crop = sys.argv[1:]
size, left, top = crop.split("+")
width, height = (int(v) for v in size.split("x"))
left, top = int(left), int(top)
truth = score.Truth(scene, "subject")
reference = score.load_rgb8(f"{scene}/lens-subject.png").astype(float)
names = {"full": "the scene's own map, 960 x 640",
         "plain": "a quarter-size map stretched by ImageMagick",
         "edges": "a quarter-size map stretched by zevra"}
for name, what in names.items():
    image = score.load_rgb8(f"{work}/out-{name}.png")
    whole = truth.score(image)
    error = (image.astype(float) - reference)[top:top + height, left:left + width]
    inside = 10 * np.log10(255.0 ** 2 / np.mean(error ** 2))
    print(f"{what}: whole {whole['whole']:.2f}, edges {whole['edges']:.2f}, lights {whole['lights']:.2f} dB, SSIM {whole['ssim']:.4f}; the crop {inside:.2f} dB")
EOF
