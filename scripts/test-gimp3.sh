#!/usr/bin/env bash
# The GIMP 3 plug-in's tests. Debian 12 has no libgimp-3.0, so the plug-in,
# the command-line tool it is compared with and the batch tests are built in
# the Debian 13 root (scripts/debian13-root.sh) into build/gimp3/ and run
# there, in GIMP 3's own batch mode.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/debian13-root.sh run sh -euc '
  cmake -S . -B build/gimp3 -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/gimp3 -j "$(nproc)" --target zevra-gimp3 zevra test_gimp3_batch
  ctest --test-dir build/gimp3 --output-on-failure -R gimp3 --no-tests=error
'
