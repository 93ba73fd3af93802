#!/usr/bin/env bash
# Times `zentap record` of a large H.264 stream into AVI against GStreamer's
# parse-and-mux pipeline on the same input and against a plain copy with cat,
# and reports the peak memory of each.
#
#   bench/record-vs-gstreamer.sh [WORK_DIR]
#
# The input (1500 frames of 1280x720 noise at 20 Mbit/s, about 130 MB) is
# generated once with GStreamer and kept in WORK_DIR (default
# ${TMPDIR:-/tmp}/zentap-bench). Needs gst-launch-1.0 and hyperfine.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-${TMPDIR:-/tmp}/zentap-bench}
runs=${RUNS:-10}
mkdir -p "$work"
input=$work/snow-720p.h264

for tool in gst-launch-1.0 hyperfine python3; do
  command -v "$tool" > /dev/null || { echo "record-vs-gstreamer: $tool is not installed" >&2; exit 1; }
done

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j"$jobs" --target zentap_cli > /dev/null
zentap=$PWD/build/zentap

if [ ! -s "$input" ]; then
  echo "generating $input ..."
  gst-launch-1.0 -q videotestsrc num-buffers=1500 pattern=snow \
    ! video/x-raw,width=1280,height=720,framerate=25/1 \
    ! x264enc bitrate=20000 speed-preset=ultrafast \
    ! video/x-h264,stream-format=byte-stream ! filesink location="$input"
fi
ls -l "$input"

record="$zentap record $input -o $work/zentap.avi --force --quiet"
pipeline="gst-launch-1.0 -q filesrc location=$input ! h264parse ! avimux ! filesink location=$work/gstreamer.avi"
copy="cat $input > $work/cat.out"

hyperfine --warmup 2 --runs "$runs" --export-json "$work/times.json" \
  -n "zentap record" "$record" -n "gstreamer" "$pipeline" -n "cat" "$copy"

# Peak resident memory of one run of each.
peak() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -v sh -c "$1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
  else
    python3 -c 'import resource,subprocess,sys; subprocess.run(sys.argv[1], shell=True, check=True); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$1"
  fi
}
mem_record=$(peak "$record")
mem_pipeline=$(peak "$pipeline")
mem_copy=$(peak "$copy")

python3 - "$work/times.json" "$mem_record" "$mem_pipeline" "$mem_copy" "$input" <<'PY'
import json, os, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
memory = dict(zip(["zentap record", "gstreamer", "cat"], sys.argv[2:5]))
size_mb = os.path.getsize(sys.argv[5]) / 1e6
print()
print(f"input: {size_mb:.1f} MB")
for name in ["zentap record", "gstreamer", "cat"]:
    r = results[name]
    print(f"{name:14s} mean {r['mean']*1000:8.1f} ms  +- {r['stddev']*1000:6.1f} ms"
          f"  {size_mb / r['mean']:7.0f} MB/s  peak memory {int(memory[name]) / 1024:6.1f} MiB")
ours, gst, cat = (results[n]["mean"] for n in ["zentap record", "gstreamer", "cat"])
print(f"zentap record / cat:       {ours / cat:5.2f}x (aim: at most 1.3x)")
print(f"gstreamer / zentap record: {gst / ours:5.2f}x (aim: at least 2.5x)")
PY
