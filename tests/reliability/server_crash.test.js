// A streaming server that crashes at once, for a minute: the shell keeps
// answering, reports five times, relaunches every 10 s and does not grow.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const rel = require('./lib/rel.js');

const RUN_MS = 60000;

test('a server that crashes at once for 60 s', async () => {
    let startsLog = null;
    await rel.withExtShell({
        node: '#!/bin/sh\ndate +%s%3N >> "$(dirname "$0")/../starts.log"\necho "rel: cannot start" >&2\nexit 1\n',
        serverJs: '// never run\n',
    }, async ({ shell, probe }) => {
        startsLog = path.join(shell.dir, 'starts.log');
        const page = await probe.waitConnected();
        await probe.send('app-ready');
        const pid = await shell.waitVelmoraPid();
        const t0 = Date.now();
        const rss = [];
        const rtts = [];
        // Round trips through the web channel once a second; each must answer.
        while (Date.now() - t0 < RUN_MS) {
            const s = Date.now();
            await probe.send('wakeup', null, { page, timeout: 5000 });
            rtts.push(Date.now() - s);
            if (Date.now() - t0 > 15000) rss.push(rel.vmRssKiB(pid));
            await rel.sleep(1000);
        }
        const starts = fs.readFileSync(startsLog, 'utf8').split('\n').filter(Boolean).map(Number);
        const gaps = starts.slice(1).map((t, i) => t - starts[i]);
        const crashes = probe.events(page).filter((e) => e.ev === 'server-crash');
        const growth = Math.max(...rss.slice(-5)) - Math.min(...rss.slice(0, 5));
        console.log(`starts=${starts.length} gaps=${JSON.stringify(gaps)} reports=${crashes.length} ` +
            `rtt max=${Math.max(...rtts)} ms rss ${rss[0]}..${rss[rss.length - 1]} KiB growth=${growth} KiB`);

        assert.equal(shell.exit, null, 'the shell is still running');
        assert.ok(rtts.length >= 50, 'round trips made: ' + rtts.length);
        assert.ok(Math.max(...rtts) < 2000, 'slowest round trip ' + Math.max(...rtts) + ' ms');
        // Started at once, then every 10 s: 6 or 7 starts in a minute.
        assert.ok(starts.length >= 6 && starts.length <= 7, 'server starts: ' + starts.length);
        for (const g of gaps) assert.ok(g >= 9500 && g <= 12500, 'gap between starts ' + g + ' ms');
        // Five reports, each with the exit code and the server's error output.
        assert.equal(crashes.length, 5, 'server-crash reports');
        for (const c of crashes) {
            assert.equal(c.args.code, 1);
            assert.match(String(c.args.log), /rel: cannot start/);
        }
        if (!rel.hasAsan(process.env.VELMORA_BIN)) assert.ok(growth < 20 * 1024, 'resident memory grew by ' + growth + ' KiB');
    });
});
