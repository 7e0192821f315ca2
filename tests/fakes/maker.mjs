// Fake of the maker's server, on the machinery of provider-fake-core.mjs
// (loopback, ephemeral port, bounded bodies, idle stop, control over HTTP).
//
// Routes: every path of the server's families below answers; a request is
// scripted by "<METHOD> <path>" or by "<path>" (any method), the policy
// endpoint also by "herz" (the default route). Items (besides the core's
// fields: raw, chunkSize, splitAt, cutAfterBytes, hold, delayMs, waitMs, stall):
//   status, body       that status; an object or array body as JSON, a string as text
//   contentType        the content type of a text body (default text/plain)
//   base64             a binary body (application/octet-stream), given in Base64, with `status` or 200
//   document           the policy endpoint: that policy document with status 200
// Without a scripted item the policy endpoint answers DEFAULT_POLICY, the tools
// collection and the blocked list answer from the in-memory collection (below)
// and every other route 200 with an empty body.
//
// Tools collection (in memory, `tools`: entries by name, in order of arrival):
//   GET  /api/v1/tools/          the entries as an array, or as {results: [...]}
//                                after setToolsShape('results')
//   POST /api/v1/tools/          stores the JSON body under its `name`: 201 for
//                                a new name, 200 for a known one (replaced)
//   GET  /api/v1/tools/blocked/  {blocked_tools: [names of entries with blocked: true]}
// Tests seed it with addTool(entry) (an entry may carry `blocked: true`), or
// over HTTP: POST /__fake/tools {tools?: [...], shape?: "array" | "results"}
// (adds the tools, sets the shape), GET /__fake/tools (the entries). reset() empties it.
//
// Authentication by path family, as the server asks it; a request without the
// right credential gets 401 and takes no scripted item:
//   agent   "Authorization: Agent <agentToken>": /api/v1/hub..., /api/v1/tasks/...,
//           /api/v1/automations/..., /api/v1/tools/... (not blocked/), /api/v1/hosting...;
//           /api/v1/communication/trigger/ takes "Agent <communicationToken>"
//   relay   "X-API-Token": one of relayTokens or sharedToken: /api/v1/telegram/...
//   shared  "X-API-Token: <sharedToken>": /api/telegram/send, /api/sync/...
//   none    anything arrives and is logged: /api/v1/tools/blocked/, /api/v1/heart/herz/,
//           /api/v1/devlog/briefing/, /static/downloads/..., /desktop/
// Other paths answer 404. The server answers no cross-origin headers.
//
// Relay alert "POST /api/telegram/send" (unscripted): a JSON body whose
// `message` is a non-empty text is recorded in `relayAlerts` ({message, bot})
// and answered 200 {success: true}; any other body gets 400 {error}.
//
// Messenger relay (unscripted requests below /api/v1/telegram/messages/), kept
// per relay token (the request's X-API-Token) in `relay`:
//   GET  ...?unread=true   the token's unread messages, as an array or as
//                          {messages: [...]} (relay.setShape('messages'))
//   POST .../mark-read/    {message_ids: [...]} recorded in `relay.markedRead`
//                          ({token, ids}); marked messages are no longer listed
//   POST .../send/         {chat_id, text} recorded in `relay.sent` ({token, chat_id, text})
// Tests seed with relay.seed(token, messages), or over HTTP:
// POST /__fake/relay/seed {token, messages, shape?}, GET /__fake/relay/state.
//
// Task service (unscripted requests below /api/v1/tasks/ and /api/v1/automations/):
// stateful, kept in memory by maker-tasks.mjs; `taskService` seeds and reads it.
//
// Hub socket "/ws/hub/?agent_token=<agentToken>&device=<id>": 401 with a wrong
// token; {type: "connected"} on open; every text frame is recorded (`hubFrames`:
// {device, message} with the parsed message, or {raw}); pushHub(event, device?)
// sends an event to the open sockets (of one device; a string goes as it is,
// anything else as JSON), closeHub(code?, device?)
// closes them.
//
// As a program: node maker.mjs [--host 127.0.0.2] [--agent-token t] [--shared-token t]
// [--relay-token t]... [--communication-token t] [--idle-ms ms]. Control over HTTP besides the core's:
// POST /__fake/tokens {agentToken?, sharedToken?, relayTokens?, communicationToken?},
// POST /__fake/hub/push {event, device?}, POST /__fake/hub/close {code?, device?},
// GET /__fake/hub/frames, GET /__fake/hub/sockets (the open sockets' devices),
// GET /__fake/relay/alerts, POST /__fake/tasks/seed {tasks?, automations?, lists?, idStyle?},
// GET /__fake/tasks/state.
//
// Hub REST routes (maker-hub.mjs): a hub request without a scripted answer is
// answered from the in-memory hub (`fake.hub`); its control routes are
// /__fake/hub/seed, /__fake/hub/message and /__fake/hub/state.
import { createHubState } from './maker-hub.mjs';
import { runAsProgram, startFakeServer } from './provider-fake-core.mjs';
import { createTaskService } from './maker-tasks.mjs';
import { acceptWebSocket, refuseUpgrade } from './ws-server.mjs';

export const DEFAULT_POLICY = {
  tool_categories: { external_api: 'red', read_data: 'green', create_entry: 'yellow' },
  security_levels: {
    green: { requires_approval: false, requires_ai_review: false, name: 'GRUEN', description: 'Automatisch erlaubt', examples: ['Dateien lesen', 'Suche'] },
    yellow: { requires_approval: false, requires_ai_review: true, name: 'GELB', description: 'KI-Pruefung', examples: ['Dateien schreiben'] },
    red: { requires_approval: true, requires_ai_review: true, name: 'ROT', description: 'Owner-Genehmigung', examples: ['Systemkonfiguration'] },
  },
  integrity: { hash: 'fake-hash-1' },
  grundgesetze: {
    GG_002: { priority: 2, name: 'Schutz der User', description: 'Keine Taeuschung.', enforcement: ['Keine Manipulation'] },
    GG_001: { priority: 1, name: 'Schutz des Besitzers', description: 'Keine Kosten.', enforcement: ['Keine unautorisierten Kosten', 'Keine Weitergabe'] },
  },
  heart_rules: { HR_001: { grundgesetz: 'GG_001', name: 'Kostenbremse', description: 'Keine Kaeufe ohne Freigabe' } },
};

export const FAKE_TOKENS = {
  agentToken: 'fake-agent-token',
  sharedToken: 'fake-shared-token',
  relayTokens: ['fake-relay-token'],
  communicationToken: 'fake-communication-token',
};

const POLICY_PATH = '/api/v1/heart/herz/';
const RELAY_ALERT_PATH = '/api/telegram/send';
const RELAY_UNREAD_PATH = '/api/v1/telegram/messages/';
const RELAY_MARK_READ_PATH = '/api/v1/telegram/messages/mark-read/';
const RELAY_SEND_PATH = '/api/v1/telegram/messages/send/';

function createRelayState() {
  const unread = new Map();
  const state = {
    shape: 'array',
    markedRead: [],
    sent: [],
    seed(token, messages) {
      unread.set(token, [...(unread.get(token) ?? []), ...messages]);
    },
    setShape(shape) {
      state.shape = shape;
    },
    unread: (token) => [...(unread.get(token) ?? [])],
    respond(request, path, token) {
      if (path === RELAY_UNREAD_PATH && request.method === 'GET') {
        const list = state.unread(token);
        return answer(200, state.shape === 'messages' ? { messages: list } : list);
      }
      const body = request.body && typeof request.body === 'object' ? request.body : {};
      if (path === RELAY_MARK_READ_PATH && request.method === 'POST') {
        const ids = Array.isArray(body.message_ids) ? body.message_ids.map(String) : [];
        state.markedRead.push({ token, ids });
        unread.set(token, state.unread(token).filter((m) => !ids.includes(String(m.id))));
        return answer(200, { marked: ids.length });
      }
      if (path === RELAY_SEND_PATH && request.method === 'POST') {
        state.sent.push({ token, chat_id: body.chat_id, text: body.text });
        return answer(200, { success: true });
      }
      return null;
    },
    snapshot: () => ({ shape: state.shape, unread: Object.fromEntries(unread), markedRead: state.markedRead, sent: state.sent }),
    reset() {
      unread.clear();
      state.shape = 'array';
      state.markedRead.length = 0;
      state.sent.length = 0;
    },
  };
  return state;
}
const HUB_SOCKET_PATH = '/ws/hub/';
const TOOLS_PATH = '/api/v1/tools/';
const BLOCKED_PATH = '/api/v1/tools/blocked/';

/** The authentication family of a path, or null when the server has no such path. */
export function pathFamily(path) {
  if (path === '/api/v1/tools/blocked/') return 'none';
  if (path === POLICY_PATH || path === '/api/v1/devlog/briefing/' || path === '/desktop/') return 'none';
  if (path.startsWith('/static/downloads/')) return 'none';
  if (path === '/api/v1/communication/trigger/') return 'communication';
  if (/^\/api\/v1\/(hub|hosting)(\/|$)/.test(path)) return 'agent';
  if (/^\/api\/v1\/(tasks|automations|tools)\//.test(path)) return 'agent';
  if (path.startsWith('/api/v1/telegram/')) return 'relay';
  if (path === '/api/telegram/send' || path.startsWith('/api/sync/')) return 'shared';
  return null;
}

function header(request, name) {
  const v = request.headers[name];
  return Array.isArray(v) ? v[0] : v;
}

function answer(status, body, contentType) {
  if (body === undefined) return { status, headers: {}, body: '' };
  if (typeof body === 'string') return { status, headers: { 'content-type': contentType ?? 'text/plain; charset=utf-8' }, body };
  return { status, headers: { 'content-type': 'application/json; charset=utf-8' }, body: JSON.stringify(body) };
}

export async function startMakerFake(options = {}) {
  const tokens = {
    agentToken: options.agentToken ?? FAKE_TOKENS.agentToken,
    sharedToken: options.sharedToken ?? FAKE_TOKENS.sharedToken,
    relayTokens: [...(options.relayTokens ?? FAKE_TOKENS.relayTokens)],
    communicationToken: options.communicationToken ?? FAKE_TOKENS.communicationToken,
  };
  const hubFrames = [];
  const relayAlerts = [];
  const relay = createRelayState();
  const sockets = new Set();
  const tools = new Map();
  const toolsState = { shape: 'array' };

  function addTool(entry) {
    const known = tools.has(entry.name);
    tools.set(entry.name, entry);
    return known;
  }

  // The collection's answer, or null when the request is not one of its routes.
  function toolsAnswer(request, path) {
    if (path === BLOCKED_PATH && request.method === 'GET')
      return answer(200, { blocked_tools: [...tools.values()].filter((t) => t.blocked === true).map((t) => t.name) });
    if (path !== TOOLS_PATH) return null;
    if (request.method === 'GET') {
      const list = [...tools.values()];
      return answer(200, toolsState.shape === 'results' ? { count: list.length, results: list } : list);
    }
    if (request.method === 'POST') {
      const body = request.body;
      if (!body || typeof body !== 'object' || Array.isArray(body) || typeof body.name !== 'string' || body.name === '')
        return answer(400, { name: ['Dieses Feld ist erforderlich.'] });
      return answer(addTool({ ...body }) ? 200 : 201, body);
    }
    return null;
  }
  // ---- hub REST (maker-hub.mjs) ----
  const hub = createHubState(() => fake.url);
  const scripted = (item) => item.status !== undefined || item.body !== undefined || item.base64 !== undefined || item.document !== undefined || item.raw !== undefined;
  // ---- end hub REST ----
  const taskService = createTaskService();

  function authorised(family, request) {
    const authorization = header(request, 'authorization');
    const apiToken = header(request, 'x-api-token');
    switch (family) {
      case 'none':
        return true;
      case 'agent':
        return authorization === `Agent ${tokens.agentToken}`;
      case 'communication':
        return authorization === `Agent ${tokens.communicationToken}`;
      case 'relay':
        return apiToken !== undefined && (apiToken === tokens.sharedToken || tokens.relayTokens.includes(apiToken));
      case 'shared':
        return apiToken === tokens.sharedToken;
      default:
        return false;
    }
  }

  function pushHub(event, device) {
    let sent = 0;
    for (const s of sockets) {
      if (device !== undefined && s.device !== device) continue;
      if (typeof event === 'string') s.conn.sendText(event);
      else s.conn.sendJson(event);
      sent += 1;
    }
    return sent;
  }

  function closeHub(code = 1000, device) {
    for (const s of [...sockets]) {
      if (device !== undefined && s.device !== device) continue;
      s.conn.close(code);
      sockets.delete(s);
    }
  }

  const protocol = {
    name: 'maker',
    defaultRoute: 'herz',
    route(req, url) {
      if (pathFamily(url.pathname) === null) return null;
      const names = [`${req.method} ${url.pathname}`, url.pathname];
      if (url.pathname === POLICY_PATH) names.push('herz');
      return names;
    },
    check(entry) {
      const family = pathFamily(entry.path);
      if (family === null || authorised(family, entry)) return null;
      return answer(401, { detail: 'Authentication credentials were not provided.' });
    },
    // The server answers no cross-origin headers; a preflight gets an empty 204.
    cors: () => ({ allowed: true, headers: {} }),
    respond({ item, url, request }) {
      const fromHub = scripted(item) ? null : hub.respond(request, url);
      if (fromHub) return fromHub;
      if (url.pathname === RELAY_ALERT_PATH && request.method === 'POST' && !item.status && item.body === undefined) {
        const body = request.body;
        if (!body || typeof body !== 'object' || typeof body.message !== 'string' || body.message === '')
          return answer(400, { error: 'message fehlt' });
        relayAlerts.push({ message: body.message, bot: body.bot });
        return answer(200, { success: true });
      }
      const scriptedItem = item.status || item.body !== undefined || item.raw !== undefined || item.document || typeof item.base64 === 'string';
      if (!scriptedItem) {
        const fromRelay = relay.respond(request, url.pathname, header(request, 'x-api-token'));
        if (fromRelay) return fromRelay;
        const fromCollection = toolsAnswer(request, url.pathname);
        if (fromCollection) return fromCollection;
        const stateful = taskService.handle(request.method, url.pathname, request.body);
        if (stateful) return answer(stateful.status, stateful.body);
      }
      if (typeof item.base64 === 'string')
        return { status: item.status ?? 200, headers: { 'content-type': 'application/octet-stream' }, body: Buffer.from(item.base64, 'base64') };
      if (item.status) return answer(item.status, item.body !== undefined ? item.body : { detail: `fake error ${item.status}` }, item.contentType);
      if (item.document) return answer(200, item.document);
      if (item.body !== undefined) return answer(200, item.body, item.contentType);
      if (url.pathname === POLICY_PATH) return answer(200, DEFAULT_POLICY);
      return answer(200, undefined);
    },
    upgrade(req, socket) {
      const url = new URL(req.url, 'http://127.0.0.1');
      fake.requests.push({
        method: req.method,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        headers: { ...req.headers },
        body: undefined,
        rawBody: '',
        upgrade: true,
      });
      if (url.pathname !== HUB_SOCKET_PATH) return refuseUpgrade(socket, 404, 'Not Found');
      if (url.searchParams.get('agent_token') !== tokens.agentToken) return refuseUpgrade(socket, 401, 'Unauthorized');
      const device = url.searchParams.get('device') ?? '';
      const entry = { device, conn: null };
      entry.conn = acceptWebSocket(
        req,
        socket,
        (_conn, text) => {
          fake.touch();
          let message;
          try {
            message = JSON.parse(text);
          } catch {
            message = { raw: text };
          }
          hubFrames.push({ device, message });
        },
        () => sockets.delete(entry),
      );
      if (!entry.conn) return;
      sockets.add(entry);
      entry.conn.sendJson({ type: 'connected' });
    },
    control(req, url, body) {
      const hubControl = hub.control(req, url, body);
      if (hubControl) return hubControl;
      if (url.pathname === '/__fake/tokens' && req.method === 'POST') {
        Object.assign(tokens, body);
        return { status: 200, body: tokens };
      }
      if (url.pathname === '/__fake/hub/push' && req.method === 'POST') return { status: 200, body: { sent: pushHub(body.event, body.device) } };
      if (url.pathname === '/__fake/hub/close' && req.method === 'POST') {
        closeHub(body.code, body.device);
        return { status: 200, body: {} };
      }
      if (url.pathname === '/__fake/hub/frames') return { status: 200, body: hubFrames };
      if (url.pathname === '/__fake/relay/alerts') return { status: 200, body: relayAlerts };
      if (url.pathname === '/__fake/relay/seed' && req.method === 'POST') {
        relay.seed(body.token, body.messages ?? []);
        if (body.shape) relay.setShape(body.shape);
        return { status: 200, body: relay.snapshot() };
      }
      if (url.pathname === '/__fake/relay/state') return { status: 200, body: relay.snapshot() };
      if (url.pathname === '/__fake/tasks/seed' && req.method === 'POST') {
        taskService.seed(body ?? {});
        return { status: 200, body: taskService.snapshot() };
      }
      if (url.pathname === '/__fake/tasks/state') return { status: 200, body: taskService.snapshot() };
      if (url.pathname === '/__fake/hub/sockets') return { status: 200, body: [...sockets].map((s) => s.device) };
      if (url.pathname === '/__fake/tools' && req.method === 'POST') {
        for (const t of body.tools ?? []) addTool(t);
        if (body.shape) toolsState.shape = body.shape;
        return { status: 200, body: [...tools.values()] };
      }
      if (url.pathname === '/__fake/tools') return { status: 200, body: [...tools.values()] };
      return null;
    },
    reset() {
      hubFrames.length = 0;
      relayAlerts.length = 0;
      relay.reset();
      tools.clear();
      toolsState.shape = 'array';
      hub.reset();
      taskService.reset();
    },
    stop() {
      for (const s of sockets) s.conn.destroy();
      sockets.clear();
    },
  };
  const fake = await startFakeServer(protocol, options);
  const reset = fake.reset;
  return Object.assign(fake, {
    tokens,
    hub,
    taskService,
    hubFrames,
    relayAlerts,
    /** The messenger relay's state per token. */
    relay,
    /** The tools collection by name. */
    tools,
    addTool,
    /** How GET /api/v1/tools/ answers: 'array' (default) or 'results'. */
    setToolsShape(shape) {
      toolsState.shape = shape;
    },
    wsUrl: `ws://${fake.host}:${fake.port}${HUB_SOCKET_PATH}`,
    pushHub,
    closeHub,
    hubDevices: () => [...sockets].map((s) => s.device),
    reset() {
      reset();
      protocol.reset();
    },
  });
}

function programOptions(argv) {
  const out = {};
  const relay = [];
  for (let i = 2; i < argv.length; i++) {
    const value = argv[i + 1];
    if (argv[i] === '--agent-token') out.agentToken = value;
    else if (argv[i] === '--shared-token') out.sharedToken = value;
    else if (argv[i] === '--communication-token') out.communicationToken = value;
    else if (argv[i] === '--relay-token') relay.push(value);
  }
  if (relay.length > 0) out.relayTokens = relay;
  return out;
}

if (import.meta.url === `file://${process.argv[1]}`) runAsProgram((opts) => startMakerFake({ ...opts, ...programOptions(process.argv) }));
