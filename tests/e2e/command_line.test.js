// What a user asks on the command line and where the shell's messages end up:
// --help and --version answer in the start that was asked, first or later,
// and never reach the running window; the log file holds what the terminal
// leaves out.
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it } = require('node:test');
const { withShell, until, WAIT_MS } = require('./lib/harness');

const QUIET_NODE = '#!/bin/sh\nexec sleep 600\n';
const VERSION = /^Velmora \d+\.\d+\.\d+$/m;

// argument lists and what standard output must be
const ASKS = [
    [['--help'], /^Usage: velmora /m],
    [['-h'], /^Usage: velmora /m],
    [['--version'], VERSION],
    // After a link, and among options the parser does not know.
    [['magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567', '--version'], VERSION],
    [['--webui-url=http://127.0.0.1:9/', '--help'], /^Usage: velmora /m],
];

describe('command line', () => {
    it('a first start answers --help and --version and exits 0 without starting the shell', () => {
        const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-cli-'));
        try {
            // No display at all: a start that went on to make the application object would fail.
            const env = { ...process.env, HOME: home, XDG_STATE_HOME: path.join(home, 'state') };
            delete env.DISPLAY;
            delete env.WAYLAND_DISPLAY;
            for (const [args, out] of ASKS) {
                const r = spawnSync(process.env.VELMORA_BIN, args, { env, encoding: 'utf8', timeout: WAIT_MS });
                assert.equal(r.status, 0, args.join(' ') + ': ' + r.stderr);
                assert.match(r.stdout, out, args.join(' '));
                assert.equal(r.stderr, '', args.join(' '));
            }
            assert.ok(!fs.existsSync(path.join(home, 'state')), 'an answer wrote no log: it came before the shell started');
        } finally {
            fs.rmSync(home, { recursive: true, force: true });
        }
    });

    it('a later start answers them itself; the running window receives nothing', async () => {
        await withShell({ node: QUIET_NODE }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            const mark = probe.events(page).length;
            for (const [args, out] of ASKS) {
                const second = await shell.secondStart(args);
                assert.deepEqual([second.code, second.signal], [0, null], args.join(' ') + ':\n' + second.log);
                assert.match(second.log, out, args.join(' '));
            }
            // A link after them arrives, and it is the first thing that does.
            const link = 'velmora:///detail/after-the-questions';
            const second = await shell.secondStart([link]);
            assert.equal(second.code, 0, second.log);
            await probe.waitEvent((e) => e.ev === 'open-media', { page, after: mark, what: 'open-media for ' + link });
            const opened = probe.events(page).slice(mark).filter((e) => e.ev === 'open-media').map((e) => e.args);
            assert.deepEqual(opened, [link]);
        });
    });

    it('the terminal shows warnings and above; the log file in the state directory has every line', async () => {
        await withShell({
            node: QUIET_NODE,
            prepare: (shell) => { delete shell.env.VELMORA_TERMINAL_LOG; },
        }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            const file = path.join(shell.home, '.local', 'state', 'velmora', 'velmora.log');
            const text = await until(() => {
                const t = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
                return t.includes('Loading web UI from URL: ') && t;
            }, { what: 'the log file to hold the start-up lines', timeout: WAIT_MS });
            assert.equal(fs.statSync(file).mode & 0o777, 0o600);
            // The page's address is a loopback one without a query: it stands as it is.
            assert.match(text, /^\S+ D qml: Loading web UI from URL: http:\/\/127\.0\.0\.1:\d+\//m);
            // A warning reaches both; the file leaves out the query, where tokens travel.
            await probe.send('open-external', 'ftp://h.example/x?token=refused-secret', { page });
            const warned = await until(() => {
                const t = fs.readFileSync(file, 'utf8');
                return t.includes('open-external: refused URL') && t;
            }, { what: 'the refusal in the log file', timeout: WAIT_MS });
            assert.match(warned, /^\S+ W qml: open-external: refused URL ftp:\/\/h\.example\/x\?<redacted>$/m);
            assert.ok(!warned.includes('refused-secret'));
            await shell.waitLog(/open-external: refused URL ftp:\/\/h\.example\/x\?token=refused-secret/);
            assert.ok(!shell.log.includes('Loading web UI from URL: '), 'a debug line on the terminal:\n' + shell.tail());
        });
    });
});
