#!/usr/bin/env bash
# Builds the eight modules into dist/ with the Windows release made from them
# (a zip and an installer), then shows each module's menu entry as
# a host reads it from its property list and runs one Start call of each:
# the .8bf files under wine, the native modules directly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build-all.sh

rm -rf dist && mkdir -p dist
cp build/win64/modules/*.8bf build/win32/modules/*.8bf dist/
# The Windows release: a zip of both bitnesses and an installer.
packaging/windows/package.sh dist build/win64/modules build/win32/modules
(cd dist && sha256sum ./*.8bf ./*.zip ./*.exe | sed 's| \./| |' > SHA256SUMS)
echo "Modules and the Windows release in dist/:"
cat dist/SHA256SUMS

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$PWD/build/wineprefix-main"
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

echo
echo "x86-64 modules under wine:"
wine build/win64/tools/zevra_try.exe "Z:$PWD/dist/Zevra_Depth.8bf" "Z:$PWD/dist/Zevra_White.8bf" \
  "Z:$PWD/dist/Zevra_Alpha.8bf" "Z:$PWD/dist/Zevra_Black.8bf"
echo
echo "32-bit modules under wine:"
wine build/win32/tools/zevra_try.exe "Z:$PWD/dist/Zevra_Depth32.8bf" "Z:$PWD/dist/Zevra_White32.8bf" \
  "Z:$PWD/dist/Zevra_Alpha32.8bf" "Z:$PWD/dist/Zevra_Black32.8bf"
echo
echo "Native modules:"
build/native/tools/zevra_try build/native/modules/Zevra_{Depth,White,Alpha,Black}.so
echo
echo "The four filters on the sample photographs, through the command-line tool:"
scripts/run-samples.sh
scripts/make-gallery.sh
echo
# The Debian packages: zevra (the tool, its modules, manual and completion),
# gimp-zevra (the GIMP 2.10 plug-in) and zevra-windows-modules, for Debian 12;
# zevra and gimp-zevra (the GIMP 3 plug-in) for Debian 13, built in its root.
rm -rf build/native/package build/packages/debian13
cpack -G DEB --config build/native/CPackConfig.cmake -B build/native/package >/dev/null
scripts/debian13-packages.sh build/packages/debian13 >/dev/null
cp build/native/package/*.deb build/packages/debian13/*.deb dist/
echo "Debian packages:"
(cd dist && ls ./*.deb | sed 's|^\./|  |')
echo "  on Debian 12, the tool: sudo apt install ./dist/zevra_*+deb12_amd64.deb"
echo "  and the GIMP 2.10 plug-in: sudo apt install ./dist/gimp-zevra_*+deb12_amd64.deb ./dist/zevra_*+deb12_amd64.deb"
echo "  on Debian 13, the GIMP 3 plug-in: sudo apt install ./dist/gimp-zevra_*+deb13_amd64.deb ./dist/zevra_*+deb13_amd64.deb"
echo
if [ -x build/native/zevra-gimp/zevra-gimp ]; then
  echo "GIMP plug-in (made by the native build): build/native/zevra-gimp/"
  echo "  installed by the gimp-zevra package, or by hand: cp -rL build/native/zevra-gimp ~/.config/GIMP/2.10/plug-ins/"
else
  echo "GIMP plug-in: not built (it needs libgimp2.0-dev)"
fi
