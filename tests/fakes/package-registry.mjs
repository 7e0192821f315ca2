// Fake of the package registries the package panel talks to: an npm registry
// (package documents, tarballs and the bulk advisory endpoint of `npm audit`)
// and a Python simple index (PEP 503 pages and wheels), on 127.0.0.1 with an
// ephemeral port. Request bodies are bounded; the server stops by itself after
// `idleMs` without a request.
//
// npm:  GET /<name> (also /@scope%2fname) -> package document; GET /-/tarballs/<file>;
//       POST /-/npm/v1/security/advisories/bulk -> the advisories of the packages asked
//       about (gzip bodies are read); npm's registry setting is `url`.
// pip:  GET /simple/<name>/ -> links to the wheels; GET /wheels/<file>; PIP_INDEX_URL is `url + "/simple/"`.
//
// Packages: npm {name: [versions]} (latest = the last), pip {name: [versions]};
// npmBins [names]: those npm packages carry a program named after them that
// writes "<name>-ran" into its working folder (shows that it ran);
// advisories {name: [{id, title, severity, vulnerable_versions}]}. Every
// request is logged in `requests` ({method, path}).
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gunzipSync } from 'node:zlib';

const MAX_BODY = 1 << 20;

/** The program of a package with a bin: it leaves "<name>-ran" in its working folder. */
const binScript = (name) =>
  `#!/usr/bin/env node\nrequire('fs').writeFileSync(${JSON.stringify(`${name}-ran`)}, process.argv.slice(2).join(' '));\n`;

function npmTarball(work, name, version, withBin) {
  const dir = join(work, `${name}-${version}`, 'package');
  mkdirSync(dir, { recursive: true });
  const bin = withBin ? { [name.split('/').pop()]: 'bin.js' } : undefined;
  writeFileSync(join(dir, 'package.json'), JSON.stringify({ name, version, main: 'index.js', bin }));
  writeFileSync(join(dir, 'index.js'), `module.exports = ${JSON.stringify(version)};\n`);
  if (withBin) writeFileSync(join(dir, 'bin.js'), binScript(name), { mode: 0o755 });
  const file = join(work, `${name}-${version}.tgz`);
  execFileSync('tar', ['-czf', file, '-C', join(work, `${name}-${version}`), 'package']);
  return readFileSync(file);
}

const WHEEL_SCRIPT = `
import sys, zipfile, hashlib, base64
out, name, version = sys.argv[1:4]
mod = name.replace('-', '_')
info = f"{mod}-{version}.dist-info"
files = {
  f"{mod}/__init__.py": f"__version__ = {version!r}\\n",
  f"{info}/METADATA": f"Metadata-Version: 2.1\\nName: {name}\\nVersion: {version}\\n",
  f"{info}/WHEEL": "Wheel-Version: 1.0\\nGenerator: fake\\nRoot-Is-Purelib: true\\nTag: py3-none-any\\n",
}
record = []
with zipfile.ZipFile(out, "w") as z:
  for path, text in files.items():
    data = text.encode()
    z.writestr(path, data)
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    record.append(f"{path},sha256={digest},{len(data)}")
  record.append(f"{info}/RECORD,,")
  z.writestr(f"{info}/RECORD", "\\n".join(record) + "\\n")
`;

function wheel(work, name, version) {
  const file = join(work, `${name.replace(/-/g, '_')}-${version}-py3-none-any.whl`);
  execFileSync('python3', ['-c', WHEEL_SCRIPT, file, name, version]);
  return { file: file.slice(work.length + 1), data: readFileSync(file) };
}

/**
 * @param {{npm?: Record<string, string[]>, npmBins?: string[], pip?: Record<string, string[]>,
 *   advisories?: Record<string, Array<Record<string, unknown>>>, idleMs?: number}} options
 */
export async function startPackageRegistry(options = {}) {
  const work = mkdtempSync(join(tmpdir(), 'morvik-registry-'));
  const tarballs = new Map();
  const documents = new Map();
  const wheels = new Map();
  const pipPages = new Map();
  const requests = [];
  let url = '';

  for (const [name, versions] of Object.entries(options.npm ?? {})) {
    const doc = { name, 'dist-tags': { latest: versions[versions.length - 1] }, versions: {} };
    for (const version of versions) {
      const withBin = (options.npmBins ?? []).includes(name);
      const data = npmTarball(work, name, version, withBin);
      const file = `${name.replace('/', '-')}-${version}.tgz`;
      tarballs.set(file, data);
      doc.versions[version] = {
        name,
        version,
        ...(withBin ? { bin: { [name.split('/').pop()]: 'bin.js' } } : {}),
        dist: {
          get tarball() {
            return `${url}/-/tarballs/${file}`;
          },
          shasum: createHash('sha1').update(data).digest('hex'),
          integrity: `sha512-${createHash('sha512').update(data).digest('base64')}`,
        },
      };
    }
    documents.set(name, doc);
  }
  for (const [name, versions] of Object.entries(options.pip ?? {})) {
    const links = versions.map((v) => {
      const w = wheel(work, name, v);
      wheels.set(w.file, w.data);
      return `<a href="/wheels/${w.file}#sha256=${createHash('sha256').update(w.data).digest('hex')}">${w.file}</a>`;
    });
    pipPages.set(name.toLowerCase().replace(/[-_.]+/g, '-'), `<!DOCTYPE html><html><body>\n${links.join('\n')}\n</body></html>\n`);
  }
  const advisories = options.advisories ?? {};

  let idleTimer;
  const server = createServer((req, res) => {
    resetIdle();
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) {
        res.writeHead(413).end();
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => {
      const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
      requests.push({ method: req.method, path });
      const send = (status, body, type = 'application/json') => {
        res.writeHead(status, { 'content-type': type });
        res.end(typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body));
      };
      if (req.method === 'POST' && path === '/-/npm/v1/security/advisories/bulk') {
        let raw = Buffer.concat(chunks);
        if (req.headers['content-encoding'] === 'gzip') raw = gunzipSync(raw);
        let asked = {};
        try {
          asked = JSON.parse(raw.toString('utf8') || '{}');
        } catch {
          return send(400, { error: 'bad body' });
        }
        const answer = {};
        for (const name of Object.keys(asked)) if (advisories[name]) answer[name] = advisories[name];
        return send(200, answer);
      }
      if (req.method !== 'GET') return send(405, { error: 'method' });
      if (path.startsWith('/-/tarballs/')) {
        const data = tarballs.get(path.slice('/-/tarballs/'.length));
        return data ? send(200, data, 'application/octet-stream') : send(404, { error: 'Not found' });
      }
      if (path.startsWith('/wheels/')) {
        const data = wheels.get(path.slice('/wheels/'.length));
        return data ? send(200, data, 'application/octet-stream') : send(404, 'not found', 'text/plain');
      }
      const simple = /^\/simple\/([^/]+)\/?$/.exec(path);
      if (simple) {
        const page = pipPages.get(simple[1].toLowerCase().replace(/[-_.]+/g, '-'));
        return page ? send(200, page, 'text/html') : send(404, 'not found', 'text/plain');
      }
      const doc = documents.get(path.slice(1));
      if (doc) return send(200, JSON.parse(JSON.stringify(doc)));
      return send(404, { error: 'Not found' });
    });
  });
  function resetIdle() {
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => void stop(), options.idleMs ?? 120000);
    idleTimer.unref?.();
  }
  let stopped = false;
  async function stop() {
    if (stopped) return;
    stopped = true;
    clearTimeout(idleTimer);
    server.closeAllConnections?.();
    await new Promise((done) => server.close(() => done()));
    rmSync(work, { recursive: true, force: true });
  }
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  resetIdle();
  url = `http://127.0.0.1:${server.address().port}`;
  return { url, requests, stop };
}

/** As a program: `node package-registry.mjs '<options as JSON>'` prints the address on the first line. */
if (import.meta.url === `file://${process.argv[1]}`) {
  const fake = await startPackageRegistry(JSON.parse(process.argv[2] ?? '{}'));
  process.stdout.write(`${fake.url}\n`);
}
