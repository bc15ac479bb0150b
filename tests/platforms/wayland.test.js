// The shell natively on Wayland, under a private headless weston with the GL
// renderer: the web channel, window events, the player beneath the
// transparent page in the compositor's own screenshots (at scale 1 and 2, and
// at 2 the page's pixels on the video's), the player after a shutdown, and the
// Wayland display handed to libmpv.
'use strict';

const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { withShell } = require('../e2e/lib/harness');
const { QUIET_NODE, makeClips, waitColours, recordRenderParams, waitRenderParams, checkPageOnVideo } = require('./lib');

const shotOf = (weston) => Object.assign(() => weston.screenshot(), { lastError: () => weston.lastShotError });
const CORNERS = ['center', 'nw', 'ne', 'sw', 'se'];

describe('Wayland', () => {
    let clips;
    before(() => { clips = makeClips(); });
    after(() => clips && clips.remove());

    const scales = [
        { tag: 'scale 1', scale: 1 },
        // Qt 5 has only integer Wayland scales; 2 is what a HiDPI session gives.
        { tag: 'scale 2', scale: 2 },
    ];
    for (const row of scales) {
        it(`${row.tag}: full screen with its events, the clip over the whole output beneath the page, and again after a shutdown`, async () => {
            let params = null;
            const prepare = (shell) => { params = recordRenderParams(shell); };
            await withShell({ wayland: { scale: row.scale }, node: QUIET_NODE, prepare }, async ({ shell, probe, weston }) => {
                const page = await probe.waitConnected({ context: () => shell.tail() });
                await probe.send('app-ready', undefined, { page });

                let mark = probe.events(page).length;
                await probe.send('win-set-visibility', { fullscreen: true }, { page });
                await probe.waitEvent((e) => e.ev === 'win-visibility-changed' && e.args.isFullscreen === true
                    && e.args.visibility === 5, { page, after: mark, what: 'full screen' });

                await probe.send('mpv-command', ['loadfile', clips.red], { page });
                // The full-screen window covers the output (16:9, as the clip): its
                // corners are the output's, in device pixels at either scale.
                await waitColours(shotOf(weston), CORNERS, [255, 0, 0], 'the red clip over the whole output', shell);

                const rec = await waitRenderParams(params, shell);
                assert.equal(rec.api, 'opengl');
                assert.equal(rec.wlDisplay, true, 'the wl_display is given: ' + JSON.stringify(rec));
                assert.ok(rec.wlFd >= 0, 'and it is a live display: ' + JSON.stringify(rec));
                assert.equal(rec.x11Display, null);
                assert.equal(rec.egl, true, 'an EGL context is current: ' + JSON.stringify(rec));
                assert.equal(rec.result, 0);

                // The page and the video meet at the same device pixels (its markers
                // stay clear of the centre the next clip is checked at).
                if (row.scale > 1) await checkPageOnVideo({ grab: shotOf(weston), probe, page, shell, dir: clips.dir });

                await probe.send('mpv-command', ['quit'], { page });
                await probe.send('mpv-command', ['loadfile', clips.green], { page });
                await waitColours(shotOf(weston), ['center'], [0, 255, 0], 'the green clip on the fresh player', shell);

                mark = probe.events(page).length;
                await probe.send('win-set-visibility', { fullscreen: false }, { page });
                const back = await probe.waitEvent((e) => e.ev === 'win-visibility-changed' && e.args.isFullscreen === false,
                    { page, after: mark, what: 'leaving full screen' });
                assert.equal(back.args.visibility, 2, 'windowed again: ' + JSON.stringify(back.args));
                assert.ok(!/Segmentation|Aborted|core dumped/.test(shell.log), 'no crash');
            });
        });
    }
});
