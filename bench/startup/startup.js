// Start-up benchmark: time from spawning the shell until its web UI's
// initShellComm() has run, and the peak resident memory of the shell's main
// process at that moment, each against a bare QML web-view program loading
// the same page (same machine, same run, interleaved runs, medians); once as a
// user's first start and once as a later one.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const h = require('../../tests/e2e/lib/harness');

const build = path.resolve(process.argv[2] || 'build');
const RUNS = Number(process.env.VELMORA_BENCH_RUNS || 11);
process.env.VELMORA_BIN = path.join(build, 'app', 'velmora');
const BARE = path.join(build, 'bench', 'startup', 'velmora_bench_bare');

const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const m = s.length >> 1;
    return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// How far libmpv's load has got: it starts as the page's load ends, about
// when initShellComm() runs, so the peak read then holds some, all or none of
// its libraries (libmpv and those it alone brings in, some 45 MiB in all).
// KiB resident in the mappings of those libraries.
let mpvLibs = null;
function libsOf(file) {
    try {
        const out = execFileSync('ldd', [file], { encoding: 'utf8' });
        return new Set([...out.matchAll(/=>\s+(\S+)/g)].map((m) => fs.realpathSync(m[1])));
    } catch (e) {
        return new Set();
    }
}
function mpvResidentKb(pid) {
    try {
        const maps = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n');
        if (mpvLibs === null) {
            const mpv = maps.map((l) => /\s(\/\S*\/libmpv\.so[.0-9]*)$/.exec(l)).find(Boolean);
            if (!mpv) return 0;
            const own = libsOf(process.env.VELMORA_BIN);
            mpvLibs = new Set([fs.realpathSync(mpv[1]), ...[...libsOf(mpv[1])].filter((f) => !own.has(f))]);
        }
        let kb = 0;
        let counting = false;
        for (const line of maps) {
            const m = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s+(\/\S+)?/.exec(line);
            if (m) counting = !!m[1] && mpvLibs.has(m[1]);
            else if (counting && line.startsWith('Rss:')) kb += Number(line.split(/\s+/)[1]);
        }
        return kb;
    } catch (e) {
        return null;
    }
}

function peakRssKb(pid) {
    try {
        const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
        return m ? Number(m[1]) : null;
    } catch (e) {
        return null;
    }
}

// A later start finds what the first one left: Qt's QML disk cache, the
// shader cache, the web profile. `warm` gives each program one home and cache
// for the whole benchmark instead of a new one per run.
const homes = new Map();
function warmHome(key) {
    if (!homes.has(key)) {
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-bench-warm-'));
        for (const d of ['home', 'cache', 'config', 'data']) fs.mkdirSync(path.join(dir, d));
        homes.set(key, dir);
    }
    const dir = homes.get(key);
    return { HOME: path.join(dir, 'home'), XDG_CACHE_HOME: path.join(dir, 'cache'),
        XDG_CONFIG_HOME: path.join(dir, 'config'), XDG_DATA_HOME: path.join(dir, 'data') };
}
process.on('exit', () => {
    for (const dir of homes.values()) fs.rmSync(dir, { recursive: true, force: true });
});

// One run of the shell: spawn, wait for the probe's initShellComm() call.
// `bin` is another build of the shell to compare (VELMORA_BENCH_VARIANTS).
async function runShell(displayName, warm, bin = process.env.VELMORA_BIN, name = 'shell') {
    const probe = await new h.ProbeServer().listen();
    const saved = process.env.VELMORA_BIN;
    process.env.VELMORA_BIN = bin;
    let shell;
    try {
        shell = new h.Shell({ node: '#!/bin/sh\nexec sleep 600\n', displayName });
    } finally {
        process.env.VELMORA_BIN = saved;
    }
    if (warm) {
        Object.assign(shell.env, warmHome(name));
        // Qt checks its cache of compiled resource documents against the
        // executable's time stamp: the copy keeps the installed file's.
        const st = fs.statSync(bin);
        fs.utimesSync(shell.bin, st.atime, st.mtime);
    }
    try {
        shell.start(['--webui-url=' + probe.url('normal')]);
        const init = await probe.waitReport((r) => r.type === 'init', { what: 'initShellComm() in the shell', context: () => shell.tail() });
        const pid = await shell.waitVelmoraPid();
        const rssKb = peakRssKb(pid);
        const mpvKb = mpvResidentKb(pid);
        // Then the page's web channel connecting: work moved past
        // initShellComm() must not simply hold up this instead.
        const connected = await probe.waitReport((r) => r.type === 'connected', { what: 'the page connected', context: () => shell.tail() });
        return { ms: init.at - shell.startedAt, rssKb, mpvKb, connectedMs: connected.at - shell.startedAt };
    } finally {
        await shell.stop();
        await probe.close();
    }
}

// One run of the bare program, under its own session bus like the shell.
async function runBare(displayName, warm) {
    const probe = await new h.ProbeServer().listen();
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-bench-'));
    const env = { ...process.env, DISPLAY: displayName, HOME: dir, XDG_CACHE_HOME: path.join(dir, 'cache'),
        XDG_CONFIG_HOME: path.join(dir, 'config'), XDG_DATA_HOME: path.join(dir, 'data'), QT_QPA_PLATFORM: 'xcb',
        ...(warm ? warmHome('bare') : {}) };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    if (h.IS_ROOT) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
    const startedAt = Date.now();
    const child = spawn('dbus-run-session', ['--', BARE, probe.url('normal')], { env, detached: true, stdio: 'ignore' });
    try {
        const init = await probe.waitReport((r) => r.type === 'init', { what: 'initShellComm() in the bare program' });
        const pid = await h.until(() => h.descendants(child.pid).find((p) => h.exeOf(p.pid) === fs.realpathSync(BARE)), { what: 'bare pid' });
        return { ms: init.at - startedAt, rssKb: peakRssKb(pid.pid) };
    } finally {
        for (const p of h.descendants(child.pid)) {
            try { process.kill(p.pid, 'SIGKILL'); } catch (e) { /* gone */ }
        }
        try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* gone */ }
        await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)));
        await probe.close();
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

// Other builds of the shell, "name=/path/to/velmora,...", run interleaved with
// the others and reported on stderr only: before/after comparisons of a change
// within one run, where drift between runs cannot pass for its effect.
const VARIANTS = (process.env.VELMORA_BENCH_VARIANTS || '').split(',').filter(Boolean).map((v) => {
    const at = v.indexOf('=');
    return { name: v.slice(0, at), bin: path.resolve(v.slice(at + 1)) };
});

// One series: a warm-up of each program fills the page cache (and, for later
// starts, the caches a start leaves); then runs interleave so drift hits all.
async function series(displayName, warm) {
    const shell = [];
    const bare = [];
    const variants = VARIANTS.map((v) => ({ ...v, runs: [] }));
    await runShell(displayName, warm);
    for (const v of variants) await runShell(displayName, warm, v.bin, v.name);
    await runBare(displayName, warm);
    // Each round starts with the next program: what a run leaves behind (a
    // process still ending, a busy X server) falls on each of them in turn.
    const programs = [
        async () => shell.push(await runShell(displayName, warm)),
        ...variants.map((v) => async () => v.runs.push(await runShell(displayName, warm, v.bin, v.name))),
        async () => bare.push(await runBare(displayName, warm)),
    ];
    for (let i = 0; i < RUNS; i++) {
        for (let k = 0; k < programs.length; k++) await programs[(i + k) % programs.length]();
    }
    const what = warm ? 'later start' : 'first start';
    const t = median(shell.map((r) => r.ms));
    const tb = median(bare.map((r) => r.ms));
    const m = median(shell.map((r) => r.rssKb));
    const mb = median(bare.map((r) => r.rssKb));
    const out = (name, runs) => process.stderr.write(`${what}, ${name} ms: ${runs.map((r) => r.ms.toFixed(0)).join(' ')}\n`
        + `${what}, ${name} KiB: ${runs.map((r) => r.rssKb).join(' ')}\n`
        + (runs[0].mpvKb === undefined ? '' : `${what}, ${name} libmpv KiB: ${runs.map((r) => r.mpvKb).join(' ')}\n`)
        + (runs[0].connectedMs === undefined ? ''
            : `${what}, ${name} connected ms: ${runs.map((r) => r.connectedMs.toFixed(0)).join(' ')} `
              + `(median ${median(runs.map((r) => r.connectedMs)).toFixed(0)})\n`));
    out('shell', shell);
    out('bare', bare);
    for (const v of variants) {
        out(v.name, v.runs);
        const vt = median(v.runs.map((r) => r.ms));
        const vm = median(v.runs.map((r) => r.rssKb));
        process.stderr.write(`${what}, variant ${v.name}: ${vt.toFixed(0)} ms (${(vt / tb).toFixed(3)} of bare), `
            + `${vm} KiB (${(vm / mb).toFixed(3)} of bare); shell ${(t / tb).toFixed(3)}, ${(m / mb).toFixed(3)}\n`);
    }
    const note = `${what}; median of ${RUNS}; cores=${os.cpus().length}`;
    const mpvKb = shell.map((r) => r.mpvKb).filter((v) => v !== null);
    const mpvNote = mpvKb.length ? `; libmpv and the libraries only it brings in, already loading then: median `
        + `${median(mpvKb)} KiB resident, most ${Math.max(...mpvKb)} KiB` : '';
    // The first start's rows keep the names they have always had.
    const prefix = warm ? 'later ' : '';
    return [
        `RESULT|${prefix}startup time to initShellComm (ms)|${t.toFixed(0)}|${tb.toFixed(0)}|${(t / tb).toFixed(3)}|<=1.25|${note}`,
        `RESULT|${prefix}startup peak RSS, main process (KiB)|${m}|${mb}|${(m / mb).toFixed(3)}|<=1.2|${note}${mpvNote}`,
    ];
}

async function main() {
    for (const f of [process.env.VELMORA_BIN, BARE, ...VARIANTS.map((v) => v.bin)]) {
        if (!fs.existsSync(f)) throw new Error('missing ' + f + ' (build the velmora and velmora_bench_bare targets)');
    }
    const displayName = await h.display();
    // A user's first start (nothing cached: every run gets a new home) and a
    // later one (the caches the earlier runs left); VELMORA_BENCH_STARTS=first
    // or =later runs only one of them.
    const starts = process.env.VELMORA_BENCH_STARTS || 'both';
    const lines = [];
    if (starts !== 'later') lines.push(...await series(displayName, false));
    if (starts !== 'first') lines.push(...await series(displayName, true));
    await new Promise((r) => process.stdout.write(lines.join('\n') + '\n', r));
    process.exit(0);
}

main().catch((e) => {
    process.stderr.write('startup benchmark failed: ' + e.message + '\n');
    process.exit(1);
});
