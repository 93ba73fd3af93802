#!/usr/bin/env bash
# Whole-process times of `zentap record` of a 720p H.264 stream of about
# 120 MB into a new avi, asf and qrf file (with its default sync interval of
# a second and with --sync-interval 0), beside `cat` and `dd bs=1M
# conv=fsync` of the same bytes into a new file and GStreamer's `filesrc ! h264parse ! avimux ! filesink`
# into a new file, with the CPU time of each.
#
#   bench/record-vs-gstreamer.sh [WORK_DIR]     RUNS=N (default 7)
#
# Every run writes a file that does not exist yet (the previous run's output
# is removed before, untimed): replacing a file by truncating it would make
# the final close wait for the kernel to write the whole file out on ext4,
# for cat as much as for the others. The commands take turns run by run, so
# that all of them see the same state of the machine, and each figure is
# the median of its runs. The input is generated once with GStreamer's
# x264enc (1500 frames of 1280x720 noise, a key frame every 25) and kept in
# WORK_DIR (default ${TMPDIR:-/tmp}/zentap-bench); it stays in the page
# cache, as a warm-up run of each command makes sure. Needs gst-launch-1.0
# with x264enc, and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-${TMPDIR:-/tmp}/zentap-bench}
runs=${RUNS:-7}
mkdir -p "$work"
input=$work/snow-720p-120mb.h264

for tool in gst-launch-1.0 python3; do
  command -v "$tool" > /dev/null || { echo "record-vs-gstreamer: $tool is not installed" >&2; exit 1; }
done

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j"$jobs" --target zentap_cli > /dev/null
zentap=$PWD/build/zentap

if [ ! -s "$input" ]; then
  echo "generating $input ..."
  gst-launch-1.0 -q videotestsrc num-buffers=1500 pattern=snow \
    ! video/x-raw,width=1280,height=720,framerate=25/1 \
    ! x264enc bitrate=17500 speed-preset=ultrafast key-int-max=25 \
    ! video/x-h264,stream-format=byte-stream ! filesink location="$input"
fi

python3 - "$work" "$input" "$zentap" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

work, source, zentap, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
out = os.path.join(work, "out")
commands = {
    "cat":          ["sh", "-c", f'cat "{source}" > "{out}.bin"'],
    # The same copy made as durable as the tool makes its output, which it
    # flushes to the disk before renaming it into place.
    "cat + fsync":  ["sh", "-c", f'cat "{source}" > "{out}.sync" && sync "{out}.sync"'],
    # A copy in 1 MiB writes, flushed to the disk before dd ends.
    "dd conv=fsync": ["dd", f"if={source}", f"of={out}.dd", "bs=1M", "conv=fsync", "status=none"],
    "zentap avi":   [zentap, "record", source, "-o", out + ".avi", "--quiet"],
    "zentap asf":   [zentap, "record", source, "-o", out + ".asf", "--quiet"],
    "zentap qrf":   [zentap, "record", source, "-o", out + ".qrf", "--quiet"],
    # The same without syncing the file in progress (--sync-interval 0):
    # what the default of one sync a second costs.
    "zentap avi sync 0": [zentap, "record", source, "-o", out + "-0.avi", "--quiet", "--sync-interval", "0"],
    "zentap asf sync 0": [zentap, "record", source, "-o", out + "-0.asf", "--quiet", "--sync-interval", "0"],
    "zentap qrf sync 0": [zentap, "record", source, "-o", out + "-0.qrf", "--quiet", "--sync-interval", "0"],
    "gstreamer avimux": ["gst-launch-1.0", "-q", "filesrc", f"location={source}", "!", "h264parse", "!",
                         "avimux", "!", "filesink", f"location={out}-gst.avi"],
}
outputs = {"cat": out + ".bin", "cat + fsync": out + ".sync", "dd conv=fsync": out + ".dd",
           "zentap avi": out + ".avi", "zentap asf": out + ".asf", "zentap qrf": out + ".qrf",
           "zentap avi sync 0": out + "-0.avi", "zentap asf sync 0": out + "-0.asf", "zentap qrf sync 0": out + "-0.qrf",
           "gstreamer avimux": out + "-gst.avi"}

def remove(name):
    # The tool's partial output of an interrupted run would be in the way too.
    for path in (outputs[name], outputs[name] + ".partial"):
        if os.path.exists(path):
            os.unlink(path)

def run(name):
    """Wall time and CPU seconds of one run."""
    remove(name)
    start = time.perf_counter()
    child = subprocess.Popen(commands[name], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{name}: exit status {child.returncode}")
    return elapsed, usage.ru_utime + usage.ru_stime

names = list(commands)
for name in names:  # warm-up: input in the page cache, programs loaded
    run(name)
times = {name: [] for name in names}
cpu = {name: [] for name in names}
for i in range(runs):
    order = names[i % len(names):] + names[:i % len(names)]  # a different command goes first each round
    for name in order:
        elapsed, used = run(name)
        times[name].append(elapsed)
        cpu[name].append(used)
for name in names:
    remove(name)

size_mb = os.path.getsize(source) / 1e6
median = {name: statistics.median(times[name]) for name in names}
print(f"input: {source}, {size_mb:.1f} MB; {runs} interleaved runs each, new output files; medians")
for name in names:
    print(f"{name:17s} {median[name] * 1000:7.1f} ms  (min {min(times[name]) * 1000:7.1f}, max "
          f"{max(times[name]) * 1000:7.1f})  cpu {statistics.median(cpu[name]) * 1000:7.1f} ms  "
          f"{size_mb / median[name]:6.0f} MB/s")
for kind in ("avi", "asf", "qrf"):
    ours = median['zentap ' + kind]
    print(f"zentap {kind} / cat:               {ours / median['cat']:5.2f}x  (aim: at most 1.2x);"
          f"  / cat + fsync: {ours / median['cat + fsync']:5.2f}x;  / dd conv=fsync: {ours / median['dd conv=fsync']:5.2f}x;"
          f"  sync every second / none: {ours / median['zentap ' + kind + ' sync 0']:5.2f}x")
print(f"gstreamer avimux / zentap avi:  {median['gstreamer avimux'] / median['zentap avi']:5.2f}x  (aim: at least 2.5x)")
PY
