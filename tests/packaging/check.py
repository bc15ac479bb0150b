#!/usr/bin/env python3
"""Checks of the installed shell: layout, desktop files, icons, start, links, package.

One sub-command per CTest case. Each prints what it found and exits non-zero
when a check fails; table rows are checked one by one and every failing row is
reported, not only the first.
"""
import argparse
import configparser
import glob
import hashlib
import http.server
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

failures = []


def check(ok, what):
    """Record one check; returns ok so callers can stop early."""
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def finish():
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)
    sys.exit(0)


def run(cmd, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.STDOUT)
    kw.setdefault("text", True)
    return subprocess.run(cmd, **kw)


def ensure_display():
    """Re-runs this script under a private Xvfb when there is no display."""
    if os.environ.get("DISPLAY"):
        return
    if os.environ.get("VELMORA_PKG_XVFB"):
        sys.exit("no DISPLAY even under xvfb-run")
    env = dict(os.environ, VELMORA_PKG_XVFB="1")
    os.execvpe("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24",
                            sys.executable, *sys.argv], env)


def read_manifest(path):
    """Returns {relative path: (kind, link target or None)} from the expected list."""
    entries = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            kind, rest = line.split(" ", 1)
            target = None
            if kind == "l":
                rest, target = rest.split(" -> ")
            entries[rest] = (kind, target)
    return entries


def scan_tree(root):
    """Same shape as read_manifest, for what actually lies below root."""
    entries = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            if os.path.islink(full):
                entries[rel] = ("l", os.readlink(full))
            elif os.access(full, os.X_OK):
                entries[rel] = ("x", None)
            else:
                entries[rel] = ("f", None)
    return entries


def compare_entries(actual, expected, where):
    """Reports every missing, unexpected or differing entry, then one summary line."""
    wrong = 0
    for rel in sorted(set(expected) | set(actual)):
        if rel not in actual:
            wrong += not check(False, f"{where}: missing {rel}")
        elif rel not in expected:
            wrong += not check(False, f"{where}: unexpected {rel}")
        elif actual[rel] != expected[rel]:
            wrong += not check(False, f"{where}: {rel} is {actual[rel]}, expected {expected[rel]}")
    check(wrong == 0, f"{where}: {len(actual)} entries against {len(expected)} expected")


def png_info(path):
    with open(path, "rb") as f:
        head = f.read(26)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    width, height = struct.unpack(">II", head[16:24])
    return width, height, head[25]  # colour type 6 = RGBA


def desktop_entry(path):
    parser = configparser.RawConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path)
    return parser["Desktop Entry"]


# ---------------------------------------------------------------- sub-commands

def cmd_stage(a):
    shutil.rmtree(a.stage, ignore_errors=True)
    r = run(["cmake", "--install", a.build, "--prefix", a.stage])
    print(r.stdout)
    check(r.returncode == 0, "cmake --install into the stage prefix")
    finish()


def cmd_manifest(a):
    expected = read_manifest(a.manifest)
    actual = scan_tree(a.stage)
    compare_entries(actual, expected, "install")

    # The link must land on the installed executable, not merely exist.
    link = os.path.join(a.stage, "bin", "velmora")
    check(os.path.realpath(link) == os.path.realpath(os.path.join(a.stage, "lib/velmora/velmora")),
          "bin/velmora resolves to lib/velmora/velmora")

    # Each bitmap must be the size its directory promises, with an alpha channel.
    for rel in sorted(expected):
        m = re.search(r"/(\d+)x(\d+)/apps/[^/]+\.png$", rel)
        if m and rel in actual:
            info = png_info(os.path.join(a.stage, rel))
            want = (int(m.group(1)), int(m.group(2)), 6)
            check(info == want, f"{rel}: PNG {info}, expected {want} (width, height, RGBA)")
        if rel.endswith(".svg") and rel in actual:
            root = ET.parse(os.path.join(a.stage, rel)).getroot()
            check(root.tag == "{http://www.w3.org/2000/svg}svg", f"{rel}: an SVG document")
    finish()


def cmd_validate(a):
    desktop = os.path.join(a.stage, "share/applications/velmora.desktop")
    metainfo = os.path.join(a.stage, f"share/metainfo/{a.appstream_id}.metainfo.xml")

    r = run(["desktop-file-validate", desktop])
    check(r.returncode == 0 and not r.stdout.strip(), f"desktop-file-validate: {r.stdout.strip() or 'clean'}")
    r = run(["appstreamcli", "validate", "--no-net", metainfo])
    check(r.returncode == 0, f"appstreamcli validate --no-net: {r.stdout.strip()}")

    # The files must agree with each other and with what is installed.
    entry = desktop_entry(desktop)
    exec_words = entry.get("Exec", "").split()
    check(exec_words == ["velmora", "%U"], f"Exec is 'velmora %U' (got {exec_words})")
    check(os.path.lexists(os.path.join(a.stage, "bin", exec_words[0] if exec_words else "")),
          "the Exec program is installed in bin/")
    icon = entry.get("Icon", "")
    check(bool(glob.glob(os.path.join(a.stage, "share/icons/hicolor/*/apps", icon + ".png"))),
          f"the desktop Icon '{icon}' is installed in hicolor")
    mimes = set(filter(None, entry.get("MimeType", "").split(";")))
    for needed in ("x-scheme-handler/magnet", "x-scheme-handler/velmora",
                   "video/mp4", "video/x-matroska", "video/webm"):
        check(needed in mimes, f"MimeType lists {needed}")

    root = ET.parse(metainfo).getroot()
    check(root.findtext("id") == a.appstream_id, f"metainfo id is {a.appstream_id}")
    check(root.findtext("launchable[@type='desktop-id']") == "velmora.desktop",
          "metainfo launchable is the installed desktop entry")
    check(root.findtext("icon[@type='stock']") == icon, "metainfo icon matches the desktop Icon")
    releases = [r.get("version") for r in root.iter("release")]
    check(releases[:1] == [a.version], f"newest metainfo release is {a.version} (got {releases})")
    finish()


def cmd_icons(a):
    ensure_display()
    share = os.path.join(a.stage, "share")
    # hicolor's index.theme comes from the system (hicolor-icon-theme), as on a user's machine.
    rows = [
        ("installed", f"{share}:/usr/share", "found"),
        ("not-installed", "/usr/share", "missing"),
    ]
    for tag, data_dirs, want in rows:
        env = dict(os.environ, XDG_DATA_DIRS=data_dirs, QT_QPA_PLATFORM="xcb")
        for var in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION"):
            env.pop(var, None)
        env["XDG_DATA_HOME"] = tempfile.mkdtemp(prefix="velmora-icons-")
        r = run([a.iconlookup, "nimbrel-velmora-tray", "velmora"], env=env, stderr=subprocess.DEVNULL)
        shutil.rmtree(env["XDG_DATA_HOME"], ignore_errors=True)
        lines = {l.split()[0]: l.split() for l in r.stdout.splitlines() if l.strip()}
        for name in ("nimbrel-velmora-tray", "velmora"):
            got = lines.get(name, [name, "no-output"])
            check(r.returncode == 0 and got[1] == want, f"[{tag}] theme lookup of {name}: {' '.join(got)}")
        if want == "found":
            tray = lines.get("nimbrel-velmora-tray", [])
            sizes = set(tray[3].split(",")) if len(tray) > 3 else set()
            check({"16", "22", "24", "32"} <= sizes, f"[{tag}] tray icon has panel sizes (got {sorted(sizes)})")
    finish()


class _Page(http.server.BaseHTTPRequestHandler):
    PAGE = (b"<!DOCTYPE html><html><head><title>probe</title><script>"
            b"function initShellComm() { fetch('/init-shell-comm'); }"
            b"</script></head><body>probe</body></html>")
    hits = []

    def do_GET(self):
        _Page.hits.append(self.path)
        body = self.PAGE if self.path in ("/", "/index.html") else b""
        self.send_response(200 if body else 204)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def _descendants(pid):
    children = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(stat.split("/")[2]))
        except (OSError, IndexError, ValueError):
            pass
    out, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


def _kill_tree(proc):
    pids = [proc.pid] + _descendants(proc.pid)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        deadline = time.time() + 3
        while time.time() < deadline and any(os.path.exists(f"/proc/{p}") and
                                             not _is_zombie(p) for p in pids):
            time.sleep(0.1)
    proc.wait(timeout=5)


def _is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def cmd_start(a):
    ensure_display()
    tmp = tempfile.mkdtemp(prefix="velmora-start-")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/"

    env = dict(os.environ)
    env.update(HOME=os.path.join(tmp, "home"), XDG_CONFIG_HOME=os.path.join(tmp, "config"),
               XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_CACHE_HOME=os.path.join(tmp, "cache"),
               XDG_RUNTIME_DIR=os.path.join(tmp, "run"),
               VELMORA_TERMINAL_LOG="debug")  # the check reads an info line
    for d in ("home", "config", "data", "cache", "run"):
        os.makedirs(os.path.join(tmp, d), mode=0o700)
    if os.getuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"  # the web engine refuses root otherwise

    log_path = os.path.join(tmp, "velmora.log")
    log = open(log_path, "w")
    exe = os.path.join(a.stage, "bin", "velmora")  # through the link, as a user starts it
    proc = subprocess.Popen([exe, "--webui-url=" + url], env=env, cwd=tmp,
                            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    wanted = "Loading web UI from URL: " + url
    try:
        deadline = time.time() + 30
        seen = False
        while time.time() < deadline and proc.poll() is None:
            with open(log_path, errors="replace") as f:
                if wanted in f.read():
                    seen = True
                    break
            time.sleep(0.2)
        check(seen, f"log shows '{wanted}'")
        real_exe = os.path.realpath(f"/proc/{proc.pid}/exe") if proc.poll() is None else None
        check(real_exe == os.path.realpath(os.path.join(a.stage, "lib/velmora/velmora")),
              f"runs from the private directory (exe {real_exe})")
        # A start that crashes after loading must not pass: it has to stay up.
        stay_until = time.time() + 4
        while time.time() < stay_until and proc.poll() is None:
            time.sleep(0.2)
        status = proc.poll()
        hint = " (an exit with 0 means it took itself for a second instance)" if status == 0 else ""
        check(status is None, f"still running 4 s later (exit status {status}){hint}")
        print(f"page requests seen: {_Page.hits}")
    finally:
        if proc.poll() is None or _descendants(proc.pid):
            _kill_tree(proc)
        log.close()
        server.shutdown()
        if failures:
            with open(log_path, errors="replace") as f:
                print("---- shell output ----\n" + f.read()[-6000:])
        shutil.rmtree(tmp, ignore_errors=True)
    finish()


def _xdg_env(tmp):
    env = {k: v for k, v in os.environ.items()
           if k not in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                        "GNOME_DESKTOP_SESSION_ID", "BROWSER", "KDE_SESSION_VERSION")}
    env.update(HOME=os.path.join(tmp, "home"), XDG_DATA_HOME=os.path.join(tmp, "data"),
               XDG_CONFIG_HOME=os.path.join(tmp, "config"),
               # Keeps the machine's own handlers (mpv, browsers) out of the answers.
               XDG_DATA_DIRS=os.path.join(tmp, "system"))
    for d in ("home", "data/applications", "config", "system"):
        os.makedirs(os.path.join(tmp, d), exist_ok=True)
    return env


def cmd_mime(a):
    tmp = tempfile.mkdtemp(prefix="velmora-mime-")
    try:
        env = _xdg_env(tmp)
        apps = os.path.join(env["XDG_DATA_HOME"], "applications")
        query = lambda mime: run(["xdg-mime", "query", "default", mime], env=env).stdout.strip()

        check(query("x-scheme-handler/magnet") == "", "no magnet handler before the entry is chosen")
        shutil.copy(os.path.join(a.stage, "share/applications/velmora.desktop"), apps)
        r = run(["xdg-mime", "default", "velmora.desktop", "x-scheme-handler/magnet"], env=env)
        check(r.returncode == 0, f"xdg-mime default velmora.desktop x-scheme-handler/magnet {r.stdout.strip()}")
        got = query("x-scheme-handler/magnet")
        check(got == "velmora.desktop", f"magnet handler after xdg-mime default: '{got}'")

        # Without a chosen default the desktop database answers from the entry's MimeType.
        r = run(["update-desktop-database", apps], env=env)
        check(r.returncode == 0, "update-desktop-database")
        rows = [("x-scheme-handler/velmora", "velmora.desktop"),
                ("video/mp4", "velmora.desktop"),
                ("video/x-matroska", "velmora.desktop"),
                ("video/webm", "velmora.desktop"),
                ("text/plain", "")]
        for mime, want in rows:
            got = query(mime)
            check(got == want, f"[{mime}] handler '{got}', expected '{want}'")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    finish()


# The start of a Matroska file: enough for `file` to call it video/x-matroska.
_MKV_HEAD = bytes.fromhex("1a45dfa3" "0100000000000023" "42868101" "42f78101" "42f28104"
                          "42f38108" "428288" "6d6174726f736b61" "42878104" "42858102")


def cmd_open(a):
    """The desktop's URL handler hands a link or path to the shell as its first argument."""
    tmp = tempfile.mkdtemp(prefix="velmora-open-")
    try:
        env = _xdg_env(tmp)
        apps = os.path.join(env["XDG_DATA_HOME"], "applications")
        shutil.copy(os.path.join(a.stage, "share/applications/velmora.desktop"), apps)
        run(["update-desktop-database", apps], env=env)
        # A stand-in named like the shell records the arguments it is given.
        bindir = os.path.join(tmp, "bin")
        os.makedirs(bindir)
        with open(os.path.join(bindir, "velmora"), "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done > "$VELMORA_ARGS_OUT"\n')
        os.chmod(os.path.join(bindir, "velmora"), 0o755)
        env["PATH"] = bindir + os.pathsep + env["PATH"]
        env.setdefault("DISPLAY", ":0")  # xdg-open consults handlers only on a graphical session
        clip = os.path.join(tmp, "my clip.mkv")
        with open(clip, "wb") as f:
            f.write(_MKV_HEAD)

        magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Big%20Buck&tr=udp%3A%2F%2Ft"
        rows = [("magnet", magnet, magnet),
                ("velmora-link", "velmora:///detail/movie/tt0000001", "velmora:///detail/movie/tt0000001"),
                ("file-path", clip, clip),
                ("file-url", "file://" + clip.replace(" ", "%20"), clip)]
        for tag, target, want in rows:
            out = os.path.join(tmp, f"args-{tag}")
            env["VELMORA_ARGS_OUT"] = out
            r = run(["xdg-open", target], env=env)
            got = open(out).read().splitlines() if os.path.exists(out) else None
            check(r.returncode == 0 and got == [want],
                  f"[{tag}] xdg-open passes {got} (expected [{want!r}]) {r.stdout.strip()[-200:]}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    finish()


def cmd_deb(a):
    tmp = tempfile.mkdtemp(prefix="velmora-deb-")
    try:
        r = run(["cpack", "-G", "DEB", "--config", os.path.join(a.build, "CPackConfig.cmake"), "-B", tmp])
        debs = glob.glob(os.path.join(tmp, "velmora_*.deb"))
        if not check(r.returncode == 0 and len(debs) == 1, f"cpack -G DEB made one velmora_*.deb {r.stdout[-1500:]}"):
            finish()
        deb = debs[0]
        print("package:", os.path.basename(deb))

        # Contents: exactly the install manifest, under /usr.
        listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
        actual = {}
        for line in listing:
            perms, path = line.split()[0], line.split(None, 5)[5]
            if perms.startswith("d"):
                continue
            target = None
            if perms.startswith("l"):
                path, target = path.split(" -> ")
            kind = "l" if target else ("x" if "x" in perms[1:4] else "f")
            actual[re.sub(r"^\./usr/", "", path)] = (kind, target)
        # Links between files of the package are relative (the stage install's
        # node link is absolute: the system's node is not below that prefix).
        expected = {}
        for rel, (kind, target) in read_manifest(a.manifest).items():
            if kind == "l" and target.startswith("/usr/"):
                target = os.path.relpath(target, os.path.dirname("/usr/" + rel))
            expected[rel] = (kind, target)
        # Only the package carries the mark of an install the package manager owns.
        expected["lib/velmora/package-managed"] = ("f", None)
        compare_entries(actual, expected, "package")
        marker = [l for l in listing if l.endswith("./usr/lib/velmora/package-managed")]
        check(len(marker) == 1 and marker[0].split()[2] == "0", f"the package-managed mark is an empty file {marker}")
        absolute = [p for p, (k, t) in actual.items() if k == "l" and t.startswith("/")]
        check(not absolute, f"no absolute links in the package {absolute}")

        fields = {f: run(["dpkg-deb", "-f", deb, f]).stdout.strip()
                  for f in ("Package", "Version", "Architecture", "Depends", "Recommends", "Maintainer",
                            "Installed-Size", "Description")}
        check(fields["Package"] == "velmora", f"Package: {fields['Package']}")
        check(fields["Version"].startswith(a.version + "-"), f"Version: {fields['Version']}")
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        check(fields["Architecture"] == arch, f"Architecture: {fields['Architecture']}")
        check(bool(fields["Maintainer"]), f"Maintainer: {fields['Maintainer']}")

        # The description: a synopsis, then its own text (not the synopsis again,
        # not a CMake list joined with ';').
        desc = fields["Description"].splitlines()
        body = [l.strip() for l in desc[1:]]
        check(len(body) >= 2 and body[0] != desc[0].strip() and not any(l.startswith(";") for l in body),
              f"Description: a synopsis and its own text {desc}")
        # Installed-Size counts what the package holds, links as links (following
        # the node link counted the whole Node.js runtime).
        sizes = sum(int(l.split()[2]) for l in listing if not l.startswith("d"))
        installed = int(fields["Installed-Size"] or 0)
        check(sizes / 1024 <= installed <= sizes / 1024 + len(listing) + 64,
              f"Installed-Size {installed} KiB for {sizes} bytes of content")

        depends = {}
        for alt in fields["Depends"].split(","):
            m = re.match(r"\s*([a-z0-9.+-]+)\s*(\(.*\))?", alt)
            if m:
                depends[m.group(1)] = m.group(2) or ""
        print("Depends:", fields["Depends"])
        listed = ["libmpv2", "libssl3", "qml-module-qtwebengine", "qml-module-qtwebchannel",
                  "qml-module-qtquick-controls", "qml-module-qtquick-dialogs",
                  "qml-module-qtquick-window2", "qml-module-qtquick2", "qml-module-qtqml",
                  "hicolor-icon-theme", "qtwayland5"] + (["nodejs"] if a.node_link == "ON" else [])
        for name in listed:
            check(name in depends, f"Depends lists {name}")
        if a.node_link == "ON":
            check(depends.get("nodejs") == f"(>= {a.node_minimum})",
                  f"Depends on nodejs (>= {a.node_minimum}): {depends.get('nodejs')}")
        # These come from dpkg-shlibdeps reading the linked libraries, with versions.
        for name in ("libc6", "libstdc++6", "libqt5core5a", "libqt5gui5", "libqt5widgets5",
                     "libqt5qml5", "libqt5quick5"):
            check(depends.get(name, "").startswith("(>="), f"Depends derives {name} {depends.get(name)}")
        check(not [d for d in depends if d.endswith("-dev")], "no development package in Depends")
        recommends = [r.strip().split(" ")[0] for r in fields["Recommends"].split(",")]
        check("libegl-mesa0" in recommends, f"Recommends lists libegl-mesa0: {fields['Recommends']}")

        # Debian's own check of the package: no error, no warning at any level.
        # Not optional: the set-up installs lintian.
        if check(shutil.which("lintian") is not None, "lintian is installed (scripts/setup)"):
            r = run(["lintian", "-EvIL", "+pedantic", "--color", "never", deb])
            tags = [l for l in r.stdout.splitlines() if re.match(r"^[A-Z]: ", l)]
            print("lintian:\n  " + "\n  ".join(tags))
            bad = [t for t in tags if t[0] in "EW"]
            check(r.returncode == 0 and not bad, f"lintian -EvIL +pedantic: no error or warning {bad or r.stdout[-600:]}")
            # What stays, and why (each is explained in packaging/CMakeLists.txt).
            allowed = ("binary-has-unneeded-section", "executable-in-usr-lib")
            others = [t for t in tags if t[0] not in "EW" and not any(f" {n} " in t + " " for n in allowed)]
            check(not others, f"lintian: only the explained tags remain {others}")

        # apt resolves every dependency of the package from this machine's sources.
        r = run(["apt-get", "install", "--simulate", "--no-install-recommends", deb],
                env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        check(r.returncode == 0 and re.search(r"^Inst velmora ", r.stdout, re.M) is not None,
              f"apt-get install --simulate ./{os.path.basename(deb)}: {r.stdout.strip()[-800:]}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    finish()


def cmd_configure(a):
    """A package build warns when it will lack the server script or the update key."""
    tmp = tempfile.mkdtemp(prefix="velmora-configure-")
    try:
        key = os.path.join(tmp, "pub.pem")
        r = run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                 os.path.join(tmp, "key.pem")])
        r2 = run(["openssl", "pkey", "-in", os.path.join(tmp, "key.pem"), "-pubout", "-out", key])
        check(r.returncode == 0 and r2.returncode == 0, "a key to configure with")
        release = os.path.join(tmp, "release")
        os.makedirs(release)
        with open(os.path.join(release, "server.js"), "w") as f:
            f.write("// the release's server\n")
        no_script = "No server.js in VELMORA_RELEASE_DIR"
        no_key = "VELMORA_UPDATE_PUBLIC_KEY is empty"
        rows = [
            # tag, extra settings, warnings expected, warnings not expected
            ("package without either", ["-DVELMORA_DEVKIT=OFF"], [no_script, no_key], []),
            ("package with both", ["-DVELMORA_DEVKIT=OFF", f"-DVELMORA_RELEASE_DIR={release}",
                                   f"-DVELMORA_UPDATE_PUBLIC_KEY={key}"], [], [no_script, no_key]),
            ("release dir without its script", ["-DVELMORA_DEVKIT=OFF", f"-DVELMORA_RELEASE_DIR={tmp}/release-empty",
                                                f"-DVELMORA_UPDATE_PUBLIC_KEY={key}"], [no_script], [no_key]),
            ("development build", ["-DVELMORA_DEVKIT=ON"], [], [no_script, no_key]),
        ]
        os.makedirs(os.path.join(tmp, "release-empty"))
        for i, (tag, extra, want, unwanted) in enumerate(rows):
            r = run(["cmake", "-S", a.source, "-B", os.path.join(tmp, f"b{i}"), "-DVELMORA_BUILD_TESTS=OFF", *extra])
            out = re.sub(r"\s+", " ", r.stdout)
            check(r.returncode == 0, f"[{tag}] configures {r.stdout[-800:] if r.returncode else ''}")
            for w in want:
                check(w in out, f"[{tag}] warns '{w}'")
            for w in unwanted:
                check(w not in out, f"[{tag}] does not warn '{w}'")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    finish()


# ---------------------------------------------------------------- the clean root

SUITE = "bookworm"


def _host_mirrors():
    """The host's own Debian sources (one-line or deb822 files), handed to
    mmdebstrap as they are, so the root comes from where the host's apt goes."""
    found = []
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*")):
        if not path.endswith((".list", ".sources")) or not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if re.search(r"^(?!#).*debian-archive-keyring|^deb\s+\S+/debian(-security)?\s", text, re.M):
            found.append(path)
    return found


CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "velmora-test-root")
ROOT_USER = 1000


def _make_deb(a, tmp):
    r = run(["cpack", "-G", "DEB", "--config", os.path.join(a.build, "CPackConfig.cmake"), "-B", tmp])
    debs = glob.glob(os.path.join(tmp, "velmora_*.deb"))
    check(r.returncode == 0 and len(debs) == 1, f"cpack -G DEB made one velmora_*.deb {r.stdout[-800:]}")
    return debs[0] if debs else None


def _prepare_root(deb):
    """A minimal Debian 12 with the package and what it depends on (no
    recommendations), and a normal user. The root is kept in the cache, keyed by
    the package's dependencies; a later run only installs the new package into it."""
    depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout.strip()
    key = hashlib.sha256((SUITE + "\n" + depends + "\nv1").encode()).hexdigest()[:16]
    root = os.path.join(CACHE, "root-" + key)
    archives = os.path.join(CACHE, "archives")
    os.makedirs(archives, exist_ok=True)
    name = os.path.basename(deb)
    if os.path.isdir(root) and os.getuid() == 0:
        shutil.copy(deb, os.path.join(root, "tmp", name))
        r = run(["chroot", root, "dpkg", "-i", "/tmp/" + name])
        os.unlink(os.path.join(root, "tmp", name))
        check(r.returncode == 0, f"dpkg -i {name} into the cached root {r.stdout[-800:]}")
        return root
    # A fresh root (without root rights mmdebstrap builds in a user namespace, every run).
    for old in glob.glob(os.path.join(CACHE, "root-*")):
        shutil.rmtree(old, ignore_errors=True)
    target = root + ".new"
    shutil.rmtree(target, ignore_errors=True)
    t0 = time.time()
    r = run(["mmdebstrap", "--variant=apt", "--skip=download/empty",
             "--setup-hook=mkdir -p \"$1\"/var/cache/apt/archives",
             f"--setup-hook=sync-in {archives} /var/cache/apt/archives",
             f"--customize-hook=copy-in {deb} /tmp",
             f"--customize-hook=chroot \"$1\" apt-get install -y --no-install-recommends /tmp/{name}",
             f"--customize-hook=rm \"$1\"/tmp/{name}",
             f"--customize-hook=sync-out /var/cache/apt/archives {archives}",
             f"--customize-hook=chroot \"$1\" useradd -m -u {ROOT_USER} -s /bin/sh user",
             SUITE, target, *_host_mirrors()])
    if not check(r.returncode == 0, f"mmdebstrap a {SUITE} root with {name} ({time.time() - t0:.0f} s) {r.stdout[-1500:]}"):
        return None
    os.rename(target, root)
    return root


def _sandbox(root, extra_binds=()):
    """A command prefix that runs a program of the root as the normal user, in
    a mount namespace (bwrap): a chroot could not give the web engine the user
    namespaces its sandbox needs. bwrap runs as root and the program as the
    user, through the root's own setpriv. The display is reached
    through its abstract socket (the network namespace is shared): the socket
    file in the shared /tmp is not needed."""
    cmd = ["bwrap", "--ro-bind", root, "/", "--dev", "/dev", "--perms", "1777", "--tmpfs", "/dev/shm", "--proc", "/proc",
           "--perms", "1777", "--tmpfs", "/tmp", "--perms", "0777", "--tmpfs", "/home/user",
           "--unshare-pid", "--unshare-ipc", "--die-with-parent", "--new-session", "--chdir", "/home/user"]
    for src, dst in extra_binds:
        cmd += ["--ro-bind", src, dst]
    return cmd + ["setpriv", f"--reuid={ROOT_USER}", f"--regid={ROOT_USER}", "--clear-groups", "--"]


def _sandbox_env(display):
    return {"PATH": "/usr/bin:/bin", "HOME": "/home/user", "USER": "user", "LANG": "C.UTF-8",
            "DISPLAY": display}


def _window_geometry(display, title):
    env = dict(os.environ, DISPLAY=display)
    r = run(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$"], env=env)
    ids = r.stdout.split()
    if not ids:
        return None
    r = run(["xdotool", "getwindowgeometry", "--shell", ids[-1]], env=env)
    g = dict(l.split("=", 1) for l in r.stdout.split() if "=" in l)
    try:
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])
    except (KeyError, ValueError):
        return None


def _painted(display, geometry, tmp, tag):
    """Unique colours and the share of near-black pixels of a window's area on
    the screen."""
    shot = os.path.join(tmp, f"{tag}.png")
    x, y, w, h = geometry
    r = run(["import", "-display", display, "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", shot])
    if r.returncode != 0:
        return None
    r = run(["convert", shot, "-colorspace", "Gray", "-threshold", "12%", "-format", "%k %[fx:1-mean]", "info:"])
    r2 = run(["convert", shot, "-format", "%k", "info:"])
    try:
        return int(r2.stdout.strip()), float(r.stdout.split()[1])
    except (IndexError, ValueError):
        return None


def cmd_cleanroot(a):
    """The built package in a clean Debian 12: installed with its dependencies
    only, started as a normal user under Xvfb, its window and error dialog
    paint, `velmora --version` answers, and the development server runs on the
    root's Node.js (the version the package asks for at least)."""
    for tool in ("mmdebstrap", "bwrap", "Xvfb", "xdotool", "import", "openbox"):
        if not check(shutil.which(tool) is not None, f"{tool} is installed (scripts/setup)"):
            finish()
    tmp = tempfile.mkdtemp(prefix="velmora-cleanroot-")
    os.chmod(tmp, 0o755)
    procs = []
    try:
        deb = _make_deb(a, tmp)
        root = deb and _prepare_root(deb)
        if not root:
            finish()
        rfd, wfd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                 "-listen", "local"],  # the abstract socket the sandbox reaches
                                pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        os.close(wfd)
        number = os.read(rfd, 64).decode().strip()
        os.close(rfd)
        display = ":" + number
        if not check(number.isdigit() and xvfb.poll() is None, f"Xvfb runs on display {display}"):
            finish()
        procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=display),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        env = _sandbox_env(display)

        r = run(_sandbox(root) + ["/usr/bin/velmora", "--version"], env=env, timeout=60)
        check(r.returncode == 0 and r.stdout == f"Velmora {a.version}\n", f"velmora --version: {r.returncode} {r.stdout!r}")

        # Debian's own Node.js runs the development server.
        r = run(_sandbox(root) + ["/usr/bin/node", "--version"], env=env, timeout=60)
        major = r.stdout.strip().lstrip("v").split(".")[0]
        check(r.returncode == 0 and major == a.node_minimum,
              f"the root's node is the least version the package asks for ({r.stdout.strip()}, >= {a.node_minimum})")
        # A copy the sandbox's user can read, whoever owns the tree.
        os.chmod(tmp, 0o755)
        devkit = os.path.join(tmp, "devkit")
        shutil.copytree(os.path.join(a.source, "devkit", "server"), os.path.join(devkit, "server"))
        shutil.copytree(os.path.join(a.source, "devkit", "webui"), os.path.join(devkit, "webui"))
        run(["chmod", "-R", "a+rX", devkit])
        server = subprocess.Popen(_sandbox(root, [(devkit, "/tmp/devkit")])
                                  + ["/usr/bin/node", "/tmp/devkit/server/server.js", "--port", "0"],
                                  env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        procs.append(server)
        line = server.stdout.readline()
        m = re.match(r"Harbel server started at (http://127\.0\.0\.1:\d+/)", line)
        if check(m is not None, f"the development server starts on node {major}: {line.strip()!r}"):
            import urllib.request
            for path in ("", "qwebchannel.js"):
                try:
                    with urllib.request.urlopen(m.group(1) + path, timeout=30) as resp:
                        ok = resp.status == 200 and len(resp.read()) > 100
                except OSError as e:
                    ok = False
                    print("  ", e)
                check(ok, f"the development server on node {major} serves /{path}")

        # The shell: the package has no server.js, so its error dialog opens at once.
        log_path = os.path.join(tmp, "shell.log")
        log = open(log_path, "w")
        shell_env = dict(env, VELMORA_TERMINAL_LOG="debug", QT_LOGGING_RULES="qt.qpa.gl=true")
        shell = subprocess.Popen(_sandbox(root) + ["/usr/bin/velmora", "--webui-url=http://127.0.0.1:9/"],
                                 env=shell_env, stdout=log, stderr=subprocess.STDOUT)
        procs.append(shell)
        rows = [("window", "Velmora - Lirrevan"), ("dialog", "Velmora - Application Error")]
        for tag, title in rows:
            geometry, painted = None, None
            deadline = time.time() + 60
            # Painted: many colours, not mostly black (a dialog that did not draw is one black area).
            while time.time() < deadline and shell.poll() is None:
                geometry = _window_geometry(display, title)
                painted = geometry and _painted(display, geometry, tmp, tag)
                if painted and painted[0] > 16 and painted[1] < 0.5:
                    break
                time.sleep(0.5)
            check(bool(painted) and painted[0] > 16 and painted[1] < 0.5,
                  f"[{tag}] '{title}' paints: {geometry}, (colours, dark share) {painted}")
        with open(log_path, errors="replace") as f:
            text = f.read()
        integration = re.findall(r"qt\.qpa\.gl: (Xcb \S+ gl-integration [^\n]*)", text)
        print("OpenGL integration in the clean root:", integration)
        check(any("EGL" in i for i in integration), "the default (EGL) integration is the one that painted")
        if failures:
            print("---- shell output ----\n" + text[-4000:])
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    finish()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("command", choices=["stage", "manifest", "validate", "icons", "start", "mime", "open", "deb",
                                      "configure", "cleanroot"])
    p.add_argument("--build", required=True)
    p.add_argument("--stage", required=True)
    p.add_argument("--manifest")
    p.add_argument("--appstream-id")
    p.add_argument("--version")
    p.add_argument("--node-link", default="OFF")
    p.add_argument("--node-minimum")
    p.add_argument("--source")
    p.add_argument("--iconlookup")
    a = p.parse_args()
    globals()["cmd_" + a.command](a)


if __name__ == "__main__":
    main()
