// The player beneath the transparent page: what it draws shows in the window,
// also for a file the page started while the window was minimised, and it
// survives being shut down over and over during playback.
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');
const { withShell, until, xtool } = require('./lib/harness');

const QUIET_NODE = '#!/bin/sh\nexec sleep 600\n';

// Mean colour of a square at the window's centre, as [r, g, b] 0..255.
function centreColour(displayName, win) {
    const shot = xtool(displayName, 'import', ['-window', String(win), 'png:-'], { encoding: 'buffer', maxBuffer: 64 << 20 });
    if (shot.code !== 0) return null;
    const r = spawnSync('convert', ['png:-', '-gravity', 'center', '-crop', '64x64+0+0', '+repage',
        '-format', '%[fx:int(255*mean.r+0.5)] %[fx:int(255*mean.g+0.5)] %[fx:int(255*mean.b+0.5)]', 'info:'], { input: shot.out, encoding: 'utf8' });
    if (r.status !== 0) return null;
    return r.stdout.trim().split(' ').map(Number);
}

const near = (c, want, tol = 40) => !!c && c.every((v, i) => Math.abs(v - want[i]) <= tol);

async function waitColour(displayName, win, want, what, shell) {
    let last = null;
    await until(() => {
        last = centreColour(displayName, win);
        return near(last, want);
    }, { what: what + ' (last seen ' + JSON.stringify(last) + ')', context: () => shell.tail(20) });
}

describe('player', () => {
    let dir;
    const clip = {};

    before(() => {
        dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-clips-'));
        for (const [name, colour] of [['red', '0xff0000'], ['green', '0x00ff00']]) {
            clip[name] = path.join(dir, name + '.mkv');
            const r = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${colour}:s=320x180:r=5:d=60`,
                '-c:v', 'ffv1', '-pix_fmt', 'yuv444p', clip[name]]);
            assert.equal(r.status, 0, String(r.stderr));
        }
    });
    after(() => dir && fs.rmSync(dir, { recursive: true, force: true }));

    it('draws the clip beneath the transparent page, and again after a player shutdown and a new loadfile', async () => {
        await withShell({ ownDisplay: true, node: QUIET_NODE }, async ({ shell, probe, displayName }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            const win = await shell.waitWindow(undefined, { onlyVisible: true });

            await probe.send('mpv-command', ['loadfile', clip.red], { page });
            await waitColour(displayName, win, [255, 0, 0], 'the red clip to show', shell);
            // The log says which decoder plays it (no GPU here: software).
            await shell.waitLog(/player: decoder in use: software/, { what: 'the decoder in the log' });

            let mark = probe.events(page).length;
            await probe.send('mpv-command', ['quit'], { page });
            const ended = await probe.waitEvent((e) => e.ev === 'mpv-event-ended', { page, after: mark, what: 'the end of the file at shutdown' });
            assert.equal(ended.args.reason, 'quit');
            await waitColour(displayName, win, [12, 11, 17], 'the window colour once the player is hidden', shell);

            mark = probe.events(page).length;
            await probe.send('mpv-command', ['loadfile', clip.green], { page });
            await waitColour(displayName, win, [0, 255, 0], 'the green clip to show on the fresh player', shell);
            // The frame can reach the screen before the event reaches the page.
            await probe.waitEvent((e) => e.ev === 'mpv-prop-change' && e.args.name === 'vid' && e.args.data === 1,
                { page, after: mark, what: 'the fresh player to report its video track' });

            // The players' own signal handling (on and off with each instance)
            // leaves the shell's in place: a request to end still ends it cleanly.
            process.kill(await shell.waitVelmoraPid(), 'SIGTERM');
            assert.deepEqual(await shell.waitExit(), { code: 0, signal: null });
        });
    });

    it('plays a file started on a fresh player while the window is minimised, and shows it when the window is back', async () => {
        await withShell({ windowManager: 'openbox', node: QUIET_NODE }, async ({ shell, probe, displayName }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            const win = await shell.waitWindow(undefined, { onlyVisible: true });
            await probe.send('mpv-observe-prop', 'time-pos', { page });
            await probe.send('mpv-command', ['loadfile', clip.red], { page });
            await waitColour(displayName, win, [255, 0, 0], 'the red clip to show', shell);

            const minimised = xtool(displayName, 'xdotool', ['windowminimize', '--sync', String(win)]);
            assert.equal(minimised.code, 0, minimised.err);
            const mapState = () => (xtool(displayName, 'xwininfo', ['-id', String(win)]).out.match(/Map State: (\w+)/) || [])[1];
            await until(() => mapState() === 'IsUnMapped', { what: 'the window to be unmapped', context: () => shell.tail(20) });

            const mark = probe.events(page).length;
            await probe.send('mpv-command', ['quit'], { page });
            await probe.send('mpv-command', ['loadfile', clip.green], { page });
            const quitEnd = await probe.waitEvent((e) => e.ev === 'mpv-event-ended' && e.args.reason === 'quit',
                { page, after: mark, what: 'the end of the red clip at "quit"' });
            const fresh = probe.events(page).indexOf(quitEnd) + 1;
            // Unseen for longer than anything in the shell waits, the green clip plays on.
            await probe.waitEvent((e) => e.ev === 'mpv-prop-change' && e.args.name === 'time-pos' && e.args.data >= 6,
                { page, after: fresh, what: 'the green clip to play on while minimised' });
            assert.equal(mapState(), 'IsUnMapped', 'still minimised');
            const ends = probe.events(page).slice(fresh).filter((e) => e.ev === 'mpv-event-ended');
            assert.deepEqual(ends, [], 'the green clip did not end');

            const shown = xtool(displayName, 'xdotool', ['windowactivate', '--sync', String(win)]);
            assert.equal(shown.code, 0, shown.err);
            await waitColour(displayName, win, [0, 255, 0], 'the green clip once the window is back', shell);
        });
    });

    it('survives twenty shutdowns during playback', async () => {
        await withShell({ ownDisplay: true, node: QUIET_NODE }, async ({ shell, probe, displayName }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            await probe.send('mpv-observe-prop', 'time-pos', { page });
            for (let i = 0; i < 20; i++) {
                let mark = probe.events(page).length;
                await probe.send('mpv-command', ['loadfile', i % 2 ? clip.green : clip.red], { page });
                // Playing: the position has moved past the start.
                await probe.waitEvent((e) => e.ev === 'mpv-prop-change' && e.args.name === 'time-pos' && e.args.data > 0,
                    { page, after: mark, what: `playback ${i + 1}` });
                mark = probe.events(page).length;
                await probe.send('mpv-command', ['quit'], { page });
                await probe.waitEvent((e) => e.ev === 'mpv-event-ended' && e.args.reason === 'quit', { page, after: mark, what: `shutdown ${i + 1}` });
                assert.equal(shell.exit, null, `the shell is alive after shutdown ${i + 1}`);
            }
            const win = await shell.waitWindow(undefined, { onlyVisible: true });
            await probe.send('mpv-command', ['loadfile', clip.green], { page });
            await waitColour(displayName, win, [0, 255, 0], 'playback after the last shutdown', shell);
            assert.doesNotMatch(shell.log, /AddressSanitizer|Segmentation fault|Assertion .* failed/);
        });
    });
});
