#!/usr/bin/env bash
# The whole test suite: native unit and module tests, and the real .8bf
# modules under wine at both bitnesses. Installs and builds what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build-all.sh
# The native suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the Depth tests, whose workers run side by side, under ThreadSanitizer.
for preset in asan tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done
ctest --test-dir build/asan --output-on-failure -j "$(nproc)"
ctest --test-dir build/tsan --output-on-failure -j "$(nproc)" -R depth --no-tests=error
ctest --test-dir build/native --output-on-failure -j "$(nproc)"
