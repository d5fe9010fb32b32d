#!/usr/bin/env bash
# A Debian 13 root in which the GIMP 3 plug-in is built and tested (Debian 12
# has no libgimp-3.0), and the Debian 13 packages built. Made with mmdebstrap
# from the Debian mirror this machine's apt already uses, kept at a fixed
# path outside the work tree and made again only when its stamp (suite,
# mirror, package list) differs (scripts/debian-roots.sh).
#
#   scripts/debian13-root.sh                  make the root if needed, print its path
#   scripts/debian13-root.sh run COMMAND...   run COMMAND in it, in this source tree
#
# COMMAND runs as root in new mount and PID namespaces, with /dev, /proc and
# /sys and this source tree (at the same path) mounted, so nothing outside
# sees the mounts and no process outlives the command. ZEVRA_DEBIAN13_ROOT
# picks another place for the root.
set -euo pipefail
cd "$(dirname "$0")/.."
source_tree=$PWD
root=${ZEVRA_DEBIAN13_ROOT:-/var/cache/zevra/debian13-root}
suite=trixie
packages=(
  # the plug-in and the GIMP that runs its batch tests
  gimp libgimp-3.0-dev
  # the native build and its dependencies
  g++ cmake ninja-build pkg-config
  libpng-dev libtiff-dev libjpeg62-turbo-dev libturbojpeg0-dev libheif-dev googletest
  # the Debian 13 packages: their dependencies (dpkg-shlibdeps, which file finds
  # the programs for) and the manual page
  dpkg-dev file scdoc
  # the README's pictures of the dialog: a display server, a pointer, a screen grab
  xvfb xauth xdotool x11-apps
)

source scripts/debian-roots.sh

ensure_root
if [ "${1:-}" = run ]; then
  shift
  run_in_root "$source_tree" "$@"
else
  echo "$root"
fi
