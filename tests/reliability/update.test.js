// The update schedule end to end, with the test shell that trusts the test
// key: a signed partial update replaces both files and, on the web UI's
// click, reloads the page and restarts the server at once; a tampered
// descriptor, a cut download, a validly signed older descriptor or one named
// over plain http by another origin changes nothing; a package-managed copy
// never asks.
'use strict';

process.env.VELMORA_BIN = process.env.VELMORA_REL_BIN; // the shell built with the test key
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const rel = require('./lib/rel.js');

const KEY = process.env.VELMORA_REL_KEY;
const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
const serverScript = (tag) => `// ${tag}\nconsole.log('Harbel server started at http://127.0.0.1:9/${tag}');\nsetInterval(() => {}, 1000);\n`;
const OLD_SERVER = serverScript('old');
const NEW_SERVER = serverScript('new') + '/'.repeat(200000) + '\n';
const OLD_ASAR = 'old asar';
const NEW_ASAR = Buffer.alloc(300000, 'n');
// Records each launch with the digest of the script it runs, then runs it.
const NODE = `#!/bin/sh\necho "$(date +%s%3N) $(sha256sum "$1" | cut -c1-64)" >> "$(dirname "$0")/../starts.log"\nexec "${process.execPath}" "$@"\n`;

// The record of the last applied version, below the shell's own state directory.
const lastApplied = (shell) => path.join(shell.dir, 'state', 'velmora', 'last-applied-version');

// opts: faults and args of the service, files beside the two new ones,
// `recorded`: a last applied version in place before the start, `marker`:
// the package's marker beside the executable.
async function withUpdate(faults, body, { args = [], files: more = {}, recorded = null, marker = false } = {}) {
    const files = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-rel-files-'));
    fs.writeFileSync(path.join(files, 'server.js'), NEW_SERVER);
    fs.writeFileSync(path.join(files, 'velmora.asar'), NEW_ASAR);
    for (const [name, content] of Object.entries(more)) fs.writeFileSync(path.join(files, name), content);
    const svc = rel.startUpdateService({ key: KEY, files, faults, args });
    try {
        await svc.ready;
        await rel.withExtShell({
            node: NODE,
            // In place before the shell starts: its first check runs at once.
            prepare: (shell) => {
                fs.writeFileSync(path.join(shell.appDir, 'velmora.asar'), OLD_ASAR);
                shell.env.XDG_STATE_HOME = path.join(shell.dir, 'state');
                if (recorded !== null) {
                    fs.mkdirSync(path.dirname(lastApplied(shell)), { recursive: true, mode: 0o700 });
                    fs.writeFileSync(lastApplied(shell), recorded + '\n');
                }
                if (marker) fs.writeFileSync(path.join(shell.appDir, 'package-managed'), '');
            },
            serverJs: OLD_SERVER,
            args: ['--autoupdater-force', `--autoupdater-endpoint=${svc.base}/updater/check`],
        }, async (ctx) => {
            const page = await ctx.probe.waitConnected();
            await ctx.probe.send('app-ready');
            const starts = () => {
                const f = path.join(ctx.shell.dir, 'starts.log');
                return fs.existsSync(f) ? fs.readFileSync(f, 'utf8').split('\n').filter(Boolean).map((l) => l.split(' ')) : [];
            };
            await body({ ...ctx, page, svc, starts });
        });
    } catch (e) {
        e.message += '\n--- update service ---\n' + svc.log.split('\n').slice(-20).join('\n');
        throw e;
    } finally {
        await svc.stop();
        fs.rmSync(files, { recursive: true, force: true });
    }
}

const appFile = (shell, name) => fs.readFileSync(path.join(shell.appDir, name));

test('a signed partial update: notification, both files replaced, reload and server restart on click', async () => {
    await withUpdate([], async ({ shell, probe, page, starts }) => {
        const notif = await probe.waitEvent((e) => e.ev === 'autoupdater-show-notif' || e.ev === 'autoupdater-error',
            { page, what: 'the update outcome' });
        assert.deepEqual(notif.args, { mode: 'reload' }, JSON.stringify(notif));
        assert.equal(appFile(shell, 'server.js').toString(), NEW_SERVER);
        assert.ok(appFile(shell, 'velmora.asar').equals(NEW_ASAR));
        assert.equal(fs.readFileSync(lastApplied(shell), 'utf8'), '4.4.182\n');
        assert.equal(fs.statSync(lastApplied(shell)).mode & 0o777, 0o600);
        assert.equal(starts().length, 1, 'one server start so far');
        assert.equal(starts()[0][1], sha(OLD_SERVER));

        const before = probe.reports.length;
        const clickedAt = Date.now();
        await probe.send('autoupdater-notif-clicked', undefined, { page });
        await shell.waitLog(/Streaming server: performing fast re-load/);
        const restarted = await rel.until(() => starts().find((s) => s[1] === sha(NEW_SERVER)), { what: 'a start of the new server.js' });
        // At once, not after the 10 s stay-alive wait.
        assert.ok(Number(restarted[0]) - clickedAt < 5000, 'restarted after ' + (Number(restarted[0]) - clickedAt) + ' ms');
        const reloaded = await probe.waitConnected({ after: before });
        assert.notEqual(reloaded, page, 'the web view reloaded');
        assert.equal(probe.events(page).filter((e) => e.ev === 'server-crash').length, 0, 'the restart is not reported');
    });
});

for (const [fault, message] of [
    ['tamper-desc', /^Unable to verify update signature$/],
    // A reset connection mostly shows as a transfer error; now and then the
    // network layer ends the reply early without one, and the short file
    // then fails its checksum. Either way the update is refused.
    ['file-reset', /^(Network error on downloadFinished http:\/\/127\.0\.0\.1:\d+\/files\/server\.js|Unable to verify checksum for file \/.*\/server\.js)$/],
]) {
    test(`${fault}: autoupdater-error and both files untouched`, async () => {
        await withUpdate([fault], async ({ shell, probe, page, svc }) => {
            const ev = await probe.waitEvent((e) => e.ev === 'autoupdater-show-notif' || e.ev === 'autoupdater-error',
                { page, what: 'the update outcome' });
            assert.equal(ev.ev, 'autoupdater-error', JSON.stringify(ev));
            assert.match(ev.args.msg, message);
            await rel.sleep(1000);
            assert.equal(appFile(shell, 'server.js').toString(), OLD_SERVER);
            assert.equal(appFile(shell, 'velmora.asar').toString(), OLD_ASAR);
            assert.equal(probe.events(page).filter((e) => e.ev === 'autoupdater-show-notif').length, 0);
            assert.match(svc.log, /request GET \/updater\/check\?serverSum=/);
        });
    });
}

// Each is validly signed by the update service; none may take the shell back
// or come from where an attacker on a plain-http path could point it.
const APPIMAGE = 'Velmora-4.4.180.appimage';
for (const [what, opts, message] of [
    ['an older full update', { args: ['--shell-version', '4.4.100', '--version', '4.4.180'], files: { [APPIMAGE]: '#!/bin/sh\n' } },
        /^Refusing update to version 4\.4\.180, older than the running version 4\.4\.181$/],
    ['an old partial update after a newer one', { recorded: '4.4.183' },
        /^Refusing update to version 4\.4\.182, older than the last applied version 4\.4\.183$/],
    ['a descriptor named over plain http on another host', { args: ['--desc-url', 'http://localhost:{{port}}/updater/desc.json'] },
        /^Refusing update descriptor URL http:\/\/localhost:\d+\/updater\/desc\.json: /],
]) {
    test(`${what}: autoupdater-error, nothing fetched, nothing moved`, async () => {
        await withUpdate([], async ({ shell, probe, page, svc }) => {
            const ev = await probe.waitEvent((e) => e.ev === 'autoupdater-show-notif' || e.ev === 'autoupdater-error',
                { page, what: 'the update outcome' });
            assert.equal(ev.ev, 'autoupdater-error', JSON.stringify(ev));
            assert.match(ev.args.msg, message);
            // The refusal ends the cycle: what would move has been decided by now.
            assert.equal(appFile(shell, 'server.js').toString(), OLD_SERVER);
            assert.equal(appFile(shell, 'velmora.asar').toString(), OLD_ASAR);
            assert.deepEqual(fs.readdirSync(shell.home).filter((n) => n.endsWith('.appimage')), []);
            assert.doesNotMatch(svc.log, /request GET \/files\//);
            assert.equal(fs.existsSync(lastApplied(shell)) ? fs.readFileSync(lastApplied(shell), 'utf8') : null,
                opts.recorded ? opts.recorded + '\n' : null, 'the record stays as it was');
        }, opts);
    });
}

test('a package-managed copy never asks the update service, even forced, and says so once', async () => {
    await withUpdate([], async ({ shell, svc }) => {
        await shell.waitLog(/Auto-updater: updates come from the package manager/);
        // By the time the page is connected, a check would have gone out long ago.
        assert.equal(shell.log.split('Auto-updater: updates come from the package manager').length - 1, 1);
        assert.doesNotMatch(svc.log, /request GET/);
        assert.equal(appFile(shell, 'server.js').toString(), OLD_SERVER);
    }, { marker: true });
});
