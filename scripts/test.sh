#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# On a fresh machine, first install what is missing (as root; a no-op otherwise).
bash .ci/install-deps
cmake -S . -B build -DZENTAP_WERROR=ON > /dev/null
cmake --build build -j"$jobs"
# A test that hangs fails after ten minutes instead of holding the run.
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600
