// Two screens: full screen goes to the screen the window is on, and leaving
// it brings the window back there. Natively on Wayland, under weston with two
// outputs side by side (Xvfb shows Qt a single screen even with two screens
// under Xinerama, and ignores RandR monitors).
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { describe, it, before, after } = require('node:test');
const { withShell, pngColours, until, xtool } = require('../e2e/lib/harness');
const { QUIET_NODE, makeClips, near } = require('./lib');

const W = 1280;
const H = 720;

// One output's part of the compositor's picture of both.
function outputOf(png, index) {
    if (!png) return null;
    const r = spawnSync('convert', ['png:-', '-crop', `${W}x${H}+${index * W}+0`, '+repage', 'png:-'], { input: png, maxBuffer: 64 << 20 });
    return r.status === 0 ? r.stdout : null;
}

describe('several screens', () => {
    let clips;
    before(() => { clips = makeClips(); });
    after(() => clips && clips.remove());

    it('full screen fills the window\'s own output and leaves the other; leaving it returns the window there', async () => {
        // weston places a new window on the output under its pointer: the
        // second one, so that "the first screen" would be the wrong answer.
        await withShell({ wayland: { outputs: 2, width: W, height: H }, node: QUIET_NODE, beforeStart: (weston) => {
            // Each output is an X window of its own, "Weston Compositor - screenN".
            const tree = xtool(weston.xDisplay, 'xwininfo', ['-root', '-children']).out;
            const m = /^\s*(0x[0-9a-f]+) "Weston Compositor - screen1"/m.exec(tree);
            if (!m) throw new Error('the second output\'s window is not in:\n' + tree);
            const r = xtool(weston.xDisplay, 'xdotool', ['mousemove', '--window', m[1], String(W / 2), String(H / 2)]);
            if (r.code !== 0) throw new Error('xdotool: ' + r.err);
        } }, async ({ shell, probe, weston }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            await probe.send('mpv-command', ['loadfile', clips.red], { page });

            // The windowed clip shows at the centre of one output only: that is the window's.
            let home = -1;
            let seen = null;
            await until(() => {
                const png = weston.screenshot();
                seen = [0, 1].map((i) => pngColours(outputOf(png, i), ['center']));
                const red = seen.map((c) => !!c && near(c[0], [255, 0, 0]));
                if (red[0] === red[1]) return false;
                home = red[0] ? 0 : 1;
                return true;
            }, { what: 'the windowed clip on one output', context: () => JSON.stringify(seen) });
            assert.equal(home, 1, 'the window opened on the second output: ' + JSON.stringify(seen));
            const other = 1 - home;
            const all = ['center', 'nw', 'ne', 'sw', 'se'];

            let mark = probe.events(page).length;
            await probe.send('win-set-visibility', { fullscreen: true }, { page });
            await probe.waitEvent((e) => e.ev === 'win-visibility-changed' && e.args.visibility === 5, { page, after: mark, what: 'full screen' });
            await until(() => {
                const png = weston.screenshot();
                seen = [pngColours(outputOf(png, home), all), pngColours(outputOf(png, other), ['center'])];
                return seen[0] && seen[1] && seen[0].every((c) => near(c, [255, 0, 0])) && !near(seen[1][0], [255, 0, 0]);
            }, { what: 'the clip over the whole of output ' + home + ' and not on the other', context: () => JSON.stringify(seen) });

            mark = probe.events(page).length;
            await probe.send('win-set-visibility', { fullscreen: false }, { page });
            await probe.waitEvent((e) => e.ev === 'win-visibility-changed' && e.args.visibility === 2, { page, after: mark, what: 'windowed' });
            await until(() => {
                const png = weston.screenshot();
                seen = [pngColours(outputOf(png, home), all), pngColours(outputOf(png, other), ['center'])];
                // Back in its window: red at the centre, the desktop at some corner.
                return seen[0] && seen[1] && near(seen[0][0], [255, 0, 0]) && seen[0].slice(1).some((c) => !near(c, [255, 0, 0]))
                    && !near(seen[1][0], [255, 0, 0]);
            }, { what: 'the window back on output ' + home, context: () => JSON.stringify(seen) });
        });
    });
});
