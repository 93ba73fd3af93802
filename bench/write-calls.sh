#!/usr/bin/env bash
# System writes per MB of output.
#
# Through each record type's default file sink: one 64 MiB recording per
# type and rate (BM_OneRecording of file_output_bench: the 4 Mbit/s frames,
# and streams of 2 Mbit/s and 64 kbit/s whose blocks come as fast as they
# go, their timestamps 40 ms apart) under strace, counting the write calls
# on the recording's file (standard output and error left out).
#
# Through `zentap record`: a synthetic H.264 stream of 2 Mbit/s and of
# 64 kbit/s (25 frames a second) fed at real time into a FIFO for
# SECONDS (default 20) seconds, and the same 2 Mbit/s stream read from a
# regular file.
#
#   bench/write-calls.sh [BUILD_DIR]     (default build; needs strace, python3)
#   SECONDS_FED=N for the real-time runs, TOOL=0 to leave the tool out
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench=$build/bench/file_output_bench
zentap=$build/zentap
seconds=${SECONDS_FED:-20}
command -v strace > /dev/null || { echo "write-calls: strace is not installed" >&2; exit 1; }
[ -x "$bench" ] || { echo "write-calls: build $bench first" >&2; exit 1; }
log=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$log" "$log.json" "$work"' EXIT

# Write calls on descriptors above 2 in the strace log: the output file's.
count_writes() {
  grep -cE '^[0-9]+ +(write|writev|pwrite64|pwritev2?)\(([3-9]|[1-9][0-9]+),' "$1" || true
}
per_mb() {
  python3 -c 'import sys; c,b=int(sys.argv[2]),int(sys.argv[3]); print(f"{sys.argv[1]}: {c} writes for {b/1e6:.2f} MB: {c/(b/1e6):.1f} per MB")' "$@"
}

for kbps in 0 2000 64; do
  for type in 0 1 2; do
    name=$(echo asf avi qrf | cut -d' ' -f$((type + 1)))
    rate=$([ "$kbps" = 0 ] && echo "4 Mbit/s frames" || echo "$kbps kbit/s")
    strace -f -qq -e trace=write,writev,pwrite64,pwritev,pwritev2 -e signal=none -o "$log" \
      "$bench" --benchmark_filter="BM_OneRecording/type:$type/kbps:$kbps/" --benchmark_format=json > "$log.json"
    bytes=$(python3 -c 'import json,sys; print(int(json.load(open(sys.argv[1]))["benchmarks"][0]["file_bytes"]))' "$log.json")
    per_mb "library $name, $rate" "$(count_writes "$log")" "$bytes"
  done
done

[ "${TOOL:-1}" = 0 ] && exit 0
[ -x "$zentap" ] || { echo "write-calls: build $zentap first" >&2; exit 1; }
# A stream of `kbps` kbit/s and `seconds` seconds: parameter sets and a key
# frame every 25 frames, slices of filler bytes that hold no start code.
make_stream() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
kbps, seconds, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
frame = max(kbps * 1000 // 8 // 25, 64)
sps = bytes([0x67, 0x42, 0x00, 0x1e, 0xab, 0x40, 0xa0, 0xfd, 0x08, 0x80])  # 320x240, baseline
pps = bytes([0x68, 0xce, 0x38, 0x80])
with open(path, "wb") as out:
    for i in range(seconds * 25):
        if i % 25 == 0:
            out.write(b"\0\0\0\1" + sps + b"\0\0\0\1" + pps)
        nal = bytes([0x65 if i % 25 == 0 else 0x41, 0x88 if i % 25 == 0 else 0x9a])
        filler = bytes((0x55 + k) % 255 + 1 for k in range(frame - len(nal) - 4))
        out.write(b"\0\0\0\1" + nal + filler)
PY
}
# Feeds `file` into `fifo` at 25 frames a second (its frames end before each
# start code that follows a slice).
feed() {
  python3 - "$1" "$2" <<'PY'
import sys, time
data = open(sys.argv[1], "rb").read()
starts = [i for i in range(len(data) - 4) if data[i:i+4] == b"\0\0\0\1" and data[i+4] & 0x1f in (1, 5)]
starts.append(len(data))
begin = time.monotonic()
with open(sys.argv[2], "wb", buffering=0) as out:
    done = 0
    for n, end in enumerate(starts[1:]):
        time.sleep(max(0.0, begin + 0.04 * n - time.monotonic()))
        out.write(data[done:end]); done = end
PY
}
for kbps in 2000 64; do
  for type in asf avi qrf; do
    make_stream "$kbps" "$seconds" "$work/in.h264"
    rm -f "$work/in.fifo" "$work/out.$type"; mkfifo "$work/in.fifo"
    feed "$work/in.h264" "$work/in.fifo" &
    strace -f -qq -e trace=write,writev,pwrite64,pwritev,pwritev2 -e signal=none -o "$log" \
      "$zentap" record "$work/in.fifo" -o "$work/out.$type" -q
    wait
    per_mb "zentap record $type, $kbps kbit/s from a FIFO at real time" "$(count_writes "$log")" \
      "$(stat -c %s "$work/out.$type")"
    rm -f "$work/out.$type"
  done
done
make_stream 2000 "$seconds" "$work/in.h264"
for type in asf avi qrf; do
  rm -f "$work/out.$type"
  strace -f -qq -e trace=write,writev,pwrite64,pwritev,pwritev2 -e signal=none -o "$log" \
    "$zentap" record "$work/in.h264" -o "$work/out.$type" -q
  per_mb "zentap record $type, 2000 kbit/s from a regular file" "$(count_writes "$log")" \
    "$(stat -c %s "$work/out.$type")"
  rm -f "$work/out.$type"
done
