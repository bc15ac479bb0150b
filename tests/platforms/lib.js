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
        if (!png) {
            // A grab that failed (its reason kept for the message) is tried again.
            last = grab.lastError ? grab.lastError() : null;
            return false;
        }
        last = pngColours(png, regions);
        return last.every((c) => near(c, want));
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

// ------------------------------------------------- page and video alignment

// Size of a PNG picture in pixels, from its header.
const pngSize = (png) => ({ w: png.readUInt32BE(16), h: png.readUInt32BE(20) });

// Every pixel of a PNG as 8-bit RGB, row by row.
function pngPixels(png) {
    const r = spawnSync('convert', ['png:-', '-depth', '8', 'rgb:-'], { input: png, maxBuffer: 256 << 20 });
    return r.status === 0 ? r.stdout : null;
}

const gcd = (a, b) => (b ? gcd(b, a % b) : a);

// A clip of the picture's exact aspect whose colour changes sharply along one
// column and one row (red above-left of the crossing and below-right of it,
// blue elsewhere), at about a quarter across and a third down. Kept small:
// the player scales it up, and the edge of a scaled step stays at its place.
// Returns { file, fx, fy }: the column and row as fractions of the width and height.
function makeSplitClip(dir, { w, h }) {
    const g = gcd(w, h);
    let d = 1;
    for (let k = g; k >= 1; --k) if (g % k === 0 && w / k >= 320) { d = k; break; }
    const [cw, ch] = [w / d, h / d];
    const [bx, by] = [Math.round(cw / 4), Math.round(ch / 3)];
    const file = path.join(dir, `split-${cw}x${ch}.mkv`);
    const graph = `color=c=0x0000ff:s=${cw}x${ch}:r=1:d=60,format=yuv444p,`
        + `drawbox=x=0:y=0:w=${bx}:h=${by}:c=0xff0000:t=fill,`
        + `drawbox=x=${bx}:y=${by}:w=${cw - bx}:h=${ch - by}:c=0xff0000:t=fill`;
    const r = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', graph, '-c:v', 'ffv1', '-pix_fmt', 'yuv444p', file]);
    assert.equal(r.status, 0, String(r.stderr));
    return { file, fx: bx / cw, fy: by / ch };
}

// Where, along one line of pixels, the video turns from red to blue (or
// back): the one place the sign of red minus blue changes, to a fraction of a
// pixel; null when there is not exactly one. Positions count from the
// picture's edge, a pixel's centre at +0.5.
function colourEdge(line) {
    const s = line.map(([r, , b]) => r - b);
    const found = [];
    for (let i = 0; i + 1 < s.length; ++i) {
        if (s[i] === 0 || Math.sign(s[i]) === Math.sign(s[i + 1])) continue;
        let j = i + 1;
        while (j < s.length && s[j] === 0) ++j;
        if (j < s.length && Math.sign(s[j]) !== Math.sign(s[i])) found.push(i + 0.5 + (j - i) * s[i] / (s[i] - s[j]));
        i = j - 1;
    }
    return found.length === 1 ? found[0] : null;
}

// The centre of the green marker along one line of pixels, weighted by how
// green each pixel is; null when there is none or it is not one narrow run.
function markerCentre(line) {
    let sum = 0;
    let at = 0;
    let first = -1;
    let last = -1;
    line.forEach(([r, g, b], i) => {
        const v = g - Math.max(r, b);
        if (v < 64) return;
        sum += v;
        at += v * (i + 0.5);
        if (first < 0) first = i;
        last = i;
    });
    return sum && last - first < 12 ? at / sum : null;
}

// Plays a clip split at known fractions of the picture `grab()` returns and
// has the page draw thin green markers at the same fractions (in CSS, over a
// part of the page where they do not hide the video's edges), then checks in
// device pixels that each marker lies on the video's edge, and the edge where
// the fraction of the picture puts it. The markers stay on the page.
async function checkPageOnVideo({ grab, probe, page, shell, dir, tolerance = 2 }) {
    const first = await until(() => grab(), { what: 'a first screenshot', context: () => shell.tail(20) });
    const size = pngSize(first);
    const clip = makeSplitClip(dir, size);
    const pct = (f) => `${(100 * f).toFixed(6)}%`;
    const css = 'position: fixed; z-index: 1000; background: #00ff00; pointer-events: none;';
    // The vertical marker over the lower part, the horizontal one over the right half.
    const drawn = {
        x: await probe.command({ op: 'draw', element: 'align-x',
            css: css + `left: calc(${pct(clip.fx)} - 1px); width: 2px; top: 60%; bottom: 0;` }, { page }),
        y: await probe.command({ op: 'draw', element: 'align-y',
            css: css + `top: calc(${pct(clip.fy)} - 1px); height: 2px; left: 50%; right: 0;` }, { page }),
    };
    await probe.send('mpv-command', ['loadfile', clip.file], { page });

    const { w, h } = size;
    const probeAt = { edgeRow: Math.round(h * 0.15), edgeCol: Math.round(w * 0.12),
        markRow: Math.round(h * 0.8), markCol: Math.round(w * 0.75) };
    let last = null;
    const seen = await until(() => {
        const png = grab();
        const px = png && pngPixels(png);
        if (!px || pngSize(png).w !== w || pngSize(png).h !== h) return null;
        const rgb = (x, y) => { const o = 3 * (y * w + x); return [px[o], px[o + 1], px[o + 2]]; };
        const row = (y) => Array.from({ length: w }, (_, x) => rgb(x, y));
        const col = (x) => Array.from({ length: h }, (_, y) => rgb(x, y));
        last = {
            video: { x: colourEdge(row(probeAt.edgeRow)), y: colourEdge(col(probeAt.edgeCol)) },
            marker: { x: markerCentre(row(probeAt.markRow)), y: markerCentre(col(probeAt.markCol)) },
        };
        return [last.video.x, last.video.y, last.marker.x, last.marker.y].every((v) => v !== null) && last;
    }, { what: "the split clip's edges and the page's markers in the picture",
         context: () => 'last seen ' + JSON.stringify(last) + ' in a ' + w + 'x' + h + ' picture\n' + shell.tail(20) });

    const want = { x: clip.fx * w, y: clip.fy * h };
    const report = JSON.stringify({ picture: size, want, seen, page: { dpr: drawn.x.dpr, viewport: drawn.x.viewport,
        markerX: drawn.x.rect, markerY: drawn.y.rect } });
    for (const axis of ['x', 'y']) {
        assert.ok(Math.abs(seen.marker[axis] - seen.video[axis]) <= tolerance,
            `the page's ${axis} marker lies on the video's edge, in device pixels: ${report}`);
        assert.ok(Math.abs(seen.video[axis] - want[axis]) <= tolerance,
            `the video's ${axis} edge is at its fraction of the picture: ${report}`);
    }
    return seen;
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

module.exports = {
    QUIET_NODE, makeClips, near, waitColours, recordRenderParams, waitRenderParams, pngColourAt, startTrayWatcher,
    checkPageOnVideo,
};
