#!/usr/bin/env bash
# The whole command as a user runs it, process start to exit, beside `vips
# copy` of the same files: a 24-megapixel photograph in every format the tool
# reads and writes, `zevra apply alpha` on RGB (which leaves the picture as it
# is, so the time is the reading, the delivery and the writing). Median of
# interleaved rounds; time, minor page faults and peak memory of each.
#
#   benchmarks/whole_command.sh [ZEVRA] [ROUNDS] [CORES]
#
# ZEVRA defaults to build/native/tools/zevra/zevra; CORES (default 0-3) is
# given to taskset for both programs.
set -euo pipefail
cd "$(dirname "$0")/.."
zevra=$(realpath "${1:-build/native/tools/zevra/zevra}")
rounds=${2:-5}
cores=${3:-0-3}
command -v vips >/dev/null && command -v heif-enc >/dev/null || {
  echo "needs vips and heif-enc: apt-get install libvips-tools libheif-examples" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A photograph-like picture: smooth gradients with fine noise, which neither
# codec finds trivially easy.
vips xyz xy.v 6000 4000
vips gaussnoise noise.v 6000 4000 --sigma 18 --mean 0
vips linear xy.v ramp.v "0.02 0.04" "20 10"
vips bandjoin "ramp.v ramp.v" two.v
vips extract_band two.v r.v 0
vips extract_band two.v g.v 1
vips add r.v g.v b.v
vips bandjoin "r.v g.v b.v" rgb.v
vips add rgb.v noise.v noisy.v
vips cast noisy.v photo8.v uchar
vips cast photo8.v photo16f.v ushort
vips linear photo16f.v photo16.v 257 0
vips cast photo16.v photo16c.v ushort
# Without rgb16, vips would write the PNG at 8 bits.
vips copy photo16c.v photo16u.v --interpretation rgb16
vips copy photo8.v photo.jpg[Q=92,subsample_mode=off]
vips copy photo8.v photo8.png[compression=1,filter=paeth]
vips copy photo16u.v photo16.png[compression=1,filter=paeth]
vips copy photo8.v photo8.tif
vips copy photo16u.v photo16.tif
heif-enc -q 90 -o photo.heic photo.jpg >/dev/null

# name  input  zevra output  vips output (vips at its defaults but where
# named)  zevra's options. TIFF twice: at our default (deflate) and at vips's
# (uncompressed).
cases=(
  "JPEG       photo.jpg    out.jpg  out.jpg[Q=92,subsample_mode=off]"
  "PNG-8      photo8.png   out.png  out.png[compression=1,filter=paeth]"
  "PNG-16     photo16.png  out.png  out.png[compression=1,filter=paeth]"
  "TIFF-8     photo8.tif   out.tif  out.tif"
  "TIFF-16    photo16.tif  out.tif  out.tif"
  "TIFF-8raw  photo8.tif   out.tif  out.tif  --tiff-compression none"
  "TIFF-16raw photo16.tif  out.tif  out.tif  --tiff-compression none"
  "HEIC>JPEG  photo.heic   out.jpg  out.jpg[Q=92,subsample_mode=off]"
)

# One run: seconds, minor faults, peak kB.
measure() {
  /usr/bin/time -f "%e %R %M" -o time.txt taskset -c "$cores" "$@" >/dev/null 2>&1
  cat time.txt
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-10s %9s %9s %7s %10s %10s %9s %9s\n' case zevra vips ratio "faults z" "faults v" "MB z" "MB v"
for entry in "${cases[@]}"; do
  read -r name input zout vout options <<<"$entry"
  : > z.txt; : > v.txt
  for _ in $(seq "$rounds"); do
    # shellcheck disable=SC2086  # the options are words
    measure "$zevra" apply alpha "$input" -o "$zout" ${options:-} >> z.txt
    measure vips copy "$input" "$vout" >> v.txt
  done
  zt=$(cut -d' ' -f1 z.txt | median); vt=$(cut -d' ' -f1 v.txt | median)
  zf=$(cut -d' ' -f2 z.txt | median); vf=$(cut -d' ' -f2 v.txt | median)
  zm=$(cut -d' ' -f3 z.txt | median); vm=$(cut -d' ' -f3 v.txt | median)
  printf '%-10s %8.2fs %8.2fs %7.2f %10d %10d %9d %9d\n' "$name" "$zt" "$vt" "$(echo "$zt / $vt" | bc -l)" \
    "$zf" "$vf" "$((zm / 1024))" "$((vm / 1024))"
done
