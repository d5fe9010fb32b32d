#!/usr/bin/env bash
# The Debian 13 packages (zevra, and gimp-zevra with the GIMP 3 plug-in),
# built in the Debian 13 root (scripts/debian13-root.sh) and made into
# OUT_DIR. Debian 12's packages come from the native build.
#
# usage: scripts/debian13-packages.sh OUT_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 1 ]; then
  echo "usage: scripts/debian13-packages.sh OUT_DIR" >&2
  exit 2
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
case $out in
  "$PWD"/*) ;;
  *) echo "debian13-packages.sh: OUT_DIR must be inside $PWD (the root sees only this tree)" >&2; exit 2 ;;
esac
# In the GIMP 3 plug-in's build folder (scripts/test-gimp3.sh), so that what
# its tests built is not built again; only what the packages hold is built,
# and installing builds nothing more.
scripts/debian13-root.sh run sh -euc '
  cmake -S . -B build/gimp3 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
  cmake --build build/gimp3 -j "$(nproc)" --target zevra zevra-gimp3 zevra_manual \
    zevra_package_changelog zevra_package_copyright
  rm -rf "$1"/_CPack_Packages
  cpack -G DEB --config build/gimp3/CPackConfig.cmake -B "$1" >/dev/null
  rm -rf "$1"/_CPack_Packages
' sh "$out"
ls "$out"/*+deb13_*.deb
