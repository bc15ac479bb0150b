// The shell's window natively on Wayland, under a private weston with a seat
// (its X11 backend in a private Xvfb, so xdotool is the user's pointer and
// keyboard) and the compositor's scene graph telling which windows are mapped:
// closing with and without a tray (a stand-in StatusNotifierWatcher on a
// private session bus), showing again from the tray's icon, its menu and a
// second start, the pin Wayland cannot keep, the splash until the page
// connects, the queue that waits for app-ready, maximize and full screen, full
// screen on and off many times while a clip plays (Qt's own title bar once
// raced the render thread there and crashed the shell), and the error and
// file dialogs.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, it } = require('node:test');
const { withShell, ProbeServer, queuedOnly, descendants, alive, until, WINDOW_TITLE } = require('../e2e/lib/harness');
const { QUIET_NODE, makeClips, near, pngColourAt, startTrayWatcher } = require('./lib');

const ERROR_TITLE = 'Velmora - Application Error';
const PIN_REFUSED = 'window: staying above other windows is not available on this platform (wayland)';
// Small enough to keep the compositor's work low, large enough for the window's minimum size.
const WESTON = { input: true, width: 1280, height: 800 };
const WINDOW_COLOUR = [12, 11, 17];
// With the render thread, 30 rounds crashed the shell in each of six runs.
const TOGGLES = 30;

const hiddenEvent = (e) => e.ev === 'win-visibility-changed' && e.args.visible === false;
const shownEvent = (e) => e.ev === 'win-visibility-changed' && e.args.visible === true;
const openMedia = (events) => events.filter((e) => e.ev === 'open-media').map((e) => e.args);
const noCrash = (shell) => assert.ok(!/Segmentation|Aborted|core dumped/.test(shell.log), 'no crash');

// The compositor shows the shell's window over its whole output, or below
// its panel with a title bar.
const ownWindow = (weston) => weston.toplevels().find((t) => t.title === WINDOW_TITLE);
const shownAs = (weston, what, fits) => until(() => {
    const w = ownWindow(weston);
    return w && fits(w);
}, { what: 'the compositor to show the window ' + what, context: () => JSON.stringify(weston.toplevels()) });
const fullScreen = (weston) => shownAs(weston, 'full screen',
    (w) => w.x1 === 0 && w.y1 === 0 && w.x2 === WESTON.width && w.y2 === WESTON.height);
const windowed = (weston) => shownAs(weston, 'below its panel', (w) => w.y1 > 0);
// As wide as the output, below weston's panel (full screen covers the panel).
const maximized = (weston) => shownAs(weston, 'maximized', (w) => w.x2 - w.x1 === WESTON.width && w.y1 > 0);

// The middle of a window's content (below Qt's 30 px title bar), in screenshot pixels.
function contentCentre(w, scale = 1) {
    return [(w.x1 + w.x2) / 2 * scale, (w.y1 + 30 + (w.y2 - w.y1 - 33) / 2) * scale];
}

// A web UI whose page is answered only once released: the shell stays on its
// splash until then.
class HeldProbe extends ProbeServer {
    constructor() {
        super();
        this.held = [];
        this.open = false;
    }

    handle(req, res) {
        if (!this.open && req.url.startsWith('/probe.html')) {
            this.held.push(() => super.handle(req, res));
            return undefined;
        }
        return super.handle(req, res);
    }

    release() {
        this.open = true;
        for (const answer of this.held.splice(0)) answer();
    }
}

describe('Wayland window', () => {
    it('with a tray: the item registers with its menu; closing hides the window, the icon, a second start and "Show window" bring it back; the pin is logged once as not available; "Quit" ends the shell', async () => {
        let watcher = null;
        const prepare = async (shell) => { watcher = await startTrayWatcher(shell.env.DBUS_SESSION_BUS_ADDRESS); };
        try {
            await withShell({ wayland: WESTON, sessionBus: true, node: QUIET_NODE, prepare }, async ({ shell, probe, weston }) => {
                const page = await probe.waitConnected({ context: () => shell.tail() });
                await probe.send('app-ready', undefined, { page });
                await weston.waitToplevel(WINDOW_TITLE, { context: () => shell.tail() });
                const pid = await shell.waitVelmoraPid();
                const { item, sender } = await watcher.waitItem();
                assert.match(item, new RegExp('^org\\.kde\\.StatusNotifierItem-' + pid + '-\\d+$'), 'the shell\'s own item');
                assert.ok(sender.startsWith(':'), sender);
                let menu = watcher.menu(item);
                assert.deepEqual(Object.keys(menu), ['Show window', 'Always on top', 'Quit']);
                assert.deepEqual([menu['Show window'].checked, menu['Always on top'].enabled, menu['Always on top'].checked],
                    [true, true, false], JSON.stringify(menu));

                // Pinned, unpinned, pinned: the check mark follows, the window
                // stays, and the log says once that Wayland cannot keep it above.
                for (const want of [true, false, true]) {
                    watcher.click(item, 'Always on top');
                    menu = watcher.menu(item);
                    assert.equal(menu['Always on top'].checked, want, JSON.stringify(menu));
                }
                await shell.waitLog(new RegExp(PIN_REFUSED.replace(/[()]/g, '\\$&')));
                assert.equal(shell.log.split('\n').filter((l) => l.includes(PIN_REFUSED)).length, 1, 'logged once');
                await weston.waitToplevel(WINDOW_TITLE);

                // Hidden by a close request or by "Show window", shown again three ways.
                const close = () => weston.closeWindow(WINDOW_TITLE);
                const showEntry = () => watcher.click(item, 'Show window');
                const rounds = [
                    ['closed, then a click on the icon', close, () => watcher.activate(item)],
                    ['closed, then a second start', close, async () => {
                        const second = await shell.secondStart([]);
                        assert.equal(second.code, 0, second.log);
                    }],
                    ['"Show window" twice', showEntry, showEntry],
                ];
                for (const [tag, hide, show] of rounds) {
                    let mark = probe.events(page).length;
                    await hide();
                    const hidden = await probe.waitEvent(hiddenEvent, { page, after: mark, what: 'hidden: ' + tag });
                    assert.deepEqual(hidden.args, { visible: false, visibility: 0, isFullscreen: false }, tag);
                    await weston.waitNoToplevel(WINDOW_TITLE, { what: 'the window unmapped: ' + tag });
                    assert.equal(shell.exit, null, 'hiding does not end the shell: ' + tag);
                    menu = watcher.menu(item);
                    assert.deepEqual([menu['Show window'].checked, menu['Always on top'].enabled, menu['Always on top'].checked],
                        [false, false, false], 'hidden: not shown, no pin, pinning unavailable: ' + JSON.stringify(menu));

                    mark = probe.events(page).length;
                    await show();
                    const shown = await probe.waitEvent(shownEvent, { page, after: mark, what: 'shown again: ' + tag });
                    assert.deepEqual(shown.args, { visible: true, visibility: 2, isFullscreen: false }, tag);
                    await weston.waitToplevel(WINDOW_TITLE, { what: 'the window mapped again: ' + tag });
                }
                menu = watcher.menu(item);
                assert.deepEqual([menu['Show window'].checked, menu['Always on top'].enabled], [true, true], JSON.stringify(menu));

                watcher.click(item, 'Quit');
                assert.deepEqual(await shell.waitExit(), { code: 0, signal: null });
                await watcher.waitGone(item);
                noCrash(shell);
            });
        } finally {
            if (watcher) watcher.stop();
        }
    });

    it('without a tray: the splash covers the window until the page connects; links wait for app-ready; maximized comes back from full screen; closing ends the shell with 0 and its server', async () => {
        const probe = new HeldProbe();
        const first = 'magnet:?xt=urn:btih:first';
        await withShell({ wayland: WESTON, probe, node: QUIET_NODE, before: [first] }, async ({ shell, weston }) => {
            const win = await weston.waitToplevel(WINDOW_TITLE, { context: () => shell.tail() });
            // The logo is white at its middle; pulsing, it never drops below 30 % over the splash's colour.
            let last = null;
            await until(() => {
                const png = weston.screenshot();
                last = png && pngColourAt(png, ...contentCentre(win));
                return last && last.every((v) => v >= 70);
            }, { what: 'the splash\'s logo in the middle of the window', context: () => 'last seen ' + JSON.stringify(last) + '\n' + shell.tail() });
            // A later start while the page is still loading: its link waits too.
            const second = await shell.secondStart(['velmora://second']);
            assert.equal(second.code, 0, second.log);

            probe.release();
            const page = await probe.waitConnected({ context: () => shell.tail() });
            const shown = ownWindow(weston);
            await until(() => {
                const png = weston.screenshot();
                last = png && pngColourAt(png, ...contentCentre(shown));
                return last && near(last, WINDOW_COLOUR, 6);
            }, { what: 'the splash to be gone once the page connected', context: () => 'last seen ' + JSON.stringify(last) });
            assert.deepEqual(openMedia(probe.events(page)), [], 'nothing queued reaches the page before app-ready');

            const before = probe.events(page).length;
            await probe.send('app-ready', undefined, { page });
            await probe.waitEvent(() => openMedia(probe.events(page)).length >= 2, { page, what: 'both links' });
            const after = queuedOnly(probe.events(page).slice(before));
            assert.equal(after[0].ev, 'open-media', 'the first queued event after app-ready: ' + JSON.stringify(after[0]));
            assert.deepEqual(openMedia(after), [first, 'velmora://second']);
            const settled = probe.events(page).length;
            await probe.send('app-ready', undefined, { page });
            // A round trip that changes nothing: whatever the second app-ready emitted is in by now.
            await probe.send('win-set-visibility', {}, { page });
            assert.deepEqual(queuedOnly(probe.events(page).slice(settled)), [], 'a second app-ready emits nothing');

            // Qt's maximize button; the compositor sizes the window.
            let mark = probe.events(page).length;
            await weston.pressTitleButton(WINDOW_TITLE, 'maximize');
            const state = await probe.waitEvent((e) => e.ev === 'win-state-changed' && e.args.state === 2,
                { page, after: mark, what: 'win-state-changed maximized' });
            assert.deepEqual(state.args, { state: 2 });
            await probe.waitEvent((e) => e.ev === 'win-visibility-changed' && e.args.visibility === 4,
                { page, after: mark, what: 'win-visibility-changed maximized' });
            await maximized(weston);
            for (const [request, visibility, full] of [[{ fullscreen: true }, 5, true], [{ fullscreen: false }, 4, false]]) {
                mark = probe.events(page).length;
                await probe.send('win-set-visibility', request, { page });
                const ev = await probe.waitEvent((e) => e.ev === 'win-visibility-changed' && e.args.visibility === visibility,
                    { page, after: mark, what: 'visibility ' + visibility + ' after ' + JSON.stringify(request),
                      context: () => JSON.stringify(probe.events(page).slice(mark)) });
                assert.deepEqual(ev.args, { visible: true, visibility, isFullscreen: full });
                // Qt reports a state as it asks for it; the compositor's
                // answer comes later (a user sees that one).
                if (full) await fullScreen(weston);
            }
            await maximized(weston);

            const server = await until(() => descendants(shell.primary.child.pid).find((p) => p.comm === 'sleep'),
                { what: 'the streaming server to run', context: () => shell.tail() });
            await weston.closeWindow(WINDOW_TITLE);
            assert.deepEqual(await shell.waitExit(), { code: 0, signal: null });
            assert.equal(alive(server.pid), false, 'the streaming server ended with the shell');
            noCrash(shell);
        });
    });

    it('full screen on and off, again and again, while a clip plays: the shell stays up and ends with 0', async () => {
        const clips = makeClips();
        try {
            await withShell({ wayland: WESTON, node: QUIET_NODE }, async ({ shell, probe, weston }) => {
                const page = await probe.waitConnected({ context: () => shell.tail() });
                await probe.send('app-ready', undefined, { page });
                await weston.waitToplevel(WINDOW_TITLE, { context: () => shell.tail() });
                await probe.send('mpv-command', ['loadfile', clips.red], { page });
                // A shell that went down fails at once, not after the wait.
                const visibility = (want, after) => until(() => {
                    if (shell.exit) throw new Error('the shell ended: ' + JSON.stringify(shell.exit));
                    return probe.events(page).slice(after).find((e) => e.ev === 'win-visibility-changed' && e.args.visibility === want);
                }, { what: 'visibility ' + want, emitter: probe });
                for (let i = 0; i < TOGGLES; ++i) {
                    for (const [fullscreen, want] of [[true, 5], [false, 2]]) {
                        const mark = probe.events(page).length;
                        await probe.send('win-set-visibility', { fullscreen }, { page });
                        await visibility(want, mark);
                        // The next request only once the compositor shows this
                        // one: a request made before its answer came may be
                        // undone by that answer.
                        if (fullscreen) await fullScreen(weston);
                        else await windowed(weston);
                    }
                }
                // What the shell set for its own windows stays its own.
                const server = await until(() => descendants(shell.primary.child.pid).find((p) => p.comm === 'sleep'),
                    { what: 'the streaming server to run', context: () => shell.tail() });
                const environ = fs.readFileSync(`/proc/${server.pid}/environ`, 'utf8').split('\0');
                assert.deepEqual(environ.filter((v) => v.startsWith('QSG_RENDER_LOOP=')), [], 'the server\'s environment');
                await weston.closeWindow(WINDOW_TITLE);
                assert.deepEqual(await shell.waitExit(), { code: 0, signal: null });
                noCrash(shell);
            });
        } finally {
            clips.remove();
        }
    });

    it('dialogs: the error dialog of a server that cannot start opens and closes; the file dialog cancels with Escape and takes a typed path', async () => {
        await withShell({ wayland: WESTON, node: null }, async ({ shell, probe, weston }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await weston.waitToplevel(ERROR_TITLE, { what: 'the error dialog', context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            const crash = await probe.waitEvent((e) => e.ev === 'server-crash', { page });
            assert.deepEqual(crash.args, { code: 0, log: '' });
            await weston.closeWindow(ERROR_TITLE);
            await weston.waitNoToplevel(ERROR_TITLE);
            await weston.waitToplevel(WINDOW_TITLE);

            let mark = probe.events(page).length;
            await probe.send('file-open', { title: 'Wayland cancel me', data: 1 }, { page });
            await weston.waitToplevel('Wayland cancel me', { context: () => shell.tail() });
            weston.keys('Escape');
            const rejected = await probe.waitEvent((e) => e.ev === 'file-rejected', { page, after: mark, what: 'file-rejected' });
            assert.equal(rejected.args.title, 'Wayland cancel me');
            assert.equal(rejected.args.data, 1);
            await weston.waitNoToplevel('Wayland cancel me');

            const file = path.join(shell.dir, 'media', 'wayland-clip.mkv');
            fs.mkdirSync(path.dirname(file));
            fs.writeFileSync(file, 'not really a clip');
            mark = probe.events(page).length;
            await probe.send('file-open', { title: 'Wayland pick me', data: 'req-2' }, { page });
            await weston.waitToplevel('Wayland pick me');
            weston.type(file);
            weston.keys('Return');
            const selected = await probe.waitEvent((e) => e.ev === 'file-selected', { page, after: mark, what: 'file-selected' });
            assert.deepEqual([selected.args.files, selected.args.data], [[file], 'req-2']);
            await weston.waitNoToplevel('Wayland pick me');
            assert.equal(probe.events(page).slice(mark).filter((e) => e.ev === 'file-rejected').length, 0);

            // The page goes with the shell, so its acknowledgement may never come.
            probe.send('quit', undefined, { page, timeout: 5000 }).catch(() => {});
            assert.deepEqual(await shell.waitExit(), { code: 0, signal: null });
            noCrash(shell);
        });
    });
});
