#!/usr/bin/env bash
# Builds the library and the zentap tool (nothing else), records the bundled
# sample clip into the three containers under out/, and prints the structure
# of each file.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# On a fresh machine, first install what is missing (as root; without root it
# names what is missing and fails).
bash .ci/install-deps build
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake -S . -B build > "$log" 2>&1; then
  echo "main-job: cmake could not configure the build:" >&2
  cat "$log" >&2
  exit 1
fi
# Why the tool would be left out, as the configure step says it.
tool_status=$(sed -n 's/^-- \(zentap tool: .*\)/\1/p' "$log")
if ! cmake --build build -j"$jobs" --target zentap zentap_cli > "$log" 2>&1; then
  if [ -n "$tool_status" ]; then
    echo "main-job: the zentap tool could not be built: $tool_status" >&2
  else
    echo "main-job: building the library and the zentap tool failed:" >&2
    tail -n 40 "$log" >&2
  fi
  exit 1
fi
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
