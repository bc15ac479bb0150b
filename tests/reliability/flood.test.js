// The web UI floods the shell with 10000 events a second for 10 s. The
// window must keep painting (grabs of it change while a CSS animation runs)
// and every event must take effect once and in order: event i appends
// "http://flood.invalid/i" to the player's playlist, which is read back afterwards.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { execFile } = require('node:child_process');
const rel = require('./lib/rel.js');

const RATE = 10000;
const SECONDS = 10;
const TOTAL = RATE * SECONDS;

function grab(displayName, win) {
    return new Promise((resolve) => {
        execFile('import', ['-window', String(win), 'rgb:-'], {
            env: { ...process.env, DISPLAY: displayName }, encoding: 'buffer', maxBuffer: 64 << 20, timeout: 5000,
        }, (err, out) => resolve(err ? null : crypto.createHash('sha256').update(out).digest('hex')));
    });
}

test('10000 events a second for 10 s: the window keeps painting, no event lost or reordered', async () => {
    await rel.withExtShell({ ownDisplay: true }, async ({ shell, probe, displayName }) => {
        const page = await probe.waitConnected();
        const ext = await probe.extPage();
        await probe.send('app-ready', undefined, { page });
        const win = await shell.waitWindow();

        // Grabs twice a second from a little before the flood to its end.
        const grabs = [];
        let grabbing = true;
        const grabber = (async () => {
            while (grabbing) {
                const t = Date.now();
                grabs.push({ at: t, hash: await grab(displayName, win) });
                await rel.sleep(Math.max(0, 500 - (Date.now() - t)));
            }
        })();
        let done;
        let floodGrabs;
        try {
            await rel.sleep(1500);
            // The measure itself: while the shell is stopped the grabs must not change.
            const pid = await shell.waitVelmoraPid();
            process.kill(pid, 'SIGSTOP');
            await rel.sleep(700); // a frame in flight may still land
            const stoppedFrom = grabs.length;
            await rel.sleep(1300);
            const stopped = grabs.slice(stoppedFrom).map((g) => g.hash);
            process.kill(pid, 'SIGCONT');
            assert.ok(stopped.length >= 2 && stopped.every((x) => x && x === stopped[0]),
                'grabs of a stopped shell stay the same: ' + JSON.stringify(stopped));
            await rel.sleep(1000);
            const idleGrabs = grabs.length;
            await probe.command({ op: 'flood', rate: RATE, total: TOTAL }, { page: ext });
            done = await probe.waitReport((r) => r.type === 'flood-done', { timeout: 90000, what: 'the flood to end' });
            floodGrabs = grabs.slice(idleGrabs);
        } finally {
            grabbing = false; // on every path, or the loop keeps the test alive
            await grabber;
        }

        assert.equal(done.sent, TOTAL);
        const rate = Math.round(TOTAL / (done.ms / 1000));
        // A flood that the page could not keep up is not the load asked for.
        assert.ok(done.ms < SECONDS * 1000 * 1.3, `flood took ${Math.round(done.ms)} ms (${rate}/s)`);

        const hashes = floodGrabs.map((g) => g.hash);
        assert.ok(hashes.every(Boolean), 'every grab succeeded');
        let same = 0;
        let longestSame = 0;
        let run = 0;
        for (let i = 1; i < hashes.length; i++) {
            if (hashes[i] === hashes[i - 1]) {
                same++;
                longestSame = Math.max(longestSame, ++run);
            } else run = 0;
        }
        console.log(`flood: ${TOTAL} events in ${Math.round(done.ms)} ms (${rate}/s); ` +
            `${hashes.length} grabs, ${same} unchanged from the one before, longest still run ${longestSame}`);
        // Enough samples to judge by. Grabs are asked for twice a second, but on
        // a crowded machine a grab itself takes up to a second (seen with two
        // cores and two busy loops beside the test: 10 grabs, every one new).
        assert.ok(hashes.length >= SECONDS * 0.8, 'grabs during the flood: ' + hashes.length);
        // With two cores the page, the shell, software GL, the X server and the
        // grabs share them: a frame now and then misses its half second there.
        // What must not happen anywhere is a window that stands still.
        const cores = require('node:os').cpus().length;
        const allowedSame = cores >= 4 ? 0.1 : 0.25;
        assert.ok(same <= hashes.length * allowedSame, `${same} of ${hashes.length} grabs showed no new frame (${cores} cores)`);
        assert.ok(longestSame <= 2, `the window stood still for ${longestSame} grabs in a row`);

        // Every event once, in order: the playlist holds http://flood.invalid/0 .. /TOTAL-1.
        const before = probe.events(page).length;
        await probe.send('mpv-observe-prop', 'playlist', { page });
        const ev = await probe.waitEvent((e) => e.ev === 'mpv-prop-change' && e.args && e.args.name === 'playlist' &&
            Array.isArray(e.args.data) && e.args.data.length >= TOTAL, {
            page, after: before, timeout: 90000, what: 'the playlist with every flooded entry',
            context: () => JSON.stringify(probe.events(page).slice(before).filter((e) => e.ev === 'mpv-prop-change')
                .map((e) => [e.args.name, Array.isArray(e.args.data) ? e.args.data.length : e.args.data]).slice(-5)),
        });
        const names = ev.args.data.map((x) => x.filename);
        assert.equal(names.length, TOTAL, 'playlist length');
        const wrong = names.findIndex((n, i) => n !== 'http://flood.invalid/' + i);
        assert.equal(wrong, -1, wrong >= 0 ? `entry ${wrong} is ${names[wrong]}` : '');
        assert.equal(shell.exit, null);
    });
});
