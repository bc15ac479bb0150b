"""Runs the player under test and standalone mpv alternately on each clip and
prints RESULT lines: CPU seconds of the process (getrusage of the child, all
its threads) and dropped frames, medians, as ratios to standalone mpv.

A clip argument is NAME=PATH=WxH, or NAME=PATH=WxH=wayland for a row where
both players run natively under one private headless weston (GL renderer),
or =wayland-nocsd for the same without Qt's client-side window frame.

Where the Wayland difference goes: weston draws no window frames, so Qt
draws its own, and with one it renders the window into a framebuffer and
copies that with the frame onto the surface, a second full-window pass that
costs about as much as mpv's drawing under software OpenGL. Compositors that
offer server-side frames (xdg-decoration: KDE Plasma, Sway) spare it; the
nocsd row shows that case."""
import contextlib
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

under_test, lua, seconds, reps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
clips = [a.split("=") for a in sys.argv[5:]]
cores = os.cpu_count()


@contextlib.contextmanager
def weston():
    """A private headless weston; yields the environment its clients need."""
    runtime = tempfile.mkdtemp(prefix="velmora-bench-weston-")
    os.chmod(runtime, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    env.pop("DISPLAY", None)
    proc = subprocess.Popen(["weston", "--backend=headless-backend.so", "--use-gl", "--socket=wayland-bench",
                             "--idle-time=0", "--width=1920", "--height=1080"],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        socket = os.path.join(runtime, "wayland-bench")
        deadline = time.monotonic() + 30
        while not os.path.exists(socket):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("weston did not start")
            time.sleep(0.1)
        env.update(WAYLAND_DISPLAY=socket, QT_QPA_PLATFORM="wayland")
        yield env
    finally:
        proc.terminate()
        proc.wait()
        shutil.rmtree(runtime, ignore_errors=True)


def run(cmd, env=None):
    """Returns (cpu seconds, frame drops, vo drops) of one run."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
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


# The X11 goal is tighter than Wayland's: there both players draw through the
# same X server, under Wayland the shell's Qt adds its own frame callbacks and
# buffer handling on top of mpv's.
GOALS = {"x11": "<=1.20", "wayland": "<=1.30", "wayland-nocsd": "<=1.30"}

for spec in clips:
    name, path, size = spec[:3]
    platform = spec[3] if len(spec) > 3 else "x11"
    w, h = size.split("x")
    shell_cmd = shlex.split(under_test) + [path, str(seconds), w, h]
    mpv_cmd = ["mpv", "--no-config", "--vo=gpu", "--gpu-sw", "--ao=null", "--geometry=%s" % size,
               "--no-osc", "--script=%s" % lua, "--script-opts=bench-seconds=%d" % seconds, path]
    wayland = platform.startswith("wayland")
    if wayland:
        mpv_cmd.insert(3, "--gpu-context=wayland")
    shell, mpv = [], []
    with (weston() if wayland else contextlib.nullcontext(None)) as env:
        if platform == "wayland-nocsd":
            env["QT_WAYLAND_DISABLE_WINDOWDECORATION"] = "1"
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
