// Every "hwdec" value standalone mpv takes ends in the same decoder in the
// shell, with the page setting it as a web UI does: X11 with EGL, the window's
// display handed over. Without a GPU every row ends in software decoding, in
// both; on a machine with VA-API or NVDEC the same rows compare the hardware.
'use strict';

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const { describe, it, before, after } = require('node:test');
const { withShell } = require('../e2e/lib/harness');
const { QUIET_NODE, makeClips } = require('./lib');

const VALUES = ['no', 'auto-safe', 'auto', 'auto-copy', 'vaapi', 'vaapi-copy', 'vdpau', 'nvdec', 'drm'];

// hwdec-current as standalone mpv, with the same renderer, reports it.
function standalone(displayName, clip, value) {
    const args = ['--no-config', '--vo=gpu', '--gpu-sw', '--gpu-context=x11egl', '--ao=null', '--frames=3',
        '--hwdec=' + value, '--term-status-msg=', '--term-playing-msg=HWDEC=${hwdec-current}', clip];
    return new Promise((resolve, reject) => {
        execFile('mpv', args, { env: { ...process.env, DISPLAY: displayName }, timeout: 30000 }, (err, stdout, stderr) => {
            const m = /HWDEC=(\S*)/.exec(stdout || '');
            if (m) resolve(m[1]);
            else reject(new Error('standalone mpv --hwdec=' + value + ' reported nothing: ' + (err || '') + stdout + stderr));
        });
    });
}

describe('hwdec', () => {
    let clips;
    before(() => { clips = makeClips(); });
    after(() => clips && clips.remove());

    it('each value gives the decoder standalone mpv ends in', async () => {
        await withShell({ ownDisplay: true, node: QUIET_NODE }, async ({ shell, probe, displayName }) => {
            const baseline = Promise.all(VALUES.map((v) => standalone(displayName, clips.red, v)));
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            await probe.send('mpv-observe-prop', 'hwdec-current', { page });
            // The value itself, read back: a refused write would leave the previous one.
            await probe.send('mpv-observe-prop', 'hwdec', { page });
            const got = {};
            for (const value of VALUES) {
                const mark = probe.events(page).length;
                await probe.send('mpv-set-prop', ['hwdec', value], { page });
                if (value !== 'no') {
                    await probe.waitEvent((e) => e.ev === 'mpv-prop-change' && e.args && e.args.name === 'hwdec' && e.args.data === value,
                        { page, after: mark, what: 'hwdec to read back ' + value });
                }
                await probe.send('mpv-command', ['loadfile', clips.red], { page });
                const ev = await probe.waitEvent((e) => e.ev === 'mpv-prop-change' && e.args && e.args.name === 'hwdec-current'
                    && typeof e.args.data === 'string', { page, after: mark, what: 'hwdec-current with hwdec=' + value });
                got[value] = ev.args.data;
            }
            const want = Object.fromEntries((await baseline).map((d, i) => [VALUES[i], d]));
            assert.deepEqual(got, want);
        });
    });
});
