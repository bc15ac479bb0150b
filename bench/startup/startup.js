// Start-up benchmark: time from spawning the shell until its web UI's
// initShellComm() has run, and the peak resident memory of the shell's main
// process at that moment, each against a bare QML web-view program loading
// the same page (same machine, same run, interleaved runs, medians).
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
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

function peakRssKb(pid) {
    try {
        const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
        return m ? Number(m[1]) : null;
    } catch (e) {
        return null;
    }
}

// One run of the shell: spawn, wait for the probe's initShellComm() call.
async function runShell(displayName) {
    const probe = await new h.ProbeServer().listen();
    const shell = new h.Shell({ node: '#!/bin/sh\nexec sleep 600\n', displayName });
    try {
        shell.start(['--webui-url=' + probe.url('normal')]);
        const init = await probe.waitReport((r) => r.type === 'init', { what: 'initShellComm() in the shell', context: () => shell.tail() });
        const pid = await shell.waitVelmoraPid();
        return { ms: init.at - shell.startedAt, rssKb: peakRssKb(pid) };
    } finally {
        await shell.stop();
        await probe.close();
    }
}

// One run of the bare program, under its own session bus like the shell.
async function runBare(displayName) {
    const probe = await new h.ProbeServer().listen();
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-bench-'));
    const env = { ...process.env, DISPLAY: displayName, HOME: dir, XDG_CACHE_HOME: path.join(dir, 'cache'),
        XDG_CONFIG_HOME: path.join(dir, 'config'), XDG_DATA_HOME: path.join(dir, 'data'), QT_QPA_PLATFORM: 'xcb' };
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

async function main() {
    for (const f of [process.env.VELMORA_BIN, BARE]) {
        if (!fs.existsSync(f)) throw new Error('missing ' + f + ' (build the velmora and velmora_bench_bare targets)');
    }
    const displayName = await h.display();
    const shell = [];
    const bare = [];
    // One warm-up of each fills the page cache; then interleave so drift hits both.
    await runShell(displayName);
    await runBare(displayName);
    for (let i = 0; i < RUNS; i++) {
        shell.push(await runShell(displayName));
        bare.push(await runBare(displayName));
    }
    const cores = os.cpus().length;
    const t = median(shell.map((r) => r.ms));
    const tb = median(bare.map((r) => r.ms));
    const m = median(shell.map((r) => r.rssKb));
    const mb = median(bare.map((r) => r.rssKb));
    const note = `median of ${RUNS}; cores=${cores}`;
    process.stderr.write('shell ms: ' + shell.map((r) => r.ms.toFixed(0)).join(' ') + '\nbare  ms: ' + bare.map((r) => r.ms.toFixed(0)).join(' ') + '\n');
    process.stderr.write('shell KiB: ' + shell.map((r) => r.rssKb).join(' ') + '\nbare  KiB: ' + bare.map((r) => r.rssKb).join(' ') + '\n');
    const lines = [
        `RESULT|startup time to initShellComm (ms)|${t.toFixed(0)}|${tb.toFixed(0)}|${(t / tb).toFixed(3)}|<=1.25|${note}`,
        `RESULT|startup peak RSS, main process (KiB)|${m}|${mb}|${(m / mb).toFixed(3)}|<=1.2|${note}`,
    ];
    await new Promise((r) => process.stdout.write(lines.join('\n') + '\n', r));
    process.exit(0);
}

main().catch((e) => {
    process.stderr.write('startup benchmark failed: ' + e.message + '\n');
    process.exit(1);
});
