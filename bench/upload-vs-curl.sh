#!/usr/bin/env bash
# Upload throughput of `zentap upload` to a local Ceph gateway beside curl's
# own SigV4 upload of the same file (`curl --aws-sigv4 "aws:amz:us-east-1:s3"
# --user KEY:SECRET -H "x-amz-content-sha256: SHA" -T FILE`), and the CPU
# time of `zentap record` into segments with --upload against without.
#
#   bench/upload-vs-curl.sh [WORK_DIR]     RUNS=N (default 5)
#
# The cluster is the tests' (tests/s3/ceph-cluster.sh: one monitor, one OSD
# on the in-memory store, the beast gateway on loopback), started in
# WORK_DIR/cluster and stopped at the end. Files of 8 MiB (one PUT for both)
# and 64 MiB (zentap: a multipart upload in 8 MiB parts; curl: one PUT) of
# random bytes; every run puts new object names, so that zentap's check of
# what the store already holds finds nothing. curl is timed with the file's
# SHA-256 computed before (curl alone) and with sha256sum in the time
# (hash + curl: what an upload has to do); zentap computes its SHA-256 and
# MD5 itself. The figures are medians of the runs, the commands taking
# turns.
#
# The CPU figures: the 720p stream of bench/record-vs-gstreamer.sh (about
# 120 MB, made once with GStreamer's x264enc and kept in WORK_DIR) recorded
# into 16 MiB avi segments, with and without --upload (user + system time of
# the whole process, from /usr/bin/time, and its wall time, the uploads'
# wait at the end included).
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-${TMPDIR:-/tmp}/zentap-bench}
runs=${RUNS:-5}
mkdir -p "$work"

for tool in curl python3 sha256sum /usr/bin/time gst-launch-1.0; do
  command -v "$tool" > /dev/null || { echo "upload-vs-curl: $tool is not installed" >&2; exit 1; }
done

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j"$jobs" --target zentap_cli > /dev/null
zentap=$PWD/build/zentap

input=$work/snow-720p-120mb.h264
if [ ! -s "$input" ]; then
  echo "generating $input ..."
  gst-launch-1.0 -q videotestsrc num-buffers=1500 pattern=snow \
    ! video/x-raw,width=1280,height=720,framerate=25/1 \
    ! x264enc bitrate=17500 speed-preset=ultrafast key-int-max=25 \
    ! video/x-h264,stream-format=byte-stream ! filesink location="$input"
fi

cluster=$work/cluster
trap 'bash tests/s3/ceph-cluster.sh stop "$cluster"' EXIT
bash tests/s3/ceph-cluster.sh start "$cluster"
set -a
. "$cluster/env"
set +a

python3 - "$work" "$input" "$zentap" "$runs" <<'PY'
import hashlib, os, shutil, statistics, subprocess, sys, time

work, source, zentap, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
endpoint = os.environ["S3_ENDPOINT"]
user = os.environ["AWS_ACCESS_KEY_ID"] + ":" + os.environ["AWS_SECRET_ACCESS_KEY"]
empty = hashlib.sha256(b"").hexdigest()
sigv4 = ["--aws-sigv4", "aws:amz:us-east-1:s3", "--user", user]

def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)

run(["curl", "-sS", "-f", "-X", "PUT", *sigv4, "-H", "x-amz-content-sha256: " + empty, endpoint + "/bench"])

files = {}
for mib in (8, 64):
    path = os.path.join(work, "random-%dmib.bin" % mib)
    if not os.path.exists(path) or os.path.getsize(path) != mib << 20:
        with open(path, "wb") as out:
            out.write(os.urandom(mib << 20))
    files[mib] = path

def curl_put(path, key, sha):
    run(["curl", "-sS", "-f", *sigv4, "-H", "x-amz-content-sha256: " + sha, "-T", path, endpoint + "/bench/" + key])

results = {}
for n in range(runs + 1):  # the first round warms up, untimed
    for mib, path in files.items():
        name = os.path.basename(path)
        begin = time.monotonic()
        run([zentap, "upload", "-q", path, "--to", "s3://bench/z%d/" % n, "--s3-endpoint", endpoint])
        took_zentap = time.monotonic() - begin
        sha = subprocess.run(["sha256sum", path], check=True, capture_output=True, text=True).stdout.split()[0]
        begin = time.monotonic()
        curl_put(path, "c%d/%s" % (n, name), sha)
        took_curl = time.monotonic() - begin
        begin = time.monotonic()
        sha = subprocess.run(["sha256sum", path], check=True, capture_output=True, text=True).stdout.split()[0]
        curl_put(path, "h%d/%s" % (n, name), sha)
        took_hashed = time.monotonic() - begin
        if n == 0:
            continue
        for label, took in (("zentap upload", took_zentap), ("curl alone", took_curl),
                            ("sha256sum + curl", took_hashed)):
            results.setdefault((mib, label), []).append(took)

print("\nupload to the local gateway (median of %d runs)" % runs)
print("%-8s %-18s %9s %9s" % ("file", "command", "seconds", "MB/s"))
for (mib, label), times in results.items():
    median = statistics.median(times)
    print("%-8s %-18s %9.3f %9.1f" % ("%d MiB" % mib, label, median, (mib << 20) / 1e6 / median))

def timed(args):
    out = subprocess.run(["/usr/bin/time", "-f", "%e %U %S", *args], check=True, capture_output=True, text=True)
    wall, user_s, system_s = (float(x) for x in out.stderr.strip().splitlines()[-1].split())
    return wall, user_s + system_s

cpu = {}
for n in range(runs + 1):
    for label, extra in (("without --upload", []),
                         ("with --upload", ["--upload", "s3://bench/rec%d/" % n, "--s3-endpoint", endpoint])):
        out = os.path.join(work, "segments")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        wall, used = timed([zentap, "record", source, "-q", "-o", os.path.join(out, "s-%03d.avi"),
                            "--segment-size", "16M", *extra])
        if n > 0:
            cpu.setdefault(label, []).append((wall, used))
shutil.rmtree(os.path.join(work, "segments"), ignore_errors=True)

size = os.path.getsize(source) / 1e6
print("\nzentap record of %.0f MB into 16 MiB avi segments (median of %d runs)" % (size, runs))
print("%-18s %12s %12s" % ("", "CPU seconds", "wall seconds"))
for label, samples in cpu.items():
    print("%-18s %12.3f %12.3f" % (label, statistics.median(s[1] for s in samples),
                                   statistics.median(s[0] for s in samples)))
PY
