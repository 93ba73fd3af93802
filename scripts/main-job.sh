#!/usr/bin/env bash
# Builds the project, records the bundled sample clip into the three
# containers under out/, and prints the structure of each file.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# On a fresh machine, first install what is missing (as root; a no-op otherwise).
bash .ci/install-deps build
cmake -S . -B build > /dev/null
cmake --build build -j"$jobs" > /dev/null
zentap=./build/zentap
mkdir -p out
for container in asf avi qrf; do
  "$zentap" record samples/sample.h264 --audio samples/sample.wav -o "out/sample.$container" --force
done
if "$zentap" --help | grep -q '^ *inspect '; then
  for container in asf avi qrf; do
    echo
    "$zentap" inspect "out/sample.$container"
  done
else
  ls -l out/sample.asf out/sample.avi out/sample.qrf
fi
