"""Runs the player under test and standalone mpv alternately on each clip and
prints RESULT lines: CPU seconds of the process (getrusage of the child, all
its threads) and dropped frames, medians, as ratios to standalone mpv; and the
frames per second the player under test presented, against the clip's rate
(more than the clip's rate is drawing without a new frame).

A clip argument is NAME=PATH=WxH[=PLATFORM], PLATFORM one of compositors.py's:
x11 (the default: the X display this runs under), wayland (a private headless
weston), wayland-nocsd (the same without Qt's own window frame; for
comparison, no goal) or sway (a private headless sway).

Where the Wayland difference goes: weston draws no window frames, so Qt
draws its own, and with one it renders the window into a framebuffer and
copies that with the frame onto the surface: a clear and two more
full-window draws, about a third of mpv's own CPU under software OpenGL at
720p. Compositors that offer server-side frames (xdg-decoration: KDE Plasma,
Sway) spare it; the sway row shows that case, the nocsd row what the frame
costs on weston.

For where the time goes per thread, see threads.py."""
import os
import re
import shlex
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compositors  # noqa: E402

under_test, lua, seconds, reps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
clips = [a.split("=") for a in sys.argv[5:]]
cores = os.cpu_count()
CLIP_FPS = 30  # the run script's clips
FPS_LINE = re.compile(r"window frames per second: ([0-9.]+)")


def run(cmd, env=None):
    """Returns (cpu seconds, frame drops, vo drops, presented fps or None) of one run."""
    with tempfile.TemporaryFile("w+", errors="replace") as err:
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=err, text=True, errors="replace", env=env)
        out = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        fps = FPS_LINE.findall(err.read())
    drops = [l.split() for l in out.splitlines() if l.startswith("DROPS ")]
    if proc.returncode != 0 or not drops:
        raise SystemExit("run failed (%d): %s" % (proc.returncode, " ".join(cmd)))
    return (usage.ru_utime + usage.ru_stime, int(drops[-1][1]), int(drops[-1][2]),
            float(fps[-1]) if fps else None)


def ratio(v, b):
    if b == 0:
        return "inf" if v else "1.00"
    return "%.2f" % (v / b)


# The X11 goal is tighter than Wayland's: there both players draw through the
# same X server, under Wayland the shell's Qt adds its own frame callbacks and
# buffer handling on top of mpv's. The nocsd row only explains the weston one.
GOALS = {"x11": "<=1.20", "wayland": "<=1.30", "wayland-nocsd": "-", "sway": "<=1.30"}

for spec in clips:
    name, path, size = spec[:3]
    platform = spec[3] if len(spec) > 3 else "x11"
    w, h = size.split("x")
    shell_cmd = shlex.split(under_test) + [path, str(seconds), w, h]
    mpv_cmd = ["mpv", "--no-config", "--vo=gpu", "--gpu-sw", "--ao=null", "--geometry=%s" % size,
               "--no-osc", "--script=%s" % lua, "--script-opts=bench-seconds=%d" % seconds, path]
    if platform != "x11":
        mpv_cmd.insert(3, "--gpu-context=wayland")
    shell, mpv = [], []
    with compositors.session(platform) as env:
        for _ in range(reps):
            shell.append(run(shell_cmd, env))
            mpv.append(run(mpv_cmd, env))
    med = lambda rs, i: statistics.median(r[i] for r in rs)
    note = "cores=%d reps=%d %ds %s" % (cores, reps, seconds, platform)
    cpu, cpu0 = med(shell, 0), med(mpv, 0)
    print("RESULT|playback %s CPU seconds|%.2f|%.2f|%s|%s|%s" % (name, cpu, cpu0, ratio(cpu, cpu0), GOALS[platform],
                                                              note), flush=True)
    for i, label in ((1, "frame-drop-count"), (2, "vo-drop-frame-count")):
        v, b = med(shell, i), med(mpv, i)
        print("RESULT|playback %s %s|%g|%g|%s|<=baseline|%s" % (name, label, v, b, ratio(v, b), note), flush=True)
    if all(r[3] is not None for r in shell):
        # Against the clip's own rate; a player that drops frames presents fewer.
        fps = med(shell, 3)
        print("RESULT|playback %s window frames per second|%.1f|%d|%s|<=1.10|%s" % (
            name, fps, CLIP_FPS, ratio(fps, CLIP_FPS), note), flush=True)
