"""Where a player's CPU goes, per process and thread of its whole tree.

    threads.py [--warmup S] [--seconds S] [--platform x11|wayland|wayland-nocsd|sway] -- COMMAND...

Starts COMMAND (under a private compositor for the Wayland platforms, as
measure.py does), waits the warm-up, reads utime+stime of every thread of
every process below it from /proc, waits the measuring time, reads again and
prints the difference per thread (a thread that started in between counts from
zero; one that ended in between is left out), per process and in total, then
stops the command. Thread names are what the threads call themselves
(QSGRenderThread, mpv/vo, llvmpipe-N for software OpenGL's rasterizers).
For finding where the time goes; the benchmark's figures are measure.py's."""
import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compositors  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from procfs import tree  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def comm(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return "?"


def snapshot(root):
    """(pid, tid) -> (process name, thread name, cpu seconds)."""
    out = {}
    for pid in tree(root):
        pname = comm("/proc/%d/comm" % pid)
        try:
            tids = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tids:
            try:
                with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                    s = f.read()
            except OSError:
                continue
            name = s[s.index("(") + 1:s.rindex(")")]
            fields = s[s.rindex(")") + 2:].split()
            out[(pid, int(tid))] = (pname, name, (int(fields[11]) + int(fields[12])) / TICK)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--warmup", type=float, default=4)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--platform", default="x11")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    cmd = a.command[1:] if a.command[:1] == ["--"] else a.command
    with compositors.session(a.platform) as env:
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        try:
            time.sleep(a.warmup)
            before = snapshot(proc.pid)
            t0 = time.monotonic()
            time.sleep(a.seconds)
            after = snapshot(proc.pid)
            wall = time.monotonic() - t0
        finally:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
                proc.wait(timeout=10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
    rows, procs = [], {}
    for key in set(before) | set(after):
        pname, tname, end = after.get(key, before.get(key))
        start = before[key][2] if key in before else 0.0
        end = after[key][2] if key in after else start
        d = end - start
        rows.append((d, "%d %s" % (key[0], pname), tname))
        procs["%d %s" % (key[0], pname)] = procs.get("%d %s" % (key[0], pname), 0.0) + d
    total = sum(r[0] for r in rows)
    print("%.1f s measured; CPU seconds per second of wall time (1.00 = one core)" % wall)
    for name, d in sorted(procs.items(), key=lambda kv: -kv[1]):
        print("  process %-32s %6.3f" % (name, d / wall))
    for d, pname, tname in sorted(rows, reverse=True):
        if d > 0:
            print("    %-32s %-20s %6.3f" % (pname, tname, d / wall))
    print("  total %.3f" % (total / wall))


if __name__ == "__main__":
    main()
