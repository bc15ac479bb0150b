"""Private headless compositors for the playback benchmark's Wayland rows.

session(platform) yields the environment a client needs:
  "x11"            the caller's own (the X display it runs under)
  "wayland"        a headless weston (GL renderer). weston offers no
                   server-side window frames, so Qt draws its own.
  "wayland-nocsd"  the same, with Qt's own frame turned off: what that frame
                   costs, for comparison only
  "sway"           a headless sway (wlroots), which offers server-side frames
                   (xdg-decoration) as KDE Plasma does, so Qt draws none.
                   Without a DRM device wlroots can only composite with its
                   pixman renderer; the clients draw with llvmpipe either way.
"""
import contextlib
import os
import shutil
import subprocess
import tempfile
import time

PLATFORMS = ("x11", "wayland", "wayland-nocsd", "sway")


def _wait_for(path, proc, what):
    deadline = time.monotonic() + 30
    while not os.path.exists(path):
        if proc.poll() is not None or time.monotonic() > deadline:
            raise SystemExit("%s did not start" % what)
        time.sleep(0.1)


@contextlib.contextmanager
def _compositor(cmd, socket_name, extra_env, runtime_owner=None, config=None):
    runtime = tempfile.mkdtemp(prefix="velmora-bench-wl-")
    os.chmod(runtime, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    server_env = dict(env, HOME=runtime, **extra_env)
    if config is not None:
        path = os.path.join(runtime, "config")
        with open(path, "w") as f:
            f.write(config)
        cmd = cmd + ["-c", path]
    if runtime_owner:
        # sway refuses to run as root; run it as an unprivileged user, whose
        # socket root's clients can still reach.
        shutil.chown(runtime, *runtime_owner)
        cmd = ["setpriv", "--reuid=%s" % runtime_owner[0], "--regid=%s" % runtime_owner[1], "--clear-groups"] + cmd
    proc = subprocess.Popen(cmd, env=server_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        socket = os.path.join(runtime, socket_name)
        _wait_for(socket, proc, cmd[0] if not runtime_owner else "sway")
        env.update(WAYLAND_DISPLAY=socket, QT_QPA_PLATFORM="wayland")
        yield env
    finally:
        proc.terminate()
        proc.wait()
        shutil.rmtree(runtime, ignore_errors=True)


# Floating windows keep the size they ask for, as on a desktop; tiling would
# give every window the whole output.
SWAY_CONFIG = """output HEADLESS-1 resolution 1920x1080
xwayland disable
for_window [app_id=".*"] floating enable
"""


@contextlib.contextmanager
def session(platform):
    if platform == "x11":
        yield dict(os.environ)
    elif platform in ("wayland", "wayland-nocsd"):
        with _compositor(["weston", "--backend=headless-backend.so", "--use-gl", "--socket=wayland-bench",
                          "--idle-time=0", "--width=1920", "--height=1080"], "wayland-bench", {}) as env:
            if platform == "wayland-nocsd":
                env["QT_WAYLAND_DISABLE_WINDOWDECORATION"] = "1"
            yield env
    elif platform == "sway":
        owner = ("nobody", "nogroup") if os.getuid() == 0 else None
        with _compositor(["sway"], "wayland-1",
                         {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"},
                         owner, SWAY_CONFIG) as env:
            yield env
    else:
        raise SystemExit("unknown platform %s" % platform)
