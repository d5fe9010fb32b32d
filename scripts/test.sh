#!/usr/bin/env bash
# The whole test suite: native unit and module tests, and the real .8bf
# modules under wine at both bitnesses. Installs and builds what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build-all.sh
# The native suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the Depth tests, whose workers run side by side, under ThreadSanitizer.
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)"
# Only the tests that run workers side by side are built under
# ThreadSanitizer: Depth's (the kernel's path tests run on one thread), the
# image files' (TIFF strips are compressed in threads) and the lens renderer's;
# the run names them exactly, since every other test is registered unbuilt.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)" --target zevra_module_Depth test_depth test_depth_module fuzz_depth test_image_files test_lens
ctest --test-dir build/asan --output-on-failure -j "$(nproc)"
ctest --test-dir build/tsan --output-on-failure -j "$(nproc)" -R '^native\.(depth|depth_module|fuzz_corpus\.depth|image_files|lens)$' --no-tests=error
ctest --test-dir build/native --output-on-failure -j "$(nproc)"
# The GIMP 3 plug-in, built and tested in a Debian 13 root (kept between runs).
scripts/test-gimp3.sh
# The Debian 12 and 13 packages, installed and purged in fresh roots.
scripts/test-packages.sh
