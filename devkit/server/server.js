#!/usr/bin/env node
// Development streaming server for the Velmora shell.
//
// Serves the reference web UI at "/", the web-channel client at
// "/qwebchannel.js" and media files under "/media/" (with HTTP byte ranges),
// on 127.0.0.1. Plain Node.js, no dependencies.
//
//   node server.js [--port N] [--media DIR] [anything else is ignored]
//
// The shell starts it as `node server.js <the shell's own arguments>`, so
// arguments we do not know are skipped rather than refused.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');

// The build places a symlink to this file beside the executable: resolve
// folders from where the script really lives.
const HERE = path.dirname(fs.realpathSync(__filename));
const DEVKIT = path.resolve(HERE, '..');
const WEBUI_DIR = path.join(DEVKIT, 'webui');
const QWEBCHANNEL_JS = path.join(WEBUI_DIR, 'node_modules', 'qwebchannel', 'qwebchannel.js');

const START_LINE = 'Harbel server started at ';

function parseArgs(argv) {
    const opts = { port: 11470, media: path.join(DEVKIT, 'media') };
    for (let i = 0; i < argv.length; i++) {
        const a = argv[i];
        let m;
        if (a === '--port' && i + 1 < argv.length) {
            opts.port = argv[++i];
        } else if ((m = /^--port=(.*)$/.exec(a))) {
            opts.port = m[1];
        } else if (a === '--media' && i + 1 < argv.length) {
            opts.media = argv[++i];
        } else if ((m = /^--media=(.*)$/.exec(a))) {
            opts.media = m[1];
        }
    }
    const port = Number(opts.port);
    if (!Number.isInteger(port) || port < 0 || port > 65535) {
        throw new Error('invalid --port: ' + opts.port);
    }
    opts.port = port;
    opts.media = path.resolve(opts.media);
    return opts;
}

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.json': 'application/json',
    '.png': 'image/png',
    '.svg': 'image/svg+xml',
    '.ico': 'image/x-icon',
    '.mp4': 'video/mp4',
    '.m4v': 'video/mp4',
    '.mkv': 'video/x-matroska',
    '.webm': 'video/webm',
    '.mov': 'video/quicktime',
    '.avi': 'video/x-msvideo',
    '.ts': 'video/mp2t',
    '.mp3': 'audio/mpeg',
    '.ogg': 'audio/ogg',
    '.opus': 'audio/ogg',
    '.wav': 'audio/wav',
    '.flac': 'audio/flac',
    '.srt': 'application/x-subrip',
    '.vtt': 'text/vtt',
};

function contentType(file) {
    return TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
}

// Maps a URL path below `base` to a file inside it, or null. Both the lexical
// path and the real path (after symlinks) must stay inside `base`.
function resolveInside(base, urlPath) {
    let rel;
    try {
        rel = decodeURIComponent(urlPath);
    } catch (e) {
        return null;
    }
    if (rel.includes('\0')) return null;
    const realBase = safeRealpath(base);
    if (!realBase) return null;
    const candidate = path.resolve(realBase, '.' + path.posix.normalize('/' + rel));
    if (!isInside(realBase, candidate)) return null;
    const real = safeRealpath(candidate);
    if (!real || !isInside(realBase, real)) return null;
    return real;
}

function safeRealpath(p) {
    try {
        return fs.realpathSync(p);
    } catch (e) {
        return null;
    }
}

function isInside(base, p) {
    return p === base || p.startsWith(base.endsWith(path.sep) ? base : base + path.sep);
}

// Parses a single "bytes=" range against a file size. Returns
// {start, end} (inclusive), 'unsatisfiable', or null (no usable range: serve whole).
function parseRange(header, size) {
    if (!header) return null;
    const m = /^\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*$/.exec(header);
    if (!m) return null; // multiple or malformed ranges: the whole body is a valid answer
    const [, s, e] = m;
    if (s === '' && e === '') return null;
    let start;
    let end;
    if (s === '') {
        const suffix = Number(e);
        if (suffix === 0) return 'unsatisfiable';
        start = Math.max(0, size - suffix);
        end = size - 1;
    } else {
        start = Number(s);
        end = e === '' ? size - 1 : Math.min(Number(e), size - 1);
        if (e !== '' && Number(e) < start) return null;
    }
    if (start >= size || size === 0) return 'unsatisfiable';
    return { start, end };
}

function sendError(res, code, text) {
    res.writeHead(code, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
}

function sendFile(req, res, file, opts = {}) {
    fs.stat(file, (err, st) => {
        if (err || !st.isFile()) return sendError(res, 404, 'Not found\n');
        const headers = {
            'Content-Type': contentType(file),
            'Accept-Ranges': 'bytes',
            'Last-Modified': st.mtime.toUTCString(),
            'Cache-Control': opts.noCache ? 'no-cache' : 'max-age=0',
        };
        let status = 200;
        let start = 0;
        let end = st.size - 1;
        const range = opts.ranges ? parseRange(req.headers.range, st.size) : null;
        if (range === 'unsatisfiable') {
            res.writeHead(416, { 'Content-Range': `bytes */${st.size}`, 'Content-Length': 0 });
            return res.end();
        }
        if (range) {
            status = 206;
            start = range.start;
            end = range.end;
            headers['Content-Range'] = `bytes ${start}-${end}/${st.size}`;
        }
        headers['Content-Length'] = st.size === 0 ? 0 : end - start + 1;
        res.writeHead(status, headers);
        if (req.method === 'HEAD' || st.size === 0) return res.end();
        const stream = fs.createReadStream(file, { start, end });
        stream.on('error', () => res.destroy());
        stream.pipe(res);
    });
}

function listMedia(res, dir) {
    fs.readdir(dir, { withFileTypes: true }, (err, entries) => {
        // Only what /media/ would serve: regular files, and symlinks that stay inside.
        const names = err ? [] : entries
            .filter((d) => !d.name.startsWith('.') && (d.isFile() || d.isSymbolicLink()))
            .map((d) => d.name)
            .filter((n) => {
                const real = resolveInside(dir, n);
                try {
                    return !!real && fs.statSync(real).isFile();
                } catch (e) {
                    return false;
                }
            })
            .sort();
        const body = JSON.stringify(names.map((n) => ({ name: n, url: '/media/' + encodeURIComponent(n) })));
        res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body), 'Cache-Control': 'no-cache' });
        res.end(body);
    });
}

function makeHandler(opts) {
    return (req, res) => {
        if (req.method !== 'GET' && req.method !== 'HEAD') {
            res.setHeader('Allow', 'GET, HEAD');
            return sendError(res, 405, 'Method not allowed\n');
        }
        let pathname;
        try {
            pathname = new URL(req.url, 'http://127.0.0.1').pathname;
        } catch (e) {
            return sendError(res, 400, 'Bad request\n');
        }
        if (pathname === '/' || pathname === '/index.html') {
            return sendFile(req, res, path.join(WEBUI_DIR, 'index.html'), { noCache: true });
        }
        if (pathname === '/qwebchannel.js') {
            return sendFile(req, res, QWEBCHANNEL_JS, { noCache: true });
        }
        if (pathname === '/media' || pathname === '/media/') {
            return listMedia(res, opts.media);
        }
        if (pathname.startsWith('/media/')) {
            const file = resolveInside(opts.media, pathname.slice('/media/'.length));
            if (!file) return sendError(res, 404, 'Not found\n');
            return sendFile(req, res, file, { ranges: true });
        }
        // The web UI's own files; its installed packages are not served from here.
        if (pathname.startsWith('/node_modules/')) return sendError(res, 404, 'Not found\n');
        const file = resolveInside(WEBUI_DIR, pathname.slice(1));
        if (!file || isInside(path.join(safeRealpath(WEBUI_DIR) || WEBUI_DIR, 'node_modules'), file)) {
            return sendError(res, 404, 'Not found\n');
        }
        return sendFile(req, res, file, { noCache: true });
    };
}

function main() {
    let opts;
    try {
        opts = parseArgs(process.argv.slice(2));
    } catch (e) {
        process.stderr.write(e.message + '\n');
        process.exit(2);
    }
    const server = http.createServer(makeHandler(opts));
    server.on('error', (e) => {
        process.stderr.write('server error: ' + e.message + '\n');
        process.exit(1);
    });
    server.listen(opts.port, '127.0.0.1', () => {
        const port = server.address().port;
        process.stdout.write(START_LINE + 'http://127.0.0.1:' + port + '/\n');
    });
    // Streams may be open for a long time: do not wait for them on the way out.
    process.on('SIGTERM', () => process.exit(0));
    process.on('SIGINT', () => process.exit(0));
}

if (require.main === module) {
    main();
}

module.exports = { parseArgs, parseRange, resolveInside };
