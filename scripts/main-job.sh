#!/usr/bin/env bash
# Builds the library and runs the example client on it.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build > /dev/null
cmake --build build -j"$jobs" --target record_to_memory
./build/record_to_memory avi
