// The web channel holds property updates between changes (ShellWebView.qml),
// so nothing wakes the shell while the page is quiet. What the page must
// still get: a changed serverAddress or isFullscreen with no other traffic to
// carry it, every event as it is sent, and the new value already readable
// when the event that goes with a change arrives.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, it } = require('node:test');
const { withShell, sleep, ROOT } = require('./lib/harness');

// Longer than the last settle the view keeps after a change: from then on the
// channel holds every update, and only a change itself lets it through.
function quietSpellMs() {
    const qml = fs.readFileSync(path.join(ROOT, 'resources', 'ShellWebView.qml'), 'utf8');
    const m = /delays:\s*\[([\d,\s]+)\]/.exec(qml);
    const settles = m ? m[1].split(',').map(Number).reduce((a, b) => a + b, 0) : 0;
    return settles + 3000;
}

// Announces its address only when the test says so.
const ANNOUNCING_NODE = '#!/bin/sh\nd="$(dirname "$0")"\n'
    + 'while [ ! -e "$d/go" ]; do sleep 0.05; done\n'
    + 'echo "Harbel server started at http://127.0.0.1:45678/"\nexec sleep 600\n';
const QUIET_NODE = '#!/bin/sh\nexec sleep 600\n';
const NEW_ADDRESS = 'http://127.0.0.1:45678/\n';

// The page connects and sends app-ready (its last traffic), then stays quiet
// until the channel holds its updates again.
async function quietPage({ shell, probe }) {
    const page = await probe.waitConnected({ context: () => shell.tail() });
    await probe.send('app-ready', undefined, { page });
    await sleep(quietSpellMs());
    return page;
}

const propReport = (probe, page, name, value, after) => probe.waitReport(
    (r) => r.type === 'prop' && r.page === page && r.name === name && r.value === value,
    { after, what: name + ' to become ' + JSON.stringify(value) + ' in the page' });

describe('property updates and events on a quiet page', { concurrency: true }, () => {
    it('an event from a later start arrives while the channel holds updates; a new serverAddress then reaches the page, readable in the server-address handler', async () => {
        await withShell({ node: ANNOUNCING_NODE }, async ({ shell, probe }) => {
            const page = await quietPage({ shell, probe });

            // No property changes with it: nothing lets the channel go.
            let mark = probe.events(page).length;
            const second = await shell.secondStart(['magnet:?xt=urn:btih:quiet']);
            assert.equal(second.code, 0, second.log);
            const media = await probe.waitEvent((e) => e.ev === 'open-media', { page, after: mark, what: 'open-media from a later start' });
            assert.equal(media.args, 'magnet:?xt=urn:btih:quiet');

            mark = probe.reports.length;
            fs.writeFileSync(path.join(shell.appDir, 'go'), '');
            const prop = await propReport(probe, page, 'serverAddress', NEW_ADDRESS, mark);
            const ev = await probe.waitEvent((e) => e.ev === 'server-address', { page, what: 'server-address' });
            assert.equal(ev.args, NEW_ADDRESS);
            assert.equal(ev.props.serverAddress, NEW_ADDRESS, 'serverAddress is set before server-address goes out');
            assert.ok(prop.seq < ev.seq, 'the property change reaches the page before the event');
            const { props } = await probe.command({ op: 'props' }, { page });
            assert.equal(props.serverAddress, NEW_ADDRESS);
        });
    });

    it('isFullscreen reaches the page after a quiet spell, and again right after a change', async () => {
        await withShell({ node: QUIET_NODE }, async ({ shell, probe }) => {
            const page = await quietPage({ shell, probe });
            // The page's call is the only traffic; its answer carries no property.
            for (const full of [true, false, true]) {
                const mark = probe.reports.length;
                await probe.send('win-set-visibility', { fullscreen: full }, { page });
                await propReport(probe, page, 'isFullscreen', full, mark);
                const ev = await probe.waitReport((r) => r.type === 'event' && r.page === page
                    && r.ev === 'win-visibility-changed' && r.args.isFullscreen === full,
                { after: mark, what: 'win-visibility-changed with isFullscreen ' + full });
                assert.equal(ev.args.visibility, full ? 5 : 2);
                const { props } = await probe.command({ op: 'props' }, { page });
                assert.equal(props.isFullscreen, full);
            }
        });
    });
});
