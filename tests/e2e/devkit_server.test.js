// The development streaming server (devkit/server/server.js): start line,
// arguments, the web UI and client it serves, byte ranges, and confinement of
// every served path to its folders.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');
const { SERVER_JS, ROOT, until } = require('./lib/harness');

const QWEBCHANNEL_JS = path.join(ROOT, 'devkit', 'webui', 'node_modules', 'qwebchannel', 'qwebchannel.js');

function startServer(dir, args) {
    const child = spawn(process.execPath, [path.join(dir, 'server.js'), ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    const st = { child, out: '', err: '', exit: null };
    child.stdout.on('data', (d) => (st.out += d));
    child.stderr.on('data', (d) => (st.err += d));
    child.on('exit', (code) => (st.exit = code));
    return st;
}

function get(port, rawPath, { method = 'GET', headers = {} } = {}) {
    return new Promise((resolve, reject) => {
        const req = http.request({ host: '127.0.0.1', port, path: rawPath, method, headers }, (res) => {
            const chunks = [];
            res.on('data', (c) => chunks.push(c));
            res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
        });
        req.on('error', reject);
        req.end();
    });
}

describe('development server', () => {
    let dir;
    let media;
    let srv;
    let port;
    const clip = Buffer.alloc(1000);
    for (let i = 0; i < clip.length; i++) clip[i] = (i * 7 + 3) & 0xff;

    before(async () => {
        dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-devkit-'));
        // The build links the script beside the executable; paths must resolve from its real place.
        fs.symlinkSync(SERVER_JS, path.join(dir, 'server.js'));
        media = path.join(dir, 'media');
        fs.mkdirSync(media);
        fs.writeFileSync(path.join(media, 'clip one.bin'), clip);
        fs.writeFileSync(path.join(media, 'empty.bin'), '');
        fs.writeFileSync(path.join(dir, 'secret.txt'), 'outside the media folder');
        fs.symlinkSync(path.join(dir, 'secret.txt'), path.join(media, 'escape.txt'));
        fs.symlinkSync(path.join(media, 'clip one.bin'), path.join(media, 'alias.bin'));
        // The shell passes its own arguments after the script path: unknown ones are ignored.
        srv = startServer(dir, ['--development', '--streaming-server', '--port', '0', '--webui-url=http://x/', '--media', media, 'magnet:?xt=1']);
        const m = await until(() => /^Harbel server started at http:\/\/127\.0\.0\.1:(\d+)\/\n/.exec(srv.out) || (srv.exit !== null && Promise.reject(new Error('server exited: ' + srv.err))),
            { what: 'the start line' });
        port = Number(m[1]);
    });

    after(() => {
        if (srv && srv.exit === null) srv.child.kill('SIGKILL');
        if (dir) fs.rmSync(dir, { recursive: true, force: true });
    });

    it('announces itself with exactly one start line and serves the web UI and its client', async () => {
        assert.match(srv.out, /^Harbel server started at http:\/\/127\.0\.0\.1:\d+\/\n$/);
        const index = await get(port, '/');
        assert.equal(index.status, 200);
        assert.match(index.headers['content-type'], /^text\/html/);
        const html = index.body.toString();
        assert.match(html, /<script src="\/qwebchannel\.js">/);
        assert.match(html, /<script src="app\.js">/);
        const app = await get(port, '/app.js');
        assert.equal(app.status, 200);
        assert.match(app.body.toString(), /window\.initShellComm = function/);
        const client = await get(port, '/qwebchannel.js');
        assert.equal(client.status, 200);
        assert.ok(client.body.equals(fs.readFileSync(QWEBCHANNEL_JS)), 'the client is the installed qwebchannel package');
    });

    const ranges = [
        // tag, Range header, status, Content-Range, [first, last] byte of the body
        ['no range', undefined, 200, undefined, [0, 999]],
        ['first ten', 'bytes=0-9', 206, 'bytes 0-9/1000', [0, 9]],
        ['open end', 'bytes=990-', 206, 'bytes 990-999/1000', [990, 999]],
        ['suffix', 'bytes=-5', 206, 'bytes 995-999/1000', [995, 999]],
        ['end past size is clamped', 'bytes=995-5000', 206, 'bytes 995-999/1000', [995, 999]],
        ['start at size', 'bytes=1000-', 416, 'bytes */1000', null],
        ['zero suffix', 'bytes=-0', 416, 'bytes */1000', null],
        ['reversed range ignored', 'bytes=9-2', 200, undefined, [0, 999]],
        ['several ranges: whole body', 'bytes=0-1,5-6', 200, undefined, [0, 999]],
        ['not bytes', 'items=0-1', 200, undefined, [0, 999]],
    ];
    for (const [tag, range, status, contentRange, span] of ranges) {
        it(`byte ranges: ${tag}`, async () => {
            const r = await get(port, '/media/clip%20one.bin', { headers: range ? { Range: range } : {} });
            assert.equal(r.status, status);
            assert.equal(r.headers['content-range'], contentRange);
            if (span) {
                assert.equal(r.headers['accept-ranges'], 'bytes');
                assert.equal(Number(r.headers['content-length']), span[1] - span[0] + 1);
                assert.ok(r.body.equals(clip.subarray(span[0], span[1] + 1)), 'body is the requested slice');
            } else {
                assert.equal(r.body.length, 0);
            }
        });
    }

    it('answers HEAD with the length and no body, and an empty file with an empty body', async () => {
        const head = await get(port, '/media/clip%20one.bin', { method: 'HEAD', headers: { Range: 'bytes=0-99' } });
        assert.equal(head.status, 206);
        assert.equal(head.headers['content-length'], '100');
        assert.equal(head.body.length, 0);
        const empty = await get(port, '/media/empty.bin');
        assert.equal(empty.status, 200);
        assert.equal(empty.body.length, 0);
    });

    it('lists the files of the media folder that it would serve', async () => {
        const r = await get(port, '/media/');
        assert.equal(r.status, 200);
        const names = JSON.parse(r.body.toString()).map((x) => x.name);
        assert.deepEqual(names, ['alias.bin', 'clip one.bin', 'empty.bin']);
        const entry = JSON.parse(r.body.toString()).find((x) => x.name === 'clip one.bin');
        assert.equal(entry.url, '/media/clip%20one.bin');
    });

    const outside = [
        ['dot-dot in the raw path', '/media/../server.js'],
        ['encoded dot-dot', '/media/%2e%2e/%2e%2e/etc/passwd'],
        ['encoded slash', '/media/..%2f..%2fsecret.txt'],
        ['symlink leading out of the media folder', '/media/escape.txt'],
        ['web UI path climbing out', '/..%2f..%2fserver/server.js'],
        ['installed packages are not browsable', '/node_modules/qwebchannel/package.json'],
        ['NUL byte', '/media/clip%00.bin'],
        ['broken escape', '/media/%zz'],
        ['missing file', '/media/nothing.bin'],
        ['a folder', '/media/..%2fmedia'],
    ];
    for (const [tag, p] of outside) {
        it(`refuses files outside its folders: ${tag}`, async () => {
            const r = await get(port, p);
            assert.equal(r.status, 404, `${p} -> ${r.status} ${r.body.toString().slice(0, 80)}`);
            assert.doesNotMatch(r.body.toString(), /outside the media folder|root:/);
        });
    }

    it('follows a symlink that stays inside the media folder', async () => {
        const r = await get(port, '/media/alias.bin');
        assert.equal(r.status, 200);
        assert.ok(r.body.equals(clip));
    });

    it('refuses methods other than GET and HEAD', async () => {
        const r = await get(port, '/media/clip%20one.bin', { method: 'POST' });
        assert.equal(r.status, 405);
    });

    it('listens on 11470 when no port is given, and fails loudly when the port is taken', async (t) => {
        const free = await new Promise((resolve) => {
            const s = net.createServer();
            s.once('error', () => resolve(false));
            s.listen(11470, '127.0.0.1', () => s.close(() => resolve(true)));
        });
        if (!free) return t.skip('port 11470 is in use on this machine');
        const a = startServer(dir, []);
        try {
            await until(() => a.out.length > 0 || a.exit !== null, { what: 'the default-port server' });
            // Another program may take the port between the look and the start.
            if (a.exit !== null && /EADDRINUSE/.test(a.err)) return t.skip('port 11470 was taken during the test');
            assert.equal(a.out, 'Harbel server started at http://127.0.0.1:11470/\n');
            const b = startServer(dir, ['--port', '11470']);
            await until(() => b.exit !== null, { what: 'the second server to give up' });
            assert.notEqual(b.exit, 0);
            assert.equal(b.out, '', 'no start line without a listening socket');
            assert.match(b.err, /EADDRINUSE/);
        } finally {
            a.child.kill('SIGKILL');
        }
        return undefined;
    });

    it('refuses an invalid port', async () => {
        const b = startServer(dir, ['--port', 'eleven']);
        await until(() => b.exit !== null, { what: 'exit' });
        assert.notEqual(b.exit, 0);
        assert.equal(b.out, '');
    });
});
