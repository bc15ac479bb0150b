// Single-instance guard under load: many starts at once, a primary killed
// while starts keep coming, and the order of links from starts made one
// after another while the primary is still starting.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const rel = require('./lib/rel.js');

const openMedia = (probe, page) => probe.events(page).filter((e) => e.ev === 'open-media').map((e) => e.args);

function countBy(list) {
    const m = new Map();
    for (const x of list) m.set(x, (m.get(x) || 0) + 1);
    return m;
}

test('twenty starts at once while a primary runs: each link reaches the web UI exactly once', async () => {
    await rel.withShell({}, async ({ shell, probe }) => {
        const page = await probe.waitConnected();
        await probe.send('app-ready');
        const pid = await shell.waitVelmoraPid();
        const links = Array.from({ length: 20 }, (_, i) => `magnet:?xt=urn:btih:rel${String(i).padStart(2, '0')}`);
        const results = await Promise.all(links.map((l) => shell.secondStart([l])));
        results.forEach((r, i) => assert.equal(r.code, 0, `start ${i} ended with ${JSON.stringify(r)}:\n${r.log}`));
        await rel.until(() => openMedia(probe, page).length >= links.length, {
            what: 'twenty open-media events', emitter: probe,
            context: () => JSON.stringify(openMedia(probe, page)),
        });
        await rel.sleep(1000); // a duplicate would come now
        const got = countBy(openMedia(probe, page));
        for (const l of links) assert.equal(got.get(l), 1, `${l} arrived ${got.get(l) || 0} times`);
        assert.equal(got.size, links.length, 'no other link arrived');
        // Still one primary: the same process, one page, nothing else left running.
        assert.equal(shell.velmoraPid(), pid);
        assert.equal(shell.exit, null);
        assert.deepEqual(probe.connectedPages(), [page]);
    });
});

test('primary killed during a burst of starts: a new primary takes over and receives later links', async () => {
    await rel.withShell({ before: ['velmora-rel://first'] }, async ({ shell, probe }) => {
        const first = await probe.waitConnected();
        await probe.send('app-ready');
        const oldPid = await shell.waitVelmoraPid();
        const webui = '--webui-url=' + probe.url();
        const burst = [];
        let killedAt = null;
        for (let i = 0; i < 12; i++) {
            if (i === 4) {
                process.kill(oldPid, 'SIGKILL');
                killedAt = Date.now();
            }
            const link = `velmora-rel://burst/${i}`;
            const rec = shell.spawnShell([link, webui]);
            for (const out of [rec.child.stdout, rec.child.stderr]) out.on('data', (d) => (rec.log += d));
            burst.push({ link, at: Date.now(), rec });
            await rel.sleep(120);
        }
        // Exactly one of the burst stays: the new primary.
        await rel.until(() => burst.filter((b) => b.rec.exit === null).length <= 1, { what: 'the secondaries to end' });
        await rel.sleep(1500);
        const staying = burst.filter((b) => b.rec.exit === null);
        assert.equal(staying.length, 1, 'burst starts still running: ' + staying.map((b) => b.link).join(', '));
        for (const b of burst) {
            if (b.rec.exit) assert.equal(b.rec.exit.code, 0, `${b.link} ${JSON.stringify(b.rec.exit)}\n${b.rec.log.slice(-3000)}`);
        }
        const primary = staying[0];
        console.log(`killed before start 4; start ${burst.indexOf(primary)} became primary`);
        assert.ok(primary.at >= killedAt, 'the new primary was started after the kill');

        const page = await rel.until(() => probe.connectedPages().find((p) => p !== first), {
            what: 'the new primary\'s web UI', emitter: probe,
        });
        await probe.send('app-ready', undefined, { page });
        // Its own link, and every link of a start made after it, arrive once.
        const expected = burst.filter((b) => b.at >= primary.at).map((b) => b.link);
        const later = ['velmora-rel://after/0', 'velmora-rel://after/1', 'velmora-rel://after/2'];
        for (const l of later) assert.equal((await shell.secondStart([l, webui])).code, 0);
        expected.push(...later);
        await rel.until(() => expected.every((l) => openMedia(probe, page).includes(l)), {
            what: 'the links sent to the new primary', emitter: probe,
            context: () => 'expected ' + JSON.stringify(expected) + '\ngot ' + JSON.stringify(openMedia(probe, page)),
        });
        await rel.sleep(800);
        const got = countBy(openMedia(probe, page));
        for (const l of expected) assert.equal(got.get(l), 1, `${l} arrived ${got.get(l)} times`);
        // Links of starts between the kill and the take-over: none may arrive twice.
        for (const [l, n] of got) assert.equal(n, 1, `${l} arrived ${n} times`);
        const lost = burst.filter((b) => b.at >= killedAt && !got.has(b.link)).map((b) => b.link);
        console.log('links of starts after the kill that did not arrive: ' + JSON.stringify(lost));
    });
});

test('starts made one after another while the primary is still starting: their links reach the web UI in that order', async () => {
    // No streaming server to wait for; the page comes up only after the starts.
    await rel.withShell({ node: '#!/bin/sh\nexec sleep 600\n' }, async ({ shell, probe }) => {
        // The first start must have become the primary (it listens beside its block) first.
        const run = shell.env.XDG_RUNTIME_DIR;
        await rel.until(() => fs.readdirSync(run).some((n) => n.endsWith('.block')
            && fs.existsSync(path.join(run, n.slice(0, -6)))
            && fs.lstatSync(path.join(run, n.slice(0, -6))).isSocket()), { what: 'the primary to listen' });
        const links = Array.from({ length: 10 }, (_, i) => `velmora-rel://order/${i}`);
        for (const l of links) {
            const r = await shell.secondStart([l]);
            assert.equal(r.code, 0, `${l} ended with ${JSON.stringify(r)}:\n${r.log}`);
        }
        const early = probe.of('connected').length === 0;
        const page = await probe.waitConnected();
        console.log(`every start ended before the page connected: ${early}; page connected ${Date.now() - shell.startedAt} ms after the primary's start`);
        await probe.send('app-ready', undefined, { page });
        const later = ['velmora-rel://order/after-ready/0', 'velmora-rel://order/after-ready/1'];
        for (const l of later) assert.equal((await shell.secondStart([l])).code, 0);
        const want = [...links, ...later];
        await rel.until(() => openMedia(probe, page).length >= want.length, {
            what: 'every link', emitter: probe, context: () => JSON.stringify(openMedia(probe, page)),
        });
        assert.deepEqual(openMedia(probe, page), want);
    });
});
