#!/usr/bin/env bash
# The Debian packages of both releases, made as the main command makes them:
# Debian 12's from the native build (whose own test, native.linux_install,
# checks their contents and runs lintian on them), Debian 13's in the Debian
# 13 root, checked here with lintian; then each release's set installed and
# purged in a fresh root of that release, the Windows modules (Architecture:
# all) in both.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/packages
rm -rf "$out"
mkdir -p "$out/debian12" "$out/debian13"
cpack -G DEB --config build/native/CPackConfig.cmake -B "$out/debian12" >/dev/null
rm -rf "$out/debian12/_CPack_Packages"
scripts/debian13-packages.sh "$out/debian13"

report=$(lintian --tag-display-limit 0 "$out"/debian13/*.deb 2>&1 || true)
if grep -q '^E: ' <<< "$report"; then
  echo "FAIL: lintian finds errors in the Debian 13 packages:" >&2
  echo "$report" >&2
  exit 1
fi
echo "lintian on the Debian 13 packages: no errors"

cp "$out"/debian12/zevra-windows-modules_*_all.deb "$out/debian13/"
packaging/linux/test_packages.sh bookworm "$out/debian12"
packaging/linux/test_packages.sh trixie "$out/debian13"
