// The streaming server as the shell runs it: the address it announces, a
// server that crashes, a missing runtime, and the development server itself.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const { describe, it } = require('node:test');
const { spawnSync } = require('node:child_process');
const { withShell, until, WAIT_MS } = require('./lib/harness');

const ERROR_TITLE = 'Velmora - Application Error';

describe('streaming server', () => {
    it('announces its address: server-address reaches the page and serverAddress changes; it gets server.js and the shell arguments', async () => {
        // It announces itself only once the test says so, after the page has connected.
        const node = '#!/bin/sh\nd="$(dirname "$0")"\nprintf \'%s\\n\' "$@" > "$d/args.txt"\n'
            + 'while [ ! -e "$d/go" ]; do sleep 0.05; done\n'
            + 'echo "starting up"\necho "Harbel server started at http://127.0.0.1:45678/"\n'
            + 'echo "Harbel server started at http://127.0.0.1:9/"\nexec sleep 600\n';
        await withShell({ node, args: ['--some-option', 'x y'] }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            assert.equal(probe.of('connected', page)[0].props.serverAddress, 'http://127.0.0.1:11470');
            const mark = probe.reports.length;
            fs.writeFileSync(path.join(shell.appDir, 'go'), '');
            const ev = await probe.waitEvent((e) => e.ev === 'server-address', { page, what: 'server-address' });
            assert.equal(ev.args, 'http://127.0.0.1:45678/\n', 'the rest of the first start line, as written');
            const prop = await probe.waitReport((r) => r.type === 'prop' && r.name === 'serverAddress', { after: mark, what: 'serverAddress to change' });
            assert.equal(prop.value, 'http://127.0.0.1:45678/\n');
            const { props } = await probe.command({ op: 'props' }, { page });
            assert.equal(props.serverAddress, 'http://127.0.0.1:45678/\n');
            await probe.send('win-set-visibility', {}, { page });
            assert.equal(probe.events(page).filter((e) => e.ev === 'server-address').length, 1, 'only the first start line counts');
            // The server's output is echoed to the shell's own.
            await shell.waitLog(/^starting up$/m);
            const args = fs.readFileSync(path.join(shell.appDir, 'args.txt'), 'utf8').split('\n').slice(0, -1);
            assert.deepEqual(args, [path.join(shell.appDir, 'server.js'), '--webui-url=' + probe.url('normal'), '--some-option', 'x y']);
            await probe.send('app-ready', undefined, { page });
            await probe.send('win-set-visibility', {}, { page });
            assert.deepEqual(probe.events(page).filter((e) => e.ev === 'server-crash'), []);
        });
    });

    it('a server that fails reports server-crash with its error output after app-ready, and is launched again', async () => {
        const node = '#!/bin/sh\necho "fatal: no disk for cache" >&2\necho "line two" >&2\nexit 3\n';
        await withShell({ node }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await shell.waitLog(/fatal: no disk for cache/, { what: 'the server error output echoed' });
            await shell.waitWindow(ERROR_TITLE, { onlyVisible: true });
            assert.deepEqual(probe.events(page).filter((e) => e.ev === 'server-crash'), [], 'held back until app-ready');
            await probe.send('app-ready', undefined, { page });
            const first = await probe.waitEvent((e) => e.ev === 'server-crash', { page, what: 'server-crash' });
            assert.deepEqual(first.args, { code: 3, log: 'fatal: no disk for cache\nline two\n' });
            // The stay-alive timer launches it again after 10 s (a wait's room on top); the error buffer spans runs.
            const second = await probe.waitEvent((e) => e.ev === 'server-crash' && e !== first, { page, timeout: WAIT_MS + 10000, what: 'a second server-crash' });
            assert.deepEqual(second.args, { code: 3, log: 'fatal: no disk for cache\nline two\n'.repeat(2) });
        });
    });

    it('without a runtime: one report with code 0 and the error dialog', async () => {
        await withShell({ node: null }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await shell.waitWindow(ERROR_TITLE, { onlyVisible: true });
            await probe.send('app-ready', undefined, { page });
            await probe.waitEvent((e) => e.ev === 'server-crash', { page });
            await probe.send('win-set-visibility', {}, { page });
            const crashes = probe.events(page).filter((e) => e.ev === 'server-crash');
            assert.deepEqual(crashes.map((e) => e.args), [{ code: 0, log: '' }]);
        });
    });

    it('without its script: one report naming the path, nothing started; a script installed later starts', async () => {
        const node = '#!/bin/sh\necho started >> "$(dirname "$0")/node.runs"\nexec sleep 600\n';
        await withShell({ node, serverJs: false }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await shell.waitWindow(ERROR_TITLE, { onlyVisible: true });
            await probe.send('app-ready', undefined, { page });
            const script = path.join(shell.appDir, 'server.js');
            const crash = await probe.waitEvent((e) => e.ev === 'server-crash', { page });
            assert.deepEqual(crash.args, { code: 0, log: "The streaming server's script is missing: " + script + '\n' });
            await shell.waitLog(new RegExp("Streaming server: The streaming server's script is missing: " + script.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
            const runs = path.join(shell.appDir, 'node.runs');
            assert.ok(!fs.existsSync(runs), 'the runtime was started without its script');
            // As an update would install it.
            fs.writeFileSync(script, '// installed later\n');
            await until(() => fs.existsSync(runs), { what: 'the server to start once its script is there', timeout: WAIT_MS + 10000 });
            assert.deepEqual(probe.events(page).filter((e) => e.ev === 'server-crash').map((e) => e.args), [crash.args]);
            assert.equal(fs.readFileSync(runs, 'utf8'), 'started\n');
        });
    });

    it('SIGTERM, even twice, ends the shell through its quit sequence: exit code 0, the server stopped', async () => {
        const node = '#!/bin/sh\necho $$ > "$(dirname "$0")/server.pid"\nexec sleep 600\n';
        await withShell({ node }, async ({ shell, probe }) => {
            await probe.waitConnected({ context: () => shell.tail() });
            const pidFile = path.join(shell.appDir, 'server.pid');
            await until(() => fs.existsSync(pidFile) && fs.readFileSync(pidFile, 'utf8').trim(), { what: 'the server to start' });
            const serverPid = Number(fs.readFileSync(pidFile, 'utf8'));
            // Sent twice, as a session manager and a process-group kill may both do.
            const pid = await shell.waitVelmoraPid();
            process.kill(pid, 'SIGTERM');
            process.kill(pid, 'SIGTERM');
            assert.deepEqual(await shell.waitExit(), { code: 0, signal: null });
            await until(() => { try { process.kill(serverPid, 0); return false; } catch (e) { return true; } }, { what: 'the server to end' });
            assert.match(shell.log, /Signal 15 received, quitting/);
        });
    });

    it('the development server started by the shell serves the reference web UI, which connects, takes the queued link and plays it from the server', async () => {
        const port = await new Promise((resolve) => {
            const s = http.createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
        });
        const media = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'velmora-media-'));
        try {
            const clip = path.join(media, 'blue clip.mkv');
            const ff = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=blue:s=160x120:r=10:d=3',
                '-c:v', 'ffv1', clip]);
            assert.equal(ff.status, 0, String(ff.stderr));
            const url = `http://127.0.0.1:${port}/media/blue%20clip.mkv`;
            const node = `#!/bin/sh\nexec '${process.execPath}' "$@"\n`;
            await withShell({
                node, serverJs: true, webuiUrl: `http://127.0.0.1:${port}/`,
                before: [url], args: ['--port', String(port), '--media', media],
            }, async ({ shell }) => {
                await shell.waitLog(new RegExp(`Harbel server started at http://127\\.0\\.0\\.1:${port}/`));
                // The page connects, sends app-ready, receives open-media and loads it: the player says so.
                await until(() => shell.log.includes('Opening done: ' + url), { what: 'the player to open the queued link', context: () => shell.tail() });
                await shell.waitLog(/VO: \[libmpv\] 160x120/, { what: 'the video to start' });
                assert.doesNotMatch(shell.log, /User Interface could not be loaded|initShellComm is not defined/);
            });
        } finally {
            fs.rmSync(media, { recursive: true, force: true });
        }
    });
});
