#!/usr/bin/env bash
# The README's GIMP 2.10 pictures: the plug-in in a real GIMP window under
# Xvfb, with a profile of its own under build/ (never the user's). Opens a
# sample photograph with a tilt-shift layer mask, shows Filters > Zevra, opens
# Depth's dialog and then Alpha's, each with its preview, then Refocus's on
# the README's synthetic scene (scripts/make-scene.py) with its depth map as a
# layer named like one, which the dialog preselects, focused at a point the
# preview marks; and grabs each: docs/gimp/menu.png, depth-dialog.png,
# alpha-dialog.png and refocus-dialog.png. Needs the native build;
# ZEVRA_BUILD picks another.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${ZEVRA_UNDER_XVFB:-}" ]; then
  # A display server and a pointer to drive GIMP with: needed here only.
  scripts/install-deps.sh xvfb xauth imagemagick xdotool
  exec env ZEVRA_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" "$0" "$@"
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
python3 scripts/make-scene.py "$work/scene.png" "$work/scene-depth.png"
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
  ; The mask is Depth's sharpness mask; shown, it would hide the photograph.
  (gimp-layer-set-apply-mask layer FALSE)
  (gimp-image-clean-all image)
  (gimp-display-new image)
  (gimp-displays-flush)
  ; The menu is grabbed before the dialogs open.
  (let loop ((tries 0))
    (if (and (< tries 240) (not (file-exists? "$PWD/$work/menu-grabbed")))
        (begin (usleep 500000) (loop (+ tries 1)))))
  (plug-in-zevra-depth RUN-INTERACTIVE image layer 3)
  (plug-in-zevra-alpha RUN-INTERACTIVE image layer 1 0 0)
  (let* ((scene (car (gimp-file-load RUN-NONINTERACTIVE "$PWD/$work/scene.png" "scene.png")))
         (photograph (car (gimp-image-get-active-layer scene)))
         (depth (car (gimp-file-load-layer RUN-NONINTERACTIVE scene "$PWD/$work/scene-depth.png"))))
    (gimp-image-insert-layer scene depth 0 1)
    (gimp-item-set-name depth "depth")
    (gimp-item-set-visible depth FALSE)
    (gimp-image-set-active-layer scene photograph)
    (gimp-image-clean-all scene)
    (gimp-display-new scene)
    ; A run on a copy leaves the settings the dialog then opens with.
    (let* ((copy (car (gimp-image-duplicate scene)))
           (copy-layers (gimp-image-get-layers copy)))
      (plug-in-zevra-refocus RUN-NONINTERACTIVE copy (aref (cadr copy-layers) 0) (aref (cadr copy-layers) 1)
                             0 1 0.5 66 213 0 12 6 15 1)
      (gimp-image-delete copy))
    (plug-in-zevra-refocus RUN-INTERACTIVE scene photograph -1 0 1 0.5 66 213 0 12 6 15 1)))
SCHEME

GIMP2_DIRECTORY="$PWD/$work/profile" XDG_CACHE_HOME="$PWD/$work/cache" \
  gimp -s -d -f -b "(load \"$PWD/$work/open.scm\")" > "$work/gimp.log" 2>&1 &
gimp_pid=$!
trap 'kill "$gimp_pid" 2>/dev/null || true' EXIT

find_window() {  # find_window TITLE: the id of the first window of that title
  local window=
  for _ in $(seq 240); do
    window=$(xdotool search --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && { echo "$window"; return; }
    sleep 0.5
  done
  echo "GIMP did not show $1; see $work/gimp.log" >&2
  exit 1
}
shot() {  # shot NAME WINDOW: the window, in few colours
  import -window "$2" -strip -colors 256 "PNG8:$out/$1.png"
}
grab() {  # grab TITLE NAME: the dialog once its preview is drawn, then Cancel
  local window
  window=$(find_window "^$1\$")
  sleep 4
  shot "$2" "$window"
  xdotool windowfocus --sync "$window" key Escape
}

# The pointer positions are those of GIMP 2.10's single-window layout in a
# 1024 x 720 window.
window=$(find_window "coffee.*GIMP")
xdotool windowmove "$window" 0 0 windowsize "$window" 1024 720
sleep 3
xdotool mousemove 412 13 click 1 && sleep 1.5      # Filters
xdotool mousemove 437 499 && sleep 1.5             # Zevra
xdotool mousemove 780 549 && sleep 1               # Depth or Zevra...
import -window root -crop 834x600+190+0 +repage -strip -colors 256 "PNG8:$out/menu.png"
xdotool key Escape key Escape key Escape
touch "$work/menu-grabbed"
grab "Depth or Zevra" depth-dialog
grab "Alpha or Zevra" alpha-dialog
grab "Refocus" refocus-dialog
echo "GIMP pictures in $out/: $(cd "$out" && echo *.png)"
