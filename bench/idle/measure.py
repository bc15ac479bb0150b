"""Idle CPU and resident memory of the shell against a bare QML web view that
shows the same page, both measured here, one after the other.

    measure.py VELMORA BARE WEBUI_DIR QWEBCHANNEL_JS PROBE_JS CLIP SECONDS [MPV_FOOTPRINT]

Serves the reference web UI from a small server of its own on a free loopback
port (with the probe script injected), starts each program in its own process
group with its own HOME and TMPDIR, waits until the probe reports the page
ready (or, for the paused case, a clip loaded and paused), lets it settle,
then takes utime+stime from /proc over SECONDS of wall time: of the main
process and of its whole tree (the web engine's helper processes), the run
time of every thread in nanoseconds (schedstat, for ratios against a baseline
that uses less than a clock tick), and how often each thread of the main
process went to sleep and woke again (voluntary context switches). A third
program, the bare web view with a web channel its page connects to, shows
what Qt's channel costs by itself; a last run of the shell measures how long
a property change takes to reach a quiet page. Prints RESULT lines.
"""
import http.server
import os
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from procfs import tree  # noqa: E402

VELMORA, BARE, WEBUI, QWC, PROBE, CLIP = sys.argv[1:7]
SECONDS = float(sys.argv[7])
MPV_FOOTPRINT = sys.argv[8] if len(sys.argv) > 8 else None
SETTLE = float(os.environ.get("BENCH_SETTLE", "5"))
READY_LIMIT = 60.0
TCK = os.sysconf("SC_CLK_TCK")
CORES = os.cpu_count()
# Longer than the web view's last settle after a change (15 s after 4 s, 1 s
# and 250 ms): the property delay is measured on a channel that holds updates.
QUIET_MS = int(os.environ.get("BENCH_QUIET_MS", "22000"))

states = {}
states_cv = threading.Condition()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def send(self, body, ctype):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        if u.path == "/bench-report":
            with states_cv:
                states.setdefault(q.get("run", [""])[0], set()).add(q.get("state", [""])[0])
                states_cv.notify_all()
            return self.send(b"ok", "text/plain")
        if u.path in ("/", "/index.html"):
            # The run name travels in the page address; the probe reports it back.
            mode = q.get("mode", ["idle"])[0]
            run = q.get("run", [""])[0]
            with open(os.path.join(WEBUI, "index.html"), "rb") as f:
                page = f.read().decode()
            tag = ('<script src="/bench-probe.js" data-mode="%s" data-clip="%s" data-run="%s" data-quiet="%d">'
                   '</script>\n' % (mode, CLIP, run, QUIET_MS))
            page = page.replace("</head>", tag + "</head>", 1)
            return self.send(page.encode(), "text/html; charset=utf-8")
        files = {"/qwebchannel.js": QWC, "/bench-probe.js": PROBE,
                 "/app.js": os.path.join(WEBUI, "app.js"), "/style.css": os.path.join(WEBUI, "style.css")}
        if u.path in files:
            with open(files[u.path], "rb") as f:
                body = f.read()
            ctype = "text/css" if u.path.endswith(".css") else "application/javascript"
            return self.send(body, ctype)
        self.send_error(404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def ticks(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            s = f.read()
    except OSError:
        return None
    fields = s[s.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def per_thread(pid, name, parse):
    """{tid: parse(text of /proc/PID/task/TID/NAME)} of pid's live threads; a
    thread that ends while it is read is left out."""
    out = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for t in tids:
        try:
            with open("/proc/%d/task/%s/%s" % (pid, t, name)) as f:
                out[int(t)] = parse(f.read())
        except (OSError, ValueError, IndexError):
            pass
    return out


def run_ns(pid):
    """{tid: nanoseconds run} of pid's live threads (schedstat)."""
    return per_thread(pid, "schedstat", lambda text: int(text.split()[0]))


def ns_delta(before, after):
    # Per thread, so that a thread ending in the window takes away only its
    # own share (which is lost), never the others'.
    return sum(max(0, ns - before.get(tid, 0)) for tid, ns in after.items())


def name_and_sleeps(text):
    name, vol = "?", 0
    for line in text.splitlines():
        if line.startswith("Name:"):
            name = line.split(None, 1)[1].strip()
        elif line.startswith("voluntary_ctxt_switches:"):
            vol = int(line.split()[1])
    return (name, vol)


def thread_sleeps(pid):
    """{tid: (name, voluntary context switches)} of pid's live threads."""
    return per_thread(pid, "status", name_and_sleeps)


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def pss_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(name, cmd, run, want):
    home = tempfile.mkdtemp(prefix="velmora-bench-")
    env = dict(os.environ, HOME=home, TMPDIR=home, XDG_CONFIG_HOME=home + "/.config",
               XDG_CACHE_HOME=home + "/.cache", XDG_DATA_HOME=home + "/.local/share",
               QT_QPA_PLATFORM="xcb")
    log = open(os.path.join(home, "log.txt"), "wb")
    p = subprocess.Popen(cmd, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        deadline = time.monotonic() + READY_LIMIT
        with states_cv:
            while want not in states.get(run, set()):
                left = deadline - time.monotonic()
                if left <= 0 or p.poll() is not None:
                    break
                states_cv.wait(min(left, 0.5))
            ok = want in states.get(run, set())
        if not ok:
            log.flush()
            with open(os.path.join(home, "log.txt"), errors="replace") as f:
                tail = f.read()[-3000:]
            raise RuntimeError("%s never reported %r (exit %s); its output ends:\n%s"
                               % (name, want, p.poll(), tail))
        time.sleep(SETTLE)
        pids = tree(p.pid)
        t0 = time.monotonic()
        before = {q: ticks(q) for q in pids}
        ns_before = {q: run_ns(q) for q in pids}
        sleeps_before = thread_sleeps(p.pid)
        time.sleep(SECONDS)
        wall = time.monotonic() - t0
        sleeps_after = thread_sleeps(p.pid)
        if p.poll() is not None:
            raise RuntimeError("%s ended during the measurement (exit %s)" % (name, p.returncode))
        after_pids = tree(p.pid)
        main = (ticks(p.pid) - before[p.pid]) / TCK
        total = 0
        ns_total = 0
        for q in after_pids:
            t = ticks(q)
            if t is not None:
                total += t - (before.get(q) or 0)
            ns_total += ns_delta(ns_before.get(q, {}), run_ns(q))
        wakes = {}
        for tid, (tname, vol) in sleeps_after.items():
            wakes[tid] = (tname, (vol - sleeps_before.get(tid, (tname, 0))[1]) / wall)
        r = {
            "main": 100.0 * main / wall,
            "tree": 100.0 * total / TCK / wall,
            "procs": len(after_pids),
            "rss": status_kb(p.pid, "VmRSS") / 1024.0,
            "hwm": status_kb(p.pid, "VmHWM") / 1024.0,
            "tree_pss": sum(pss_kb(q) for q in after_pids) / 1024.0,
            "main_ns": 100.0 * ns_delta(ns_before[p.pid], run_ns(p.pid)) / 1e9 / wall,
            "tree_ns": 100.0 * ns_total / 1e9 / wall,
            "gui_wakes": wakes.get(p.pid, ("", 0.0))[1],
            "other_wakes": sum(w for tid, (n, w) in wakes.items() if tid != p.pid),
        }
        # The busiest other threads by name, for the note.
        by_name = {}
        for tid, (tname, w) in wakes.items():
            if tid != p.pid:
                by_name[tname] = by_name.get(tname, 0.0) + w
        r["top_wakes"] = ", ".join("%s %.1f" % kv for kv in sorted(by_name.items(), key=lambda kv: -kv[1])[:5] if kv[1] >= 0.05)
        keep = os.environ.get("BENCH_KEEP_SMAPS")
        if keep:  # for finding where the memory goes: one smaps file per process
            os.makedirs(keep, exist_ok=True)
            for q in after_pids:
                try:
                    shutil.copyfile("/proc/%d/smaps" % q, os.path.join(keep, "%s-%d.smaps" % (run, q)))
                    shutil.copyfile("/proc/%d/cmdline" % q, os.path.join(keep, "%s-%d.cmdline" % (run, q)))
                except OSError:
                    pass
        print("# %s: %s" % (name, ", ".join(("%s=%.3g" if isinstance(v, float) else "%s=%s") % (k, v)
                                             for k, v in r.items())), file=sys.stderr, flush=True)
        return r
    finally:
        try:
            os.killpg(p.pid, signal.SIGTERM)
            p.wait(timeout=5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()
        log.close()
        shutil.rmtree(home, ignore_errors=True)


def ratio(a, b):
    # A baseline below the clock's resolution gives no meaningful ratio.
    return "%.2f" % (a / b) if b > 0 else "n/a"


def main():
    # Stopped from outside (a time limit): still end the programs we started,
    # which live in process groups of their own.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    srv = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d/" % srv.server_address[1]

    def url(mode, run):
        return base + "?mode=%s&run=%s" % (mode, run)

    note = "%g s after %g s settling, utime+stime from /proc, xcb under Xvfb (llvmpipe); cores=%d" % (
        SECONDS, SETTLE, CORES)
    # The shell gets --development as well so that it starts no streaming
    # server: the figure is the shell's own cost.
    shell = lambda mode, run: [VELMORA, "--development", "--webui-url=" + url(mode, run)]
    bare = lambda mode, run: [BARE, url(mode, run)]

    res = {}
    for case, want in (("idle", "loaded"), ("paused", "paused")):
        # The baseline has nothing to connect to and cannot play: it shows the same page.
        res["bare", case] = measure("bare web view, " + case, bare(case, "bare-" + case), "bare-" + case, "loaded")
        res["shell", case] = measure("shell, " + case, shell(case, "shell-" + case), "shell-" + case, want)
    res["channel", "idle"] = measure("bare web view with a web channel, idle", [BARE, "--channel", url("idle", "channel-idle")],
                                     "channel-idle", "loaded")
    # Also idles afterwards: a timer the changes left running would show here.
    delay = measure("shell, property delay", shell("propdelay", "shell-delay"), "shell-delay", "loaded")
    delay["states"] = set(states.get("shell-delay", set()))

    for case, what in (("idle", "web UI loaded, no video"), ("paused", "clip loaded and paused")):
        s, b = res["shell", case], res["bare", case]
        print("RESULT|idle CPU, %s, main process (%% of one core)|%.3f|%.3f|%s|< 0.5 %%|%s; %s"
              % (what, s["main"], b["main"], ratio(s["main"], b["main"]), what, note), flush=True)
        print("RESULT|idle CPU, %s, process tree (%% of one core)|%.3f|%.3f|%s|< 0.5 %%|%d vs %d processes; %s"
              % (what, s["tree"], b["tree"], ratio(s["tree"], b["tree"]), s["procs"], b["procs"], note),
              flush=True)
    # The same, as ratios against the bare web view without a channel, from
    # the threads' run times in nanoseconds (the baseline is below a tick).
    nnote = "thread run time (schedstat) over %g s after %g s settling; cores=%d" % (SECONDS, SETTLE, CORES)
    for case, what in (("idle", "web UI loaded, no video"), ("paused", "clip loaded and paused")):
        s, b = res["shell", case], res["bare", case]
        for key, part in (("main_ns", "main process"), ("tree_ns", "process tree")):
            print("RESULT|idle CPU against the bare web view without a channel, %s, %s (%% of one core)|%.4f|%.4f|%s|<= 3|%s"
                  % (what, part, s[key], b[key], ratio(s[key], b[key]), nnote), flush=True)
    c, b = res["channel", "idle"], res["bare", "idle"]
    for key, part in (("main_ns", "main process"), ("tree_ns", "process tree")):
        print("RESULT|idle CPU of the bare web view with a connected web channel, %s (%% of one core)|%.4f|%.4f|%s|-|"
              "what Qt's channel costs by itself; baseline: without a channel; %s" % (part, c[key], b[key], ratio(c[key], b[key]), nnote))
    wnote = "voluntary context switches per second over %g s; baseline: bare web view without a channel" % SECONDS
    for (prog, case), what in ((("shell", "idle"), "shell, idle"), (("shell", "paused"), "shell, paused"),
                               (("channel", "idle"), "bare web view with a channel, idle")):
        r, b = res[prog, case], res["bare", case]
        goal = "<= 2 /s" if prog == "shell" else "-"
        print("RESULT|GUI-thread wakeups, %s (per second)|%.2f|%.2f|%s|%s|%s" % (
            what, r["gui_wakes"], b["gui_wakes"], ratio(r["gui_wakes"], b["gui_wakes"]), goal, wnote))
        print("RESULT|wakeups of the other threads of the main process, %s (per second)|%.1f|%.1f|%s|-|busiest: %s; baseline's: %s" % (
            what, r["other_wakes"], b["other_wakes"], ratio(r["other_wakes"], b["other_wakes"]), r["top_wakes"] or "none",
            b["top_wakes"] or "none"))
    print("RESULT|GUI-thread wakeups, shell, after two isFullscreen changes (per second)|%.2f|%.2f|%s|<= 2 /s|%s; "
          "from %g s after the second change" % (delay["gui_wakes"], res["bare", "idle"]["gui_wakes"],
                                                ratio(delay["gui_wakes"], res["bare", "idle"]["gui_wakes"]), wnote, SETTLE))
    got = dict(x.split("=", 1) for x in delay["states"] if "=" in x)
    for key, what in (("delay-quiet", "after %g s without a change" % (QUIET_MS / 1000.0)),
                      ("delay-recent", "2 s after the previous change")):
        print("RESULT|isFullscreen request to the page seeing the property, %s (ms)|%s|-|-|<= 100 ms|"
              "win-set-visibility from the page to its isFullscreenChanged; the page read the new value in the "
              "win-visibility-changed handler: %s" % (what, got.get(key, "none"),
                                                       {"1": "yes", "0": "no"}.get(got.get("event-fresh"), "?")))

    s, b = res["shell", "idle"], res["bare", "idle"]
    mnote = "main process after the web UI loaded, no video; cores=%d" % CORES
    print("RESULT|resident memory VmRSS (MiB)|%.1f|%.1f|%s|<= 1.25|%s" % (s["rss"], b["rss"], ratio(s["rss"], b["rss"]), mnote))
    print("RESULT|peak resident memory VmHWM (MiB)|%.1f|%.1f|%s|-|%s" % (s["hwm"], b["hwm"], ratio(s["hwm"], b["hwm"]), mnote))
    print("RESULT|process tree proportional memory Pss (MiB)|%.1f|%.1f|%s|-|whole tree, shares split with every process on the machine that maps the same files, so it moves with them; %s"
          % (s["tree_pss"], b["tree_pss"], ratio(s["tree_pss"], b["tree_pss"]), mnote))
    s = res["shell", "paused"]
    print("RESULT|resident memory VmRSS, clip paused (MiB)|%.1f|%.1f|%s|-|baseline: bare web view, same page; cores=%d"
          % (s["rss"], res["bare", "paused"]["rss"], ratio(s["rss"], res["bare", "paused"]["rss"]), CORES))
    if MPV_FOOTPRINT:
        out = subprocess.run([MPV_FOOTPRINT], capture_output=True, text=True, timeout=60)
        vals = out.stdout.split()
        s, b = res["shell", "idle"], res["bare", "idle"]
        gap = s["rss"] - b["rss"]
        if out.returncode == 0 and len(vals) == 3:
            before, loaded, ready = (int(v) / 1024.0 for v in vals)
            print("RESULT|libmpv's own resident memory, loaded and one player initialized (MiB)|%.1f|%.1f|%s|-|"
                  "baseline: the shell's VmRSS above the bare web view's; loading alone %.1f MiB; a small program "
                  "without Qt loads it as the shell does" % (ready - before, gap, ratio(ready - before, gap), loaded - before))
        else:
            print("RESULT|libmpv's own resident memory (MiB)|-|-|-|-|not measured: %s" % (out.stderr.strip()[:120] or out.returncode))
    srv.shutdown()


if __name__ == "__main__":
    main()
