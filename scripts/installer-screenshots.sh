#!/usr/bin/env bash
# The pictures of the Windows installer's and uninstaller's pages in
# docs/installer/, for README: the installer's page tests (with editors found,
# and with none) run under Xvfb and leave a picture of each page. Needs the
# Windows builds (scripts/build-all.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
work=build/installer-screenshots
shots=docs/installer
rm -rf "$work" "$shots"
mkdir -p "$work" "$shots"
test_release=packaging/windows/test_release.sh
"$test_release" package "$work" build/win64 build/win32
for case in pages-editors pages-none; do
  ZEVRA_INSTALLER_SHOTS=$PWD/$shots "$test_release" "$case" "$work" build/win64 build/win32
done
rm -rf "$work"
ls -l "$shots"
