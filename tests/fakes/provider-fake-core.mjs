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
//   waitMs                 pause before the answer begins
//   stall                  never answer (the connection stays open until the client leaves or stop())
//   headers                further response headers (for example {"retry-after": "120"})
// Control over HTTP (for tests running in another process):
//   POST /__fake/script {route?, items: [...]}, GET /__fake/requests, POST /__fake/reset
import http from 'node:http';

const MAX_BODY_BYTES = 4 * 1024 * 1024;

/**
 * Starts one fake.
 * @param {object} protocol { name, route(req, url) → route name, list of candidate names (the first with a
 *   scripted item wins) or null, respond(ctx) → {status, headers, body, stream} (or a promise of it),
 *   cors(req) → {allowed, headers}; optional: check(entry, url) → an answer that refuses the request before
 *   any scripted item is taken, or null; upgrade(req, socket, head) for WebSocket requests; control(req, url, body)
 *   → {status, body} | null for control routes of its own }
 * @param {object} options { idleMs (default 30000), onIdle, host (a loopback address, default 127.0.0.1),
 *   port (default 0: an ephemeral one; a fake stopped and started again on its port stands for a server outage) }
 */
export async function startFakeServer(protocol, options = {}) {
  const idleMs = options.idleMs ?? 30000;
  const host = options.host ?? '127.0.0.1';
  if (!/^127(\.\d{1,3}){3}$/.test(host)) throw new Error(`fake ${protocol.name}: only loopback addresses, not ${host}`);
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
    const refusal = protocol.check?.(entry, url);
    if (refusal) {
      await deliver(res, { ...refusal, headers: { ...refusal.headers, ...cors.headers } }, {});
      return;
    }
    const candidates = protocol.route(req, url);
    const names = candidates ? [].concat(candidates) : [];
    if (names.length === 0) {
      res.writeHead(404, { 'content-type': 'application/json', ...cors.headers });
      res.end(JSON.stringify({ error: { message: `not found: ${url.pathname}` } }));
      return;
    }
    const route = names.find((n) => (queues.get(n) ?? []).length > 0) ?? names[0];
    const queue = queues.get(route) ?? [];
    const item = queue.length > 0 ? queue.shift() : {};
    if (item.stall) {
      openResponses.add(res);
      res.on('close', () => openResponses.delete(res));
      return;
    }
    if (item.waitMs) await new Promise((r) => setTimeout(r, item.waitMs));
    if (res.destroyed) return;
    const answer = await protocol.respond({ route, item, request: entry, url });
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
    let answer;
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
      protocol.reset?.();
      res.writeHead(204);
      res.end();
    } else if (protocol.control && (answer = protocol.control(req, url, body))) {
      res.writeHead(answer.status, { 'content-type': 'application/json' });
      res.end(answer.body === undefined ? '' : JSON.stringify(answer.body));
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

  if (protocol.upgrade) {
    server.on('upgrade', (req, socket, head) => {
      touch();
      protocol.upgrade(req, socket, head);
    });
  }

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, host, resolve);
  });
  touch();
  const port = server.address().port;

  const api = {
    port,
    host,
    url: `http://${host}:${port}`,
    /** Keeps the fake from stopping itself for another idle period. */
    touch,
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
      protocol.stop?.();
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
  const hostArg = process.argv.indexOf('--host');
  const host = hostArg > 0 ? process.argv[hostArg + 1] : undefined;
  const fake = await start({ idleMs, host, unrefIdle: false, onIdle: () => process.exit(0) });
  process.stdout.write(`${fake.url}\n`);
  process.on('SIGTERM', () => fake.stop().then(() => process.exit(0)));
}
