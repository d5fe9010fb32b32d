#!/usr/bin/env bash
# Installs, from Debian's archive, whatever the build and the tests need and
# this machine lacks. Needs root (or sudo) only when something is missing.
# Packages named as arguments are wanted as well.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config python3
  g++-mingw-w64-x86-64-win32 g++-mingw-w64-i686-win32 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine wine64 wine32:i386
  googletest libbenchmark-dev libpng-dev libtiff-dev
  # TIFF strips compressed side by side (libtiff itself uses it for whole strips)
  libdeflate-dev
  gimp libgimp2.0-dev
  # photographs: JPEG through libjpeg-turbo, HEIF/HEIC/AVIF through libheif
  libjpeg62-turbo-dev libturbojpeg0-dev libheif-dev
  # fixtures and comparisons made by other programs than ours
  libimage-exiftool-perl imagemagick libvips-tools libheif-examples libjpeg-turbo-progs
  # the Windows installer and zip, the Debian packages and their checks, the manual page
  nsis zip unzip dpkg-dev lintian scdoc
  # a display for the installer's pages under wine, in their tests and pictures
  xvfb
  # the zsh completion script is checked by zsh itself
  zsh
  # the Debian 13 root in which the GIMP 3 plug-in is built and tested
  mmdebstrap
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
# wine32 runs the 32-bit modules; it comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
