#!/usr/bin/env node
// Local stand-in for the Velmora update service: answers update checks, serves
// signed version descriptors and the update files of one folder. Plain Node.js,
// no dependencies. Listens on 127.0.0.1 only.
//
//   node server.js --key private.pem --files DIR [--port 0] [options]
//
// Prints "update-service listening on http://127.0.0.1:PORT" once ready and one
// line "request METHOD PATH?QUERY ua=USER-AGENT" for every request it receives.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');

const USAGE = `usage: server.js --key PEM --files DIR [options]
  --port N               port on 127.0.0.1 (0 = any free port; default 0)
  --key PEM              private RSA key that signs the descriptors
  --files DIR            folder of update files, served under /files/
  --version V            descriptor "version" (default 4.4.182)
  --shell-version V      descriptor "shellVersion" (default 4.4.181)
  --no-shell-version     leave "shellVersion" out of the descriptor
  --answer MODE          auto (default: compare digests and version), update, up-to-date
  --descriptor FILE      serve FILE as the descriptor; "{{base}}" becomes the service URL
  --desc-url URL         name URL as the descriptor in check answers ("{{base}}" and "{{port}}"
                         become the service's URL and port); the signature stays the descriptor's
  --full KEY=NAME        full-update file NAME in DIR under key KEY (linux, osx, windows);
                         by default *.appimage/*.AppImage -> linux, *.dmg -> osx, *.exe -> windows
  --fault MODE           may be repeated:
      check-not-json, check-array, check-404, check-500, check-redirect,
      no-version-desc, no-signature, empty-signature, bad-signature, tamper-desc, desc-not-object,
      desc-404, desc-500, file-404, file-500, file-redirect, file-reset,
      file-short, file-long, file-stall, file-corrupt`;

function parseArgs(argv) {
  const o = { port: 0, version: '4.4.182', shellVersion: '4.4.181', answer: 'auto', full: {}, faults: new Set() };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    switch (a) {
      case '--port': o.port = Number(next()); break;
      case '--key': o.key = next(); break;
      case '--files': o.files = next(); break;
      case '--version': o.version = next(); break;
      case '--shell-version': o.shellVersion = next(); break;
      case '--no-shell-version': o.shellVersion = undefined; break;
      case '--answer': o.answer = next(); break;
      case '--descriptor': o.descriptor = next(); break;
      case '--desc-url': o.descUrl = next(); break;
      case '--full': {
        const v = next();
        const eq = v.indexOf('=');
        if (eq < 1) throw new Error('--full wants KEY=NAME');
        o.full[v.slice(0, eq)] = v.slice(eq + 1);
        break;
      }
      case '--fault': o.faults.add(next()); break;
      case '-h': case '--help': console.log(USAGE); process.exit(0); break;
      default: throw new Error(`unknown option ${a}`);
    }
  }
  if (!o.key || !o.files) throw new Error('--key and --files are required');
  if (!['auto', 'update', 'up-to-date'].includes(o.answer)) throw new Error('bad --answer');
  if (!Number.isInteger(o.port) || o.port < 0 || o.port > 65535) throw new Error('bad --port');
  return o;
}

let opts;
try {
  opts = parseArgs(process.argv.slice(2));
} catch (e) {
  console.error(`update-service: ${e.message}\n${USAGE}`);
  process.exit(2);
}
const privateKey = crypto.createPrivateKey(fs.readFileSync(opts.key));
const fault = (m) => opts.faults.has(m);

function sha256File(p) {
  try {
    return crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex');
  } catch (e) {
    return null;
  }
}

function fullUpdateFiles() {
  const out = {};
  for (const name of fs.readdirSync(opts.files)) {
    if (/\.appimage$/i.test(name)) out.linux = name;
    else if (/\.dmg$/i.test(name)) out.osx = name;
    else if (/\.exe$/i.test(name)) out.windows = name;
  }
  return Object.assign(out, opts.full);
}

// The descriptor is rebuilt from the folder on every request, so a test or a
// person may change the files while the service runs.
function descriptorBytes(base) {
  if (opts.descriptor) {
    return Buffer.from(fs.readFileSync(opts.descriptor, 'utf8').split('{{base}}').join(base));
  }
  const files = {};
  const entry = (name) => {
    const sum = sha256File(path.join(opts.files, name));
    if (sum === null) return undefined;
    return { url: `${base}/files/${encodeURIComponent(name)}`, checksum: sum };
  };
  for (const name of ['server.js', 'velmora.asar']) {
    const e = entry(name);
    if (e) files[name] = e;
  }
  for (const [key, name] of Object.entries(fullUpdateFiles())) {
    const e = entry(name);
    if (e) files[key] = e;
  }
  const desc = { version: opts.version };
  if (opts.shellVersion !== undefined) desc.shellVersion = opts.shellVersion;
  desc.files = files;
  if (fault('desc-not-object')) return Buffer.from(JSON.stringify([desc]));
  return Buffer.from(JSON.stringify(desc, null, 2));
}

function sign(bytes) {
  return crypto.sign('sha256', bytes, { key: privateKey, padding: crypto.constants.RSA_PKCS1_PADDING });
}

function send(res, status, body, type) {
  res.writeHead(status, { 'Content-Type': type || 'text/plain', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

function isUpToDate(q) {
  if (opts.answer !== 'auto') return opts.answer === 'up-to-date';
  return q.get('serverSum') === sha256File(path.join(opts.files, 'server.js')) &&
    q.get('asarSum') === sha256File(path.join(opts.files, 'velmora.asar')) &&
    q.get('shellVersion') === opts.shellVersion;
}

function handleCheck(req, res, url, base, port) {
  if (fault('check-404')) return send(res, 404, 'not found');
  if (fault('check-500')) return send(res, 500, 'internal error');
  if (fault('check-not-json')) return send(res, 200, '<html>maintenance</html>', 'text/html');
  if (fault('check-array')) return send(res, 200, '[1,2,3]', 'application/json');
  if (isUpToDate(url.searchParams)) return send(res, 200, JSON.stringify({ upToDate: true }), 'application/json');
  const answer = { upToDate: false };
  if (opts.descUrl) answer.versionDesc = opts.descUrl.split('{{base}}').join(base).split('{{port}}').join(String(port));
  else if (!fault('no-version-desc')) answer.versionDesc = `${base}/updater/desc.json`;
  let sig = sign(descriptorBytes(base));
  if (fault('bad-signature')) {
    sig = Buffer.from(sig);
    sig[sig.length - 1] ^= 0x01;
  }
  if (fault('empty-signature')) answer.signature = '';
  else if (!fault('no-signature')) answer.signature = sig.toString('base64');
  send(res, 200, JSON.stringify(answer), 'application/json');
}

function handleDescriptor(req, res, base) {
  if (fault('desc-404')) return send(res, 404, 'not found');
  if (fault('desc-500')) return send(res, 500, 'internal error');
  let body = descriptorBytes(base);
  if (fault('tamper-desc')) {
    body = Buffer.from(body);
    const i = body.indexOf('"version"');
    body[i >= 0 ? i + 1 : 0] ^= 0x20; // one byte differs from what was signed
  }
  send(res, 200, body, 'application/json');
}

function handleFile(req, res, name) {
  if (fault('file-404')) return send(res, 404, 'not found');
  if (fault('file-500')) return send(res, 500, 'internal error');
  const p = path.join(opts.files, path.basename(name));
  let data;
  try {
    data = fs.readFileSync(p);
  } catch (e) {
    return send(res, 404, 'not found');
  }
  const half = Math.max(1, Math.floor(data.length / 2));
  if (fault('file-corrupt')) {
    data = Buffer.from(data);
    data[0] ^= 0xff;
  }
  if (fault('file-long')) {
    // Announces fewer bytes than it sends.
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': half });
    res.socket.write(data); // past the announced length, straight onto the socket
    res.socket.end();
    return;
  }
  if (fault('file-short')) {
    // Announces every byte, sends half, then closes in order.
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': data.length });
    res.write(data.subarray(0, half), () => res.socket.end());
    return;
  }
  if (fault('file-reset') || fault('file-stall')) {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': data.length });
    res.write(data.subarray(0, half), () => {
      if (fault('file-reset')) {
        setTimeout(() => res.socket.resetAndDestroy(), 50);
      } else {
        console.log(`stalled ${name} after ${half} bytes`);
      }
    });
    return; // a stalled transfer simply never continues
  }
  send(res, 200, data, 'application/octet-stream');
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const base = `http://127.0.0.1:${server.address().port}`;
  console.log(`request ${req.method} ${req.url} ua=${req.headers['user-agent'] || ''}`);
  if (req.method !== 'GET') return send(res, 405, 'method not allowed');
  const p = url.pathname;
  if (p === '/updater/check') {
    if (fault('check-redirect') && url.searchParams.get('redirected') !== '1') {
      url.searchParams.set('redirected', '1');
      res.writeHead(302, { Location: `${base}${p}?${url.searchParams}`, 'Content-Length': 0 });
      return res.end();
    }
    return handleCheck(req, res, url, base, server.address().port);
  }
  if (p === '/updater/desc.json') return handleDescriptor(req, res, base);
  if (p.startsWith('/files/')) {
    if (fault('file-redirect')) {
      res.writeHead(302, { Location: `${base}/moved${p}`, 'Content-Length': 0 });
      return res.end();
    }
    return handleFile(req, res, decodeURIComponent(p.slice('/files/'.length)));
  }
  if (p.startsWith('/moved/files/')) return handleFile(req, res, decodeURIComponent(p.slice('/moved/files/'.length)));
  send(res, 404, 'not found');
});

server.listen(opts.port, '127.0.0.1', () => {
  console.log(`update-service listening on http://127.0.0.1:${server.address().port}`);
});
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => process.exit(0));
