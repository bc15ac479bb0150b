// Helpers the platform tests share: generated clips, the recording libmpv's
// log, and colour checks on PNG pictures.
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pngColours, until } = require('../e2e/lib/harness');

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

module.exports = { QUIET_NODE, makeClips, near, waitColours, recordRenderParams, waitRenderParams };
