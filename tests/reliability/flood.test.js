// The web UI floods the shell with 10000 events a second for 10 s. The
// window must keep painting and every event must take effect once and in
// order: event i appends "http://flood.invalid/i" to the player's playlist,
// which is read back afterwards.
//
// Painting is judged against a baseline measured beside the shell: the
// benchmarks' bare QML web view, showing the same probe page (the same CSS
// animation) with a web channel whose stand-in transport does nothing, is
// flooded at the same rate at the same time, and both windows are grabbed
// the same way at the same moments. What the machine's load and Qt's web
// channel do to painting shows in both; what the shell adds, in the shell's.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const rel = require('./lib/rel.js');

const RATE = 10000;
const SECONDS = 10;
const TOTAL = RATE * SECONDS;
// Room for two windows of the shell's default size side by side.
const SCREEN = { width: 3400, height: 1080 };
const BARE_TITLE = 'flood baseline';
// Both windows draw through GLX. With the software OpenGL of a test display,
// EGL (the shell's choice on X11, for libmpv's VA-API interop) hands every
// frame to the X server through its socket, where GLX uses shared memory: two
// windows redrawn as fast as they can then keep the X server so busy that the
// grabs fall far behind.
const GL_INTEGRATION = 'xcb_glx';

// The animated box's path on the probe page (probe-ext.js: a 120 px square
// from (50, 200) that moves 600 px to the right while it turns), with room
// for its corners: any new frame of the page changes these pixels.
const AREA = [0, 150, 820, 220];

// Both windows grabbed together twice a second by one long-lived grabber.
function startGrabber(displayName, windows) {
    const child = spawn(rel.PYTHON, [rel.XWIN, 'grab', '500', ...AREA.map(String), ...windows.map(String)], {
        env: { ...process.env, DISPLAY: displayName }, stdio: ['pipe', 'pipe', 'pipe'],
        // A session of its own: the kernel then weighs it as a group of its
        // own, which wakes on time however busy the test's own session is.
        // It ends when its standard input closes, with the test if need be.
        detached: true,
    });
    const grabber = { grabs: [], err: '' };
    let rest = '';
    child.stdout.on('data', (d) => {
        rest += d;
        let nl;
        while ((nl = rest.indexOf('\n')) >= 0) {
            const [at, hash, bareHash] = rest.slice(0, nl).split(' ');
            rest = rest.slice(nl + 1);
            const digest = (h) => (h && h !== '-' ? h : null);
            grabber.grabs.push({ at: Number(at), hash: digest(hash), bareHash: digest(bareHash) });
        }
    });
    child.stderr.on('data', (d) => (grabber.err += d));
    child.on('exit', (code, signal) => (grabber.err += `\n(the grabber ended: ${code ?? signal})`));
    grabber.context = () => `grabs: ${grabber.grabs.length}, last at ${grabber.grabs.length ? Date.now() - grabber.grabs[grabber.grabs.length - 1].at : '-'} ms ago; ` + grabber.err;
    grabber.stop = () => new Promise((r) => {
        if (child.exitCode !== null || child.signalCode !== null) return r();
        child.once('exit', r);
        child.stdin.end();
    });
    return grabber;
}

// Grabs in a row that showed the same picture as the one before, and the
// longest such run.
function stillness(hashes) {
    let same = 0;
    let longest = 0;
    let run = 0;
    for (let i = 1; i < hashes.length; i++) {
        if (hashes[i] === hashes[i - 1]) {
            same++;
            longest = Math.max(longest, ++run);
        } else run = 0;
    }
    return { same, longest };
}

function windowGeometry(displayName, win) {
    const out = rel.xtool(displayName, 'xdotool', ['getwindowgeometry', '--shell', String(win)]).out;
    return Object.fromEntries(out.split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
}

// One character a grab: "-" where it showed the picture of the one before.
function pattern(hashes) {
    return hashes.map((h, i) => (i > 0 && h === hashes[i - 1] ? '-' : 'o')).join('');
}

// The baseline: the benchmarks' bare QML web view with its stand-in
// transport, on the probe page, moved beside the shell's window and given its
// size. It runs in the shell's session, so that the kernel weighs its threads
// against the shell's one by one: each session of its own would get an equal
// share of a busy machine, and the shell's share would also carry the player's
// own work on the flood. Resolves once its page is connected, with the page's
// flood stream.
async function startBare(shell, displayName, probe, shellWin) {
    const bin = process.env.VELMORA_BARE_WEBVIEW;
    assert.ok(bin && fs.existsSync(bin), 'VELMORA_BARE_WEBVIEW names the bare web view: ' + bin);
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-flood-bare-'));
    const env = { ...process.env, DISPLAY: displayName, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'),
        XDG_CACHE_HOME: path.join(home, 'cache'), XDG_DATA_HOME: path.join(home, 'data'), QT_QPA_PLATFORM: 'xcb',
        QT_XCB_GL_INTEGRATION: GL_INTEGRATION };
    if (rel.IS_ROOT) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
    const after = probe.reports.length;
    const pid = await shell.startCompanion(bin, ['-qwindowtitle', BARE_TITLE, '--channel', probe.url()], env);
    const bare = { pid, log: () => shell.companionLog() };
    bare.stop = async () => {
        try { process.kill(pid, 'SIGKILL'); } catch (e) { /* gone */ }
        await rel.until(() => !rel.alive(pid), { what: 'the bare web view to end' });
        fs.rmSync(home, { recursive: true, force: true });
    };
    try {
        const geometry = (win) => windowGeometry(displayName, win);
        bare.win = await rel.until(() => {
            if (!rel.alive(pid)) throw new Error('the bare web view ended: ' + bare.log());
            const r = rel.xtool(displayName, 'xdotool', ['search', '--onlyvisible', '--name', '^' + BARE_TITLE + '$']);
            return r.out ? Number(r.out.split('\n')[0]) : null;
        }, { what: 'the bare web view window', context: bare.log });
        bare.page = await probe.waitConnected({ after, context: bare.log });
        bare.ext = await probe.extPage({ after });
        const s = geometry(shellWin);
        const x = s.X + s.WIDTH + 20;
        // Of the shell's size, so that a grab of either costs the same.
        rel.xtool(displayName, 'xdotool', ['windowsize', String(bare.win), String(s.WIDTH), String(s.HEIGHT)]);
        rel.xtool(displayName, 'xdotool', ['windowmove', String(bare.win), String(x), String(s.Y)]);
        await rel.until(() => {
            const g = geometry(bare.win);
            return g.X === x && g.Y === s.Y && g.X + g.WIDTH <= SCREEN.width && g.WIDTH === s.WIDTH && g.HEIGHT === s.HEIGHT;
        }, { what: 'the bare window beside the shell, of the same size', context: () => JSON.stringify([s, geometry(bare.win)]) });
        return bare;
    } catch (e) {
        await bare.stop();
        throw e;
    }
}

// One flood of TOTAL events from each page at once (the probe pages `page`
// and `barePage` with their extensions), its events numbered from `from`.
// Asserts what makes the round a measure at all; returns the checks of the
// shell against the baseline that failed (none: it kept up as the baseline
// did).
async function floodRound(probe, [page, ext, barePage, bareExt], grabs, from) {
    // Both windows have worked off what came before: a call's answer comes
    // after every earlier call on the same channel.
    await Promise.all([page, barePage].map((p) => probe.send('wakeup', undefined, { page: p, timeout: 90000 })));
    const idleGrabs = grabs.length;
    const after = probe.reports.length;
    await Promise.all([ext, bareExt].map((p) => probe.command({ op: 'flood', rate: RATE, total: TOTAL, from }, { page: p })));
    const ended = (p) => probe.waitReport((r) => r.type === 'flood-done' && r.page === p,
        { after, timeout: 90000, what: 'the flood to end' });
    const [done, bareDone] = await Promise.all([ended(ext), ended(bareExt)]);
    const floodGrabs = grabs.slice(idleGrabs);

    assert.equal(done.sent, TOTAL);
    assert.equal(bareDone.sent, TOTAL);
    const rate = Math.round(TOTAL / (done.ms / 1000));
    const bareRate = Math.round(TOTAL / (bareDone.ms / 1000));
    const hashes = floodGrabs.map((g) => g.hash);
    const bareHashes = floodGrabs.map((g) => g.bareHash);
    const shellStill = stillness(hashes);
    const bareStill = stillness(bareHashes);
    const summary = `${TOTAL} events in ${Math.round(done.ms)} ms (${rate}/s), to the baseline in ` +
        `${Math.round(bareDone.ms)} ms (${bareRate}/s); ${hashes.length} grabs of each; ` +
        `unchanged from the one before: shell ${shellStill.same}, bare window ${bareStill.same}; ` +
        `longest still run: shell ${shellStill.longest}, bare window ${bareStill.longest}; ` +
        `grabs ("-" unchanged): shell ${pattern(hashes)}, bare window ${pattern(bareHashes)}`;
    assert.ok(hashes.every(Boolean) && bareHashes.every(Boolean), 'every grab succeeded');
    // Enough samples to judge by: grabs are asked for twice a second. On two
    // busy cores the grabber itself may be starved for a round (the X server
    // busy with both floods' frames); such a round judges nothing, and a
    // second round must then give the measure.
    if (hashes.length < SECONDS * 0.8)
        return { summary, failures: [`only ${hashes.length} grabs during the flood, too few to judge by`] };

    const failures = [];
    // A flood that the page could not keep up is not the load asked for:
    // the shell's page offers the rate, or as much of it as the same page
    // in the baseline could offer on this machine at the same time.
    if (!(done.ms < SECONDS * 1000 * 1.3 || done.ms < bareDone.ms * 1.3))
        failures.push(`flood took ${Math.round(done.ms)} ms (${rate}/s), to the baseline ${Math.round(bareDone.ms)} ms`);
    // A frame now and then may miss its half second; the bare window shows
    // how often the machine and Qt's channel make that happen under this
    // flood. The shell may take up to twice the baseline's GUI-thread time
    // per event (the benchmark's goal), and so up to twice its misses; on
    // a quiet machine that leaves a tenth of the grabs.
    if (!(shellStill.same <= 2 * bareStill.same + hashes.length * 0.1))
        failures.push(`${shellStill.same} of ${hashes.length} grabs showed no new frame, against ${bareStill.same} of the bare window`);
    // What must not happen is a window that stands still while the bare
    // one moves: at least half as many new frames as the baseline showed.
    const fresh = (st) => hashes.length - 1 - st.same;
    if (!(fresh(shellStill) >= fresh(bareStill) / 2))
        failures.push(`${fresh(shellStill)} new frames in ${hashes.length} grabs, against ${fresh(bareStill)} of the bare window`);
    // Where the baseline never stood still for more than two grabs in a
    // row, neither may the shell. (Where it did, the machine's load, not
    // the flood, decides how runs of misses fall.)
    if (bareStill.longest <= 2 && shellStill.longest > 2)
        failures.push(`the window stood still for ${shellStill.longest} grabs in a row (the bare window ${bareStill.longest})`);
    return { summary, failures };
}

test('10000 events a second for 10 s: the window keeps painting like a bare web channel beside it, no event lost or reordered', async () => {
    const prepare = (shell) => { shell.env.QT_XCB_GL_INTEGRATION = GL_INTEGRATION; };
    await rel.withExtShell({ ownDisplay: SCREEN, companion: true, prepare }, async ({ shell, probe, displayName }) => {
        const page = await probe.waitConnected();
        const ext = await probe.extPage();
        await probe.send('app-ready', undefined, { page });
        const win = await shell.waitWindow();
        const bare = await startBare(shell, displayName, probe, win);

        // Both windows grabbed together twice a second, from a little before
        // the flood to its end.
        const grabber = startGrabber(displayName, [win, bare.win]);
        const grabs = grabber.grabs;
        const rounds = [];
        try {
            // The measure itself: while the shell is stopped its grabs must not change.
            await rel.until(() => grabs.length >= 2, { what: 'the first grabs', context: grabber.context });
            const pid = await shell.waitVelmoraPid();
            process.kill(pid, 'SIGSTOP');
            // A frame in flight may still land (the X server may take a while
            // for what the shell sent last, on a busy machine): from the next
            // whole grab on, the grabs settle and then stay the same.
            const stoppedFrom = grabs.length + 1;
            const lastThree = () => grabs.slice(stoppedFrom).slice(-3);
            try {
                await rel.until(() => {
                    const last = lastThree().map((g) => g.hash);
                    return last.length === 3 && last.every((x) => x && x === last[0]);
                }, { what: 'the grabs of the stopped shell to stay the same', timeout: 30000,
                    context: () => JSON.stringify(grabs.slice(stoppedFrom).map((g) => g.hash)) + '\n' + grabber.context() });
            } finally {
                process.kill(pid, 'SIGCONT');
            }
            // And the bare window painted meanwhile, so its grabs can tell.
            const bareStopped = lastThree().map((g) => g.bareHash);
            assert.ok(new Set(bareStopped).size > 1, 'the bare window kept painting: ' + JSON.stringify(bareStopped));
            const resumed = grabs.length;
            await rel.until(() => grabs.length >= resumed + 2, { what: 'grabs after the shell resumed', context: grabber.context });

            // On two busy cores either window's GUI thread can fall behind the
            // flood for a few seconds of a round, whichever of the two the
            // scheduler happens to starve (the baseline judged against the
            // shell fails these checks there too). So a verdict against the
            // shell must be seen in a second round as well; the events of
            // both rounds are checked.
            for (let n = 0; n < 2; n++) {
                const r = await floodRound(probe, [page, ext, bare.page, bare.ext], grabs, n * TOTAL);
                rounds.push(r);
                console.log(`flood round ${n + 1}: ${r.summary}`);
                if (!r.failures.length) break;
            }
        } finally {
            await grabber.stop(); // on every path, or it keeps the test alive
            await bare.stop();
        }
        assert.deepEqual(rounds[rounds.length - 1].failures, [],
            'painting, round by round: ' + rounds.map((r) => r.failures.join('; ') || 'as the baseline').join(' | '));

        // Every event once, in order: the playlist holds
        // http://flood.invalid/0 .. /(every round's events - 1).
        const all = rounds.length * TOTAL;
        const before = probe.events(page).length;
        await probe.send('mpv-observe-prop', 'playlist', { page });
        const ev = await probe.waitEvent((e) => e.ev === 'mpv-prop-change' && e.args && e.args.name === 'playlist' &&
            Array.isArray(e.args.data) && e.args.data.length >= all, {
            page, after: before, timeout: 90000, what: 'the playlist with every flooded entry',
            context: () => JSON.stringify(probe.events(page).slice(before).filter((e) => e.ev === 'mpv-prop-change')
                .map((e) => [e.args.name, Array.isArray(e.args.data) ? e.args.data.length : e.args.data]).slice(-5)),
        });
        const names = ev.args.data.map((x) => x.filename);
        assert.equal(names.length, all, 'playlist length');
        const wrong = names.findIndex((n, i) => n !== 'http://flood.invalid/' + i);
        assert.equal(wrong, -1, wrong >= 0 ? `entry ${wrong} is ${names[wrong]}` : '');
        assert.equal(shell.exit, null);
    });
});
