#!/usr/bin/env bash
# The README's gallery: before and after pictures of each filter and of each
# key combination that changes its result, reduced to thumbnails in
# docs/gallery/ (transparent areas over a checkerboard). Made from the sample
# results of scripts/run-samples.sh, which it runs first if they are missing.
# The same build gives the same bytes, so running it again changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZEVRA_BUILD:-build/native}
pictures=$build/tools/zevra/zevra_pictures
results=build/samples
gallery=docs/gallery
width=200

[ -d "$results/depth" ] && [ -d "$results/refocus" ] || scripts/run-samples.sh

# coffee: every filter, strength and key combination that changes the result
# (Alpha with all three keys, or none, leaves an image without alpha alone;
# Depth's space wins over ctrl and ctrl over shift, so other pairs repeat one
# of these). chelsea: one of each filter.
coffee=(depth depth-shift depth-ctrl depth-space white white-alpha black black-alpha
        alpha-shift alpha-ctrl alpha-space alpha-shift-ctrl alpha-shift-space alpha-ctrl-space)
chelsea=(depth white-alpha black-alpha alpha-shift-space)

rm -rf "$gallery" && mkdir -p "$gallery"
for name in coffee chelsea; do
  "$pictures" thumbnail "samples/$name.png" "$width" "$gallery/$name.png"
  "$pictures" thumbnail "$results/masks/$name.png" "$width" "$gallery/$name-mask.png"
done
for variant in "${coffee[@]}"; do
  "$pictures" thumbnail "$results/$variant/coffee.png" "$width" "$gallery/coffee-$variant.png"
done
for variant in "${chelsea[@]}"; do
  "$pictures" thumbnail "$results/$variant/chelsea.png" "$width" "$gallery/chelsea-$variant.png"
done
# Refocus: the synthetic scene, its depth map, and each focus with its mask.
for name in scene scene-depth scene-near scene-mask-near scene-far scene-mask-far; do
  "$pictures" thumbnail "$results/refocus/$name.png" "$width" "$gallery/$name.png"
done
echo "Gallery: $(find "$gallery" -name '*.png' | wc -l) thumbnails in $gallery/ ($(du -sh "$gallery" | cut -f1))"
