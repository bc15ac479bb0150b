// The whole shell, driven through the web channel: the event queue and later
// starts, the window's full-screen switch, and a close request, which only
// hides the window while a system tray can bring it back and otherwise ends
// the shell as "quit" does.
'use strict';

const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { withShell, queuedOnly, alive, descendants, until } = require('./lib/harness');

// A streaming server that starts and stays quiet, so no crash report joins the queue.
const QUIET_NODE = '#!/bin/sh\nexec sleep 600\n';

const openMedia = (events) => events.filter((e) => e.ev === 'open-media').map((e) => e.args);

describe('transport queue and later starts', () => {
    it('delivers open-media from the first start and from later starts right after app-ready, in order; a second app-ready emits nothing', async () => {
        await withShell({ before: ['magnet:?xt=urn:btih:first'], node: QUIET_NODE }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            // Later starts forward their first argument, whatever it is, and end with 0.
            for (const arg of ['velmora://second', '/srv/media/My Film.mkv', '--development']) {
                const second = await shell.secondStart([arg]);
                assert.deepEqual([second.code, second.signal], [0, null], 'second start with ' + arg + ':\n' + second.log);
            }
            assert.equal(shell.exit, null, 'the primary keeps running');
            assert.deepEqual(openMedia(probe.events(page)), [], 'nothing queued reaches the page before app-ready');

            const before = probe.events(page).length;
            await probe.send('app-ready', undefined, { page });
            await probe.waitEvent(() => openMedia(probe.events(page)).length >= 4, { page, what: 'four open-media events' });
            const after = queuedOnly(probe.events(page).slice(before));
            assert.equal(after[0].ev, 'open-media', 'the first event after app-ready: ' + JSON.stringify(after[0]));
            assert.deepEqual(openMedia(after), [
                'magnet:?xt=urn:btih:first',
                'velmora://second',
                'file:///srv/media/My Film.mkv',
                'file://--development',
            ]);

            const settled = probe.events(page).length;
            await probe.send('app-ready', undefined, { page });
            // A round trip that changes nothing: everything the second app-ready emitted is in by now.
            await probe.send('win-set-visibility', {}, { page });
            assert.deepEqual(queuedOnly(probe.events(page).slice(settled)), [], 'the second app-ready emits nothing');
        });
    });

    it('with a system tray, a close request hides the window and the process keeps running; a second start shows it and queues nothing; a link from a later start reaches the ready page at once', async () => {
        await withShell({ node: QUIET_NODE, trayHost: true }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            const win = await shell.waitWindow();

            let mark = probe.events(page).length;
            shell.requestClose(win);
            await probe.waitEvent((e) => e.ev === 'win-visibility-changed' && e.args.visible === false,
                { page, after: mark, what: 'the window to report itself hidden' });
            assert.equal(shell.exit, null, 'closing the window does not end the shell');
            assert.deepEqual(shell.windows(undefined, { onlyVisible: true }), [], 'no visible shell window after the close request');
            const hidden = probe.events(page).slice(mark).find((e) => e.ev === 'win-visibility-changed');
            assert.deepEqual(hidden.args, { visible: false, visibility: 0, isFullscreen: false });

            mark = probe.events(page).length;
            const second = await shell.secondStart([]);
            assert.equal(second.code, 0, second.log);
            await probe.waitEvent((e) => e.ev === 'win-visibility-changed' && e.args.visible === true,
                { page, after: mark, what: 'the window to show again after a second start' });
            const shown = probe.events(page).slice(mark).find((e) => e.ev === 'win-visibility-changed' && e.args.visible);
            assert.equal(shown.args.visibility, 2, 'back to windowed');
            await shell.waitWindow(undefined, { onlyVisible: true });

            mark = probe.events(page).length;
            const magnet = 'magnet:?xt=urn:btih:0123456789abcdef&dn=Some%20Film';
            const third = await shell.secondStart([magnet]);
            assert.equal(third.code, 0, third.log);
            const ev = await probe.waitEvent((e) => e.ev === 'open-media', { page, after: mark, what: 'open-media from the third start' });
            assert.equal(ev.args, magnet, 'forwarded unchanged');
            assert.deepEqual(openMedia(probe.events(page)), [magnet], 'the plain second start queued nothing');

            // "quit" ends the primary with 0.
            await probe.send('quit', undefined, { page }).catch(() => {});
            const exit = await shell.waitExit();
            assert.deepEqual(exit, { code: 0, signal: null });
        });
    });
});

describe('closing without a system tray', () => {
    // Nothing could bring a hidden window back: closing ends the shell the way
    // "quit" does, streaming server included.
    it('a close request ends the shell with 0 and stops its streaming server', async () => {
        await withShell({ node: QUIET_NODE, ownDisplay: true }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            const win = await shell.waitWindow(undefined, { onlyVisible: true });
            // The stand-in streaming server runs as "sleep", below the shell.
            const server = await until(() => descendants(shell.primary.child.pid).find((p) => p.comm === 'sleep'),
                { what: 'the streaming server to run', context: () => shell.tail() });

            shell.requestClose(win);
            assert.deepEqual(await shell.waitExit(), { code: 0, signal: null });
            assert.equal(alive(server.pid), false, 'the streaming server ended with the shell');
        });
    });
});

describe('window', () => {
    it('switches full screen on and off through win-set-visibility and reports each change', async () => {
        await withShell({ node: QUIET_NODE }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            assert.equal(probe.of('connected', page)[0].props.isFullscreen, false);

            const steps = [
                // request, visibility expected afterwards, isFullscreen
                [{ fullscreen: true }, 5, true],
                [{ fullscreen: false }, 2, false],
                [{ fullscreen: true }, 5, true],
                [{ fullscreen: false }, 2, false],
            ];
            for (const [request, visibility, full] of steps) {
                const mark = probe.events(page).length;
                const propMark = probe.reports.length;
                await probe.send('win-set-visibility', request, { page });
                const ev = await probe.waitEvent((e) => e.ev === 'win-visibility-changed' && e.args.visibility === visibility,
                    { page, after: mark, what: 'visibility ' + visibility + ' after ' + JSON.stringify(request) });
                assert.deepEqual(ev.args, { visible: true, visibility, isFullscreen: full });
                const prop = await probe.waitReport((r) => r.type === 'prop' && r.page === page && r.name === 'isFullscreen',
                    { after: propMark, what: 'the isFullscreen property to change' });
                assert.equal(prop.value, full);
                const { props } = await probe.command({ op: 'props' }, { page });
                assert.equal(props.isFullscreen, full);
            }

            // Without the key nothing changes.
            const mark = probe.events(page).length;
            await probe.send('win-set-visibility', { full: true }, { page });
            await probe.send('win-set-visibility', {}, { page });
            assert.deepEqual(probe.events(page).slice(mark).filter((e) => e.ev === 'win-visibility-changed'), []);
        });
    });
});
