#!/usr/bin/env bash
# The Debian 13 packages (zevra, and gimp-zevra with the GIMP 3 plug-in),
# built in the Debian 13 root (scripts/debian13-root.sh) into build/debian13/
# and made into OUT_DIR. Debian 12's packages come from the native build.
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
# Only what the packages hold is built: no tests.
scripts/debian13-root.sh run sh -euc '
  cmake -S . -B build/debian13 -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEVRA_BUILD_TESTS=OFF >/dev/null
  cmake --build build/debian13 -j "$(nproc)"
  rm -rf "$1"/_CPack_Packages
  cpack -G DEB --config build/debian13/CPackConfig.cmake -B "$1" >/dev/null
  rm -rf "$1"/_CPack_Packages
' sh "$out"
ls "$out"/*+deb13_*.deb
