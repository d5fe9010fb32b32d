#!/usr/bin/env bash
# The whole test suite: native unit and module tests, and the real .8bf
# modules under wine at both bitnesses. Installs and builds what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build-all.sh
ctest --test-dir build/native --output-on-failure -j "$(nproc)"
