// Helpers the platform tests share: generated clips, the recording libmpv's
// log, colour checks on PNG pictures, and a stand-in tray for Wayland.
'use strict';

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pngColours, until, PYTHON } = require('../e2e/lib/harness');

const QUIET_NODE = '#!/bin/sh\nexec sleep 600\n';

// Solid-colour clips, made once per test file; returns { dir, red, green, remove() }.
function makeClips() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-clips-'));
    const clips = { dir, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
    for (const [name, colour] of [['red', '0xff0000'], ['green', '0x00ff00']]) {
        clips[name] = path.join(dir, name + '.mkv');
        const r = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${colour}:s=320x180:r=5:d=60`,
            '-c:v', 'ffv1', '-pix_fmt', 'yuv444p', clips[name]]);
        assert.equal(r.status, 0, String(r.stderr));
    }
    return clips;
}

const near = (c, want, tol = 40) => !!c && c.every((v, i) => Math.abs(v - want[i]) <= tol);

// Waits until every region of the picture `grab()` returns shows `want`.
async function waitColours(grab, regions, want, what, shell) {
    let last = null;
    await until(() => {
        const png = grab();
        last = png ? pngColours(png, regions) : grab.lastError && grab.lastError();
        return last && last.every((c) => near(c, want));
    }, { what, context: () => 'last seen ' + JSON.stringify(last) + ' at ' + regions.join(',') + '\n' + shell.tail(20) });
}

// Makes the shell load the recording stand-in libmpv.so.2; returns the path
// of its log (one JSON line per mpv_render_context_create).
function recordRenderParams(shell) {
    const dir = process.env.VELMORA_RECORDING_MPV_DIR;
    assert.ok(dir && fs.existsSync(path.join(dir, 'libmpv.so.2')), 'VELMORA_RECORDING_MPV_DIR names the recording libmpv');
    const log = path.join(shell.dir, 'render-params.jsonl');
    shell.env.LD_LIBRARY_PATH = dir + (shell.env.LD_LIBRARY_PATH ? ':' + shell.env.LD_LIBRARY_PATH : '');
    shell.env.VELMORA_RENDER_PARAMS_LOG = log;
    return log;
}

async function waitRenderParams(log, shell) {
    return until(() => {
        if (!fs.existsSync(log)) return null;
        const lines = fs.readFileSync(log, 'utf8').split('\n').filter(Boolean);
        return lines.length ? JSON.parse(lines[0]) : null;
    }, { what: 'mpv_render_context_create to be called', context: () => shell.tail(30) });
}

// Mean colour [r, g, b] of a `size` square of a PNG centred on (x, y), in
// the picture's pixels.
function pngColourAt(png, x, y, size = 16) {
    const r = spawnSync('convert', ['png:-', '-crop', `${size}x${size}+${Math.round(x - size / 2)}+${Math.round(y - size / 2)}`,
        '+repage', '-format', '%[fx:int(255*mean.r+0.5)] %[fx:int(255*mean.g+0.5)] %[fx:int(255*mean.b+0.5)]', 'info:'],
    { input: png, encoding: 'utf8' });
    return r.status === 0 ? r.stdout.trim().split(' ').map(Number) : null;
}

// ------------------------------------------------------------ a Wayland tray

const SNI = path.join(__dirname, 'sni_watcher.py');

function sni(address, ...args) {
    const r = spawnSync(PYTHON, [SNI, ...args], {
        env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, encoding: 'utf8', timeout: 15000,
    });
    assert.equal(r.status, 0, 'sni_watcher.py ' + args.join(' ') + ': ' + r.stderr);
    return r.stdout;
}

// Runs the stand-in StatusNotifierWatcher on the session bus at `address`
// (see sni_watcher.py) once it owns its name; what a panel does with the
// shell's item goes through the returned object.
async function startTrayWatcher(address) {
    const proc = spawn(PYTHON, [SNI], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['pipe', 'pipe', 'pipe'] });
    const seen = [];
    let text = '';
    let errors = '';
    proc.stdout.on('data', (d) => {
        text += d;
        const lines = text.split('\n');
        text = lines.pop();
        for (const l of lines) if (l) seen.push(JSON.parse(l));
    });
    proc.stderr.on('data', (d) => (errors += d));
    let exited = null;
    proc.on('exit', (code) => (exited = code));
    const context = () => 'watcher saw ' + JSON.stringify(seen) + (errors ? '\n' + errors : '');
    await until(() => {
        if (exited !== null) throw new Error('the tray watcher ended with ' + exited + ': ' + context());
        return seen.some((e) => e.ready);
    }, { what: 'the tray watcher to own its name', context });
    return {
        seen,
        async waitItem(opts = {}) {
            return until(() => seen.find((e) => e.item), { what: 'a tray item to register', context, ...opts });
        },
        async waitGone(service) {
            return until(() => seen.find((e) => e.gone === service), { what: 'the tray item to leave', context });
        },
        // {label: {id, enabled, checked}}, read the way a panel opens the menu.
        menu: (service) => JSON.parse(sni(address, 'menu', service)),
        click: (service, label) => sni(address, 'click', service, label),
        activate: (service) => sni(address, 'activate', service),
        stop() {
            if (exited === null) {
                proc.stdin.end();
                proc.kill('SIGTERM');
            }
        },
    };
}

module.exports = { QUIET_NODE, makeClips, near, waitColours, recordRenderParams, waitRenderParams, pngColourAt, startTrayWatcher };
