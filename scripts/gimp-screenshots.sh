#!/usr/bin/env bash
# The README's GIMP pictures: the plug-in in a real GIMP window under Xvfb, with
# a profile of its own under build/ (never the user's). Opens a sample
# photograph with a tilt-shift layer mask, shows Filters > Zevra, picks
# "Depth or Zevra", takes the dialog's defaults and shows the result:
# docs/gimp/menu.png, docs/gimp/dialog.png and docs/gimp/result.png.
# Needs the native build; ZEVRA_BUILD picks another. The pointer positions are
# those of GIMP 2.10's single-window layout on a 1024 x 720 screen.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${ZEVRA_UNDER_XVFB:-}" ]; then
  # A display server and a pointer to drive GIMP with: needed here only.
  scripts/install-deps.sh xvfb xauth imagemagick xdotool
  exec env ZEVRA_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1024x720x24 -nolisten tcp" "$0" "$@"
fi
build=${ZEVRA_BUILD:-build/native}
work=build/gimp-screenshots
out=docs/gimp
export LANG=C.UTF-8 LC_ALL=C.UTF-8

rm -rf "$work" && mkdir -p "$work/profile/plug-ins" "$out"
cp -r "$build/zevra-gimp" "$work/profile/plug-ins/"
cat > "$work/profile/gimprc" <<'GIMPRC'
(show-tips no)
GIMPRC
"$build/tools/zevra/zevra_pictures" focus-band samples/coffee.png 0.40 0.07 0.30 "$work/mask.png"
cat > "$work/open.scm" <<SCHEME
(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "$PWD/samples/coffee.png" "coffee.png")))
       (layer (car (gimp-image-get-active-layer image)))
       (mask (car (gimp-layer-create-mask layer ADD-MASK-WHITE)))
       (source (car (gimp-file-load-layer RUN-NONINTERACTIVE image "$PWD/$work/mask.png"))))
  (gimp-layer-add-mask layer mask)
  (gimp-image-insert-layer image source 0 -1)
  (gimp-edit-copy source)
  (gimp-floating-sel-anchor (car (gimp-edit-paste mask FALSE)))
  (gimp-image-remove-layer image source)
  (gimp-image-set-active-layer image layer)
  (gimp-layer-set-edit-mask layer FALSE)
  ; The mask is Depth's depth map; shown, it would hide the photograph.
  (gimp-layer-set-apply-mask layer FALSE)
  (gimp-image-clean-all image)
  (gimp-display-new image))
SCHEME

GIMP2_DIRECTORY="$PWD/$work/profile" XDG_CACHE_HOME="$PWD/$work/cache" \
  gimp -s -d -f -b "(load \"$PWD/$work/open.scm\")" > "$work/gimp.log" 2>&1 &
gimp_pid=$!
trap 'kill "$gimp_pid" 2>/dev/null || true' EXIT

window=
for _ in $(seq 120); do
  window=$(xdotool search --name "coffee.*GIMP" 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.5
done
[ -n "$window" ] || { echo "GIMP did not show the image; see $work/gimp.log" >&2; exit 1; }
xdotool windowmove "$window" 0 0 windowsize "$window" 1024 720
sleep 3

shot() {  # shot NAME GEOMETRY: the screen, cropped, in few colours
  import -window root -crop "$2" +repage -strip -colors 256 "PNG8:$out/$1.png"
}
xdotool mousemove 412 13 click 1 && sleep 1.5      # Filters
xdotool mousemove 437 499 && sleep 1.5             # Zevra
xdotool mousemove 780 549 && sleep 1               # Depth or Zevra
shot menu 834x600+190+0
xdotool click 1 && sleep 2                          # the dialog, at the screen's corner
shot dialog 416x210+0+0
xdotool mousemove 360 182 click 1                   # OK
sleep 6
shot result 1024x720+0+0
echo "GIMP pictures in $out/: $(cd "$out" && echo *.png)"
