#!/usr/bin/env bash
# The README's GIMP 3 pictures: the plug-in's dialogs with their previews, in
# a real GIMP 3 window under Xvfb in the Debian 13 root, with a profile of its
# own under build/ (never the user's). Opens a sample photograph with a
# tilt-shift layer mask, shows Filters > Zevra, opens Depth's dialog and then
# Alpha's, then Refocus's on the README's synthetic scene
# (scripts/make-scene.py) with its depth map as a layer named like one, which
# the dialog preselects, focused at a point the preview marks, and grabs each:
# docs/gimp3/menu.png, depth-dialog.png, alpha-dialog.png, refocus-dialog.png.
set -euo pipefail
cd "$(dirname "$0")/.."
work=build/gimp3/screenshots
out=docs/gimp3
if [ -z "${ZEVRA_IN_DEBIAN13_ROOT:-}" ]; then
  # The grabs become PNG here, where ImageMagick is.
  scripts/install-deps.sh imagemagick
  scripts/debian13-root.sh run sh -euc '
    cmake -S . -B build/gimp3 -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/gimp3 -j "$(nproc)" --target zevra-gimp3 zevra_pictures
    ZEVRA_IN_DEBIAN13_ROOT=1 xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" scripts/gimp3-screenshots.sh'
  mkdir -p "$out"
  for grab in menu depth-dialog alpha-dialog refocus-dialog; do
    convert "xwd:$work/$grab.xwd" -strip -colors 256 "PNG8:$out/$grab.png"
  done
  echo "GIMP 3 pictures in $out/: $(cd "$out" && echo *.png)"
  exit 0
fi

export LANG=C.UTF-8 LC_ALL=C.UTF-8
rm -rf "$work" && mkdir -p "$work/profile/plug-ins"
cp -r build/gimp3/zevra-gimp3 "$work/profile/plug-ins/"
printf '(show-welcome-dialog no)\n(show-tips no)\n' > "$work/profile/gimprc"
build/gimp3/tools/zevra/zevra_pictures focus-band samples/coffee.png 0.40 0.07 0.30 "$work/mask.png"
python3 scripts/make-scene.py "$work/scene.png" "$work/scene-depth.png"
cat > "$work/open.py" <<PYTHON
import gi
gi.require_version('Gimp', '3.0')
from gi.repository import Gimp, Gio
image = Gimp.file_load(Gimp.RunMode.NONINTERACTIVE, Gio.File.new_for_path("$PWD/samples/coffee.png"))
layer = image.get_layers()[0]
mask = layer.create_mask(Gimp.AddMaskType.WHITE)
layer.add_mask(mask)
source = Gimp.file_load_layer(Gimp.RunMode.NONINTERACTIVE, image, Gio.File.new_for_path("$PWD/$work/mask.png"))
image.insert_layer(source, None, -1)
Gimp.edit_copy([source])
Gimp.floating_sel_anchor(Gimp.edit_paste(mask, False)[0])
image.remove_layer(source)
# The mask is Depth's depth map; shown, it would hide the photograph.
layer.set_apply_mask(False)
layer.set_edit_mask(False)
image.set_selected_layers([layer])
image.clean_all()
Gimp.Display.new(image)
# The menu is grabbed before the dialogs open.
import os, time
for _ in range(240):
    if os.path.exists("$PWD/$work/menu-grabbed"):
        break
    time.sleep(0.5)
pdb = Gimp.get_pdb()
for name in ['plug-in-zevra-depth', 'plug-in-zevra-alpha']:
    procedure = pdb.lookup_procedure(name)
    config = procedure.create_config()
    config.set_property('run-mode', Gimp.RunMode.INTERACTIVE)
    config.set_property('image', image)
    config.set_core_object_array('drawables', [layer])
    if name == 'plug-in-zevra-depth':
        config.set_property('strength', 'double')
    else:
        config.set_property('keep-red', True)
    procedure.run(config)

scene = Gimp.file_load(Gimp.RunMode.NONINTERACTIVE, Gio.File.new_for_path("$PWD/$work/scene.png"))
photograph = scene.get_layers()[0]
depth = Gimp.file_load_layer(Gimp.RunMode.NONINTERACTIVE, scene, Gio.File.new_for_path("$PWD/$work/scene-depth.png"))
scene.insert_layer(depth, None, 1)
depth.set_visible(False)
depth.set_name('depth')
scene.set_selected_layers([photograph])
scene.clean_all()
Gimp.Display.new(scene)
procedure = pdb.lookup_procedure('plug-in-zevra-refocus')
config = procedure.create_config()
config.set_property('run-mode', Gimp.RunMode.INTERACTIVE)
config.set_property('image', scene)
config.set_core_object_array('drawables', [photograph])
config.set_property('focus', 'point')
config.set_property('focus-x', 66)
config.set_property('focus-y', 213)
procedure.run(config)
PYTHON

GIMP3_DIRECTORY="$PWD/$work/profile" XDG_CACHE_HOME="$PWD/$work/cache" \
  gimp-3.0 -n -d -f --batch-interpreter=python-fu-eval -b "exec(open('$PWD/$work/open.py').read())" \
  > "$work/gimp.log" 2>&1 &
gimp_pid=$!
trap 'kill "$gimp_pid" 2>/dev/null || true' EXIT

grab() {  # grab TITLE NAME: the dialog once its preview is drawn, then Cancel
  local window=
  for _ in $(seq 240); do
    window=$(xdotool search --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.5
  done
  [ -n "$window" ] || { echo "GIMP did not show $1; see $work/gimp.log" >&2; exit 1; }
  sleep 4
  xwd -silent -id "$window" -out "$work/$2.xwd"
  # No window manager: the dialog is given the focus, and Escape cancels it.
  xdotool windowfocus --sync "$window" key Escape
}
# Filters > Zevra: the Filters menu opened twice (GIMP's first popup stays
# unpainted under Xvfb), its last item, Zevra, chosen with Up, and the
# submenu, the last window shown, grabbed. The pointer position is that of
# Filters in GIMP 3's single-window layout on this screen.
window=
for _ in $(seq 240); do
  window=$(xdotool search --name "RGB color.* GIMP" 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.5
done
[ -n "$window" ] || { echo "GIMP did not show the image; see $work/gimp.log" >&2; exit 1; }
sleep 3
xdotool mousemove 426 12 click 1 && sleep 2 && xdotool key Escape && sleep 1
xdotool mousemove 426 12 click 1 && sleep 2 && xdotool key Up && sleep 3
submenu=$(for shown in $(xdotool search --onlyvisible --name "" 2>/dev/null); do
  xdotool getwindowgeometry "$shown" | grep -q "Geometry: 1x1\$" || echo "$shown"
done | tail -1)
xwd -silent -id "$submenu" -out "$work/menu.xwd"
xdotool key Escape key Escape
touch "$work/menu-grabbed"
grab "Depth or Zevra" depth-dialog
grab "Alpha or Zevra" alpha-dialog
grab "Refocus" refocus-dialog
