// Extensions of the end-to-end harness for the fault and load tests: a probe
// server whose page carries a small extra script (probe-ext.js), the local
// update service as a child, and a memory reading.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../../e2e/lib/harness.js');

const EXT_JS = path.join(__dirname, 'probe-ext.js');
const SERVICE_JS = path.join(h.ROOT, 'devkit', 'update-service', 'server.js');

// The harness's probe page with probe-ext.js loaded right after the web
// channel client, so the extension sees the channel the probe opens.
class ExtProbeServer extends h.ProbeServer {
    handle(req, res) {
        const u = new URL(req.url, 'http://127.0.0.1');
        if (u.pathname === '/probe.html') {
            const page = fs.readFileSync(path.join(h.ROOT, 'tests', 'e2e', 'lib', 'probe.html'), 'utf8')
                .replace('<script src="/qwebchannel.js"></script>',
                    '<script src="/qwebchannel.js"></script>\n<script src="/probe-ext.js"></script>');
            res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
            return res.end(page);
        }
        if (u.pathname === '/probe-ext.js') {
            res.writeHead(200, { 'Content-Type': 'text/javascript', 'Cache-Control': 'no-store' });
            return res.end(fs.readFileSync(EXT_JS));
        }
        return super.handle(req, res);
    }

    // The extension's own command stream name for the current page.
    async extPage({ after = 0 } = {}) {
        const r = await this.waitReport((x) => x.type === 'ext-ready', { after, what: 'the probe extension' });
        return r.page;
    }
}

// withShell with the extended probe: same options, same teardown.
function withExtShell(opts, body) {
    return h.withShell({ ...opts, probe: new ExtProbeServer() }, body);
}

// The local update service on a free port; resolves once it listens.
// `args`: further options of the service (its --help lists them).
function startUpdateService({ key, files, faults = [], args: extra = [] }) {
    const args = [SERVICE_JS, '--port', '0', '--key', key, '--files', files, ...extra];
    for (const f of faults) args.push('--fault', f);
    const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const svc = { child, log: '', base: null };
    child.stdout.on('data', (d) => (svc.log += d));
    child.stderr.on('data', (d) => (svc.log += d));
    svc.ready = h.until(() => {
        const m = /update-service listening on (http:\/\/\S+)/.exec(svc.log);
        if (m) svc.base = m[1];
        if (!m && child.exitCode !== null) throw new Error('update service ended: ' + svc.log);
        return svc.base;
    }, { what: 'the update service' });
    svc.stop = () => new Promise((r) => {
        if (child.exitCode !== null || child.signalCode !== null) return r();
        child.once('exit', r);
        child.kill('SIGTERM');
    });
    return svc;
}

function vmRssKiB(pid) {
    const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : null;
}

// Whether `bin` was built with the address sanitizer, whose quarantine makes
// resident memory grow by design.
function hasAsan(bin) {
    return fs.readFileSync(bin).includes('__asan_init');
}

module.exports = { ...h, hasAsan, ExtProbeServer, withExtShell, startUpdateService, vmRssKiB };
