#!/usr/bin/env bash
# System writes per MB of output through each record type's default file
# sink: one 64 MiB recording per type (BM_OneRecording of
# file_output_bench) under strace, counting the write calls on the
# recording's file (standard output and error left out).
#
#   bench/write-calls.sh [BUILD_DIR]     (default build; needs strace)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench=$build/bench/file_output_bench
command -v strace > /dev/null || { echo "write-calls: strace is not installed" >&2; exit 1; }
[ -x "$bench" ] || { echo "write-calls: build $bench first" >&2; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for type in 0 1 2; do
  name=$(echo asf avi qrf | cut -d' ' -f$((type + 1)))
  strace -f -qq -e trace=write,writev,pwrite64,pwritev,pwritev2 -e signal=none -o "$log" \
    "$bench" --benchmark_filter="BM_OneRecording/type:$type/" --benchmark_format=json > "$log.json"
  bytes=$(python3 -c 'import json,sys; print(int(json.load(open(sys.argv[1]))["benchmarks"][0]["file_bytes"]))' "$log.json")
  # Calls on descriptors above 2: the recording's file.
  calls=$(grep -cE '^[0-9]+ +(write|writev|pwrite64|pwritev2?)\(([3-9]|[1-9][0-9]+),' "$log" || true)
  python3 -c 'import sys; c,b=int(sys.argv[2]),int(sys.argv[3]); print(f"{sys.argv[1]}: {c} writes for {b/1e6:.1f} MB: {c/(b/1e6):.1f} per MB")' \
    "$name" "$calls" "$bytes"
  rm -f "$log.json"
done
