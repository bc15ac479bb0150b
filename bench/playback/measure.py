"""Runs the player under test and standalone mpv alternately on each clip and
prints RESULT lines: CPU seconds of the process (getrusage of the child, all
its threads) and dropped frames, medians, as ratios to standalone mpv."""
import os
import shlex
import statistics
import subprocess
import sys

under_test, lua, seconds, reps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
clips = [a.split("=") for a in sys.argv[5:]]
cores = os.cpu_count()


def run(cmd):
    """Returns (cpu seconds, frame drops, vo drops) of one run."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    drops = [l.split() for l in out.splitlines() if l.startswith("DROPS ")]
    if proc.returncode != 0 or not drops:
        raise SystemExit("run failed (%d): %s" % (proc.returncode, " ".join(cmd)))
    return usage.ru_utime + usage.ru_stime, int(drops[-1][1]), int(drops[-1][2])


def ratio(v, b):
    if b == 0:
        return "inf" if v else "1.00"
    return "%.2f" % (v / b)


for name, path, size in clips:
    w, h = size.split("x")
    shell_cmd = shlex.split(under_test) + [path, str(seconds), w, h]
    mpv_cmd = ["mpv", "--no-config", "--vo=gpu", "--gpu-sw", "--ao=null", "--geometry=%s" % size,
               "--no-osc", "--script=%s" % lua, "--script-opts=bench-seconds=%d" % seconds, path]
    shell, mpv = [], []
    for _ in range(reps):
        shell.append(run(shell_cmd))
        mpv.append(run(mpv_cmd))
    med = lambda rs, i: statistics.median(r[i] for r in rs)
    note = "cores=%d reps=%d %ds" % (cores, reps, seconds)
    cpu, cpu0 = med(shell, 0), med(mpv, 0)
    print("RESULT|playback %s CPU seconds|%.2f|%.2f|%s|<=1.50|%s" % (name, cpu, cpu0, ratio(cpu, cpu0), note),
          flush=True)
    for i, label in ((1, "frame-drop-count"), (2, "vo-drop-frame-count")):
        v, b = med(shell, i), med(mpv, i)
        print("RESULT|playback %s %s|%g|%g|%s|<=baseline|%s" % (name, label, v, b, ratio(v, b), note), flush=True)
