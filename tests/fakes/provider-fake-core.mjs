// Shared machinery of the fake model services: an HTTP server on 127.0.0.1 with
// an ephemeral port, per-route queues of scripted answers, a request log, CORS
// answers in the style of the service, byte-exact delivery control (chunk
// splits anywhere, even inside a multi-byte character, a connection cut in the
// middle, an answer held open) and an idle time-out after which it stops itself.
//
// A scripted answer ("item") is an object; the protocol module turns it into
// bytes. Fields every protocol understands:
//   status, body           an error answer: that status with that body (object → JSON, string → as is)
//   text                   answer text; a list of strings gives one streamed piece per entry
//   model, usage {input, output}, toolCalls [{id, name, input | argumentPieces}], stopReason
//   raw                    the whole response body as given (string), replacing the generated one
//   chunkSize              deliver the body in pieces of this many bytes
//   splitAt                deliver the body cut at these byte offsets
//   cutAfterBytes          send this many bytes, then destroy the connection
//   hold                   send the body but keep the connection open (until the client leaves or stop())
//   delayMs                pause between pieces (default 2 when the body is split, else 0)
//   headers                further response headers (for example {"retry-after": "120"})
// Control over HTTP (for tests running in another process):
//   POST /__fake/script {route?, items: [...]}, GET /__fake/requests, POST /__fake/reset
import http from 'node:http';

const MAX_BODY_BYTES = 4 * 1024 * 1024;

/**
 * Starts one fake.
 * @param {object} protocol { name, route(req, url) → route name | null, respond(ctx) → {status, headers, body, stream}, cors(req) → {allowed, headers} }
 * @param {object} options { idleMs (default 30000), onIdle }
 */
export async function startFakeServer(protocol, options = {}) {
  const idleMs = options.idleMs ?? 30000;
  const queues = new Map();
  const requests = [];
  const openResponses = new Set();
  let idleTimer = null;

  const server = http.createServer((req, res) => {
    touch();
    handle(req, res).catch((err) => {
      if (!res.headersSent) {
        res.writeHead(500, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: { message: `fake failure: ${err.message}` } }));
      } else res.destroy();
    });
  });

  async function readBody(req) {
    const chunks = [];
    let size = 0;
    for await (const chunk of req) {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) throw Object.assign(new Error('request body too large'), { tooLarge: true });
      chunks.push(chunk);
    }
    return Buffer.concat(chunks).toString('utf8');
  }

  async function handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname.startsWith('/__fake/')) return control(req, res, url);

    const cors = protocol.cors(req);
    if (req.method === 'OPTIONS') {
      res.writeHead(cors.allowed ? 204 : 403, cors.allowed ? cors.headers : {});
      res.end();
      return;
    }
    let text;
    try {
      text = await readBody(req);
    } catch (err) {
      res.writeHead(413, cors.headers);
      res.end();
      return;
    }
    let json;
    try {
      json = text === '' ? undefined : JSON.parse(text);
    } catch {
      json = undefined;
    }
    const entry = {
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: { ...req.headers },
      body: json,
      rawBody: text,
    };
    requests.push(entry);
    if (!cors.allowed) {
      res.writeHead(403, { 'content-type': 'text/plain' });
      res.end();
      return;
    }
    const route = protocol.route(req, url);
    if (!route) {
      res.writeHead(404, { 'content-type': 'application/json', ...cors.headers });
      res.end(JSON.stringify({ error: { message: `not found: ${url.pathname}` } }));
      return;
    }
    const queue = queues.get(route) ?? [];
    const item = queue.length > 0 ? queue.shift() : {};
    const answer = protocol.respond({ route, item, request: entry, url });
    await deliver(res, { ...answer, headers: { ...answer.headers, ...item.headers, ...cors.headers } }, item);
  }

  async function deliver(res, answer, item) {
    let bytes = Buffer.from(item.raw !== undefined ? item.raw : answer.body, 'utf8');
    const cut = item.cutAfterBytes;
    const headers = { ...answer.headers };
    if (!answer.stream && cut === undefined && !item.hold) headers['content-length'] = String(bytes.length);
    res.writeHead(answer.status, headers);
    res.flushHeaders();
    if (cut !== undefined) bytes = bytes.subarray(0, cut);
    const pieces = splitBytes(bytes, item);
    const split = pieces.length > 1;
    const delay = item.delayMs ?? (split ? 2 : 0);
    openResponses.add(res);
    res.on('close', () => openResponses.delete(res));
    for (let i = 0; i < pieces.length; i++) {
      if (res.destroyed) return;
      res.write(pieces[i]);
      if (delay > 0 && i < pieces.length - 1) await new Promise((r) => setTimeout(r, delay));
    }
    if (cut !== undefined) {
      // Give the written bytes a moment on the wire, then cut the connection.
      await new Promise((r) => setTimeout(r, 20));
      res.destroy();
      return;
    }
    if (item.hold) return;
    res.end();
  }

  function splitBytes(bytes, item) {
    if (item.splitAt) {
      const cuts = [...item.splitAt].filter((n) => n > 0 && n < bytes.length).sort((a, b) => a - b);
      const out = [];
      let from = 0;
      for (const at of cuts) {
        out.push(bytes.subarray(from, at));
        from = at;
      }
      out.push(bytes.subarray(from));
      return out;
    }
    if (item.chunkSize && item.chunkSize > 0) {
      const out = [];
      for (let i = 0; i < bytes.length; i += item.chunkSize) out.push(bytes.subarray(i, i + item.chunkSize));
      return out.length > 0 ? out : [bytes];
    }
    return [bytes];
  }

  async function control(req, res, url) {
    let body;
    try {
      const text = await readBody(req);
      body = text ? JSON.parse(text) : {};
    } catch {
      res.writeHead(400);
      res.end();
      return;
    }
    if (url.pathname === '/__fake/script' && req.method === 'POST') {
      api.script(body.items ?? [], body.route);
      res.writeHead(204);
      res.end();
    } else if (url.pathname === '/__fake/requests') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(requests));
    } else if (url.pathname === '/__fake/reset' && req.method === 'POST') {
      api.reset();
      res.writeHead(204);
      res.end();
    } else {
      res.writeHead(404);
      res.end();
    }
  }

  function touch() {
    if (idleTimer) clearTimeout(idleTimer);
    idleTimer = setTimeout(() => {
      api.stop().then(() => options.onIdle?.());
    }, idleMs);
    if (options.unrefIdle !== false) idleTimer.unref();
  }

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  touch();
  const port = server.address().port;

  const api = {
    port,
    url: `http://127.0.0.1:${port}`,
    requests,
    /** Appends scripted answers to a route's queue (default route: the protocol's chat route). */
    script(items, route) {
      const name = route ?? protocol.defaultRoute;
      const list = Array.isArray(items) ? items : [items];
      queues.set(name, [...(queues.get(name) ?? []), ...list]);
      return api;
    },
    reset() {
      queues.clear();
      requests.length = 0;
    },
    /** Ends answers held open with `hold`: the oldest `count` of them, or all. */
    releaseHeld(count = Infinity) {
      let n = 0;
      for (const res of openResponses) {
        if (n++ >= count) break;
        res.end();
      }
    },
    stop() {
      if (idleTimer) clearTimeout(idleTimer);
      for (const res of openResponses) res.destroy();
      return new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections?.();
      });
    },
  };
  return api;
}

/** The usual CORS answer of a cloud API: any origin, the requested headers. */
export function openCors(req, { echoOrigin = false } = {}) {
  const origin = req.headers.origin;
  const headers = {
    'access-control-allow-origin': echoOrigin && origin ? origin : '*',
    'access-control-allow-methods': 'GET, POST, OPTIONS',
    'access-control-allow-headers': req.headers['access-control-request-headers'] ?? '*',
    'access-control-max-age': '600',
  };
  if (echoOrigin) headers.vary = 'Origin';
  return { allowed: true, headers };
}

/** Splits a text in two (for argument fragments). */
export function halves(text) {
  const mid = Math.floor(text.length / 2);
  return [text.slice(0, mid), text.slice(mid)];
}

export function pieces(text) {
  if (text === undefined) return ['OK'];
  return Array.isArray(text) ? text : [text];
}

/** Runs a fake as a program: prints its address on the first line and stops when idle. */
export async function runAsProgram(start) {
  const idleArg = process.argv.indexOf('--idle-ms');
  const idleMs = idleArg > 0 ? Number(process.argv[idleArg + 1]) : 60000;
  const fake = await start({ idleMs, unrefIdle: false, onIdle: () => process.exit(0) });
  process.stdout.write(`${fake.url}\n`);
  process.on('SIGTERM', () => fake.stop().then(() => process.exit(0)));
}
