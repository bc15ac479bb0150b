// The desktop's media controls: a real MPRIS client (playerctl) on the shell's
// own private session bus drives the real shell playing a clip through the
// probe page, and the page sees only what it asked for.
'use strict';

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');
const { withShell, until } = require('./lib/harness');

const QUIET_NODE = '#!/bin/sh\nexec sleep 600\n';

// The bus dbus-run-session gave the shell.
function busOf(pid) {
    const env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    const entry = env.find((e) => e.startsWith('DBUS_SESSION_BUS_ADDRESS='));
    assert.ok(entry, 'the shell has a session bus address');
    return entry.slice(entry.indexOf('=') + 1);
}

function client(bus) {
    const run = (cmd, args) => {
        const r = spawnSync(cmd, args, {
            env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus },
            encoding: 'utf8',
            timeout: 10000,
        });
        return { code: r.status, out: (r.stdout || '').trim(), err: (r.stderr || '').trim() };
    };
    const ctl = (...args) => run('playerctl', ['--player=velmora', ...args]);
    return {
        list: () => run('playerctl', ['-l']).out.split('\n'),
        ctl,
        // Runs a command that must succeed.
        must: (...args) => {
            const r = ctl(...args);
            assert.equal(r.code, 0, `playerctl ${args.join(' ')}: ${r.err}`);
            return r.out;
        },
        // sd-bus's own client: it refuses a whole message that is not valid D-Bus.
        busctl: (...args) => run('busctl', ['--address=' + bus, ...args]),
        call: (iface, method) => run('dbus-send', ['--session', '--print-reply', '--dest=org.mpris.MediaPlayer2.velmora',
            '/org/mpris/MediaPlayer2', `${iface}.${method}`]),
    };
}

describe('media controls', () => {
    let dir;
    let clip;

    before(() => {
        dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-mpris-'));
        // Every frame a key frame: a relative seek lands where it was aimed.
        clip = path.join(dir, 'clip.mp4');
        const r = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=blue:s=320x180:r=5:d=60',
            '-metadata', 'title=Probe clip', '-c:v', 'libx264', '-g', '1', '-pix_fmt', 'yuv420p', clip]);
        assert.equal(r.status, 0, String(r.stderr));
    });
    after(() => dir && fs.rmSync(dir, { recursive: true, force: true }));

    it('playerctl sees and drives the player, the page sees only what it observes, Quit ends the shell', async () => {
        await withShell({ node: QUIET_NODE }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            await probe.send('mpv-observe-prop', 'pause', { page });
            await probe.send('mpv-observe-prop', 'volume', { page });
            const mpris = client(busOf(await shell.waitVelmoraPid()));
            const wait = (fn, what) => until(fn, { what, context: () => shell.tail(30) });
            const propChange = (name, data, mark) => probe.waitEvent(
                (e) => e.ev === 'mpv-prop-change' && e.args.name === name && e.args.data === data,
                { page, after: mark, what: `"mpv-prop-change" ${name} ${data}` });

            await wait(() => mpris.list().includes('velmora'), 'playerctl -l to list the shell');
            await probe.send('mpv-command', ['loadfile', clip], { page });
            await wait(() => mpris.ctl('status').out === 'Playing', 'status Playing');
            await wait(() => mpris.ctl('metadata', 'xesam:title').out === 'Probe clip', 'the clip\'s title');
            assert.equal(mpris.must('metadata', 'xesam:url'), 'file://' + clip);
            assert.equal(mpris.must('metadata', 'mpris:length'), '60000000');

            // Status follows the page's pause and play.
            await probe.send('mpv-set-prop', ['pause', true], { page });
            await wait(() => mpris.ctl('status').out === 'Paused', 'status Paused after the page paused');
            await probe.send('mpv-set-prop', ['pause', false], { page });
            await wait(() => mpris.ctl('status').out === 'Playing', 'status Playing after the page resumed');

            // playerctl's commands reach the player, and the page hears of them.
            let mark = probe.events(page).length;
            mpris.must('play-pause');
            await propChange('pause', true, mark);
            await wait(() => mpris.ctl('status').out === 'Paused', 'status Paused after play-pause');
            mark = probe.events(page).length;
            mpris.must('play');
            await propChange('pause', false, mark);
            mark = probe.events(page).length;
            mpris.must('pause');
            await propChange('pause', true, mark);

            // Paused, so the position only moves by the seek.
            const before = Number(mpris.must('position'));
            mpris.must('position', '1+');
            await wait(() => Math.abs(Number(mpris.ctl('position').out) - (before + 1)) < 0.35,
                `the position to move from ${before} by a second`);

            mark = probe.events(page).length;
            mpris.must('volume', '0.5');
            await propChange('volume', 50, mark);
            await wait(() => Number(mpris.ctl('volume').out) === 0.5, 'volume 0.5');

            // The web UI's metadata; an art URL of another scheme is refused.
            await probe.send('media-session', { title: 'Session title', artist: 'Session artist',
                artUrl: 'https://art.test/cover.png', canGoNext: true }, { page });
            await wait(() => mpris.ctl('metadata', 'xesam:title').out === 'Session title', 'the session\'s title');
            assert.equal(mpris.must('metadata', 'xesam:artist'), 'Session artist');
            assert.equal(mpris.must('metadata', 'mpris:artUrl'), 'https://art.test/cover.png');
            await probe.send('media-session', { title: 'Second title', artUrl: 'file:///etc/passwd', canGoNext: true },
                { page });
            await wait(() => mpris.ctl('metadata', 'xesam:title').out === 'Second title', 'the second session\'s title');
            assert.equal(mpris.ctl('metadata', '--format', '{{mpris:artUrl}}').out, '');

            // Previous leads nowhere in this session, Next reaches the page at once.
            mark = probe.events(page).length;
            mpris.ctl('previous');
            mpris.must('next');
            await probe.waitEvent((e) => e.ev === 'media-key', { page, after: mark, what: '"media-key"' });
            assert.deepEqual(probe.events(page).slice(mark).filter((e) => e.ev === 'media-key').map((e) => e.args),
                ['next']);

            // Nothing the page did not observe ("vid" the shell always observes).
            const seen = new Set(probe.events(page).filter((e) => e.ev === 'mpv-prop-change').map((e) => e.args.name));
            assert.deepEqual([...seen].sort(), ['pause', 'vid', 'volume']);

            const quit = mpris.call('org.mpris.MediaPlayer2', 'Quit');
            assert.equal(quit.code, 0, quit.err);
            assert.deepEqual(await shell.waitExit(), { code: 0, signal: null });
        });
    });

    it('full screen both ways through the window rules, and titles sd-bus clients can read', async () => {
        await withShell({ node: QUIET_NODE }, async ({ shell, probe }) => {
            const page = await probe.waitConnected({ context: () => shell.tail() });
            await probe.send('app-ready', undefined, { page });
            const bus = busOf(await shell.waitVelmoraPid());
            const mpris = client(bus);
            const wait = (fn, what) => until(fn, { what, context: () => shell.tail(30) });
            const dest = ['org.mpris.MediaPlayer2.velmora', '/org/mpris/MediaPlayer2'];
            const rootProp = (name) => {
                const r = mpris.busctl('--json=short', 'get-property', ...dest, 'org.mpris.MediaPlayer2', name);
                return r.code === 0 ? JSON.parse(r.out).data : 'error: ' + r.err;
            };
            await wait(() => mpris.list().includes('velmora'), 'playerctl -l to list the shell');
            assert.equal(rootProp('CanSetFullscreen'), true);
            assert.equal(rootProp('Fullscreen'), false);

            // What the bus hears of the window.
            let heard = '';
            const monitor = spawn('dbus-monitor', ['--address', bus,
                "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',path='/org/mpris/MediaPlayer2'"],
            { stdio: ['ignore', 'pipe', 'ignore'] });
            monitor.stdout.on('data', (d) => (heard += d));
            const announced = (on) => new RegExp('string "org\\.mpris\\.MediaPlayer2"\\s+array \\[\\s+dict entry\\(\\s+'
                + 'string "Fullscreen"\\s+variant\\s+boolean ' + on).test(heard);
            try {
                // It prints NameLost once it has become a monitor.
                await wait(() => /member=NameLost/.test(heard), 'dbus-monitor to listen');
                // A desktop's request changes the window, as the page's "win-set-visibility" does.
                let mark = probe.events(page).length;
                const set = mpris.busctl('set-property', ...dest, 'org.mpris.MediaPlayer2', 'Fullscreen', 'b', 'true');
                assert.equal(set.code, 0, set.err);
                await probe.waitEvent((e) => e.ev === 'win-visibility-changed' && e.args.isFullscreen === true,
                    { page, after: mark, what: 'the window to go full screen' });
                await wait(() => announced(true), 'Fullscreen true announced');
                assert.equal(rootProp('Fullscreen'), true);
                // The page's own change is announced as well.
                mark = probe.events(page).length;
                await probe.send('win-set-visibility', { fullscreen: false }, { page });
                await probe.waitEvent((e) => e.ev === 'win-visibility-changed' && e.args.isFullscreen === false,
                    { page, after: mark, what: 'the window to leave full screen' });
                await wait(() => announced(false), 'Fullscreen false announced');
                assert.equal(rootProp('Fullscreen'), false);
            } finally {
                monitor.kill();
            }

            // Noncharacters and direction controls never reach the bus: sd-bus reads the metadata.
            await probe.send('mpv-command', ['loadfile', clip], { page });
            await wait(() => mpris.ctl('status').out === 'Playing', 'status Playing');
            await probe.send('media-session', { title: 'A\uffffB\ufdd0C\u202eD\u{10fffe}E\u2066F',
                artist: '\ufdefArtist\u202d' }, { page });
            let meta = null;
            await wait(() => {
                const r = mpris.busctl('--json=short', 'get-property', ...dest, 'org.mpris.MediaPlayer2.Player', 'Metadata');
                meta = r.code === 0 ? JSON.parse(r.out).data : { error: r.err };
                return meta['xesam:title'] && meta['xesam:title'].data === 'ABCDEF';
            }, 'busctl to read the cleaned title').catch((e) => { throw new Error(e.message + '\nlast read: ' + JSON.stringify(meta)); });
            assert.deepEqual(meta['xesam:artist'], { type: 'as', data: ['Artist'] });
        });
    });
});