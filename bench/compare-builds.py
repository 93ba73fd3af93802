#!/usr/bin/env python3
"""Times `zentap record` of two builds against `dd bs=1M conv=fsync`.

    bench/compare-builds.py OLD_ZENTAP NEW_ZENTAP INPUT.h264 [ROUNDS] [WORKDIR]

Each round runs dd and both builds for every type, in an order that turns
by one each round, into new files in WORKDIR (default: the input's
directory). Printed: the median wall time and CPU (user + system) of each
command, and the medians of the per-round ratios new/dd, old/dd and
new/old, which a busy machine disturbs less than ratios of medians. The
tool fsyncs each file before its rename, so dd with conv=fsync into a new
file is the yardstick of the same work.
"""
import os, statistics, subprocess, sys, time

if len(sys.argv) < 4:
    sys.exit(__doc__)
old, new, src = sys.argv[1:4]
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 21
work = sys.argv[5] if len(sys.argv) > 5 else os.path.dirname(os.path.abspath(src))
out = os.path.join(work, "compare-builds")
types = ("avi", "asf", "qrf")
cmds = {"dd": ["dd", f"if={src}", f"of={out}.dd", "bs=1M", "conv=fsync", "status=none"]}
outs = {"dd": out + ".dd"}
for t in types:
    for side, tool in (("old", old), ("new", new)):
        outs[f"{side} {t}"] = f"{out}-{side}.{t}"
        cmds[f"{side} {t}"] = [tool, "record", src, "-o", outs[f"{side} {t}"], "--quiet"]


def remove(name):
    for p in (outs[name], outs[name] + ".partial"):
        if os.path.exists(p):
            os.unlink(p)


def run(name):
    remove(name)
    start = time.perf_counter()
    child = subprocess.Popen(cmds[name])
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{name} failed: {' '.join(cmds[name])}")
    return wall, usage.ru_utime + usage.ru_stime


names = list(cmds)
for n in names:
    run(n)  # warm the cache and the file system
wall = {n: [] for n in names}
cpu = {n: [] for n in names}
for i in range(rounds):
    for n in names[i % len(names):] + names[:i % len(names)]:
        w, c = run(n)
        wall[n].append(w)
        cpu[n].append(c)
for n in names:
    remove(n)
print(f"{rounds} rounds, load {open('/proc/loadavg').read().split()[0]}")
for n in names:
    print(f"{n:8s} wall {statistics.median(wall[n]) * 1000:7.1f} ms  cpu {statistics.median(cpu[n]) * 1000:6.1f} ms")
for t in types:
    ratio = lambda a, b: statistics.median(x / y for x, y in zip(wall[a], wall[b]))
    print(f"{t}: per-round new/dd {ratio('new ' + t, 'dd'):.2f}  old/dd {ratio('old ' + t, 'dd'):.2f}  "
          f"new/old {ratio('new ' + t, 'old ' + t):.2f}  cpu new/old "
          f"{statistics.median(cpu['new ' + t]) / statistics.median(cpu['old ' + t]):.2f}")
