// GUI-thread CPU per "mpv-command" from the page. The page is the tests'
// probe page with its flood extension; it sends the same numbered
// "loadfile ... append" commands to the shell and, as the baseline, to the
// bare web view's stand-in transport (a web channel round trip that does
// nothing). CPU is the main thread's, from the kernel's per-thread run time,
// counted from the first call until the thread has gone quiet again (so a
// backlog still being worked off is counted), less what the same thread used
// while idle for as long just before. Cases alternate, a bare run right
// before each shell run, and the ratio is the median of the pairs' ratios, so
// that a disturbance of the shared machine in one pair does not decide it.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const rel = require('../../tests/reliability/lib/rel.js');

const EVENTS = Number(process.env.BENCH_EVENTS || 40000);
const RATE = Number(process.env.BENCH_EVENT_RATE || 4000);
const REPS = Number(process.env.BENCH_EVENT_REPS || 3);
const LONG = 120000;

// Run time of one thread in ns: schedstat when the kernel keeps it, else
// utime + stime from stat (clock ticks).
function threadNs(pid, tid = pid) {
    try {
        return Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
    } catch (e) {
        const s = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
        return (Number(f[11]) + Number(f[12])) * (1e9 / 100);
    }
}

// Waits until the thread used less than 5 % of a core for 1 s.
async function quiet(pid) {
    for (;;) {
        const a = threadNs(pid);
        await rel.sleep(1000);
        if (threadNs(pid) - a < 0.05e9) return;
    }
}

// Floods from the extension page `ext`, returns ns per event on the main thread of `pid`.
async function measure(probe, ext, pid) {
    await quiet(pid);
    const i0 = threadNs(pid);
    const t0 = process.hrtime.bigint();
    await rel.sleep(3000);
    const idlePerNs = (threadNs(pid) - i0) / Number(process.hrtime.bigint() - t0);
    const after = probe.reports.length;
    const c0 = threadNs(pid);
    const s0 = process.hrtime.bigint();
    await probe.command({ op: 'flood', rate: RATE, total: EVENTS }, { page: ext });
    const done = await probe.waitReport((r) => r.type === 'flood-done' && r.page === ext,
        { after, timeout: LONG, what: 'the flood to end' });
    await quiet(pid);
    const used = threadNs(pid) - c0 - idlePerNs * Number(process.hrtime.bigint() - s0);
    return { ns: used / EVENTS, ms: done.ms };
}

async function bareCase() {
    const probe = new rel.ExtProbeServer();
    await probe.listen(0);
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-bench-bare-'));
    const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'),
        XDG_CACHE_HOME: path.join(home, 'cache'), XDG_DATA_HOME: path.join(home, 'data') };
    if (rel.IS_ROOT) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
    const child = spawn(process.env.VELMORA_BARE_WEBVIEW, ['--channel', probe.url()], { env, stdio: 'ignore', detached: true });
    try {
        await probe.waitConnected({ timeout: LONG });
        const ext = await probe.extPage();
        return await measure(probe, ext, child.pid);
    } finally {
        try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* gone */ }
        await probe.close();
        fs.rmSync(home, { recursive: true, force: true });
    }
}

function shellCase() {
    return rel.withExtShell({}, async ({ shell, probe }) => {
        const page = await probe.waitConnected({ timeout: LONG });
        const ext = await probe.extPage();
        await probe.send('app-ready', undefined, { page });
        const pid = await shell.waitVelmoraPid();
        return measure(probe, ext, pid);
    });
}

(async () => {
    const shell = [];
    const bare = [];
    for (let i = 0; i < REPS; i++) {
        bare.push(await bareCase());
        shell.push(await shellCase());
        console.error(`page-events: run ${i + 1}: shell ${(shell[i].ns / 1000).toFixed(1)} us, ` +
            `bare channel ${(bare[i].ns / 1000).toFixed(1)} us per event`);
    }
    const median = (xs) => {
        const v = [...xs].sort((a, b) => a - b);
        return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
    };
    const us = (ns) => (ns / 1000).toFixed(1);
    const ratios = shell.map((x, i) => x.ns / bare[i].ns);
    console.log(`RESULT|GUI-thread CPU per "mpv-command" from the page, against a bare web channel's round trip (us)|` +
        `${us(median(shell.map((x) => x.ns)))}|${us(median(bare.map((x) => x.ns)))}|${median(ratios).toFixed(2)}|<= 2|` +
        `${EVENTS} calls at ${RATE}/s, medians of ${REPS} pairs; shell ${shell.map((x) => us(x.ns)).join(', ')}, ` +
        `bare ${bare.map((x) => us(x.ns)).join(', ')}, ratios ${ratios.map((r) => r.toFixed(2)).join(', ')}`);
})().catch((e) => {
    console.error(e.stack || String(e));
    process.exit(1);
});
