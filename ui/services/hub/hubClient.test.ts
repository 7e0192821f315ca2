// @vitest-environment node
// The hub client against the maker fake on 127.0.0.1: real requests, a real
// socket (undici's WebSocket stands in for the web view's), timers on a manual
// clock.
import { WebSocket as UndiciWebSocket } from 'undici';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../../tests/fakes/maker.mjs';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { useAuthStore } from '../auth';
import { NO_SERVER_TEXT } from '../makerServer';
import { useNotificationStore } from '../notifications';
import { CryptoService, type SealedPayload } from './crypto';
import { HubClient, hubClient, reconnectDelayMs, type CommandOpener, type HubCallbacks, type HubCommand, type HubMessage } from './hubClient';

const SALTS = { HUB_ENCRYPT_SALT: 'test-encrypt-salt-v01', HUB_SIGN_SALT: 'test-sign-salt-v01' };
const NOT_READY: CommandOpener = { isReady: false, init: async () => {}, unseal: async () => ({}) as never };

let fake: MakerFake;
let other: MakerFake;
let clock: ManualClock;
let logged: string[];
const clients: HubClient[] = [];

beforeAll(async () => {
  vi.stubGlobal('WebSocket', UndiciWebSocket);
  fake = await startMakerFake({ idleMs: 120_000 });
  other = await startMakerFake({ idleMs: 120_000 });
});
afterAll(async () => {
  await Promise.all([fake.stop(), other.stop()]);
  vi.unstubAllGlobals();
});

beforeEach(() => {
  fake.reset();
  other.reset();
  fake.tokens.agentToken = FAKE_TOKENS.agentToken;
  setSettingOverrides({ SERVER_BASE_URL: fake.url, HUB_TRUSTED_DEVICES: ' mobile , laptop', ...SALTS });
  useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
  useNotificationStore.setState({ notifications: [] });
  clock = new ManualClock();
  setClock(clock);
  logged = [];
  for (const level of ['log', 'info', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      logged.push(args.map((a) => (a instanceof Error ? a.message : typeof a === 'string' ? a : JSON.stringify(a))).join(' '));
    });
});

afterEach(() => {
  for (const c of clients.splice(0)) c.stop();
  setClock(null);
  resetSettingOverrides();
  useAuthStore.setState({ agentToken: null });
  vi.restoreAllMocks();
});

function client(options: ConstructorParameters<typeof HubClient>[0] = { crypto: NOT_READY }): HubClient {
  const c = new HubClient(options);
  clients.push(c);
  return c;
}

/** Waits (real time) for a condition that a socket or a request brings about. */
async function until(check: () => boolean, what = 'condition'): Promise<void> {
  for (let i = 0; i < 2000 && !check(); i++) await new Promise((r) => setTimeout(r, 10));
  if (!check()) throw new Error(`timed out waiting for ${what}`);
}

/** Callbacks that record every call. */
function recorder() {
  const calls: Array<[string, ...unknown[]]> = [];
  const cb: Required<HubCallbacks> = {
    onConnected: () => calls.push(['connected']),
    onDisconnected: () => calls.push(['disconnected']),
    onMessage: (id, m) => calls.push(['message', id, m]),
    onChannelUpdate: (c) => calls.push(['channel', c]),
    onTyping: (id, name) => calls.push(['typing', id, name]),
    onCommand: (c) => calls.push(['command', c]),
    onError: (e) => calls.push(['error', e.message]),
  };
  const of = (kind: string) => calls.filter((c) => c[0] === kind);
  return { calls, cb, of };
}

const hubRequests = () => fake.requests.filter((r) => r.path.startsWith('/api/v1/hub'));
const upgrades = () => fake.requests.filter((r) => (r as { upgrade?: boolean }).upgrade);
/** Socket attempts: undici may send a refused handshake twice, with one key. */
const attempts = () => new Set(upgrades().map((u) => u.headers['sec-websocket-key'])).size;
const last = () => fake.requests[fake.requests.length - 1];

describe('REST operations', () => {
  const seedBasic = () =>
    fake.hub.seed({
      channels: [{ id: 1, name: 'Allgemein', mode: 'multi', eigenes_feld: 'bleibt' }],
      messages: { 1: [{ id: 10, content: 'erste' }] },
      participants: { 1: [{ id: 5, participant_type: 'agent', is_agent: true, agent: { agent_id: 'claude' }, display_name: 'Claude' }] },
      agents: [{ agent_id: 'claude', display_name: 'Claude', is_online: true, agent_type: 'ai', extra: 1 }],
      commands: { desktop: [{ id: 3, intent: 'query_status' }], mobile: [{ id: 4 }] },
    });

  const cases: Array<{ name: string; run: (c: HubClient) => Promise<unknown>; method: string; path: string; query?: object; body?: unknown; answer?: (a: any) => void }> = [
    { name: 'getChannels (plain array)', run: (c) => c.getChannels(), method: 'GET', path: '/channels/', answer: (a) => expect(a).toMatchObject([{ id: 1, name: 'Allgemein', eigenes_feld: 'bleibt', last_message: { id: 10 } }]) },
    { name: 'createChannel with every part', run: (c) => c.createChannel('Neu', 'Beschreibung', undefined, '🚀', 'brainstorm', ['claude']), method: 'POST', path: '/channels/',
      body: { name: 'Neu', channel_type: 'group', description: 'Beschreibung', icon: '🚀', mode: 'brainstorm', ki_participants: ['claude'] }, answer: (a) => expect(a).toMatchObject({ id: 1, name: 'Neu' }) },
    { name: 'createChannel, only name and type', run: (c) => c.createChannel('Neu', undefined, 'group', undefined, undefined, []), method: 'POST', path: '/channels/', body: { name: 'Neu', channel_type: 'group' } },
    { name: 'updateChannel', run: (c) => c.updateChannel(1, { name: 'Umbenannt' }), method: 'PATCH', path: '/channels/1/', body: { name: 'Umbenannt' }, answer: (a) => expect(a).toMatchObject({ id: 1, name: 'Umbenannt', eigenes_feld: 'bleibt' }) },
    { name: 'deleteChannel', run: (c) => c.deleteChannel(1), method: 'DELETE', path: '/channels/1/', answer: () => expect(fake.hub.channels).toEqual([]) },
    { name: 'deleteChannel of a channel the hub no longer has (404)', run: (c) => c.deleteChannel(99), method: 'DELETE', path: '/channels/99/' },
    { name: 'getMessages', run: (c) => c.getMessages(1, 5), method: 'GET', path: '/channels/1/messages/', query: { limit: '5' }, answer: (a) => expect(a).toMatchObject([{ id: 10, content: 'erste' }]) },
    { name: 'getMessages, default count', run: (c) => c.getMessages(1), method: 'GET', path: '/channels/1/messages/', query: { limit: '50' } },
    { name: 'sendMessage with metadata and reply', run: (c) => c.sendMessage(1, 'Hallo', 'system', { is_human: true, source: 'mobile' }, 10), method: 'POST', path: '/channels/1/messages/',
      body: { content: 'Hallo', message_type: 'system', source_device: 'desktop', metadata: { is_human: true, source: 'mobile' }, reply_to: 10 }, answer: (a) => expect(a).toMatchObject({ id: 1, content: 'Hallo' }) },
    { name: 'sendMessage, plain', run: (c) => c.sendMessage(1, 'Hallo'), method: 'POST', path: '/channels/1/messages/', body: { content: 'Hallo', message_type: 'text', source_device: 'desktop' } },
    { name: 'markAsRead', run: (c) => c.markAsRead(1), method: 'POST', path: '/channels/1/read/' },
    { name: 'getParticipants', run: (c) => c.getParticipants(1), method: 'GET', path: '/channels/1/participants/', answer: (a) => expect(a).toMatchObject([{ id: 5, agent: { agent_id: 'claude' } }]) },
    { name: 'getAgents (results form)', run: (c) => c.getAgents(), method: 'GET', path: '/agents/', answer: (a) => expect(a).toEqual([{ agent_id: 'claude', display_name: 'Claude', is_online: true, agent_type: 'ai', extra: 1 }]) },
    { name: 'addParticipant', run: (c) => c.addParticipant(1, 'gemini'), method: 'POST', path: '/channels/1/participants/', body: { agent_id: 'gemini', role: 'member' } },
    { name: 'removeParticipant', run: (c) => c.removeParticipant(1, 'claude'), method: 'DELETE', path: '/channels/1/participants/', body: { agent_id: 'claude' } },
    { name: 'completeCommand, success', run: (c) => c.completeCommand(3, { success: true, output: 'erledigt' }), method: 'PATCH', path: '/commands/3/',
      body: { status: 'executed', result: { success: true, output: 'erledigt', error: null, executed_at: '2026-12-01T10:00:00.000Z', device: 'desktop' } } },
    { name: 'completeCommand, failure', run: (c) => c.completeCommand('k-1', { success: false, output: '', error: 'kaputt' }), method: 'PATCH', path: '/commands/k-1/',
      body: { status: 'failed', result: { success: false, output: '', error: 'kaputt', executed_at: '2026-12-01T10:00:00.000Z', device: 'desktop' } } },
    { name: 'getPendingCommands', run: (c) => c.getPendingCommands(), method: 'GET', path: '/commands/', query: { device: 'desktop' }, answer: (a) => expect(a).toEqual([{ id: 3, intent: 'query_status' }]) },
    { name: 'sendHeartbeat with the workspace part', run: (c) => c.sendHeartbeat({ name: 'Web' }), method: 'POST', path: '/agents/heartbeat/', body: { device: 'desktop', status: 'active', connected_via: 'polling', workspace: { name: 'Web' } } },
    { name: 'sendWorkspaceContext', run: (c) => c.sendWorkspaceContext({ workspace: 'Web' }), method: 'POST', path: '/agents/capabilities/', body: { device: 'desktop', capabilities: { workspace: 'Web' } } },
    { name: 'stopBrainstorm', run: (c) => c.stopBrainstorm(1), method: 'POST', path: '/channels/1/stop/' },
  ];
  for (const t of cases) {
    it(`${t.name}: request and answer`, async () => {
      seedBasic();
      const answer = await t.run(client());
      const req = last();
      expect({ method: req.method, path: req.path }).toEqual({ method: t.method, path: `/api/v1/hub${t.path}` });
      expect(req.headers.authorization).toBe(`Agent ${FAKE_TOKENS.agentToken}`);
      expect(req.headers['content-type']).toBe('application/json');
      if (t.query) expect(req.query).toEqual(t.query);
      if (t.body !== undefined) expect(req.body).toEqual(t.body);
      t.answer?.(answer);
    });
  }

  const failures: Array<{ name: string; route: string; status: number; run: (c: HubClient) => Promise<unknown>; error?: string; value?: unknown; log?: string }> = [
    { name: 'getChannels', route: 'GET /api/v1/hub/channels/', status: 503, run: (c) => c.getChannels(), error: 'Hub API Fehler: 503 Service Unavailable' },
    { name: 'createChannel', route: 'POST /api/v1/hub/channels/', status: 400, run: (c) => c.createChannel('x'), error: 'Channel erstellen fehlgeschlagen: 400 - kaputt' },
    { name: 'updateChannel', route: 'PATCH /api/v1/hub/channels/1/', status: 403, run: (c) => c.updateChannel(1, {}), error: 'Channel bearbeiten fehlgeschlagen: 403 - kaputt' },
    { name: 'deleteChannel', route: 'DELETE /api/v1/hub/channels/1/', status: 500, run: (c) => c.deleteChannel(1), error: 'Channel loeschen fehlgeschlagen: 500' },
    { name: 'getMessages', route: 'GET /api/v1/hub/channels/1/messages/', status: 502, run: (c) => c.getMessages(1), error: 'Hub API Fehler: 502' },
    { name: 'sendMessage', route: 'POST /api/v1/hub/channels/1/messages/', status: 500, run: (c) => c.sendMessage(1, 'x'), error: 'Senden fehlgeschlagen: 500' },
    { name: 'addParticipant', route: 'POST /api/v1/hub/channels/1/participants/', status: 409, run: (c) => c.addParticipant(1, 'a'), error: 'Teilnehmer hinzufuegen fehlgeschlagen: 409 - kaputt' },
    { name: 'removeParticipant', route: 'DELETE /api/v1/hub/channels/1/participants/', status: 404, run: (c) => c.removeParticipant(1, 'a'), error: 'Teilnehmer entfernen fehlgeschlagen: 404 - kaputt' },
    { name: 'getParticipants', route: 'GET /api/v1/hub/channels/1/participants/', status: 500, run: (c) => c.getParticipants(1), value: [] },
    { name: 'getAgents', route: 'GET /api/v1/hub/agents/', status: 500, run: (c) => c.getAgents(), value: [] },
    { name: 'getPendingCommands', route: 'GET /api/v1/hub/commands/', status: 500, run: (c) => c.getPendingCommands(), value: [] },
    { name: 'completeCommand', route: 'PATCH /api/v1/hub/commands/3/', status: 500, run: (c) => c.completeCommand(3, { success: true, output: '' }), value: undefined, log: '[Hub] Command-Status Update fehlgeschlagen: 500' },
    { name: 'markAsRead', route: 'POST /api/v1/hub/channels/1/read/', status: 500, run: (c) => c.markAsRead(1), value: undefined },
    { name: 'stopBrainstorm', route: 'POST /api/v1/hub/channels/1/stop/', status: 500, run: (c) => c.stopBrainstorm(1), value: undefined },
    { name: 'sendHeartbeat', route: 'POST /api/v1/hub/agents/heartbeat/', status: 500, run: (c) => c.sendHeartbeat(), value: undefined },
    { name: 'sendWorkspaceContext', route: 'POST /api/v1/hub/agents/capabilities/', status: 500, run: (c) => c.sendWorkspaceContext({}), value: undefined },
  ];
  for (const t of failures) {
    it(`${t.name} answered ${t.status}`, async () => {
      fake.hub.seed({ channels: [{ id: 1, name: 'a' }] });
      fake.script([{ status: t.status, body: 'kaputt' }], t.route);
      const outcome = t.run(client());
      if (t.error !== undefined) await expect(outcome).rejects.toThrow(t.error);
      else expect(await outcome).toEqual(t.value);
      if (t.log) expect(logged).toContain(t.log);
    });
  }

  it('reads both list shapes; an object without results is empty', async () => {
    const c = client();
    for (const [body, expected] of [
      [[{ agent_id: 'a' }], [{ agent_id: 'a' }]],
      [{ results: [{ agent_id: 'b' }] }, [{ agent_id: 'b' }]],
      [{ messages: [{ agent_id: 'c' }] }, []],
      [{}, []],
    ] as const) {
      fake.script([{ body }], 'GET /api/v1/hub/agents/');
      expect(await c.getAgents()).toEqual(expected);
    }
  });

  it('keeps ids as the hub gives them, numbers or texts', async () => {
    const c = client();
    fake.hub.seed({ idKind: 'text' });
    const channel = await c.createChannel('Texte');
    expect(channel.id).toBe('c-1');
    const sent = await c.sendMessage(channel.id, 'hallo');
    expect(sent).toMatchObject({ id: 'm-2', channel_id: 'c-1' });
    expect(last().path).toBe('/api/v1/hub/channels/c-1/messages/');
    fake.hub.reset();
    const numeric = await c.createChannel('Zahlen');
    expect(numeric.id).toBe(1);
    expect((await c.getChannels()).map((x) => x.id)).toEqual([1]);
  });

  it('follows next for at most 100 pages', async () => {
    fake.hub.seed({ pageSize: 1, channels: Array.from({ length: 101 }, (_, i) => ({ id: i + 1, name: `k${i + 1}` })) });
    const channels = await client().getChannels();
    expect(channels.map((x) => x.id)).toEqual(Array.from({ length: 100 }, (_, i) => i + 1));
    expect(hubRequests().length).toBe(100);
    expect(hubRequests()[1].query).toEqual({ page: '2' });
  });

  it('stops at a next on another server, keeping the pages read', async () => {
    fake.hub.seed({ pageSize: 1, nextBase: other.url, channels: [{ id: 1, name: 'a' }, { id: 2, name: 'b' }] });
    other.hub.seed({ pageSize: 1, channels: [{ id: 1, name: 'a' }, { id: 2, name: 'b' }] });
    expect((await client().getChannels()).map((x) => x.id)).toEqual([1]);
    expect(other.requests).toEqual([]);
    expect(logged.some((l) => l.includes('anderen Server'))).toBe(true);
  });

  it('sends an empty Authorization without a token and nothing without a server', async () => {
    useAuthStore.setState({ agentToken: null });
    await expect(client().getChannels()).rejects.toThrow('Hub API Fehler: 401 Unauthorized');
    expect(last().headers.authorization).toBe('');
    fake.reset();
    setSettingOverrides({ SERVER_BASE_URL: '' });
    await expect(client().getChannels()).rejects.toThrow(NO_SERVER_TEXT);
    await expect(client().sendMessage(1, 'x')).rejects.toThrow(NO_SERVER_TEXT);
    expect(fake.requests).toEqual([]);
  });

  it('a token set on the client goes before the session one', async () => {
    useAuthStore.setState({ agentToken: 'sitzung' });
    const c = client();
    c.setToken(FAKE_TOKENS.agentToken);
    expect(c.getToken()).toBe(FAKE_TOKENS.agentToken);
    expect(c.headers()).toEqual({ Authorization: `Agent ${FAKE_TOKENS.agentToken}`, 'Content-Type': 'application/json' });
    await c.getChannels();
    expect(last().headers.authorization).toBe(`Agent ${FAKE_TOKENS.agentToken}`);
  });
});

describe('the socket', () => {
  async function connected(token = FAKE_TOKENS.agentToken) {
    fake.tokens.agentToken = token;
    useAuthStore.setState({ agentToken: token });
    const c = client();
    const r = recorder();
    c.connectWebSocket(r.cb);
    await until(() => r.of('connected').length === 1, 'the socket');
    return { c, r };
  }

  it('sends the token encoded and the device; the fake accepts a token with "&", "+" and "%"', async () => {
    const token = 'a&b+c%d=e';
    const { c } = await connected(token);
    expect(c.isConnected()).toBe(true);
    expect(upgrades()[0].query).toEqual({ agent_token: token, device: 'desktop' });
    expect(logged).toContain('[Hub] WebSocket verbunden (device: desktop)');
    expect(logged.some((l) => l.includes(token) || l.includes('ws://'))).toBe(false);
  });

  it('hands each event type, in both spellings, to its callback; broken frames change nothing', async () => {
    const { r } = await connected();
    const message = { id: 7, channel_id: 1, content: 'Hallo', message_type: 'text', extra: { tief: true } };
    const events: unknown[] = [
      { type: 'message', message },
      { type: 'hub_message', message: { id: 8, channel: 'c-2', content: 'ohne channel_id' } },
      { type: 'channel_update', channel: { id: 1, name: 'Neu', unread_count: 3 } },
      { type: 'typing', channel_id: 1, sender_name: 'Claude' },
      { type: 'hub_typing', channel_id: 'c-2', sender_name: 'Gemini' },
      { type: 'read_sync', channel_id: 1, name: 'nicht uebernommen' },
      { type: 'hub_read_sync', channel_id: 'c-2' },
      { type: 'hub_notification', notification_type: 'stop', channel_id: 4 },
      { type: 'connected', identity: 'desktop@me', joined_channels: [1, 2] },
      { type: 'message' },
      { type: 'channel_update' },
      { type: 'typing', channel_id: 1 },
      { type: 'read_sync' },
      { type: 'unbekannt', channel_id: 1 },
      'kein json',
      '[1,2]',
      { type: 'typing', channel_id: 'ende', sender_name: 'x' },
    ];
    for (const e of events) fake.pushHub(e);
    await until(() => r.of('typing').some((t) => t[1] === 'ende'), 'the last event');
    expect(r.calls.slice(1)).toEqual([
      ['message', 1, message],
      ['message', 'c-2', { id: 8, channel: 'c-2', content: 'ohne channel_id' }],
      ['channel', { id: 1, name: 'Neu', unread_count: 3 }],
      ['typing', 1, 'Claude'],
      ['typing', 'c-2', 'Gemini'],
      ['channel', { id: 1, unread_count: 0 }],
      ['channel', { id: 'c-2', unread_count: 0 }],
      ['typing', 'ende', 'x'],
    ]);
    expect(logged).toContain('[Hub] Brainstorm gestoppt in Channel 4');
    expect(logged).toContain('[Hub] Server bestaetigt Verbindung: desktop@me Channels: 2');
    expect(logged).toContain('[Hub] WS Event: hub_read_sync');
    expect(logged.filter((l) => l.startsWith('[Hub] WebSocket Parse-Fehler:')).length).toBe(1);
  });

  it('sends read, stop, typing and ping while open, and drops them while closed (the REST parts still go)', async () => {
    fake.hub.seed({ channels: [{ id: 1, name: 'a' }] });
    const { c } = await connected();
    await c.markAsRead(1);
    await c.stopBrainstorm(1);
    c.sendTyping(1, 'schreibt');
    c.sendTyping(1);
    clock.advance(30_000);
    await until(() => fake.hubFrames.length === 5, 'five frames');
    expect(fake.hubFrames.map((f) => f.message)).toEqual([
      { action: 'read', channel_id: 1 },
      { action: 'stop', channel_id: 1 },
      { action: 'typing', channel_id: 1, activity: 'schreibt' },
      { action: 'typing', channel_id: 1, activity: '' },
      { action: 'ping' },
    ]);
    c.disconnectWebSocket();
    expect(c.isConnected()).toBe(false);
    const before = hubRequests().length;
    await c.markAsRead(1);
    await c.stopBrainstorm(1);
    c.sendTyping(1, 'x');
    c.wsSend({ action: 'ping' });
    clock.advance(60_000);
    expect(hubRequests().length).toBe(before + 2);
    await settle();
    expect(fake.hubFrames.length).toBe(5);
  });

  it('without a token: "Kein Agent-Token", no socket, no polling; without a server: the no-server text', async () => {
    useAuthStore.setState({ agentToken: null });
    const c = client();
    const r = recorder();
    c.connectWebSocket(r.cb);
    expect(r.calls).toEqual([['error', 'Kein Agent-Token']]);
    expect(logged).toContain('[Hub] Kein Agent-Token verfuegbar, WebSocket wird nicht verbunden');
    useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
    setSettingOverrides({ SERVER_BASE_URL: '' });
    c.connectWebSocket(r.cb);
    expect(r.calls[1]).toEqual(['error', NO_SERVER_TEXT]);
    clock.advance(120_000);
    await settle();
    expect(fake.requests).toEqual([]);
    expect(clock.pending).toBe(0);
  });
});

describe('the state machine', () => {
  /** A client whose sockets the fake refuses. */
  function refused() {
    fake.tokens.agentToken = 'ein-anderes-token';
    const c = client();
    const r = recorder();
    return { c, r };
  }

  async function closes(r: ReturnType<typeof recorder>, n: number) {
    await until(() => r.of('disconnected').length === n, `close ${n}`);
  }

  it('reconnects after 2, 4, 8, 16, 30, 30, 30, 30, 30 s, polls at the tenth close, retries after 60 s and runs a second cycle', async () => {
    const { c, r } = refused();
    c.connectWebSocket(r.cb);
    const delays = Array.from({ length: 9 }, (_, i) => reconnectDelayMs(i + 1));
    expect(delays).toEqual([2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000, 30000]);
    for (let n = 1; n <= 9; n++) {
      await closes(r, n);
      expect(attempts()).toBe(n);
      clock.advance(delays[n - 1] - 1);
      await settle();
      expect(attempts()).toBe(n);
      clock.advance(1);
      expect(logged).toContain(`[Hub] WebSocket Reconnect in ${delays[n - 1] / 1000}s...`);
      await until(() => attempts() === n + 1, `attempt ${n + 1}`);
    }
    await closes(r, 10);
    expect(logged).toContain('[Hub] WebSocket getrennt (Versuch 10/10)');
    expect(logged).toContain('[Hub] WebSocket nicht erreichbar -> Wechsle auf REST Polling');
    expect(c.isConnected()).toBe(false);
    await until(() => hubRequests().some((q) => q.path === '/api/v1/hub/channels/'), 'the first poll');
    await until(() => logged.some((l) => l.startsWith('[Hub] Polling Fehler:')), 'the refused poll');
    // the hub refuses the polls as well: not connected
    expect(r.of('connected').length).toBe(0);

    clock.advance(59_999);
    await settle();
    expect(attempts()).toBe(10);
    clock.advance(1);
    expect(logged).toContain('[Hub] WebSocket Retry aus Polling...');
    await until(() => attempts() === 11, 'the retry from polling');
    for (let n = 1; n <= 9; n++) {
      await closes(r, 10 + n);
      clock.advance(delays[n - 1]);
      await until(() => attempts() === 11 + n, `second cycle attempt ${n + 1}`);
    }
    await closes(r, 20);
    expect(r.of('connected').length).toBe(0);
    expect(logged.filter((l) => l === '[Hub] Starte REST Polling (Fallback)').length).toBe(2);
    // one poll timer, one retry timer, nothing else (once the poll's request, bounded by a timer of its own, has ended)
    await until(() => clock.pending === 2, 'the timers of the second cycle');
    fake.tokens.agentToken = FAKE_TOKENS.agentToken;
    clock.advance(60_000);
    await until(() => c.isConnected() && r.of('connected').length >= 1, 'the socket open again');
  });

  it('a socket that cannot be created: polling at once, connected after its first good poll, nothing of the token in the log', async () => {
    useAuthStore.setState({ agentToken: 'geheim&token' });
    fake.tokens.agentToken = 'geheim&token';
    const c = client({
      crypto: NOT_READY,
      createSocket: (url) => {
        throw new SyntaxError(`ungueltig: ${url}`);
      },
    });
    const r = recorder();
    c.connectWebSocket(r.cb);
    expect(r.of('connected').length).toBe(0);
    expect(logged).toContain('[Hub] Starte REST Polling (Fallback)');
    await until(() => r.of('connected').length === 1, 'the first good poll');
    const line = logged.find((l) => l.startsWith('[Hub] WebSocket konnte nicht erstellt werden:'));
    expect(line).toBeDefined();
    expect(line).not.toContain('geheim');
    await until(() => hubRequests().length === 1, 'the first poll');
  });

  it('stop during a reconnect delay: no socket opens afterwards', async () => {
    const { c, r } = refused();
    c.connectWebSocket(r.cb);
    await closes(r, 1);
    c.stop();
    expect(clock.pending).toBe(0);
    expect(attempts()).toBe(1);
    clock.advance(120_000);
    await settle();
    expect(attempts()).toBe(1);
  });

  it('a new connectWebSocket replaces a pending reconnect', async () => {
    const { c, r } = refused();
    c.connectWebSocket(r.cb);
    await closes(r, 1);
    c.connectWebSocket(r.cb);
    await closes(r, 2);
    // only the reconnect of the second close waits
    expect(clock.pending).toBe(1);
    clock.advance(4000);
    await until(() => attempts() === 3, 'one reconnect');
    await settle();
    expect(attempts()).toBe(3);
  });

  it('start: heartbeat at once and every 60 s (one timer after two starts), polling or websocket, with the workspace part', async () => {
    let workspace: Record<string, unknown> | undefined = { name: 'Web' };
    const c = client();
    const r = recorder();
    await c.start(r.cb, () => workspace);
    await c.start(r.cb, () => workspace);
    await until(() => r.of('connected').length >= 1 && fake.hub.heartbeats.length === 2, 'the first heartbeats');
    expect(fake.hub.heartbeats[0]).toEqual({ device: 'desktop', status: 'active', connected_via: 'polling', workspace: { name: 'Web' } });
    await until(() => c.isConnected(), 'the socket');
    workspace = undefined;
    clock.advance(60_000);
    await until(() => fake.hub.heartbeats.length === 3, 'the timed heartbeat');
    expect(fake.hub.heartbeats[2]).toEqual({ device: 'desktop', status: 'active', connected_via: 'websocket' });
    clock.advance(60_000);
    await until(() => fake.hub.heartbeats.length === 4, 'the next heartbeat');
    await settle();
    expect(fake.hub.heartbeats.length).toBe(4);
  });

  it('a failing key derivation (empty salt) goes on without keys', async () => {
    setSettingOverrides({ HUB_ENCRYPT_SALT: '' });
    const crypto = new CryptoService();
    const c = client({ crypto });
    const r = recorder();
    await c.start(r.cb);
    expect(logged.some((l) => l.startsWith('[Hub] Crypto-Init fehlgeschlagen, weiter ohne E2E:'))).toBe(true);
    expect(crypto.isReady).toBe(false);
    await until(() => r.of('connected').length === 1, 'the socket');
  });

  it('without a token start warns and opens nothing', async () => {
    useAuthStore.setState({ agentToken: null });
    const c = client();
    const r = recorder();
    await c.start(r.cb);
    expect(logged).toContain('[Hub] Kein Token fuer E2E-Verschluesselung');
    expect(r.calls).toEqual([['error', 'Kein Agent-Token']]);
    expect(upgrades()).toEqual([]);
  });
});

describe('polling', () => {
  for (const messageOrder of ['oldest-first', 'newest-first'] as const) {
    it(`the first poll only records; three messages between two polls arrive in order, once each (${messageOrder})`, async () => {
      fake.hub.seed({ messageOrder, channels: [{ id: 1, name: 'a' }, { id: 'c-2', name: 'b' }], messages: { 1: [{ id: 1, content: 'alt' }] } });
      const c = client();
      const r = recorder();
      c.startPolling(r.cb);
      await until(() => r.of('channel').length === 2, 'the first poll');
      expect(r.of('message')).toEqual([]);
      for (const content of ['eins', 'zwei', 'drei']) fake.hub.addMessage(1, { content });
      fake.hub.addMessage('c-2', { content: 'erste im zweiten' });
      clock.advance(10_000);
      await until(() => r.of('channel').length === 4, 'the second poll');
      await until(() => r.of('message').length === 3, 'three messages');
      expect(r.of('message').map((m) => [m[1], (m[2] as HubMessage).content])).toEqual([
        [1, 'eins'],
        [1, 'zwei'],
        [1, 'drei'],
      ]);
      clock.advance(10_000);
      await until(() => r.of('channel').length === 6, 'the third poll');
      expect(r.of('message').length).toBe(3);
      fake.hub.addMessage('c-2', { content: 'neu im zweiten' });
      clock.advance(10_000);
      await until(() => r.of('message').length === 4, 'the message of the second channel');
      expect(r.of('message')[3].slice(1, 2)).toEqual(['c-2']);
      expect((r.of('message')[3][2] as HubMessage).content).toBe('neu im zweiten');
    });
  }

  it('a failing poll is logged and polling goes on', async () => {
    fake.script([{ status: 500, body: 'kaputt' }], 'GET /api/v1/hub/channels/');
    const c = client();
    const r = recorder();
    c.startPolling(r.cb);
    await until(() => logged.some((l) => l.startsWith('[Hub] Polling Fehler: Hub API Fehler: 500')), 'the warning');
    fake.hub.seed({ channels: [{ id: 1, name: 'a' }] });
    clock.advance(10_000);
    await until(() => r.of('channel').length === 1, 'the next poll');
  });
});

describe('commands', () => {
  const NOW = Date.parse('2026-12-01T10:00:00.000Z');
  let device: CryptoService;
  let desk: CryptoService;

  beforeAll(async () => {
    setSettingOverrides(SALTS);
    device = new CryptoService();
    desk = new CryptoService();
    await Promise.all([device.init(FAKE_TOKENS.agentToken), desk.init(FAKE_TOKENS.agentToken)]);
    resetSettingOverrides();
  });

  async function sealedAt(ms: number, data: unknown): Promise<SealedPayload> {
    clock.set(ms);
    const envelope = await device.seal(data);
    clock.set(NOW);
    return envelope;
  }

  it('passes on only sealed commands with an id from a trusted device, each id once', async () => {
    const c = client({ crypto: desk });
    const r = recorder();
    c.connectWebSocket(r.cb);
    await until(() => r.of('connected').length === 1, 'the socket');
    const cmd = (id: string | undefined, sender = 'mobile') => ({ id, intent: 'query_status', content: 'status', params: {}, sender_device: sender });
    const good = await sealedAt(NOW, cmd('k1'));
    const forged = { ...(await sealedAt(NOW, cmd('k2'))), signature: good.signature };
    const rows: Array<{ name: string; command: () => Promise<unknown>; opener?: CommandOpener; expect: { command?: string; error?: string; skipped?: string } }> = [
      { name: 'allowed device', command: async () => good, expect: { command: 'k1' } },
      { name: 'bad signature', command: async () => forged, expect: { error: 'Command-Verifizierung fehlgeschlagen: Ungueltige Signatur — Nachricht manipuliert oder falscher Key' } },
      { name: 'unsealed', command: async () => cmd('k3'), expect: { error: 'Command-Verifizierung fehlgeschlagen: unversiegelt' } },
      { name: 'no id', command: () => sealedAt(NOW, cmd(undefined)), expect: { error: 'Command-Verifizierung fehlgeschlagen: ohne id' } },
      { name: 'unknown device', command: () => sealedAt(NOW, cmd('k5', 'fremd')), expect: { error: 'Command-Verifizierung fehlgeschlagen: Geraet nicht freigegeben: fremd' } },
      { name: 'unknown device again', command: () => sealedAt(NOW, cmd('k6', 'fremd')), expect: { error: 'Command-Verifizierung fehlgeschlagen: Geraet nicht freigegeben: fremd' } },
      { name: 'trusted second device', command: () => sealedAt(NOW, cmd('k7', 'laptop')), expect: { command: 'k7' } },
      { name: 'the same id again', command: async () => good, expect: { skipped: '[Hub] Command k1 bereits geoeffnet, wird uebersprungen' } },
      { name: 'expired', command: () => sealedAt(NOW - 301_000, cmd('k8')), expect: { error: 'Command-Verifizierung fehlgeschlagen: Nachricht abgelaufen (301s alt, max 300s)' } },
    ];
    for (const row of rows) {
      const before = r.calls.length;
      const loggedBefore = logged.length;
      fake.pushHub({ type: 'hub_command', command: await row.command() });
      if (row.expect.skipped) {
        await until(() => logged.slice(loggedBefore).includes(row.expect.skipped!), row.name);
        await settle();
        expect(r.calls.length, row.name).toBe(before);
      } else {
        await until(() => r.calls.length === before + 1, row.name);
        const [kind, value] = r.calls[before];
        if (row.expect.command) expect([kind, (value as HubCommand).id], row.name).toEqual(['command', row.expect.command]);
        else expect([kind, value], row.name).toEqual(['error', row.expect.error]);
      }
    }
    expect(r.of('command').map((x) => (x[1] as HubCommand).id)).toEqual(['k1', 'k7']);
    expect(r.of('command')[0][1]).toEqual({ id: 'k1', intent: 'query_status', content: 'status', params: {}, sender_device: 'mobile' });
    expect(useNotificationStore.getState().notifications.map((n) => [n.type, n.title, n.message])).toEqual([
      ['warning', 'Hub-Befehl abgelehnt', 'Geraet "fremd" ist nicht freigegeben (Einstellungen → Konto → Hub)'],
    ]);
    expect(logged).toContain('[Hub] Command entschluesselt + verifiziert');
    expect(logged.some((l) => l.startsWith('[Hub] Command empfangen: query_status status'))).toBe(true);
    expect(logged.some((l) => l.startsWith('[Hub] Command Entschluesselung fehlgeschlagen:'))).toBe(true);
  });

  it('derives the keys when the salts and the token come later, and again when they change', async () => {
    setSettingOverrides({ HUB_ENCRYPT_SALT: '', HUB_SIGN_SALT: '' });
    const crypto = new CryptoService();
    const c = client({ crypto });
    const r = recorder();
    await c.start(r.cb);
    await until(() => r.of('connected').length === 1, 'the socket');
    expect(crypto.isReady).toBe(false);
    // the settings file is read after the start
    setSettingOverrides(SALTS);
    fake.pushHub({ type: 'hub_command', command: await sealedAt(NOW, { id: 'spaet-1', intent: 'query_status', sender_device: 'mobile' }) });
    await until(() => r.of('command').length === 1, 'the command sealed under the late salts');
    expect(crypto.isReady).toBe(true);

    // a new session token: the other devices now seal with it
    const other = new CryptoService();
    await other.init('ein-neues-token');
    useAuthStore.setState({ agentToken: 'ein-neues-token' });
    fake.tokens.agentToken = 'ein-neues-token';
    clock.set(NOW);
    fake.pushHub({ type: 'hub_command', command: await other.seal({ id: 'neu-1', intent: 'query_status', sender_device: 'mobile' }) });
    await until(() => r.of('command').length === 2, 'the command sealed under the new token');
    expect(r.of('error')).toEqual([]);
    expect(r.of('command').map((x) => (x[1] as HubCommand).id)).toEqual(['spaet-1', 'neu-1']);
  });

  it('refuses an envelope dated more than five minutes ahead, like an old one', async () => {
    const c = client({ crypto: desk });
    const r = recorder();
    c.connectWebSocket(r.cb);
    await until(() => r.of('connected').length === 1, 'the socket');
    fake.pushHub({ type: 'hub_command', command: await sealedAt(NOW + 301_000, { id: 'vor-1', sender_device: 'mobile' }) });
    fake.pushHub({ type: 'hub_command', command: await sealedAt(NOW + 30_000, { id: 'vor-2', sender_device: 'mobile' }) });
    await until(() => r.calls.length === 3, 'both commands');
    expect(r.of('error')).toEqual([['error', 'Command-Verifizierung fehlgeschlagen: Nachricht aus der Zukunft (301s voraus, max 300s)']]);
    expect(r.of('command').map((x) => (x[1] as HubCommand).id)).toEqual(['vor-2']);
  });

  it('a sealed command while the keys are not ready is refused', async () => {
    const c = client({ crypto: NOT_READY });
    const r = recorder();
    c.connectWebSocket(r.cb);
    expect(await c.openCommand(await sealedAt(NOW, { id: 'k9', sender_device: 'mobile' }))).toBeNull();
    expect(r.of('error')).toEqual([['error', 'Command-Verifizierung fehlgeschlagen: Schluessel nicht bereit']]);
    expect(r.of('command')).toEqual([]);
  });
});

describe('the hub_message intent through the client', () => {
  it('sends to the channel and words success and failure', async () => {
    const { IntentRouter } = await import('../../agents/chat/intentRouter');
    fake.hub.seed({ channels: [{ id: 4, name: 'a' }] });
    const command = (message: string) => ({ id: 'i1', intent: 'hub_message', target: 'local', content: '', params: { channel_id: '4', message }, source_device: 'mobile' });
    expect(await new IntentRouter().execute(command('Hallo Hub'))).toMatchObject({ success: true, output: 'Nachricht gesendet an Channel 4' });
    expect(last().body).toEqual({ content: 'Hallo Hub', message_type: 'text', source_device: 'desktop' });
    expect(fake.hub.messages.get('4')?.map((m) => m.content)).toEqual(['Hallo Hub']);
    fake.script([{ status: 500, body: 'kaputt' }], 'POST /api/v1/hub/channels/4/messages/');
    expect(await new IntentRouter().execute(command('nochmal'))).toMatchObject({
      success: false,
      error: 'Hub-Nachricht fehlgeschlagen: Senden fehlgeschlagen: 500',
    });
    expect(hubClient).toBeInstanceOf(HubClient);
  });
});
