// The shell on X11 as real desktops run it: the render context gets the X11
// display with an EGL context current (GLX where the user asks for it or EGL
// does not work, and the clip still plays), the video covers the window at a
// fractional scale with the page's pixels on the video's, and under openbox a
// maximized window comes back maximized from full screen.
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');
const { withShell, xtool, PYTHON } = require('../e2e/lib/harness');
const { QUIET_NODE, makeClips, waitColours, recordRenderParams, waitRenderParams, checkPageOnVideo } = require('./lib');

const XWIN = path.join(__dirname, '..', 'e2e', 'tools', 'xwin.py');
// The first window is taller than 16:9 at either scale: the clip spans its width.
const ACROSS = ['center', 'w', 'e'];
const windowShot = (displayName, win) => () => {
    const r = xtool(displayName, 'import', ['-window', String(win), 'png:-'], { encoding: 'buffer', maxBuffer: 64 << 20 });
    return r.code === 0 ? r.out : null;
};

describe('X11', () => {
    let clips;
    before(() => { clips = makeClips(); });
    after(() => clips && clips.remove());

    const rows = [
        { tag: 'EGL by default, at scale 1.5', env: { QT_SCREEN_SCALE_FACTORS: '1.5' }, egl: true, lineUp: true },
        { tag: "the user's own GLX choice wins", env: { QT_XCB_GL_INTEGRATION: 'xcb_glx' }, egl: false },
        // libglvnd finds no EGL vendor: eglInitialize fails, Qt goes on to GLX.
        { tag: 'GLX where EGL does not work', env: { __EGL_VENDOR_LIBRARY_FILENAMES: '/nonexistent/egl.json' }, egl: false },
    ];
    for (const row of rows) {
        it(`${row.tag}: the X11 display reaches libmpv and the clip spans the window`, async () => {
            let params = null;
            const prepare = (shell) => {
                Object.assign(shell.env, row.env);
                params = recordRenderParams(shell);
            };
            await withShell({ ownDisplay: true, node: QUIET_NODE, prepare }, async ({ shell, probe, displayName }) => {
                const page = await probe.waitConnected({ context: () => shell.tail() });
                await probe.send('app-ready', undefined, { page });
                const win = await shell.waitWindow(undefined, { onlyVisible: true });
                await probe.send('mpv-command', ['loadfile', clips.red], { page });
                // In device pixels: drawn at the logical size, the clip would end
                // at two thirds of the width at scale 1.5.
                await waitColours(windowShot(displayName, win), ACROSS, [255, 0, 0], 'the red clip over the whole window', shell);

                const rec = await waitRenderParams(params, shell);
                assert.equal(rec.api, 'opengl');
                assert.equal(rec.x11Display, displayName, 'the window\'s own X11 display: ' + JSON.stringify(rec));
                assert.equal(rec.wlDisplay, false);
                assert.equal(rec.egl, row.egl, 'EGL context current: ' + JSON.stringify(rec));
                assert.equal(rec.glx, !row.egl, 'GLX context current: ' + JSON.stringify(rec));
                assert.equal(rec.result, 0);

                // At 1.5 the page and the video's framebuffer meet at the same device pixels.
                if (row.lineUp) await checkPageOnVideo({ grab: windowShot(displayName, win), probe, page, shell, dir: clips.dir });
            });
        });
    }

    it('under openbox: maximized, full screen, back is maximized again, twice', async () => {
        await withShell({ windowManager: 'openbox', node: QUIET_NODE }, async ({ shell, probe, displayName }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            const win = await shell.waitWindow(undefined, { onlyVisible: true });
            let mark = probe.events(page).length;
            const r = xtool(displayName, PYTHON, [XWIN, 'maximize', String(win)]);
            assert.equal(r.code, 0, r.err);
            await probe.waitEvent((e) => e.ev === 'win-visibility-changed' && e.args.visibility === 4,
                { page, after: mark, what: 'openbox to maximize the window' });
            for (let cycle = 0; cycle < 2; ++cycle) {
                mark = probe.events(page).length;
                await probe.send('win-set-visibility', { fullscreen: true }, { page });
                await probe.waitEvent((e) => e.ev === 'win-visibility-changed' && e.args.isFullscreen === true,
                    { page, after: mark, what: 'full screen' });
                mark = probe.events(page).length;
                await probe.send('win-set-visibility', { fullscreen: false }, { page });
                await probe.waitEvent((e) => e.ev === 'win-visibility-changed' && e.args.visibility === 4,
                    { page, after: mark, what: 'maximized again, cycle ' + (cycle + 1),
                      context: () => JSON.stringify(probe.events(page).slice(mark).map((e) => e.args && e.args.visibility)) });
            }
        });
    });
});

// A window that fits: the minimum size (1000 x 650 logical pixels) where the
// screen has room for it, else the screen's; checked in device pixels in what
// the window tells the X server (WM_NORMAL_HINTS) and in its size.
describe('a window that fits a 1920x1080 screen', () => {
    const rows = [
        // No scale asked for: the display's own DPI (Xvfb's gives a factor a
        // little above 1), where the specified size fits.
        { scale: '1', env: {}, fits: true },
        { scale: '1.5', env: { QT_SCREEN_SCALE_FACTORS: '1.5' }, fits: true },
        // 960 x 540 logical pixels: the screen's whole area.
        { scale: '2', env: { QT_SCREEN_SCALE_FACTORS: '2' }, fits: false },
    ];
    for (const row of rows) {
        it(`at scale ${row.scale}: the minimum is ${row.fits ? '1000x650' : 'the screen'}, and the window within the screen`, async () => {
            const prepare = (shell) => { Object.assign(shell.env, row.env); };
            await withShell({ ownDisplay: true, node: QUIET_NODE, prepare }, async ({ shell, probe, displayName }) => {
                const page = await probe.waitConnected({ context: () => shell.tail() });
                const { dpr } = await probe.command({ op: 'rect', element: 'newwin' }, { page });
                if (row.env.QT_SCREEN_SCALE_FACTORS) assert.equal(dpr, Number(row.scale));
                else assert.ok(dpr >= 1 && dpr < 1.25, 'an unscaled display: ' + dpr);
                const expected = row.fits ? [1000 * dpr, 650 * dpr] : [1920, 1080];
                const win = await shell.waitWindow(undefined, { onlyVisible: true });
                const hints = xtool(displayName, 'xprop', ['-id', String(win), 'WM_NORMAL_HINTS']).out;
                const m = /program specified minimum size: (\d+) by (\d+)/.exec(hints);
                assert.ok(m, 'a minimum size in WM_NORMAL_HINTS: ' + hints);
                const min = [Number(m[1]), Number(m[2])];
                assert.ok(Math.abs(min[0] - expected[0]) <= 1 && Math.abs(min[1] - expected[1]) <= 1,
                    `minimum ${min} device pixels, expected ${expected} at ${dpr}`);
                assert.ok(min[0] <= 1920 && min[1] <= 1080, 'the minimum within the screen: ' + min);
                const geo = xtool(displayName, 'xdotool', ['getwindowgeometry', String(win)]).out;
                const g = /Geometry: (\d+)x(\d+)/.exec(geo);
                assert.ok(g, geo);
                assert.ok(Number(g[1]) <= 1920 && Number(g[2]) <= 1080, 'the window within the screen: ' + geo);
                assert.ok(Number(g[1]) >= min[0] && Number(g[2]) >= min[1], 'no smaller than its minimum: ' + geo);
            });
        });
    }
});
