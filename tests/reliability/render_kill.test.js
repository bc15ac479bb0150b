// The web UI's render process killed five times in a row: the page comes
// back each time and the events queued meanwhile reach it, in order.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const rel = require('./lib/rel.js');

// Events that the shell sends at once rather than through its queue.
const DIRECT = /^(win-|app-state-changed|server-address|mpv-|dragdrop|file-)/;

test('render process killed five times: reload, then the queued events in order', async () => {
    await rel.withShell({}, async ({ shell, probe }) => {
        let page = await probe.waitConnected();
        await probe.send('app-ready');
        const pid = await shell.waitVelmoraPid();
        for (let round = 0; round < 5; round++) {
            const renderer = await rel.until(() => rel.renderProcess(pid), { what: 'the render process' });
            const reportsBefore = probe.reports.length;
            const logBefore = shell.log.length;
            process.kill(renderer.pid, 'SIGKILL');
            await shell.waitLog(/render process terminated with code/, { from: logBefore });
            // A link from a second start while the page is gone waits in the queue.
            const link = `velmora-rel://round/${round}`;
            assert.equal((await shell.secondStart([link])).code, 0);
            const next = await probe.waitConnected({ after: reportsBefore });
            assert.notEqual(next, page, 'a new page connected');
            page = next;
            assert.equal(probe.events(page).filter((e) => !DIRECT.test(e.ev)).length, 0, 'nothing queued came before app-ready');
            await probe.send('app-ready', undefined, { page });
            await probe.waitEvent((e) => e.ev === 'open-media' && e.args === link, { page, what: 'open-media ' + link });
            const queued = probe.events(page).filter((e) => !DIRECT.test(e.ev));
            assert.equal(queued[0].ev, 'render-process-terminated', 'first queued event: ' + JSON.stringify(queued[0]));
            assert.equal(typeof queued[0].args.terminationStatus, 'number');
            assert.ok(queued[0].args.terminationStatus >= 1, 'status of a killed renderer: ' + queued[0].args.terminationStatus);
            assert.deepEqual(queued.map((e) => e.ev), ['render-process-terminated', 'open-media']);
            assert.equal(shell.exit, null);
        }
        assert.equal(shell.velmoraPid(), pid);
    });
});
