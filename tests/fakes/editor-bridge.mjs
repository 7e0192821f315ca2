// A fake editor bridge: a WebSocket server on 127.0.0.1 with an ephemeral port
// that announces itself with a lock file in <home>/.morvik/bridges (folder
// 0700, file 0600 unless told otherwise), as an editor extension would.
//
// Behaviour (`configure`): `welcome` (default true) greets each connection with
// {type: "welcome"}; `ping` answers the ping requests: true or false gives that
// `success`, null never answers.
// Every other request takes the next scripted item (`script`), or, when none is
// left, answers {success: true, data: {response: "Echo: <message>"}}. Fields:
//   chunks       texts streamed before the reply, one message each
//   streamType   "claude_stream" (default) or "claude_task_stream"
//   chunkId      give the streamed messages the request's id as well
//   garbage      a text that is not JSON, sent before anything else
//   success, data, response   the reply ({success, data} or {success, data: {response}})
//   delayMs      wait this long before the reply
//   never        send no reply at all
//   close        close the connection after the chunks, instead of replying
// Every text received is logged (`received`: the parsed message, or {raw}), and
// every accepted connection with its Origin header (`origins`).
// The server stops itself after `idleMs` without traffic; stop() leaves the
// lock file behind, as an editor that ended without cleaning up does.
//
// As a program: `node editor-bridge.mjs --home <dir> [--workspace-path <p>] [--idle-ms <ms>]`
// prints its control address (http://127.0.0.1:<port>, the WebSocket port too)
// on the first line. Control over HTTP: POST /__fake/script {items},
// POST /__fake/configure {welcome, ping}, GET /__fake/requests, GET /__fake/origins,
// POST /__fake/reset.
import http from 'node:http';
import { acceptWebSocket } from './ws-server.mjs';
import { mkdirSync, writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';

const MAX_CONTROL_BYTES = 256 * 1024;

/**
 * @param {object} options { home (required), workspacePath, lockName, lockMode, dirMode, idleMs, unrefIdle, onIdle, lockFields }
 */
export async function startEditorBridgeFake(options = {}) {
  if (!options.home) throw new Error('editor bridge fake: home is required');
  const idleMs = options.idleMs ?? 30000;
  const received = [];
  const origins = [];
  const connections = new Set();
  const timers = new Set();
  let behaviour = { welcome: true, ping: true };
  let items = [];
  let idleTimer = null;
  let stopped = false;

  const later = (fn, ms) => {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
  };

  function touch() {
    if (stopped) return;
    if (idleTimer) clearTimeout(idleTimer);
    idleTimer = setTimeout(() => api.stop().then(() => options.onIdle?.()), idleMs);
    if (options.unrefIdle !== false) idleTimer.unref();
  }

  function answer(conn, request) {
    const id = request.id;
    if (request.type === 'ping') {
      if (behaviour.ping === null) return;
      conn.sendJson({ id, type: 'ping', success: behaviour.ping === true, data: behaviour.ping === true ? { pong: true } : undefined });
      return;
    }
    const item = items.shift() ?? {};
    if (item.garbage !== undefined) conn.sendText(String(item.garbage));
    for (const chunk of item.chunks ?? []) {
      const streamed = { type: item.streamType ?? 'claude_stream', chunk };
      if (item.chunkId) streamed.id = id;
      conn.sendJson(streamed);
    }
    if (item.close) {
      conn.close();
      return;
    }
    if (item.never) return;
    const data = item.data ?? { response: item.response ?? `Echo: ${request.payload?.message ?? ''}` };
    const reply = { id, type: `${request.type}_response`, success: item.success ?? true, data };
    if (item.delayMs) later(() => conn.sendJson(reply), item.delayMs);
    else conn.sendJson(reply);
  }

  function onText(conn, text) {
    touch();
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      received.push({ raw: text });
      return;
    }
    received.push(message);
    if (message && typeof message === 'object') answer(conn, message);
  }

  async function readJson(req) {
    let size = 0;
    const chunks = [];
    for await (const c of req) {
      size += c.length;
      if (size > MAX_CONTROL_BYTES) throw new Error('control body too large');
      chunks.push(c);
    }
    const text = Buffer.concat(chunks).toString('utf8');
    return text === '' ? {} : JSON.parse(text);
  }

  const server = http.createServer((req, res) => {
    touch();
    const reply = (status, body) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(body === undefined ? '' : JSON.stringify(body));
    };
    (async () => {
      if (req.method === 'GET' && req.url === '/__fake/requests') return reply(200, received);
      if (req.method === 'GET' && req.url === '/__fake/origins') return reply(200, origins);
      if (req.method === 'POST' && req.url === '/__fake/script') {
        api.script((await readJson(req)).items ?? []);
        return reply(200, { ok: true });
      }
      if (req.method === 'POST' && req.url === '/__fake/configure') {
        api.configure(await readJson(req));
        return reply(200, { ok: true });
      }
      if (req.method === 'POST' && req.url === '/__fake/reset') {
        api.reset();
        return reply(200, { ok: true });
      }
      reply(404, { error: 'not found' });
    })().catch((err) => reply(400, { error: err.message }));
  });

  server.on('upgrade', (req, socket, head) => {
    touch();
    const conn = acceptWebSocket(req, socket, onText, (c) => connections.delete(c));
    if (!conn) return;
    connections.add(conn);
    origins.push(req.headers.origin ?? null);
    api.connections += 1;
    if (behaviour.welcome) conn.sendJson({ type: 'welcome', workspacePath: api.workspacePath });
    if (head.length) conn.feed(head);
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const port = server.address().port;
  const dir = join(options.home, '.morvik', 'bridges');
  mkdirSync(dir, { recursive: true, mode: options.dirMode ?? 0o700 });
  chmodSync(dir, options.dirMode ?? 0o700);
  const lockFile = join(dir, options.lockName ?? `bridge-${port}.json`);
  const workspacePath = options.workspacePath ?? '/work/projekt';
  writeFileSync(lockFile, JSON.stringify({ port, workspacePath, pid: process.pid, ...options.lockFields }), { mode: options.lockMode ?? 0o600 });
  chmodSync(lockFile, options.lockMode ?? 0o600);
  touch();

  const api = {
    port,
    url: `http://127.0.0.1:${port}`,
    wsUrl: `ws://127.0.0.1:${port}`,
    lockFile,
    workspacePath,
    received,
    origins,
    /** Connections accepted so far. */
    connections: 0,
    configure(next) {
      behaviour = { ...behaviour, ...next };
    },
    script(next) {
      items.push(...(Array.isArray(next) ? next : [next]));
    },
    reset() {
      received.length = 0;
      origins.length = 0;
      items = [];
      behaviour = { welcome: true, ping: true };
    },
    /** Closes every open connection from the server's side. */
    dropConnections() {
      for (const c of connections) c.close();
    },
    stop() {
      if (stopped) return Promise.resolve();
      stopped = true;
      if (idleTimer) clearTimeout(idleTimer);
      for (const t of timers) clearTimeout(t);
      for (const c of connections) c.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
  return api;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const arg = (name) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? process.argv[i + 1] : undefined;
  };
  const fake = await startEditorBridgeFake({
    home: arg('--home'),
    workspacePath: arg('--workspace-path'),
    idleMs: Number(arg('--idle-ms') ?? 60000),
    unrefIdle: false,
    onIdle: () => process.exit(0),
  });
  process.stdout.write(`${fake.url}\n`);
  process.on('SIGTERM', () => fake.stop().then(() => process.exit(0)));
}
