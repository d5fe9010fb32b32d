#!/usr/bin/env bash
# The Debian packages of one release installed and purged in a fresh root of
# that release (packaging/linux/check_packages.sh says what is checked).
#
# The root holds the apt variant and the packages' dependencies, is kept
# between runs at /var/cache/zevra/packages-SUITE-root and made again only
# when the dependencies change; each run works in an overlay of it, which
# it throws away, so that every run starts from the same fresh system.
#
# usage: test_packages.sh SUITE PACKAGE_DIR   (PACKAGE_DIR inside this tree)
set -euo pipefail
cd "$(dirname "$0")/../.."
source_tree=$PWD
suite=$1
dir=$(cd "$2" && pwd)
root=${ZEVRA_PACKAGES_ROOT_DIR:-/var/cache/zevra}/packages-$suite-root

# What the packages depend on and recommend, by name, ours left out.
dependencies() {
  local file
  for file in "$dir"/*.deb; do
    dpkg-deb --field "$file" Depends Recommends | sed 's/^[A-Za-z-]*: //'
  done | tr ',' '\n' | sed -E 's/\(.*\)//; s/\|.*//; s/ //g' |
    grep -vxE '|zevra|gimp-zevra|zevra-windows-modules' | LC_ALL=C sort -u
}

packages=()
# The package lists and the status before the dependencies came, for what
# apt would pull in.
root_options=(--skip=cleanup/apt/lists
              --customize-hook='cp "$1/var/lib/dpkg/status" "$1/var/lib/dpkg/status.bare"'
              --customize-hook="chroot \"\$1\" apt-get install -y -qq --no-install-recommends $(dependencies | tr '\n' ' ') >/dev/null")
source scripts/debian-roots.sh
ensure_root

overlay=$(mktemp -d "${TMPDIR:-/tmp}/zevra-packages-$suite.XXXXXX")
trap 'rm -rf "$overlay"' EXIT
ZEVRA_ROOT_OVERLAY=$overlay run_in_root "$source_tree" \
  packaging/linux/check_packages.sh "$dir" "$source_tree/tests/integration/zevra_photos/upright.png"
echo "$suite packages: passed"
