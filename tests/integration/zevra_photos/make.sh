#!/usr/bin/env bash
# Makes the photograph fixtures of the zevra tool tests with Debian's own
# tools (ImageMagick, cjpeg, exiftool, heif-enc, vips). The files are
# committed; run this only to make them again, from this folder.
set -euo pipefail
cd "$(dirname "$0")"
icc=/usr/share/color/icc/ghostscript/a98.icc   # libgs-common: a wide-gamut RGB profile
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The upright picture: 6 x 4, every pixel its own colour (red by column,
# green by row), so that every turn and mirror shows.
convert -size 6x4 xc:black -channel R -fx 'i/5' -channel G -fx 'j/3' -channel B -fx '(i*j)/15' +channel \
  -depth 8 -strip upright.png
# The mask for it, upright too: dark on the left, light at the bottom right.
convert -size 6x4 xc:black -fx '(i+j*6)/23' -colorspace Gray -depth 8 -strip mask-upright.png

# Stored turned or mirrored, with the TIFF orientation that shows it upright
# again (the EXIF numbers 1 to 8).
inverse=(none -flop "-rotate 180" -flip -transpose "-rotate 270" -transverse "-rotate 90")
names=(TopLeft TopRight BottomRight BottomLeft LeftTop RightTop RightBottom LeftBottom)
for n in 1 2 3 4 5 6 7 8; do
  op=${inverse[$((n - 1))]}
  [ "$op" = none ] && op=""
  # shellcheck disable=SC2086
  convert upright.png $op -orient "${names[$((n - 1))]}" -type TrueColor -compress lzw "orient-$n.tif"
done
# The same in PNG (an eXIf chunk) and in JPEG (APP1 EXIF), turned a quarter.
convert upright.png -rotate 270 -strip "$work/turned.png"
cp "$work/turned.png" orient-6.png
exiftool -q -overwrite_original -n -Orientation=6 orient-6.png
convert "$work/turned.png" ppm:- | cjpeg -quality 95 -sample 1x1 > orient-6.jpg
exiftool -q -overwrite_original -n -Orientation=6 orient-6.jpg
# The mask stored turned as well, for an orientation of its own.
convert mask-upright.png -rotate 270 -strip mask-orient-6.png
exiftool -q -overwrite_original -n -Orientation=6 mask-orient-6.png

# A photograph with all the metadata a camera and an editor leave: a wide-gamut
# profile, 300 dpi, EXIF with a thumbnail, XMP. 48 x 32.
convert -size 48x32 gradient:orange-navy -depth 8 -strip "$work/photo.png"
convert "$work/photo.png" ppm:- | cjpeg -quality 90 > "$work/photo.jpg"
convert -size 16x16 xc:magenta -strip "$work/thumb.jpg"
exiftool -q -overwrite_original -n "-ICC_Profile<=$icc" -Make=Zevra -Model="Test Camera" \
  -DateTimeOriginal="2024:05:06 07:08:09" -XResolution=300 -YResolution=300 -ResolutionUnit=2 \
  -Orientation=1 "-ThumbnailImage<=$work/thumb.jpg" -XMP-dc:Title="Harbour at dusk" \
  -JFIF:XResolution=300 -JFIF:YResolution=300 -JFIF:ResolutionUnit=1 "$work/photo.jpg"
cp "$work/photo.jpg" meta.jpg
# The same metadata in PNG (iCCP, pHYs, eXIf, XMP) with PNG's own gAMA and cHRM.
convert "$work/photo.png" -density 300 -units PixelsPerInch -set gamma 0.45455 \
  -define png:include-chunk=gAMA,cHRM,pHYs "$work/meta.png"
exiftool -q -overwrite_original -n "-ICC_Profile<=$icc" -Make=Zevra -Model="Test Camera" \
  -DateTimeOriginal="2024:05:06 07:08:09" -XMP-dc:Title="Harbour at dusk" "$work/meta.png"
cp "$work/meta.png" meta.png
# And in TIFF (the ICC, resolution and XMP tags).
vips copy "$work/photo.png" "$work/meta.tif[compression=lzw]"
exiftool -q -overwrite_original -n "-ICC_Profile<=$icc" -XResolution=300 -YResolution=300 -ResolutionUnit=2 \
  -XMP-dc:Title="Harbour at dusk" "$work/meta.tif"
cp "$work/meta.tif" meta.tif

# JPEG kinds: progressive, gray, CMYK; a truncated one.
convert "$work/photo.png" ppm:- | cjpeg -progressive -quality 85 > progressive.jpg
convert "$work/photo.png" -colorspace Gray pgm:- | cjpeg -grayscale -quality 85 > gray.jpg
convert "$work/photo.png" -colorspace CMYK -quality 85 cmyk.jpg
head -c 400 progressive.jpg > truncated.jpg

# HEIF: 8-bit with alpha, 10-bit from a 16-bit picture, AVIF, one of an odd size; a truncated one.
convert -size 32x24 gradient:teal-gold \( -size 32x24 gradient:white-black \) -compose CopyOpacity -composite \
  -depth 8 -strip "PNG32:$work/alpha.png"
heif-enc -q 90 -o alpha.heic "$work/alpha.png" >/dev/null
convert -size 32x24 gradient:gray10-gray90 -depth 16 -strip "$work/deep.png"
heif-enc -q 95 -b 10 -o deep10.heic "$work/deep.png" >/dev/null
heif-enc -q 90 -o photo.avif "$work/photo.png" >/dev/null
# Of an odd size, every pixel its own colour: libheif pads its planes' rows.
convert -size 131x67 xc:black -channel R -fx 'i/130' -channel G -fx 'j/66' -channel B -fx '(i*j)/8710' +channel \
  -depth 8 -strip "$work/odd.png"
heif-enc -q 90 -o odd.heic "$work/odd.png" >/dev/null
head -c 700 alpha.heic > truncated.heic

# A TIFF of three pages.
convert upright.png "$work/photo.png" mask-upright.png -type TrueColor -compress lzw pages.tif
