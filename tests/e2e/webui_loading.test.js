// Loading and guarding the web UI: navigation policy, pages that cannot
// connect, a web UI that comes up late, the render process ending, links
// leaving for the desktop's URL handler, the file dialog, and player commands
// that would run programs.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, it } = require('node:test');
const { ProbeServer, queuedOnly, withShell, freePort, renderProcess, sleep, until, xtool } = require('./lib/harness');

const QUIET_NODE = '#!/bin/sh\nexec sleep 600\n';
const ERROR_TITLE = 'Velmora - Application Error';

describe('navigation', () => {
    it('refuses main-frame navigations to another host and logs them', async () => {
        await withShell({ node: QUIET_NODE }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            const other = await freePort();
            const targets = [
                // tag, target: the compared field is host:port, as written
                ['other host name, same server', `http://localhost:${probe.port}/probe.html?mode=normal`],
                ['same host, other port', `http://127.0.0.1:${other}/probe.html`],
            ];
            for (const [tag, url] of targets) {
                const from = shell.log.length;
                await probe.command({ op: 'navigate', url }, { page });
                await shell.waitLog(new RegExp('onNavigationRequested: disallowed URL ' + url.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')),
                    { from, what: 'the refusal of ' + tag });
            }
            // Still the same page, still connected.
            const { props } = await probe.command({ op: 'props' }, { page });
            assert.equal(props.shellVersion, '4.4.181');
            assert.equal(probe.of('loaded').length, 1, 'no other page was loaded');
        });
    });
});

describe('leaving the web UI where the navigation policy does not see it', () => {
    it('a main-frame navigation to about:blank brings the web UI back, connected', async () => {
        await withShell({ node: QUIET_NODE, xdgOpen: true }, async ({ shell, probe }) => {
            const first = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page: first });
            const mark = probe.reports.length;
            const from = shell.log.length;
            await probe.command({ op: 'navigate', url: 'about:blank' }, { page: first });
            const second = await probe.waitConnected({ after: mark, context: () => shell.tail() });
            await shell.waitLog(/web UI: the main frame left the web UI for about:blank, loading the web UI again/, { from });
            assert.notEqual(second, first);
            // Connected: its calls reach the shell, and the shell's events reach it.
            await probe.send('app-ready', undefined, { page: second });
            await probe.send('open-external', 'https://example.invalid/back', { page: second });
            await until(() => shell.openedUrls().length >= 1, { what: 'the reloaded page\'s link to be opened', context: () => shell.tail() });
            assert.deepEqual(shell.openedUrls(), ['https://example.invalid/back']);
            const { props } = await probe.command({ op: 'props' }, { page: second });
            assert.equal(props.shellVersion, '4.4.181');
        });
    });
});

describe('pages that do not connect', () => {
    const rows = [
        // tag, probe mode, text the shell logs as the error
        ['no initShellComm()', 'noinit', /initShellComm is not defined/],
        ['initShellComm() throws', 'throw', /probe refuses to connect/],
        ['initShellComm() returns true', 'true', /^(qml: )?true$/m],
    ];
    for (const [tag, mode, logged] of rows) {
        it(`shows the error dialog and logs the error: ${tag}`, async () => {
            await withShell({ mode, node: QUIET_NODE }, async ({ shell, probe }) => {
                await probe.waitReport((r) => r.type === 'loaded', { what: 'the probe page to load' });
                await shell.waitLog(logged, { what: 'the connection error in the log' });
                await shell.waitWindow(ERROR_TITLE, { onlyVisible: true });
                assert.deepEqual(probe.of('connected'), [], 'the page never connected');
                if (mode !== 'noinit') await probe.waitReport((r) => r.type === 'init', { what: 'the shell to call initShellComm()' });
                assert.deepEqual(probe.of('connected'), [], 'the page never connected');
            });
        });
    }
});

describe('a web UI that is not up yet', () => {
    it('is retried and connects once it is reachable', async () => {
        const port = await freePort();
        await withShell({ startProbe: false, probePort: port, node: QUIET_NODE }, async ({ shell, probe }) => {
            await shell.waitLog(/Loading web UI from URL: http:\/\/127\.0\.0\.1:\d+\/probe\.html/);
            // Long enough for the first load and at least one retry to fail.
            await sleep(2500);
            assert.deepEqual(probe.reports, []);
            await probe.listen(port);
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            const { props } = await probe.command({ op: 'props' }, { page });
            assert.equal(props.shellVersion, '4.4.181');
        });
    });
});

describe('render process', () => {
    it('reloads the page after its render process is killed; the new page gets render-process-terminated first, and what waited before is dropped', async () => {
        // The first start's link waits in the queue: the first page never sends app-ready.
        await withShell({ before: ['magnet:?xt=urn:btih:dropped'], node: QUIET_NODE }, async ({ shell, probe }) => {
            const first = await probe.waitConnected({ context: () => shell.tail() });
            const velmora = await shell.waitVelmoraPid();
            const renderer = await until(() => renderProcess(velmora), { what: 'the render process' });
            const mark = probe.reports.length;
            process.kill(renderer.pid, 'SIGKILL');
            await shell.waitLog(/render process terminated with code -?\d+ and status: \d+/);
            const second = await probe.waitConnected({ after: mark, context: () => shell.tail() });
            assert.notEqual(second, first);
            assert.deepEqual(queuedOnly(probe.events(second)), [], 'nothing queued reaches the reloaded page before app-ready');

            await probe.send('app-ready', undefined, { page: second });
            const ev = await probe.waitEvent((e) => e.ev === 'render-process-terminated', { page: second });
            const after = queuedOnly(probe.events(second));
            assert.equal(after[0].ev, 'render-process-terminated', 'first event after app-ready: ' + JSON.stringify(after[0]));
            assert.equal(ev.args.url, probe.url('normal'));
            assert.equal(typeof ev.args.exitCode, 'number');
            assert.ok([2, 3].includes(ev.args.terminationStatus), 'crashed or killed, got ' + ev.args.terminationStatus);
            // One more round trip, then the dropped link must still be absent.
            await probe.send('win-set-visibility', {}, { page: second });
            assert.deepEqual(probe.events().filter((e) => e.ev === 'open-media'), [], 'the waiting open-media was dropped');
            assert.equal(shell.exit, null);
        });
    });
});

describe('links for the desktop', () => {
    it('open-external reaches the URL handler; unsafe schemes do not', async () => {
        await withShell({ xdgOpen: true, node: QUIET_NODE }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            await probe.send('open-external', 'file:///etc/passwd', { page });
            // A mail link keeps its recipients, subject and body, and nothing
            // a mail program could turn into an attachment of a local file.
            await probe.send('open-external', 'mailto:help@example.invalid?subject=Hi&attach=/etc/passwd&body=x', { page });
            await probe.send('open-external', 'https://example.invalid/help?topic=a%20b&x=1', { page });
            // Characters a shell would act on reach the handler as they are, in one argument.
            await probe.send('open-external', "https://example.invalid/q?a=$(id);b='x y'", { page });
            await until(() => shell.openedUrls().length >= 3, { what: 'the stand-in xdg-open to be run', context: () => shell.tail() });
            assert.deepEqual(shell.openedUrls().sort(), ['https://example.invalid/help?topic=a%20b&x=1',
                "https://example.invalid/q?a=$(id);b='x%20y'", 'mailto:help@example.invalid?subject=Hi&body=x']);
        });
    });

    it('a new window started by the user goes to the URL handler; one opened by script does not', async () => {
        await withShell({ xdgOpen: true, ownDisplay: true, node: QUIET_NODE }, async ({ shell, probe, displayName }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            const win = await shell.waitWindow(undefined, { onlyVisible: true });
            const { rect } = await probe.command({ op: 'rect', element: 'newwin' }, { page });
            const x = Math.round(rect.x + rect.w / 2);
            const y = Math.round(rect.y + rect.h / 2);
            // Hover first (the shell opens the hovered link), then click.
            const r = xtool(displayName, 'xdotool', ['mousemove', '--window', String(win), String(x), String(y),
                'sleep', '0.3', 'mousemove_relative', '--', '1', '1', 'sleep', '0.3', 'click', '1']);
            assert.equal(r.code, 0, r.err);
            await until(() => shell.openedUrls().length >= 1, { what: 'the user-started new window to reach xdg-open', context: () => shell.tail() });
            assert.deepEqual(shell.openedUrls(), ['http://newwin.invalid/opened-by-user']);
        });
    });
});

describe('file dialog', () => {
    it('cancelling gives file-rejected with the request settings; accepting gives the chosen local path', async () => {
        await withShell({ ownDisplay: true, node: QUIET_NODE }, async ({ shell, probe, displayName }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });

            const request = { title: 'E2E cancel me', selectMultiple: true, nameFilters: ['Clips (*.mkv)', 'All files (*)'], selectedNameFilter: 'All files (*)', data: { n: 7, tag: ['x'] } };
            let mark = probe.events(page).length;
            await probe.send('file-open', request, { page });
            let dlg = await shell.waitWindow(request.title, { onlyVisible: true });
            let r = xtool(displayName, 'xdotool', ['windowfocus', '--sync', String(dlg), 'key', '--clearmodifiers', 'Escape']);
            assert.equal(r.code, 0, r.err);
            const rejected = await probe.waitEvent((e) => e.ev === 'file-rejected', { page, after: mark, what: 'file-rejected' });
            assert.deepEqual(rejected.args, {
                title: 'E2E cancel me', selectExisting: true, selectFolder: false, selectMultiple: true,
                nameFilters: ['Clips (*.mkv)', 'All files (*)'], selectedNameFilter: 'All files (*)', data: { n: 7, tag: ['x'] },
            });
            assert.equal(probe.events(page).slice(mark).filter((e) => e.ev === 'file-selected').length, 0);

            const file = path.join(shell.dir, 'media dir', 'my clip #1.mkv');
            fs.mkdirSync(path.dirname(file));
            fs.writeFileSync(file, 'not really a clip');
            mark = probe.events(page).length;
            await probe.send('file-open', { title: 'E2E pick me', data: 'req-2' }, { page });
            dlg = await shell.waitWindow('E2E pick me', { onlyVisible: true });
            r = xtool(displayName, 'xdotool', ['windowfocus', '--sync', String(dlg), 'sleep', '0.3', 'type', '--delay', '20', file]);
            assert.equal(r.code, 0, r.err);
            r = xtool(displayName, 'xdotool', ['sleep', '0.3', 'key', '--clearmodifiers', 'Return']);
            assert.equal(r.code, 0, r.err);
            const selected = await probe.waitEvent((e) => e.ev === 'file-selected', { page, after: mark, what: 'file-selected' });
            assert.deepEqual(selected.args, {
                files: [file], title: 'E2E pick me', selectExisting: true, selectFolder: false, selectMultiple: false,
                nameFilters: [], selectedNameFilter: '', data: 'req-2',
            });

            // A request refused for its settings opens nothing and is answered
            // at once: the dialog's settings, the request's data; and logged.
            await until(() => shell.windows('E2E pick me', { onlyVisible: true }).length === 0, { what: 'the dialog to close' });
            const from = shell.log.length;
            mark = probe.events(page).length;
            await probe.send('file-open', { title: 5, data: 'bad-1\u202e' }, { page });
            const refused = await probe.waitEvent((e) => e.ev === 'file-rejected', { page, after: mark, what: 'file-rejected for a refused request' });
            assert.deepEqual(refused.args, {
                title: 'E2E pick me', selectExisting: true, selectFolder: false, selectMultiple: false,
                nameFilters: [], selectedNameFilter: '', data: 'bad-1\u202e',
            });
            // The page's text escaped (the map's keys in whatever order the channel gives them).
            const logged = await shell.waitLog(/transport: refused "file-open": an argument of the wrong shape: (\{.*\})$/m, { from });
            assert.deepEqual(JSON.parse(logged[1]), { title: 5, data: 'bad-1\u202e' });
            assert.match(logged[1], /"bad-1\\u202e"/);
            assert.deepEqual(shell.windows('E2E pick me', { onlyVisible: true }), [], 'no dialog opened');
        });
    });
});

describe('player commands that would run programs', () => {
    it('run, subprocess and load-script create no marker, in list or map form', async () => {
        await withShell({ node: QUIET_NODE }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            const marker = (n) => path.join(shell.dir, 'marker-' + n);
            const lua = path.join(shell.dir, 'mark.lua');
            fs.writeFileSync(lua, `local f = io.open(${JSON.stringify(marker('lua'))}, "w"); f:write("ran"); f:close()\n`);
            const js = path.join(shell.dir, 'mark.js');
            fs.writeFileSync(js, `mp.utils.write_file("file://${marker('js')}", "ran");\n`);
            const commands = [
                ['run', '/bin/sh', '-c', 'echo ran > ' + marker('run')],
                ['subprocess', ['/bin/sh', '-c', 'echo ran > ' + marker('sub-list')]],
                ['load-script', lua],
                ['load-script', js],
                { name: 'subprocess', args: ['/bin/sh', '-c', 'echo ran > ' + marker('sub-map')] },
                { name: 'run', args: ['/bin/sh', '-c', 'echo ran > ' + marker('run-map')] },
                { name: 'load-script', filename: lua },
                ['RUN', '/bin/sh', '-c', 'echo ran > ' + marker('run-upper')],
            ];
            for (const c of commands) await probe.send('mpv-command', c, { page });
            // Control: the same path carries a harmless command to the player.
            await probe.send('mpv-observe-prop', 'volume', { page });
            await probe.send('mpv-command', ['set', 'volume', '37'], { page });
            await probe.waitEvent((e) => e.ev === 'mpv-prop-change' && e.args.name === 'volume' && e.args.data === 37,
                { page, what: 'the control command to reach the player' });
            // run and subprocess would have started by now; give a spawned shell a moment.
            await sleep(1500);
            const made = fs.readdirSync(shell.dir).filter((n) => n.startsWith('marker-'));
            assert.deepEqual(made, [], 'markers created: ' + made.join(', '));
            assert.equal(shell.exit, null);
        });
    });
});
