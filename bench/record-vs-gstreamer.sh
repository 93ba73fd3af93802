#!/usr/bin/env bash
# Whole-process times of `zentap record` of a 720p H.264 stream of about
# 120 MB into a new avi, asf and qrf file (with its default sync interval of
# a second and with --sync-interval 0), beside two yardsticks that copy the
# same bytes into a new file, `cat` (no sync) and `dd bs=1M conv=fsync` (the
# tool syncs its file before the rename that puts it in place, so this is
# its own yardstick), and beside GStreamer's muxers on the same stream into
# a new file: `filesrc ! h264parse ! MUXER ! filesink` with avimux,
# zentapmux format=avi, matroskamux and mp4mux (the last two want
# presentation times, which h264parse does not give the frames of an Annex B
# file: bench/gst_dts_to_pts runs them with the decoding time copied over).
# With the wall time of each run goes its CPU time (user + system), which
# other work on the machine disturbs less.
#
#   bench/record-vs-gstreamer.sh [WORK_DIR]     RUNS=N (default 11)
#                                               PIN=CPUS (taskset list; default
#                                               the last four CPUs; PIN= none)
#
# Every run writes a file that does not exist yet (the previous run's output
# is removed before, untimed): replacing a file by truncating it would make
# the final close wait for the kernel to write the whole file out on ext4,
# for cat as much as for the others. The commands take turns run by run, so
# that all of them see the same state of the machine; a ratio is taken
# within each round (this command's run against the yardstick's run of the
# same round) and the median of those per-round ratios is given, with its
# range, rather than a ratio of medians, which pairs runs made at different
# moments. Every command runs pinned to the same CPUs, and the load of the
# machine is printed before and after. The input is generated once with
# GStreamer's x264enc (1500 frames of 1280x720 noise, a key frame every 25)
# and kept in WORK_DIR (default ${TMPDIR:-/tmp}/zentap-bench); it stays in
# the page cache, as a warm-up run of each command makes sure. Needs
# gst-launch-1.0 with x264enc, the GStreamer development files (for the
# plugin and the runner), taskset, and python3. The release build goes to
# build-rel (BUILD=DIR for another).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-${TMPDIR:-/tmp}/zentap-bench}
runs=${RUNS:-11}
build=${BUILD:-build-rel}
mkdir -p "$work"
input=$work/snow-720p-120mb.h264

for tool in gst-launch-1.0 python3 taskset; do
  command -v "$tool" > /dev/null || { echo "record-vs-gstreamer: $tool is not installed" >&2; exit 1; }
done

cpus=$(nproc 2>/dev/null || echo 2)
jobs=$cpus
[ "$jobs" -gt 6 ] && jobs=6
if [ -z "${PIN+set}" ]; then
  if [ "$cpus" -ge 6 ]; then PIN="$((cpus - 4))-$((cpus - 1))"; else PIN=""; fi
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"$jobs" --target zentap_cli gstzentap gst_dts_to_pts > /dev/null
zentap=$PWD/$build/zentap
runner=$PWD/$build/bench/gst_dts_to_pts
plugins=$PWD/$build/gst

if [ ! -s "$input" ]; then
  echo "generating $input ..."
  gst-launch-1.0 -q videotestsrc num-buffers=1500 pattern=snow \
    ! video/x-raw,width=1280,height=720,framerate=25/1 \
    ! x264enc bitrate=17500 speed-preset=ultrafast key-int-max=25 \
    ! video/x-h264,stream-format=byte-stream ! filesink location="$input"
fi

GST_PLUGIN_PATH=$plugins python3 - "$work" "$input" "$zentap" "$runs" "$runner" "$PIN" <<'PY'
import os, statistics, subprocess, sys, time

work, source, zentap, runs, runner, pin = sys.argv[1:7]
runs = int(runs)
out = os.path.join(work, "out")

def gst(muxer, name):
    return ["gst-launch-1.0", "-q", "filesrc", f"location={source}", "!", "h264parse", "!", *muxer.split(), "!",
            "filesink", f"location={name}"]

# name: (command, output file)
commands = {
    "cat":           (["sh", "-c", f'exec cat "{source}" > "{out}.bin"'], out + ".bin"),
    # A copy in 1 MiB writes, flushed to the disk before dd ends: as durable
    # as the tool makes its output.
    "dd conv=fsync": (["dd", f"if={source}", f"of={out}.dd", "bs=1M", "conv=fsync", "status=none"], out + ".dd"),
    "zentap avi":    ([zentap, "record", source, "-o", out + ".avi", "--quiet"], out + ".avi"),
    "zentap asf":    ([zentap, "record", source, "-o", out + ".asf", "--quiet"], out + ".asf"),
    "zentap qrf":    ([zentap, "record", source, "-o", out + ".qrf", "--quiet"], out + ".qrf"),
    # Without syncing the file in progress (--sync-interval 0): what the
    # default of one sync a second costs.
    "zentap avi sync 0": ([zentap, "record", source, "-o", out + "-0.avi", "--quiet", "--sync-interval", "0"],
                          out + "-0.avi"),
    "zentap asf sync 0": ([zentap, "record", source, "-o", out + "-0.asf", "--quiet", "--sync-interval", "0"],
                          out + "-0.asf"),
    "zentap qrf sync 0": ([zentap, "record", source, "-o", out + "-0.qrf", "--quiet", "--sync-interval", "0"],
                          out + "-0.qrf"),
    "gst avimux":      (gst("avimux", out + "-gst.avi"), out + "-gst.avi"),
    "gst zentapmux":   (gst("zentapmux format=avi", out + "-zgst.avi"), out + "-zgst.avi"),
    "gst matroskamux": ([runner, "matroskamux", source, out + "-gst.mkv"], out + "-gst.mkv"),
    "gst mp4mux":      ([runner, "mp4mux", source, out + "-gst.mp4"], out + "-gst.mp4"),
}
pinned = ["taskset", "-c", pin] if pin else []

def remove(name):
    # The tool's partial output of an interrupted run would be in the way too.
    for path in (commands[name][1], commands[name][1] + ".partial"):
        if os.path.exists(path):
            os.unlink(path)

def run(name):
    """Wall time and CPU seconds (user + system) of one run."""
    remove(name)
    start = time.perf_counter()
    child = subprocess.Popen(pinned + commands[name][0], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{name}: exit status {os.waitstatus_to_exitcode(status)}")
    return elapsed, usage.ru_utime + usage.ru_stime

def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])

names = list(commands)
load_before = load()
for name in names:  # warm-up: input in the page cache, programs loaded
    run(name)
wall = {name: [] for name in names}
cpu = {name: [] for name in names}
for i in range(runs):
    order = names[i % len(names):] + names[:i % len(names)]  # a different command goes first each round
    for name in order:
        elapsed, used = run(name)
        wall[name].append(elapsed)
        cpu[name].append(used)
for name in names:
    remove(name)

size_mb = os.path.getsize(source) / 1e6
print(f"input: {source}, {size_mb:.1f} MB; {runs} interleaved rounds, new output files")
print(f"pinned to CPUs {pin if pin else '(not pinned)'} of {os.cpu_count()}; load average {load_before} before, "
      f"{load()} after")
print(f"{'':18s} {'wall ms':>8s} {'(min':>8s} {'max)':>8s} {'cpu ms':>8s} {'MB/s':>6s}   medians of the runs")
for name in names:
    print(f"{name:18s} {statistics.median(wall[name]) * 1000:8.1f} {min(wall[name]) * 1000:8.1f} "
          f"{max(wall[name]) * 1000:8.1f} {statistics.median(cpu[name]) * 1000:8.1f} "
          f"{size_mb / statistics.median(wall[name]):6.0f}")

def ratio(kind, name, base, aim=""):
    """The median and range of the per-round ratios of name to base."""
    values = kind[name], kind[base]
    per_round = sorted(a / b for a, b in zip(*values))
    label = f"{name} / {base}"
    print(f"  {label:36s} {statistics.median(per_round):5.2f}x  ({per_round[0]:.2f}-{per_round[-1]:.2f}){aim}")

print("wall time, per-round ratios: median (range)")
for kind in ("avi", "asf", "qrf"):
    ratio(wall, f"zentap {kind}", "dd conv=fsync", "  (aim: at most 1.0x)")
    ratio(wall, f"zentap {kind}", "cat")
    ratio(wall, f"zentap {kind}", f"zentap {kind} sync 0")
for name in ("gst avimux", "gst zentapmux", "gst matroskamux", "gst mp4mux"):
    ratio(wall, name, "zentap avi")
print("cpu time (user + system), per-round ratios: median (range)")
for kind in ("avi", "asf", "qrf"):
    ratio(cpu, f"zentap {kind}", "cat", "  (aim: at most 1.5x)")
ratio(cpu, "dd conv=fsync", "cat")
ratio(cpu, "gst zentapmux", "gst avimux", "  (aim: at most 1.0x)")
for name in ("gst matroskamux", "gst mp4mux"):
    ratio(cpu, name, "gst avimux")
PY
