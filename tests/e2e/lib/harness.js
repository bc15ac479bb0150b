// End-to-end harness: runs the real `velmora` binary from a temporary
// application directory, under its own session bus, against a probe page
// served here on 127.0.0.1. The probe reports every event and property change
// back (POST /report) and performs what the harness asks for (server-sent
// events on /commands).
'use strict';

const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const { EventEmitter } = require('node:events');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const HERE = __dirname;
const ROOT = path.resolve(HERE, '..', '..', '..');
const QWEBCHANNEL_JS = path.join(ROOT, 'devkit', 'webui', 'node_modules', 'qwebchannel', 'qwebchannel.js');
const SERVER_JS = path.join(ROOT, 'devkit', 'server', 'server.js');
const PROBE_HTML = path.join(HERE, 'probe.html');
const FRAME_HTML = path.join(HERE, 'frame.html');
const XWIN = path.join(HERE, '..', 'tools', 'xwin.py');
const PYTHON = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
// Long enough for a start on two busy cores; a hang still fails, only later.
// The sanitizer pass of the test command raises it further.
const WAIT_MS = Number(process.env.VELMORA_E2E_WAIT_MS || 60000);
const WINDOW_TITLE = 'Velmora - Lirrevan';
const IS_ROOT = typeof process.getuid === 'function' && process.getuid() === 0;

function velmoraBin() {
    const bin = process.env.VELMORA_BIN;
    if (!bin || !fs.existsSync(bin)) {
        throw new Error('VELMORA_BIN must name the built velmora executable (got ' + JSON.stringify(bin) + ')');
    }
    return bin;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The shell's own protocol table (resources/protocol.js), read as text: it is
// a QML script library, which node cannot import.
function loadProtocol() {
    const vm = require('node:vm');
    const text = fs.readFileSync(path.join(ROOT, 'resources', 'protocol.js'), 'utf8')
        .replace(/^\.(pragma|import)\b.*$/gm, '');
    const sandbox = {};
    vm.runInNewContext(text + '\nthis.table = { incoming, outgoing, AT_ONCE, QUEUED, unlistedWarning };', sandbox);
    return sandbox.table;
}
const PROTOCOL = loadProtocol();

// Events the shell sends at once rather than through the queue that waits for
// app-ready: they may fall anywhere among the queued ones (the player's first
// "vid" report comes whenever libmpv has loaded, which may be after the page
// connected).
const IMMEDIATE_EVENTS = PROTOCOL.outgoing.filter((e) => e.path === PROTOCOL.AT_ONCE).map((e) => e.name);
const queuedOnly = (events) => events.filter((e) => !IMMEDIATE_EVENTS.includes(e.ev));

// Polls `fn` until it returns a truthy value; `emitter` change events make it
// re-check at once. Fails with `what` and, when given, `context()` appended.
async function until(fn, { timeout = WAIT_MS, what = 'condition', emitter = null, context = null } = {}) {
    const deadline = Date.now() + timeout;
    let wake = null;
    const onChange = () => wake && wake();
    if (emitter) emitter.on('change', onChange);
    try {
        for (;;) {
            const v = await fn();
            if (v) return v;
            const left = deadline - Date.now();
            if (left <= 0) {
                throw new Error('timed out after ' + timeout + ' ms waiting for ' + what + (context ? '\n' + context() : ''));
            }
            await new Promise((r) => {
                wake = r;
                setTimeout(r, Math.min(100, left));
            });
            wake = null;
        }
    } finally {
        if (emitter) emitter.off('change', onChange);
    }
}

// ---------------------------------------------------------------- processes

function readStat(pid) {
    try {
        const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        const close = s.lastIndexOf(')');
        const comm = s.slice(s.indexOf('(') + 1, close);
        const fields = s.slice(close + 2).split(' ');
        // Times in clock ticks: CPU in user and system mode, start after boot.
        return { pid, comm, state: fields[0], ppid: Number(fields[1]), pgid: Number(fields[2]),
            utime: Number(fields[11]), stime: Number(fields[12]), starttime: Number(fields[19]) };
    } catch (e) {
        return null;
    }
}

// One line on a process for a failure report: state, wait channel and CPU
// time against its age.
function procLine(pid) {
    const st = readStat(pid);
    if (!st) return pid + ' gone';
    let wchan = '';
    try { wchan = fs.readFileSync(`/proc/${pid}/wchan`, 'utf8'); } catch (e) { /* gone */ }
    const hz = 100; // Linux's user-visible clock tick
    const age = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]) - st.starttime / hz;
    // The scheduler's own count for the main thread tells one that waited to
    // run from one that ran and then waited: nanoseconds on a CPU, nanoseconds
    // runnable but not running, time slices.
    let sched = '';
    try {
        const [ran, waited, slices] = fs.readFileSync(`/proc/${pid}/schedstat`, 'utf8').trim().split(' ').map(Number);
        sched = `; main thread ran ${(ran / 1e9).toFixed(2)} s, waited ${(waited / 1e9).toFixed(2)} s to run, ${slices} slices`;
    } catch (e) { /* gone, or no schedstat */ }
    return `${pid} ${st.comm} ${st.state} wchan ${wchan || '?'}, user ${(st.utime / hz).toFixed(1)} s, `
        + `system ${(st.stime / hz).toFixed(1)} s in ${age.toFixed(0)} s${sched}`;
}

// When pid's main thread is in a read, write, recvfrom or recvmsg on one
// descriptor: what that descriptor is and which of `among` hold it too.
function waitingOn(pid, among) {
    let call;
    try { call = fs.readFileSync(`/proc/${pid}/syscall`, 'utf8').trim().split(' '); } catch (e) { return ''; }
    const names = { 0: 'read', 1: 'write', 45: 'recvfrom', 47: 'recvmsg' };
    const name = names[Number(call[0])];
    if (!name) return '';
    const fd = Number(call[1]);
    let target;
    try { target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch (e) { return ''; }
    // A pipe's two ends are one object; a local socket's peer is another
    // one, which ss names (where it is installed).
    let other = target;
    const sock = /^socket:\[(\d+)\]$/.exec(target);
    if (sock) {
        const r = spawnSync('ss', ['-xH'], { encoding: 'utf8', timeout: 10000 });
        const row = (r.stdout || '').split('\n').map((l) => l.trim().split(/\s+/)).find((c) => c[5] === sock[1]);
        other = row ? `socket:[${row[7]}]` : null;
    }
    const holders = [];
    for (const p of other ? among : []) {
        if (p === pid && other === target) continue;
        let fds = [];
        try { fds = fs.readdirSync(`/proc/${p}/fd`); } catch (e) { continue; }
        if (fds.some((f) => { try { return fs.readlinkSync(`/proc/${p}/fd/${f}`) === other; } catch (e) { return false; } })) {
            holders.push(p);
        }
    }
    return `main thread in ${name}(${fd} = ${target}); the other end (${other || 'peer unknown'}) is held by: `
        + (holders.join(', ') || 'none of its children');
}

function allProcs() {
    return fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map((n) => readStat(Number(n))).filter(Boolean);
}

function exeOf(pid) {
    try {
        return fs.readlinkSync(`/proc/${pid}/exe`);
    } catch (e) {
        return null;
    }
}

// Every live descendant of `root`, breadth first.
function descendants(root) {
    const procs = allProcs();
    const out = [];
    let frontier = [root];
    while (frontier.length) {
        const next = [];
        for (const p of procs) {
            if (frontier.includes(p.ppid)) {
                out.push(p);
                next.push(p.pid);
            }
        }
        frontier = next;
    }
    return out;
}

function alive(pid) {
    const st = readStat(pid);
    return !!st && st.state !== 'Z';
}

// A negative pid names a process group (see spawnGroup); a program killed
// before it made its group is killed on its own.
function killQuiet(pid, sig) {
    try {
        process.kill(pid, sig);
    } catch (e) {
        if (pid < 0 && e.code === 'ESRCH') killQuiet(-pid, sig);
    }
}

// Starts a program as spawn() does, in a process group of its own (so that it
// and what it starts end together), but in the test's own session. Not
// `detached`, which makes a session: the kernel weighs every session as a
// group of its own (autogroups), and on two cores beside busy loops it was
// seen to leave a new session's process runnable and unrun for minutes.
function spawnGroup(cmd, args, opts) {
    const script = 'setpgrp(0, 0) or die "setpgrp: $!\\n"; exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\\n"';
    return spawn('perl', ['-e', script, cmd, ...args], opts);
}

// ------------------------------------------------------------------ display

const ownDisplays = [];

function startXvfb({ width = 1920, height = 1080 } = {}) {
    // Its messages go to a file of its own, read only when it does not come up.
    const logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-xvfb-'));
    const logFile = path.join(logDir, 'xvfb.log');
    const logFd = fs.openSync(logFile, 'w');
    const fds = ['ignore', 'ignore', logFd, 'pipe'];
    const xvfb = spawnGroup('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
        stdio: fds,
    });
    fs.closeSync(logFd);
    ownDisplays.push(xvfb);
    const readLog = () => {
        try { return fs.readFileSync(logFile, 'utf8').slice(-4000); } catch (e) { return ''; }
    };
    const failure = () => {
        const kids = descendants(xvfb.pid).map((p) => procLine(p.pid)).join('; ');
        return new Error('Xvfb did not report a display within ' + WAIT_MS + ' ms (' + procLine(xvfb.pid)
            + '; children: ' + (kids || 'none') + ')\n--- Xvfb ---\n' + readLog());
    };
    return new Promise((resolve, reject) => {
        let buf = '';
        const timer = setTimeout(() => reject(failure()), WAIT_MS);
        xvfb.stdio[3].on('data', (d) => {
            buf += d;
            const m = /(\d+)\n/.exec(buf);
            if (m) {
                clearTimeout(timer);
                // The display must not keep the test process alive; it is ended on exit.
                xvfb.stdio[3].destroy();
                xvfb.unref();
                xvfb.displayName = ':' + m[1];
                fs.rmSync(logDir, { recursive: true, force: true });
                resolve(xvfb.displayName);
            }
        });
        xvfb.on('exit', (code) => {
            clearTimeout(timer);
            const log = readLog();
            fs.rmSync(logDir, { recursive: true, force: true });
            reject(new Error('Xvfb exited with ' + code + '\n--- Xvfb ---\n' + log));
        });
    });
}

let sharedDisplay = null;

// The display to run under: the current one unless `own` asks for a private
// Xvfb (for screenshots, pointer and keyboard, which parallel tests would
// disturb); `own` may give its size ({ width, height }).
async function display({ own = false } = {}) {
    if (own) return startXvfb(typeof own === 'object' ? own : {});
    if (process.env.DISPLAY) return process.env.DISPLAY;
    if (!sharedDisplay) sharedDisplay = startXvfb();
    return sharedDisplay;
}

function stopDisplays() {
    for (const x of ownDisplays.splice(0)) {
        killQuiet(-x.pid, 'SIGTERM');
    }
}

// Ends a private display started by display({ own: true }).
function stopDisplay(name) {
    const i = ownDisplays.findIndex((x) => x.displayName === name);
    if (i < 0) return;
    const [x] = ownDisplays.splice(i, 1);
    killQuiet(-x.pid, 'SIGTERM');
}
process.on('exit', stopDisplays);

// ------------------------------------------------------------------ Wayland

// A private headless weston with the GL renderer (llvmpipe here), in its own
// runtime directory, for one test: `socket` is the absolute path a client
// takes as WAYLAND_DISPLAY. Started with --debug so that weston-screenshooter
// may take the compositor's own picture of the outputs and weston-debug its
// scene graph. The headless backend has one output and no seat: for several
// outputs, or with `input` (a pointer and keyboard that xdotool drives),
// weston runs on its X11 backend inside a private Xvfb instead (outputs side
// by side, each `width` x `height`).
async function startWeston({ scale = 1, width = 1600, height = 900, outputs = 1, input = false } = {}) {
    const runtimeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-weston-'));
    fs.chmodSync(runtimeDir, 0o700);
    const name = 'wayland-velmora';
    const env = { ...process.env, XDG_RUNTIME_DIR: runtimeDir };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const args = ['--socket=' + name, '--idle-time=0', '--debug', '--width=' + width, '--height=' + height,
        '--scale=' + scale];
    let nested = null;
    if (outputs > 1 || input) {
        nested = await startXvfb({ width: width * scale * outputs + 64, height: height * scale + 64 });
        env.DISPLAY = nested;
        args.unshift('--backend=x11-backend.so', '--output-count=' + outputs);
    } else {
        args.unshift('--backend=headless-backend.so', '--use-gl');
    }
    const proc = spawnGroup('weston', args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    proc.stderr.on('data', (d) => (log += d));
    let exited = null;
    proc.on('exit', (code, signal) => (exited = { code, signal }));
    const socket = path.join(runtimeDir, name);
    const weston = {
        runtimeDir,
        socket,
        xDisplay: nested, // the X server weston runs in, when it has several outputs or input
        log: () => log,
        // The whole output as PNG, taken by the compositor.
        screenshot() {
            const dir = fs.mkdtempSync(path.join(runtimeDir, 'shot-'));
            const r = spawnSync('weston-screenshooter', [], {
                cwd: dir, env: { ...env, WAYLAND_DISPLAY: socket, DISPLAY: '' }, timeout: 10000, encoding: 'utf8',
            });
            const files = fs.readdirSync(dir).filter((f) => f.endsWith('.png'));
            const png = r.status === 0 && files.length ? fs.readFileSync(path.join(dir, files[0])) : null;
            fs.rmSync(dir, { recursive: true, force: true });
            weston.lastShotError = png ? null : 'weston-screenshooter: ' + r.status + ' ' + (r.stderr || r.error || '');
            return png;
        },
        // The mapped top-level windows, topmost first, from the compositor's
        // scene graph: { title, appId, pid, x1, y1, x2, y2 } in its logical
        // coordinates (decorations included). A hidden Qt window is unmapped
        // and so is not listed.
        toplevels() {
            const r = spawnSync('weston-debug', ['scene-graph'], {
                env: { ...env, WAYLAND_DISPLAY: socket, DISPLAY: '' }, timeout: 10000, encoding: 'utf8',
            });
            const out = [];
            const re = /role xdg_toplevel, PID (\d+),.*top-level window '(.*)' of (\S*), 0x[0-9a-f]+\):\n\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)/g;
            for (const m of (r.stdout || '').matchAll(re)) {
                const [x1, y1, x2, y2] = m.slice(4, 8).map(Number);
                out.push({ pid: Number(m[1]), title: m[2], appId: m[3], x1, y1, x2, y2 });
            }
            return out;
        },
        async waitToplevel(title, { what = null, context = null, timeout = WAIT_MS } = {}) {
            return until(() => weston.toplevels().find((t) => t.title === title),
                { timeout, what: what || 'a window titled ' + JSON.stringify(title), context });
        },
        async waitNoToplevel(title, { what = null, context = null, timeout = WAIT_MS } = {}) {
            return until(() => !weston.toplevels().some((t) => t.title === title),
                { timeout, what: what || 'no window titled ' + JSON.stringify(title), context });
        },
        // xdotool on the X server weston runs in, whose pointer and keyboard are
        // weston's seat (only with `input`). Positions are weston's logical
        // coordinates: its one output fills the X server from its origin.
        xdotool(...args) {
            assert.ok(input && nested, 'weston was started without input');
            const mapped = args.map((a) => (typeof a === 'number' ? String(Math.round(a * scale)) : a));
            const r = xtool(nested, 'xdotool', mapped);
            assert.equal(r.code, 0, 'xdotool ' + args.join(' ') + ': ' + r.err);
            return r.out;
        },
        // weston's X11 backend moves its pointer by the X pointer's motion and
        // takes the X position only when the pointer enters its window: so the
        // pointer leaves the output first and comes in where it clicks.
        click(x, y) {
            const outside = [String(width * scale * outputs + 32), String(height * scale + 32)];
            weston.xdotool('mousemove', '--sync', ...outside, 'mousemove', '--sync', x, y, 'sleep', '0.2', 'click', '1');
        },
        // Keys to the window that has weston's keyboard focus.
        keys(...names) {
            weston.xdotool('key', '--clearmodifiers', ...names);
        },
        type(text) {
            weston.xdotool('type', '--delay', '20', text);
        },
        // Presses a button of a Qt window's title bar, as a user would: weston
        // draws no decorations, so Qt draws its own ("bradient": a 30 px title
        // bar, 12 px buttons from the right edge: close, maximize, minimize).
        async pressTitleButton(title, button) {
            const w = await weston.waitToplevel(title);
            const fromRight = { close: 16, maximize: 40, minimize: 63 }[button];
            assert.ok(fromRight, 'no title-bar button ' + button);
            weston.click(w.x2 - fromRight, w.y1 + 15);
        },
        closeWindow: (title) => weston.pressTitleButton(title, 'close'),
        async stop() {
            if (!exited) {
                killQuiet(-proc.pid, 'SIGTERM');
                await until(() => exited, { timeout: 10000, what: 'weston to end' }).catch(() => killQuiet(-proc.pid, 'SIGKILL'));
            }
            if (nested) stopDisplay(nested);
            fs.rmSync(runtimeDir, { recursive: true, force: true });
        },
    };
    ownCompositors.add(weston);
    // The desktop shell's panel is up once weston has launched its helper; the
    // socket alone is there before outputs are ready.
    await until(() => {
        if (exited) throw new Error('weston ended (' + JSON.stringify(exited) + '):\n' + log);
        return fs.existsSync(socket) && /launching '.*weston-desktop-shell'/.test(log);
    }, { what: 'weston to listen', context: () => log });
    proc.unref();
    proc.stderr.unref?.();
    return weston;
}

const ownCompositors = new Set();
process.on('exit', () => {
    for (const w of ownCompositors) w.stop();
});

// A private session bus that outlives single starts, for services a test
// runs beside the shell (a tray's watcher, say): { address, stop() }. Shells
// given it run on it directly instead of under dbus-run-session.
async function startSessionBus() {
    const daemon = spawnGroup('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'],
        { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    daemon.stdout.on('data', (d) => (out += d));
    let exited = null;
    daemon.on('exit', (code, signal) => (exited = { code, signal }));
    const address = await until(() => {
        if (exited) throw new Error('dbus-daemon ended: ' + JSON.stringify(exited));
        return /\n/.test(out) && out.split('\n')[0];
    }, { what: 'the session bus address' });
    daemon.stdout.destroy();
    daemon.unref();
    const bus = {
        address,
        async stop() {
            ownBuses.delete(bus);
            if (exited) return;
            killQuiet(-daemon.pid, 'SIGTERM');
            await until(() => exited, { timeout: 10000, what: 'dbus-daemon to end' }).catch(() => killQuiet(-daemon.pid, 'SIGKILL'));
        },
    };
    ownBuses.add(bus);
    return bus;
}
const ownBuses = new Set();
process.on('exit', () => {
    for (const b of ownBuses) b.stop();
});

// Runs openbox on a private display and waits until it manages it.
async function startOpenbox(displayName) {
    const env = { ...process.env, DISPLAY: displayName };
    const wm = spawnGroup('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
    wm.unref();
    ownWindowManagers.push(wm);
    await until(() => /window id/.test(xtool(displayName, 'xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).out),
        { what: 'openbox to manage ' + displayName });
    return wm;
}
const ownWindowManagers = [];
process.on('exit', () => {
    for (const wm of ownWindowManagers.splice(0)) killQuiet(-wm.pid, 'SIGTERM');
});

// Runs trayer, an X11 system tray, on a private display and waits until it
// holds the tray selection (what Qt asks when it looks for a tray).
async function startTrayHost(displayName) {
    const env = { ...process.env, DISPLAY: displayName };
    const tray = spawnGroup('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '200',
        '--heighttype', 'pixel', '--height', '32'], { env, stdio: 'ignore' });
    tray.unref();
    ownTrayHosts.push(tray);
    await until(() => xtool(displayName, PYTHON, [XWIN, 'trayowner']).code === 0, { what: 'trayer to hold the tray of ' + displayName });
    return tray;
}
const ownTrayHosts = [];
process.on('exit', () => {
    for (const t of ownTrayHosts.splice(0)) killQuiet(-t.pid, 'SIGTERM');
});

// Mean colours, as [r, g, b] 0..255, of squares of a PNG: at its centre, and
// inset by `inset` pixels from a corner (nw, ne, sw, se) or the middle of an
// edge (w, e), in the order of `regions`.
function pngColours(png, regions = ['center'], { size = 32, inset = 8 } = {}) {
    if (!png) return null;
    const out = [];
    for (const where of regions) {
        const gravity = { center: 'center', nw: 'northwest', ne: 'northeast', sw: 'southwest', se: 'southeast',
            w: 'west', e: 'east' }[where];
        const offset = where === 'center' ? '+0+0' : where === 'w' || where === 'e' ? `+${inset}+0` : `+${inset}+${inset}`;
        const r = spawnSync('convert', ['png:-', '-gravity', gravity, '-crop', `${size}x${size}${offset}`, '+repage',
            '-format', '%[fx:int(255*mean.r+0.5)] %[fx:int(255*mean.g+0.5)] %[fx:int(255*mean.b+0.5)]', 'info:'],
        { input: png, encoding: 'utf8' });
        if (r.status !== 0) return null;
        out.push(r.stdout.trim().split(' ').map(Number));
    }
    return out;
}

// The web engine's render process of `shellPid`: the QtWebEngineProcess whose
// parent is another QtWebEngineProcess (the zygote forks it).
function renderProcess(shellPid) {
    const d = descendants(shellPid).filter((p) => p.state !== 'Z');
    const byPid = new Map(d.map((p) => [p.pid, p]));
    const isEngine = (p) => p && /^QtWebEngineProc/.test(p.comm);
    return d.find((p) => isEngine(p) && isEngine(byPid.get(p.ppid))) || null;
}

function xtool(displayName, cmd, args, opts = {}) {
    const r = spawnSync(cmd, args, { env: { ...process.env, DISPLAY: displayName }, encoding: 'utf8', timeout: 10000, ...opts });
    const text = (v) => (typeof v === 'string' ? v.trim() : v || '');
    return { code: r.status, out: text(r.stdout), err: String(text(r.stderr)) };
}

// ------------------------------------------------------------- probe server

class ProbeServer extends EventEmitter {
    constructor() {
        super();
        this.reports = [];
        this.streams = new Map();
        this.nextId = 1;
        this.server = http.createServer((req, res) => this.handle(req, res));
        this.sockets = new Set();
        this.server.on('connection', (s) => {
            this.sockets.add(s);
            s.on('close', () => this.sockets.delete(s));
        });
    }

    listen(port = 0) {
        return new Promise((resolve, reject) => {
            this.server.once('error', reject);
            this.server.listen(port, '127.0.0.1', () => {
                this.port = this.server.address().port;
                resolve(this);
            });
        });
    }

    url(mode = 'normal') {
        return `http://127.0.0.1:${this.port}/probe.html?mode=${mode}`;
    }

    handle(req, res) {
        const u = new URL(req.url, 'http://127.0.0.1');
        if (u.pathname === '/probe.html') {
            res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
            return res.end(fs.readFileSync(PROBE_HTML));
        }
        if (u.pathname === '/frame.html') {
            res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
            return res.end(fs.readFileSync(FRAME_HTML));
        }
        if (u.pathname === '/qwebchannel.js') {
            res.writeHead(200, { 'Content-Type': 'text/javascript', 'Cache-Control': 'no-store' });
            return res.end(fs.readFileSync(QWEBCHANNEL_JS));
        }
        if (u.pathname === '/report' && req.method === 'POST') {
            let body = '';
            req.on('data', (d) => (body += d));
            req.on('end', () => {
                res.writeHead(204);
                res.end();
                try {
                    this.reports.push({ ...JSON.parse(body), receivedAt: Date.now() });
                } catch (e) {
                    return;
                }
                this.emit('change');
            });
            return undefined;
        }
        if (u.pathname === '/commands') {
            res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store', Connection: 'keep-alive' });
            res.write(':\n\n');
            const page = u.searchParams.get('page');
            this.streams.set(page, res);
            req.on('close', () => {
                if (this.streams.get(page) === res) this.streams.delete(page);
            });
            this.emit('change');
            return undefined;
        }
        res.writeHead(404);
        return res.end();
    }

    // Pages in the order they connected to the web channel.
    connectedPages() {
        return this.reports.filter((r) => r.type === 'connected').map((r) => r.page);
    }

    currentPage() {
        const pages = this.connectedPages();
        return pages[pages.length - 1] || null;
    }

    // Events the shell sent to `page` (default: every page), in order.
    events(page = undefined) {
        return this.reports.filter((r) => r.type === 'event' && (page === undefined || r.page === page));
    }

    of(type, page = undefined) {
        return this.reports.filter((r) => r.type === type && (page === undefined || r.page === page));
    }

    async waitConnected({ after = 0, timeout = WAIT_MS, context = null } = {}) {
        const rep = await until(() => this.reports.slice(after).find((r) => r.type === 'connected'), {
            timeout,
            what: 'the probe to connect through the web channel',
            emitter: this,
            context,
        });
        return rep.page;
    }

    async waitEvent(pred, { page = undefined, after = 0, timeout = WAIT_MS, what = 'an event', context = null } = {}) {
        return until(() => this.events(page).slice(after).find(pred), { timeout, what, emitter: this, context });
    }

    async waitReport(pred, { after = 0, timeout = WAIT_MS, what = 'a report', context = null } = {}) {
        return until(() => this.reports.slice(after).find(pred), { timeout, what, emitter: this, context });
    }

    // Runs one command in the page and waits for its acknowledgement.
    async command(cmd, { page = this.currentPage(), timeout = WAIT_MS } = {}) {
        const id = this.nextId++;
        const stream = await until(() => this.streams.get(page), { timeout, what: 'the probe page command stream', emitter: this });
        stream.write('data: ' + JSON.stringify({ ...cmd, id }) + '\n\n');
        const ack = await until(() => this.reports.find((r) => r.type === 'ack' && r.id === id), {
            timeout,
            what: 'the probe to acknowledge ' + JSON.stringify(cmd),
            emitter: this,
        });
        if (ack.error) throw new Error('probe: ' + ack.error);
        return ack;
    }

    // Sends an event to the shell as a web UI would; resolves once the shell's
    // call has returned (every event it emitted at once is reported before).
    send(ev, args, opts) {
        return this.command({ op: 'send', ev, args }, opts);
    }

    close() {
        for (const s of this.streams.values()) s.end();
        for (const s of this.sockets) s.destroy();
        return new Promise((r) => this.server.close(() => r()));
    }
}

// A port that was free a moment ago (for a web UI that comes up later).
// A port that is free now and that the system will not hand out on its own:
// tests keep it unbound for a while (a server that is not up yet), and a port
// of the ephemeral range may meanwhile become some other connection's source.
function freePort() {
    let low = 32768;
    try {
        low = Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || low;
    } catch (e) { /* the usual default */ }
    const first = 10000, last = Math.max(first + 1000, low) - 1;
    const tryPort = (port) => new Promise((resolve) => {
        const s = net.createServer();
        s.once('error', () => resolve(null));
        s.listen(port, '127.0.0.1', () => s.close(() => resolve(port)));
    });
    return (async () => {
        for (let i = 0; i < 200; ++i) {
            const port = await tryPort(first + Math.floor(Math.random() * (last - first + 1)));
            if (port) return port;
        }
        throw new Error('no free port below the ephemeral range');
    })();
}

// -------------------------------------------------------------------- shell

class Shell {
    // opts.node: text of a stand-in `node` shell script, or null for none.
    // opts.serverJs: true to place the development server's script, or text;
    // false for none; by default a stand-in the stand-in `node` never reads
    // (the shell starts no runtime without its script).
    // opts.xdgOpen: put a recording stand-in `xdg-open` first on PATH.
    constructor({ node = null, serverJs = '// stand-in\n', xdgOpen = false, displayName, companion = false }) {
        this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-e2e-'));
        this.appDir = path.join(this.dir, 'app');
        this.binDir = path.join(this.dir, 'bin');
        this.home = path.join(this.dir, 'home');
        for (const d of [this.appDir, this.binDir, this.home, path.join(this.dir, 'tmp'), path.join(this.dir, 'cache'),
            path.join(this.dir, 'config'), path.join(this.dir, 'data')]) {
            fs.mkdirSync(d, { recursive: true });
        }
        const runtime = path.join(this.dir, 'runtime');
        fs.mkdirSync(runtime, { mode: 0o700 });
        // applicationDirPath() resolves symlinks: the binary itself is copied.
        this.bin = path.join(this.appDir, 'velmora');
        fs.copyFileSync(velmoraBin(), this.bin);
        fs.chmodSync(this.bin, 0o755);
        if (node !== null) this.writeExecutable(path.join(this.appDir, 'node'), node);
        // A link, as the build places it: the script finds its folders from its real path.
        if (serverJs === true) fs.symlinkSync(SERVER_JS, path.join(this.appDir, 'server.js'));
        else if (typeof serverJs === 'string') fs.writeFileSync(path.join(this.appDir, 'server.js'), serverJs);
        this.openedFile = path.join(this.dir, 'xdg-open.log');
        if (xdgOpen) {
            // One line per start: the argument count, then each argument after a tab.
            this.writeExecutable(path.join(this.binDir, 'xdg-open'),
                `#!/bin/sh\n{ printf '%s' "$#"; for a in "$@"; do printf '\\t%s' "$a"; done; echo; } >> '${this.openedFile}'\n`);
        }
        this.displayName = displayName;
        const env = { ...process.env };
        delete env.DBUS_SESSION_BUS_ADDRESS;
        delete env.QTWEBENGINE_CHROMIUM_FLAGS;
        Object.assign(env, {
            DISPLAY: displayName,
            HOME: this.home,
            XDG_CONFIG_HOME: path.join(this.dir, 'config'),
            XDG_CACHE_HOME: path.join(this.dir, 'cache'),
            XDG_DATA_HOME: path.join(this.dir, 'data'),
            XDG_RUNTIME_DIR: runtime,
            TMPDIR: path.join(this.dir, 'tmp'),
            PATH: this.binDir + ':' + (process.env.PATH || '/usr/bin:/bin'),
            QT_QPA_PLATFORM: 'xcb',
            // The tests read the shell's debug and info lines from its output.
            VELMORA_TERMINAL_LOG: 'debug',
        });
        // The web engine refuses to start as root with its sandbox on.
        if (IS_ROOT) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
        this.env = env;
        this.log = '';
        this.children = [];
        this.seenPids = new Set();
        this.exit = null;
        this.companion = companion;
    }

    writeExecutable(file, text) {
        fs.writeFileSync(file, text);
        fs.chmodSync(file, 0o755);
    }

    // cwd: the working directory of that start (default: the shell's own).
    spawnShell(args, { cwd = this.dir, companion = false } = {}) {
        let [cmd, argv] = this.sessionBus ? [this.bin, args] : ['dbus-run-session', ['--', this.bin, ...args]];
        if (companion) [cmd, argv] = this.companionLauncher(cmd, argv);
        const child = spawnGroup(cmd, argv, {
            cwd,
            env: this.env,
            stdio: ['ignore', 'pipe', 'pipe'],
        });
        this.children.push(child);
        const rec = { child, log: '', exit: null };
        rec.exited = new Promise((resolve) => {
            child.on('exit', (code, signal) => {
                rec.exit = { code, signal };
                resolve(rec.exit);
            });
        });
        return rec;
    }

    // A program that is to compete for the CPU as the shell's own threads do,
    // such as a baseline measured beside it, is best started by the shell's
    // own launcher: same session, same process group (ended with the shell),
    // same start. With the option `companion`, the primary starts under a
    // small launcher that runs companion.sh in the background once
    // startCompanion() is called.
    companionLauncher(cmd, argv) {
        this.companionFifo = path.join(this.dir, 'companion.fifo');
        execFileSync('mkfifo', ['-m', '600', this.companionFifo]);
        const launcher = path.join(this.dir, 'launch.sh');
        this.writeExecutable(launcher, '#!/bin/sh\n' +
            'dir=$(dirname "$0")\n' +
            '( read go < "$dir/companion.fifo" && exec "$dir/companion.sh" ) </dev/null >"$dir/companion.log" 2>&1 &\n' +
            '"$@"\n');
        return [launcher, [cmd, ...argv]];
    }

    // Starts `bin args` with exactly `env` in the primary's session; resolves
    // with its pid. Its output is in companionLog().
    async startCompanion(bin, args, env) {
        if (!this.companionFifo) throw new Error('the shell was started without { companion: true }');
        const q = (v) => "'" + String(v).replace(/'/g, "'\\''") + "'";
        this.writeExecutable(path.join(this.dir, 'companion.sh'), '#!/bin/sh\nexec env -i ' +
            Object.entries(env).map(([k, v]) => q(k + '=' + v)).join(' ') + ' ' + [bin, ...args].map(q).join(' ') + '\n');
        // Without blocking: with the launcher gone there is no reader, and
        // the open fails instead of waiting for one.
        const fd = fs.openSync(this.companionFifo, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
        try {
            fs.writeSync(fd, 'go\n');
        } finally {
            fs.closeSync(fd);
        }
        const want = fs.realpathSync(bin);
        return until(() => {
            const p = descendants(this.primary.child.pid).find((x) => exeOf(x.pid) === want);
            return p ? p.pid : null;
        }, { what: 'the companion ' + bin, context: () => this.companionLog() });
    }

    companionLog() {
        try {
            return fs.readFileSync(path.join(this.dir, 'companion.log'), 'utf8');
        } catch (e) {
            return '';
        }
    }

    // Starts the primary instance.
    start(args, { cwd } = {}) {
        this.startedAt = Date.now();
        const rec = this.spawnShell(args, { cwd, companion: this.companion });
        this.primary = rec;
        const take = (d) => {
            this.log += d;
            this.logChanged.emit('change');
        };
        this.logChanged = new EventEmitter();
        rec.child.stdout.on('data', take);
        rec.child.stderr.on('data', take);
        rec.exited.then((e) => {
            this.exit = e;
            this.logChanged.emit('change');
        });
        return this;
    }

    // A later start with the same binary and environment; resolves with its
    // exit status and output once it has ended.
    async secondStart(args, { timeout = WAIT_MS, cwd } = {}) {
        const rec = this.spawnShell(args, { cwd });
        rec.child.stdout.on('data', (d) => (rec.log += d));
        rec.child.stderr.on('data', (d) => (rec.log += d));
        let timer = null;
        const limit = new Promise((r) => { timer = setTimeout(() => r(null), timeout); });
        const res = await Promise.race([rec.exited, limit]);
        // A pending limit would keep the test process alive after the tests.
        clearTimeout(timer);
        if (!res) throw new Error('second start did not end within ' + timeout + ' ms:\n' + rec.log);
        return { ...res, log: rec.log };
    }

    tail(n = 60) {
        return '--- shell log (last lines) ---\n' + this.log.split('\n').slice(-n).join('\n');
    }

    // Every thread's stack of the running shell, for a failure that waited in
    // vain: a hang and a slow machine look alike in the log, not here.
    // Says why instead when there is no process or gdb cannot attach.
    stacks() {
        const pid = this.velmoraPid();
        if (!pid) return '--- no velmora process below the primary (exit: ' + JSON.stringify(this.exit) + ') ---';
        // Taken before gdb stops the shell: what it and its children are doing,
        // their CPU time (a busy process, a starved one or one that waits), and
        // who holds the other end of what the GUI thread waits on.
        const family = [pid, ...descendants(pid).map((p) => p.pid)];
        const procs = family.map(procLine);
        const own = ownDisplays.find((x) => x.displayName === this.displayName);
        if (own) procs.push('display ' + own.displayName + ': ' + procLine(own.pid));
        const waits = waitingOn(pid, family);
        const head = '--- shell processes ---\n' + procs.join('\n') + (waits ? '\n' + waits : '');
        const r = spawnSync('gdb', ['-batch', '-nx', '-p', String(pid), '-ex', 'set pagination off',
            '-ex', 'thread apply all bt 16'], { encoding: 'utf8', timeout: 60000, killSignal: 'SIGKILL', maxBuffer: 64 << 20 });
        // A gdb ended while attached may leave the shell stopped; teardown must still end it.
        killQuiet(pid, 'SIGCONT');
        if (r.error || !r.stdout) return head + '\n--- gdb: ' + (r.error ? r.error.message : r.stderr) + ' ---';
        // gdb lists the GUI thread last; it comes first here, so a shortened
        // report keeps it.
        const threads = [];
        for (const l of r.stdout.split('\n')) {
            if (l.startsWith('Thread ')) threads.unshift([l]);
            else if (/^#\d/.test(l) && threads.length) threads[0].push(l.length > 240 ? l.slice(0, 240) + '...' : l);
        }
        return head + (threads.length ? '\n--- shell threads (pid ' + pid + ') ---\n' + threads.flat().join('\n') : '');
    }

    async waitLog(re, { timeout = WAIT_MS, what = null, from = 0 } = {}) {
        return until(() => {
            const m = re.exec(this.log.slice(from));
            return m || (this.exit && !re.exec(this.log.slice(from)) && Promise.reject(new Error(
                'the shell ended (' + JSON.stringify(this.exit) + ') before logging ' + re + '\n' + this.tail())));
        }, { timeout, what: what || 'log line ' + re, emitter: this.logChanged, context: () => this.tail() });
    }

    async waitExit({ timeout = WAIT_MS } = {}) {
        return until(() => this.exit, { timeout, what: 'the shell to exit', emitter: this.logChanged, context: () => this.tail() });
    }

    // The velmora process of the primary (a child of dbus-run-session, or the
    // primary's own process on a session bus of the test's).
    velmoraPid() {
        const want = fs.realpathSync(this.bin);
        if (this.sessionBus && alive(this.primary.child.pid) && exeOf(this.primary.child.pid) === want) {
            return this.primary.child.pid;
        }
        const d = descendants(this.primary.child.pid);
        const p = d.find((x) => exeOf(x.pid) === want);
        return p ? p.pid : null;
    }

    async waitVelmoraPid() {
        return until(() => this.velmoraPid(), { what: 'the velmora process', context: () => this.tail() });
    }

    // Every process below the primary, remembered so teardown can end them.
    snapshot() {
        for (const c of this.children) {
            for (const p of descendants(c.pid)) this.seenPids.add(p.pid);
        }
        return [...this.seenPids];
    }

    // Top-level windows of the primary whose title matches `title` exactly.
    windows(title = WINDOW_TITLE, { onlyVisible = false } = {}) {
        const pid = this.velmoraPid();
        if (!pid) return [];
        const args = ['search', '--all', '--pid', String(pid)];
        if (onlyVisible) args.push('--onlyvisible');
        args.push('--name', '^' + title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$');
        const r = xtool(this.displayName, 'xdotool', args);
        return r.out ? r.out.split('\n').map(Number) : [];
    }

    async waitWindow(title = WINDOW_TITLE, opts = {}) {
        const ws = await until(() => {
            const w = this.windows(title, opts);
            return w.length ? w : null;
        }, { what: 'a window titled ' + JSON.stringify(title), context: () => this.tail() });
        return ws[0];
    }

    // Asks the window to close the way a window manager would (WM_DELETE_WINDOW).
    requestClose(win) {
        const r = xtool(this.displayName, PYTHON, [XWIN, 'close', String(win)]);
        assert.equal(r.code, 0, 'xwin close failed: ' + r.err);
    }

    // What the stand-in xdg-open was given: the URL of each start that had
    // exactly one argument, and for any other start its whole argument list.
    openedUrls() {
        if (!fs.existsSync(this.openedFile)) return [];
        return fs.readFileSync(this.openedFile, 'utf8').split('\n').filter(Boolean).map((line) => {
            const [count, ...args] = line.split('\t');
            return count === '1' && args.length === 1 ? args[0] : 'not one argument: ' + JSON.stringify(args);
        });
    }

    async stop() {
        this.snapshot();
        for (const c of this.children) {
            if (c.exitCode === null && c.signalCode === null) killQuiet(-c.pid, 'SIGTERM');
        }
        for (const pid of this.seenPids) killQuiet(pid, 'SIGTERM');
        // The shell ends through its quit sequence on SIGTERM; under a loaded
        // machine that can take a few seconds, and a kill would leave its block.
        const deadline = Date.now() + 10000;
        while (Date.now() < deadline && [...this.seenPids].some(alive)) await sleep(50);
        for (const c of this.children) {
            if (c.exitCode === null && c.signalCode === null) killQuiet(-c.pid, 'SIGKILL');
        }
        for (const pid of this.seenPids) if (alive(pid)) killQuiet(pid, 'SIGKILL');
        await Promise.all(this.children.map((c) => (c.exitCode === null && c.signalCode === null
            ? new Promise((r) => c.once('exit', r)) : null)));
        if (!process.env.VELMORA_E2E_KEEP) fs.rmSync(this.dir, { recursive: true, force: true });
    }
}

// Runs `body(ctx)` with a probe server and a started shell and always tears
// both down; on failure the shell's log tail is attached to the error.
// opts: { args (extra, after the web UI option), before (args before it),
//         mode, probePort, startProbe, ownDisplay (true, or the private
//         display's { width, height }), node, serverJs, xdgOpen,
//         probe (a ProbeServer of one's own), prepare(shell) (before it starts),
//         wayland ({ scale, ... }: run natively under a private weston, which
//         the body gets as `weston`), windowManager ('openbox', on an own display),
//         trayHost (a system tray, trayer, on an own display), cwd (of the primary),
//         sessionBus (true: one private session bus for every start, which
//         the body and prepare get as `bus` / shell.env), companion (true: a
//         program started later by shell.startCompanion() shares the
//         primary's session) }
// prepare may return a promise, which is awaited before the shell starts.
async function withShell(opts, body) {
    const weston = opts.wayland ? await startWeston(opts.wayland === true ? {} : opts.wayland) : null;
    if (weston && opts.beforeStart) await opts.beforeStart(weston);
    const bus = opts.sessionBus ? await startSessionBus() : null;
    const ownDisplay = !!opts.ownDisplay || !!opts.windowManager || !!opts.trayHost;
    const displayName = weston ? null : await display({ own: typeof opts.ownDisplay === 'object' ? opts.ownDisplay : ownDisplay });
    if (opts.windowManager === 'openbox') await startOpenbox(displayName);
    if (opts.trayHost) await startTrayHost(displayName);
    const probe = opts.probe || new ProbeServer();
    if (opts.startProbe !== false) await probe.listen(opts.probePort || 0);
    else probe.port = opts.probePort;
    const shell = new Shell({ node: opts.node ?? null, serverJs: opts.serverJs, xdgOpen: !!opts.xdgOpen, displayName,
        companion: !!opts.companion });
    if (weston) {
        // Nothing may fall back to an X server.
        delete shell.env.DISPLAY;
        shell.env.QT_QPA_PLATFORM = 'wayland';
        shell.env.WAYLAND_DISPLAY = weston.socket;
    }
    if (bus) {
        shell.sessionBus = bus;
        shell.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    }
    if (opts.prepare) await opts.prepare(shell);
    const webui = opts.webuiUrl || probe.url(opts.mode);
    shell.start([...(opts.before || []), '--webui-url=' + webui, ...(opts.args || [])], { cwd: opts.cwd });
    const ticker = setInterval(() => shell.snapshot(), 500);
    try {
        const result = await body({ shell, probe, displayName, weston, bus });
        // A sender used a name the protocol table does not list.
        const unlisted = shell.log.split('\n').filter((l) => l.includes(PROTOCOL.unlistedWarning));
        assert.deepEqual(unlisted, [], 'events sent that the protocol table does not list');
        return result;
    } catch (e) {
        e.message += '\n' + shell.tail() + (weston ? '\n--- weston ---\n' + weston.log().split('\n').slice(-15).join('\n') : '');
        if (/timed out/.test(e.message)) e.message += '\n' + shell.stacks();
        throw e;
    } finally {
        clearInterval(ticker);
        await shell.stop();
        await probe.close();
        if (bus) await bus.stop();
        if (weston) await weston.stop();
        else if (ownDisplay) stopDisplay(displayName);
    }
}

module.exports = {
    PROTOCOL,
    XWIN,
    ProbeServer,
    Shell,
    queuedOnly,
    WAIT_MS,
    WINDOW_TITLE,
    descendants,
    display,
    pngColours,
    startOpenbox,
    startSessionBus,
    startTrayHost,
    startWeston,
    exeOf,
    freePort,
    readStat,
    renderProcess,
    sleep,
    until,
    withShell,
    xtool,
    alive,
    IS_ROOT,
    PYTHON,
    ROOT,
    SERVER_JS,
};
