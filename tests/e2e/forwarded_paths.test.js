// Local files handed to the shell by name: a relative path becomes absolute in
// the start that received it (a later start runs in a directory of its own),
// and the file URL the web UI gets names that very file, '%' and all, for the
// player to open.
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');
const { withShell } = require('./lib/harness');

const QUIET_NODE = '#!/bin/sh\nexec sleep 600\n';

describe('forwarded paths', () => {
    let media;
    // name: seconds of the clip, so that the player's "duration" tells which file it opened.
    const clips = {
        'plain.mkv': 4,
        '100%41 clip.mkv': 7,
        // What "100%41" decodes to in a file URL: opened instead when the '%' is not escaped.
        '100A clip.mkv': 2,
    };

    before(() => {
        media = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-paths-')));
        for (const [name, seconds] of Object.entries(clips)) {
            const r = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `color=c=blue:s=64x64:r=5:d=${seconds}`,
                '-c:v', 'ffv1', path.join(media, name)]);
            assert.equal(r.status, 0, String(r.stderr));
        }
    });
    after(() => media && fs.rmSync(media, { recursive: true, force: true }));

    // Loads `url` as the web UI would and resolves with the duration the player
    // reports (the file it replaces may end on the way, with reason "stop").
    async function durationOf(probe, page, url) {
        const mark = probe.events(page).length;
        await probe.send('mpv-command', ['loadfile', url], { page });
        const ev = await probe.waitEvent((e) => (e.ev === 'mpv-prop-change' && e.args.name === 'duration' && typeof e.args.data === 'number')
            || (e.ev === 'mpv-event-ended' && e.args.reason === 'error'), { page, after: mark, what: 'the player to open ' + url });
        assert.equal(ev.ev, 'mpv-prop-change', 'the player ended ' + url + ' instead: ' + JSON.stringify(ev.args));
        return Math.round(ev.args.data);
    }

    it('a second start in another directory forwards a relative path as an absolute one; the file URL names the very file', async () => {
        await withShell({ node: QUIET_NODE }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            await probe.send('mpv-observe-prop', 'duration', { page });

            const cases = [
                // argument, what the web UI receives, the clip the player opens (null: none)
                ['plain.mkv', 'file://' + media + '/plain.mkv', 'plain.mkv'],
                ['./100%41 clip.mkv', 'file://' + media + '/100%2541 clip.mkv', '100%41 clip.mkv'],
                // Names no file here: travels as before.
                ['missing.mkv', 'file://missing.mkv', null],
                ['--not-an-option-here', 'file://--not-an-option-here', null],
            ];
            for (const [arg, url, clip] of cases) {
                const mark = probe.events(page).length;
                const second = await shell.secondStart([arg], { cwd: media });
                assert.deepEqual([second.code, second.signal], [0, null], 'second start with ' + arg + ':\n' + second.log);
                const ev = await probe.waitEvent((e) => e.ev === 'open-media', { page, after: mark, what: 'open-media for ' + arg });
                assert.equal(ev.args, url, 'forwarded ' + arg);
                if (clip) assert.equal(await durationOf(probe, page, ev.args), clips[clip], 'the player opened ' + clip);
            }
        });
    });

    it('the first start makes its relative path absolute too', async () => {
        await withShell({ node: QUIET_NODE, before: ['100%41 clip.mkv'], cwd: media }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('mpv-observe-prop', 'duration', { page });
            const mark = probe.events(page).length;
            await probe.send('app-ready', undefined, { page });
            const ev = await probe.waitEvent((e) => e.ev === 'open-media', { page, after: mark, what: 'the queued open-media' });
            assert.equal(ev.args, 'file://' + media + '/100%2541 clip.mkv');
            assert.equal(await durationOf(probe, page, ev.args), clips['100%41 clip.mkv']);
        });
    });
});
