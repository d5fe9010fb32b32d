#!/usr/bin/env bash
# The lens benchmark: path-traced ground truth (rendered once, then reused),
# every refocusing tool on every scene and focus, the table of scores, and
# the 24-megapixel speed run of `zevra apply lens` beside GEGL's lens-blur.
#
#   benchmarks/lens/run.sh [--noise] [--no-speed] [--crops]
#
# --noise    renders every scene again with another seed and prints how far
#            the two renders are apart (the truth's own noise)
# --no-speed leaves out the speed run
# --crops    writes docs/lens/ (crops side by side for the README)
#
# ZEVRA_LENS_TRUTH: the truth's folder (default build/lens-truth); ZEVRA: the
# zevra binary (default build/native/tools/zevra/zevra, built or brought up to date);
# LENS_THREADS: processors for each tool (default 4); BLENDER_THREADS (8).
set -euo pipefail
cd "$(dirname "$0")/../.."
here=benchmarks/lens
truth=${ZEVRA_LENS_TRUTH:-$PWD/build/lens-truth}
work=$PWD/build/lens-bench
zevra=${ZEVRA:-$PWD/build/native/tools/zevra/zevra}
threads=${LENS_THREADS:-4}
noise=0 speed=1 crops=0
for option in "$@"; do
  case $option in
    --noise) noise=1 ;;
    --no-speed) speed=0 ;;
    --crops) crops=1 ;;
    *) echo "run.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

# Blender renders the truth, GEGL and G'MIC are the peers, ImageMagick
# enlarges the speed run's picture; the scripts are Debian's Python 3.
./scripts/install-deps.sh blender gegl gmic imagemagick python3-numpy python3-scipy python3-pil
python=/usr/bin/python3

# The tree's own zevra, brought up to date, unless ZEVRA names another.
if [ -z "${ZEVRA:-}" ]; then
  [ -f build/native/build.ninja ] || cmake --preset native >/dev/null
  cmake --build build/native -j "$threads" --target zevra >/dev/null
fi

scenes=(portrait fence floor)
render() {
  local missing=0
  for scene in "${scenes[@]}"; do
    [ -f "$truth/$scene/truth.json" ] || missing=1
  done
  if [ "$missing" = 1 ]; then
    echo "Rendering the ground truth into $truth (once; about 10 minutes on 8 threads)"
    mkdir -p "$truth"
    blender -b -t "${BLENDER_THREADS:-8}" -P "$here/scenes.py" -- "$truth" "$@" >"$truth/render.log" 2>&1 ||
      { tail -20 "$truth/render.log" >&2; exit 1; }
  fi
}
render

if [ "$noise" = 1 ]; then
  echo "The truth's noise: each lens render against one made with another seed"
  blender -b -t "${BLENDER_THREADS:-8}" -P "$here/scenes.py" -- "$truth" --seed 1 --suffix -seed1 \
    >"$truth/render-seed1.log" 2>&1 || { tail -20 "$truth/render-seed1.log" >&2; exit 1; }
  for scene in "${scenes[@]}"; do
    for focus in $("$python" -c "import json,sys; print(' '.join(f['name'] for f in json.load(open(sys.argv[1]))['focuses']))" "$truth/$scene/truth.json"); do
      "$python" "$here/score.py" "$truth/$scene" "$focus" "$truth/$scene/lens-$focus-seed1.png" | tail -1
    done
  done
fi

mkdir -p "$work"
"$python" "$here/bench.py" "$truth" "$work" --zevra "$zevra" --threads "$threads" --results "$work/results.json"

if [ "$speed" = 1 ]; then
  echo
  "$python" "$here/bench.py" "$truth" "$work" --zevra "$zevra" --threads "$threads" --speed
fi

if [ "$crops" = 1 ]; then
  "$python" "$here/crops.py" "$truth" "$work" docs/lens
fi
