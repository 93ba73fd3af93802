#!/usr/bin/env bash
# Whole-process times of `zentap inspect` of a 2 GB avi, asf and qrf file on a
# warm page cache, beside `cat FILE > /dev/null` and GStreamer's
# `filesrc ! avidemux ! fakesink` (asfdemux for asf; GStreamer has no qrf
# demuxer), and the system calls each makes per GB (strace -c -f).
#
#   bench/inspect-vs-cat.sh [WORK_DIR]     RUNS=N (default 7), FRAME_BYTES=N (default 20000)
#
# The recordings are written by build/bench/make_recording through the
# library (frames of about FRAME_BYTES video bytes, as a 1080p camera at
# 4 Mbit/s sends them, a key frame every second, 320 bytes of A-law audio
# each) into WORK_DIR (default ${TMPDIR:-/tmp}/zentap-inspect-bench), which
# is removed at the end. Each file is read once before it is timed, so that
# it is in the page cache; the commands take turns run by run, and each
# figure is the median of its runs. Needs python3; gst-launch-1.0 and strace
# where their columns are wanted.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-${TMPDIR:-/tmp}/zentap-inspect-bench}
runs=${RUNS:-7}
frame_bytes=${FRAME_BYTES:-20000}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j"$jobs" --target zentap_cli make_recording > /dev/null
zentap=$PWD/build/zentap

# Seconds of wall-clock time of one run of "$@", output discarded.
seconds() {
  python3 - "$@" <<'PY'
import subprocess, sys, time
start = time.perf_counter()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
print(f"{time.perf_counter() - start:.4f}")
PY
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# System calls of one run per GB of the file.
calls_per_gb() {
  local file=$1; shift
  command -v strace > /dev/null || { echo "-"; return; }
  local size
  size=$(stat -c %s "$file")
  strace -c -f -o "$work/strace.txt" "$@" > /dev/null 2>&1 || true
  awk -v size="$size" '$NF == "total" { printf "%.0f", $(NF-2) * 1073741824 / size }' "$work/strace.txt"
}

printf '%-5s %8s %9s %9s %12s %10s %12s %14s %14s\n' format GB cat_s inspect_s inspect/cat gst_s inspect/gst \
  calls/GB:cat calls/GB:inspect
for format in avi asf qrf; do
  file=$work/big.$format
  # About 2 GB: frames of frame_bytes video and 320 audio bytes, 20 bytes of framing.
  count=$(( 2000000000 / (frame_bytes + 340) ))
  build/bench/make_recording "$file" "$count" "$frame_bytes"
  "$zentap" inspect "$file" > /dev/null || { echo "inspect-vs-cat: $file is not consistent" >&2; exit 1; }
  cat "$file" > /dev/null
  demux=""
  case $format in
    avi) demux=avidemux ;;
    asf) demux=asfdemux ;;
  esac
  gst=()
  if [ -n "$demux" ] && command -v gst-launch-1.0 > /dev/null && gst-inspect-1.0 "$demux" > /dev/null 2>&1; then
    gst=(gst-launch-1.0 -q filesrc location="$file" ! "$demux" ! fakesink)
  fi
  cat_times=() inspect_times=() gst_times=()
  for _ in $(seq "$runs"); do
    cat_times+=("$(seconds cat "$file")")
    inspect_times+=("$(seconds "$zentap" inspect "$file")")
    [ ${#gst[@]} -gt 0 ] && gst_times+=("$(seconds "${gst[@]}")")
  done
  cat_s=$(printf '%s\n' "${cat_times[@]}" | median)
  inspect_s=$(printf '%s\n' "${inspect_times[@]}" | median)
  gst_s="-" ratio_gst="-"
  if [ ${#gst_times[@]} -gt 0 ]; then
    gst_s=$(printf '%s\n' "${gst_times[@]}" | median)
    ratio_gst=$(awk -v a="$inspect_s" -v b="$gst_s" 'BEGIN { printf "%.2f", a / b }')
  fi
  gb=$(awk -v s="$(stat -c %s "$file")" 'BEGIN { printf "%.2f", s / 1e9 }')
  printf '%-5s %8s %9s %9s %12s %10s %12s %14s %14s\n' "$format" "$gb" "$cat_s" "$inspect_s" \
    "$(awk -v a="$inspect_s" -v b="$cat_s" 'BEGIN { printf "%.2f", a / b }')" "$gst_s" "$ratio_gst" \
    "$(calls_per_gb "$file" cat "$file")" "$(calls_per_gb "$file" "$zentap" inspect "$file")"
  rm -f "$file"
done
