// Only the web UI drives the shell: a page that gets into the main frame by
// imitating the web UI's address, a page of the allowed video site inside a
// frame, and a page writing the transport's properties all change nothing.
'use strict';

const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { withShell, freePort, until } = require('./lib/harness');

const QUIET_NODE = '#!/bin/sh\nexec sleep 600\n';
const VIDEO_SITE = 'www.video.example'; // the build's default video-site host
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

describe('pages outside the web UI', () => {
    it('a data: page whose text carries the web UI host:port is refused, gets no transport and no initShellComm()', async () => {
        await withShell({ node: QUIET_NODE, xdgOpen: true }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            const back = `http://127.0.0.1:${probe.port}/report`;
            // Reports through a no-cors POST, which an opaque origin may send.
            const script = `<script>
                function r(m) { fetch('${back}', { method: 'POST', mode: 'no-cors', body: JSON.stringify(m) }); }
                window.initShellComm = function () { r({ type: 'data-init' }); };
                r({ type: 'data-loaded', hasTransport: typeof qt !== 'undefined' && !!qt.webChannelTransport });
                </script>`;
            const url = `data:text/html,/127.0.0.1:${probe.port}/` + encodeURIComponent(script);
            const from = shell.log.length;
            await probe.command({ op: 'navigate', url }, { page });
            await shell.waitLog(new RegExp('onNavigationRequested: disallowed URL ' + escape(url.slice(0, 40))),
                { from, what: 'the refusal of the data: page' });
            // Control: the web UI is still there and still connected.
            await probe.send('open-external', 'https://example.invalid/still-here', { page });
            await until(() => shell.openedUrls().length >= 1, { what: 'the control link', context: () => shell.tail() });
            assert.deepEqual(probe.reports.filter((r) => String(r.type).startsWith('data-')), []);
            assert.deepEqual(shell.openedUrls(), ['https://example.invalid/still-here']);
            assert.equal(probe.of('loaded').length, 1, 'no other page was loaded');
        });
    });

    it('a frame of the video site gets no transport', async () => {
        const port = await freePort();
        await withShell({
            node: QUIET_NODE,
            xdgOpen: true,
            probePort: port,
            // The video site's host resolves nowhere: its requests go to the
            // probe server as a proxy.
            prepare: (s) => { s.env.http_proxy = `http://127.0.0.1:${port}`; },
        }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            await probe.command({ op: 'iframe', url: `http://${VIDEO_SITE}/frame.html?marker=frame` }, { page });
            const loaded = await probe.waitReport((r) => r.type === 'frame-loaded', { what: 'the frame to load' });
            assert.equal(loaded.origin, 'http://' + VIDEO_SITE);
            assert.equal(loaded.hasTransport, false);
            await probe.send('open-external', 'https://example.invalid/control', { page });
            await until(() => shell.openedUrls().length >= 1, { what: 'the control link', context: () => shell.tail() });
            assert.deepEqual(shell.openedUrls(), ['https://example.invalid/control']);
            assert.deepEqual(probe.of('frame-connected'), []);
        });
    });
});

describe("the transport's properties", () => {
    it('writes to serverAddress and queued change nothing and do not survive a reload', async () => {
        await withShell({ node: QUIET_NODE, before: ['https://media.invalid/a.mkv'] }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.command({ op: 'set', name: 'serverAddress', value: 'http://evil.invalid:1' }, { page });
            await probe.command({ op: 'set', name: 'queued', value: null }, { page });
            await probe.command({ op: 'set', name: 'isFullscreen', value: true }, { page });
            // The queue is intact: the link waits for app-ready and arrives then.
            const mark = probe.events(page).length;
            await probe.send('app-ready', undefined, { page });
            const media = await probe.waitEvent((e) => e.ev === 'open-media', { page, after: mark, what: 'open-media' });
            assert.equal(media.args, 'https://media.invalid/a.mkv');
            // A fresh read through the channel, and the reloaded web UI, see the shell's values.
            await probe.command({ op: 'navigate', url: probe.url() }, { page });
            const reloaded = await probe.waitConnected({ after: probe.reports.indexOf(probe.of('connected', page)[0]) + 1 });
            assert.notEqual(reloaded, page);
            // Only the transport's state, its calls and events are published:
            // nothing that wires it to the shell.
            const { members } = await probe.command({ op: 'members' }, { page: reloaded });
            assert.deepEqual(members, ['deleteLater', 'destroyed', 'event', 'flushQueue', 'isFullscreen',
                'isFullscreenChanged', 'objectName', 'objectNameChanged', 'onEvent', 'queueEvent', 'queued',
                'queuedChanged', 'serverAddress', 'serverAddressChanged', 'shellVersion', 'shellVersionChanged']);
            const { props } = await probe.command({ op: 'props' }, { page: reloaded });
            assert.deepEqual(props, { shellVersion: '4.4.181', serverAddress: 'http://127.0.0.1:11470', isFullscreen: false });
            assert.deepEqual(probe.of('connected', reloaded)[0].props, props);
        });
    });
});
