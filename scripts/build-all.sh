#!/usr/bin/env bash
# Configures and builds the three builds: x86-64 and 32-bit Windows modules
# (with their wine tests) and the native build, whose CTest run takes in the
# Windows builds' tests too.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
for preset in win64 win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
cmake --preset native -DZEVRA_CROSS_TEST_DIRS="$PWD/build/win64;$PWD/build/win32" >/dev/null
cmake --build --preset native -j "$jobs"
