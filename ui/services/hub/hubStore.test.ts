// @vitest-environment node
// The hub store against the maker fake on 127.0.0.1: the real hub client
// (REST and socket), the real assistant bridge over a scripted agent loop, a
// recording command router and stand-ins, timers on a manual clock.
import { WebSocket as UndiciWebSocket } from 'undici';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../../tests/fakes/maker.mjs';
import type { HubAgentRequest, HubAgentResult } from '../../agents/agentLoopTypes';
import { resetProviderStore, useProviderStore } from '../../ai/providerStore';
import { hubStoreParts as realParts, wireHubStore } from '../../app/hubWiring';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { useAuthStore } from '../auth';
import { resetActivityStore, useActivityStore, type Diagnostic } from '../chat/activityStore';
import { useNotificationStore } from '../notifications';
import { resetWorkspaceStore, useWorkspaceStore } from '../workspaces/workspaceStore';
import { CryptoService, cryptoService } from './crypto';
import { hubClient, type HubMessage } from './hubClient';
import { buildErrorText } from './hubFollowers';
import {
  hasPendingPoll,
  resetHubStore,
  setMessengerChannels,
  useHubStore,
  type HubIntentCommand,
  type HubStoreParts,
} from './hubStore';
import { ensureWorkspaceChannel } from './workspaceChannel';

// ---- the scripted agent loop behind the real bridge ----

const loop = vi.hoisted(() => ({
  runs: 0,
  answer: 'Antwort von Claude' as string,
  fail: false,
  /** While set, a run waits for it. */
  gate: null as Promise<void> | null,
}));

vi.mock('../../agents/hubAgentLoop', () => ({
  runHubAgentLoop: async (request: HubAgentRequest): Promise<HubAgentResult> => {
    loop.runs += 1;
    request.onActivity?.('Liest Dateien');
    if (loop.gate) await loop.gate;
    if (loop.fail) throw new Error('Loop kaputt');
    return { text: loop.answer, toolsUsed: [], iterations: 1, aborted: false };
  },
}));

const SALTS = { HUB_ENCRYPT_SALT: 'test-encrypt-salt-v01', HUB_SIGN_SALT: 'test-sign-salt-v01' };

let fake: MakerFake;
let clock: ManualClock;
let device: CryptoService;
let logged: string[];
let routed: HubIntentCommand[];
let routerAnswer: () => Promise<{ success: boolean; output: string; error?: string }>;
let stubs: Array<[string, ...unknown[]]>;
let unwire: () => void;

const ws = (name: string, extra: Partial<WorkspaceConfig> = {}): WorkspaceConfig => ({
  name,
  type: 'local',
  local_paths: [],
  servers: [],
  projects: [],
  ki: { primary: 'claude', provider_config: {} },
  telegram: { enabled: false, bot: null, notifications: [] },
  ...extra,
});

const parts = (): HubStoreParts => ({
  ...realParts,
  executeIntent: async (command) => {
    routed.push(command);
    return routerAnswer();
  },
  triggerAutoKnowledge: (w, p) => void stubs.push(['knowledge', w.name, p.name]),
  loadStartupService: async () => ({ runWorkspaceSummary: async (name) => void stubs.push(['summary', name]) }),
  loadKiRouter: async () => ({
    routeToVSCode: async (text, folder) => void stubs.push(['vscode', text, folder]),
    triggerKI: async (from, to, text) => void stubs.push(['trigger', from, to, text]),
  }),
});

beforeAll(async () => {
  vi.stubGlobal('WebSocket', UndiciWebSocket);
  fake = await startMakerFake({ idleMs: 120_000 });
  setSettingOverrides(SALTS);
  device = new CryptoService();
  await device.init(FAKE_TOKENS.agentToken);
  resetSettingOverrides();
});
afterAll(async () => {
  await fake.stop();
  vi.unstubAllGlobals();
});

beforeEach(() => {
  fake.reset();
  fake.tokens.agentToken = FAKE_TOKENS.agentToken;
  fake.hub.seed({
    channels: [
      { id: 1, name: 'Shop', unread_count: 0 },
      { id: 2, name: 'Ideen', project_name: 'Blog', unread_count: 0 },
    ],
  });
  setSettingOverrides({ SERVER_BASE_URL: fake.url, HUB_TRUSTED_DEVICES: 'mobile', HUB_TRUSTED_SENDERS: 'Anna, Ben', ...SALTS });
  useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
  useNotificationStore.setState({ notifications: [] });
  clock = new ManualClock();
  setClock(clock);
  Object.assign(loop, { runs: 0, answer: 'Antwort von Claude', fail: false, gate: null });
  routed = [];
  stubs = [];
  routerAnswer = async () => ({ success: true, output: 'erledigt' });
  resetProviderStore();
  useProviderStore.setState({
    connections: [{ providerId: 'claude', authMethod: 'api_key', apiKey: 'sk-test', selectedModel: 'claude-sonnet-4-6', isConnected: true }],
  });
  resetWorkspaceStore();
  resetActivityStore();
  resetHubStore();
  unwire = wireHubStore(parts());
  logged = [];
  for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const)
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      logged.push(args.map((a) => (a instanceof Error ? a.message : typeof a === 'string' ? a : JSON.stringify(a))).join(' '));
    });
});

afterEach(async () => {
  unwire();
  resetHubStore();
  await settle();
  setClock(null);
  resetSettingOverrides();
  useAuthStore.setState({ agentToken: null });
  vi.restoreAllMocks();
});

/** Waits (real time) for a condition that a socket or a request brings about. */
async function until(check: () => boolean, what = 'condition'): Promise<void> {
  for (let i = 0; i < 3000 && !check(); i++) await new Promise((r) => setTimeout(r, 10));
  if (!check()) throw new Error(`timed out waiting for ${what}`);
}

async function connected(): Promise<void> {
  await useHubStore.getState().connect();
  await until(() => useHubStore.getState().connected && cryptoService.isReady && fake.hubDevices().includes('desktop'), 'the hub socket');
}

let nextCommand = 0;
const commandId = () => `cmd-${process.pid}-${++nextCommand}`;

async function sealed(command: Record<string, unknown>): Promise<Record<string, unknown>> {
  return { ...(await device.seal(command)) };
}

const updates = (id: string) => fake.hub.commandUpdates.filter((u) => u.id === id).map((u) => u.body);
const sent = (channel: number) => (fake.hub.messages.get(String(channel)) ?? []).filter((m) => m.source_device === 'desktop');

/** A message someone else writes in a channel, pushed over the socket. */
let nextMessage = 1000;
function push(channel: number, fields: Partial<HubMessage> = {}): HubMessage {
  const message = {
    id: ++nextMessage,
    channel_id: channel,
    content: 'Wie steht der Build?',
    message_type: 'text',
    sender_name: 'Anna',
    sender_is_agent: false,
    source_device: 'mobile',
    ...fields,
  } as HubMessage;
  fake.pushHub({ type: 'message', message });
  return message;
}

const held = (channel: number) => useHubStore.getState().messages[String(channel)] ?? [];

describe('commands', () => {
  const pending = (list: unknown[]) => fake.hub.seed({ commands: { desktop: list as Array<Record<string, any>> } });

  it('runs sealed commands from an allowed device once, on either path, each with one report', async () => {
    await connected();
    const viaSocket = commandId();
    fake.pushHub({ type: 'hub_command', command: await sealed({ id: viaSocket, intent: 'query_status', content: 'Status', sender_device: 'mobile' }) });
    await until(() => updates(viaSocket).length === 1, 'the socket command report');
    expect(routed.map((c) => c.id)).toEqual([viaSocket]);
    expect(routed[0]).toMatchObject({ intent: 'query_status', target: 'local', content: 'Status', params: {}, source_device: 'mobile' });
    expect(updates(viaSocket)[0]).toMatchObject({ status: 'executed', result: { success: true, output: 'erledigt', device: 'desktop' } });

    // The same command in the pending list, and a new one in two polls while it still runs.
    const viaPoll = commandId();
    let release!: () => void;
    routerAnswer = () => new Promise((r) => (release = () => r({ success: true, output: 'spaet' })));
    const again = await sealed({ id: viaSocket, intent: 'query_status', sender_device: 'mobile' });
    pending([again, await sealed({ id: viaPoll, intent: 'open_app', params: { content: 'editor' }, target_device: 'laptop', sender_device: 'mobile' })]);
    clock.advance(15_000);
    await until(() => routed.length === 2, 'the polled command');
    clock.advance(15_000);
    await settle(10);
    release();
    await until(() => updates(viaPoll).length === 1, 'the polled command report');
    await settle(10);
    expect(routed.map((c) => c.id)).toEqual([viaSocket, viaPoll]);
    expect(routed[1]).toMatchObject({ target: 'laptop', content: 'editor' });
    expect(updates(viaSocket)).toHaveLength(1);
    expect(updates(viaPoll)).toHaveLength(1);
  });

  it('refuses unsealed, forged and foreign commands on the poll: no run, no report', async () => {
    await connected();
    const [plain, forged, foreign] = [commandId(), commandId(), commandId()];
    const good = await sealed({ id: forged, intent: 'query_status', sender_device: 'mobile' });
    const other = await sealed({ id: 'x', intent: 'query_status', sender_device: 'mobile' });
    pending([
      { id: plain, intent: 'query_status', sender_device: 'mobile' },
      { ...good, signature: other.signature },
      await sealed({ id: foreign, intent: 'query_status', sender_device: 'fremd' }),
    ]);
    clock.advance(15_000);
    await until(() => logged.filter((l) => l.startsWith('[Hub] Command abgelehnt')).length === 3, 'three refusals');
    await settle(10);
    expect(routed).toEqual([]);
    expect(fake.hub.commandUpdates).toEqual([]);
  });

  describe('generate_response', () => {
    const run = async (command: Record<string, unknown>) => {
      const id = commandId();
      fake.pushHub({ type: 'hub_command', command: await sealed({ id, intent: 'generate_response', sender_device: 'mobile', ...command }) });
      return id;
    };

    it('without a channel is reported failed and changes no flag', async () => {
      await connected();
      const seen: boolean[] = [];
      const off = useHubStore.subscribe((s) => seen.push(s.responding));
      const id = await run({ params: {} });
      await until(() => updates(id).length === 1, 'the report');
      off();
      expect(updates(id)[0]).toMatchObject({ status: 'failed', result: { success: false, output: '', error: 'channel_id fehlt' } });
      expect(seen).not.toContain(true);
    });

    it('reads the channel when none are held, keeps them and sends the answer', async () => {
      fake.hub.seed({ messages: { 2: [{ id: 77, content: 'Frage', sender_name: 'Anna' }] } });
      await connected();
      loop.answer = 'x'.repeat(250);
      const id = await run({ channel_id: 2 });
      await until(() => updates(id).length === 1, 'the report');
      expect(held(2).map((m) => m.id)).toEqual([77]);
      expect(sent(2).at(-1)).toMatchObject({ content: loop.answer, metadata: { auto_reply: true, provider: 'unknown', source_device: 'desktop' } });
      expect(updates(id)[0]).toMatchObject({ status: 'executed', result: { success: true, output: 'x'.repeat(200) } });
      await until(() => !useHubStore.getState().responding && useHubStore.getState().kiActivity === '', 'the flags back');
    });

    it('slower than 60 s is reported failed and its late answer is not sent', async () => {
      await connected();
      let open!: () => void;
      loop.gate = new Promise((r) => (open = r));
      const id = await run({ params: { channel_id: '1' } });
      await until(() => loop.runs === 1 && useHubStore.getState().responding, 'the run');
      clock.advance(60_000);
      await until(() => updates(id).length === 1, 'the report');
      expect(updates(id)[0]).toMatchObject({ status: 'failed', result: { error: 'KI konnte keine Antwort generieren' } });
      await until(() => !useHubStore.getState().responding, 'responding back to false');
      open();
      await settle(20);
      expect(sent(1)).toEqual([]);
    });
  });

  it.each([
    { name: 'without trigger', params: { text: 't'.repeat(120) }, stub: ['vscode', 't'.repeat(120), '/srv/shop'], output: 't'.repeat(100) },
    { name: 'with trigger', params: { format: 'Formatiert', text: 'Roh', ki_trigger: 1 }, stub: ['trigger', 'morvik-server', 'claude', 'Roh'], output: 'Formatiert' },
  ])('telegram_forward $name', async ({ params, stub, output }) => {
    useWorkspaceStore.getState().setActiveWorkspace(ws('Shop', { local_paths: ['/srv/shop'] }));
    await connected();
    const id = commandId();
    fake.pushHub({ type: 'hub_command', command: await sealed({ id, intent: 'telegram_forward', params, sender_device: 'mobile' }) });
    await until(() => updates(id).length === 1, 'the report');
    await until(() => stubs.some((s) => s[0] === stub[0]), 'the router call');
    expect(stubs.filter((s) => s[0] === stub[0])).toEqual([stub]);
    expect(updates(id)[0]).toMatchObject({ status: 'executed', result: { output: `telegram_forward verarbeitet: ${output}` } });
  });

  it.each([
    { name: 'a router failure', answer: async () => ({ success: false, output: '', error: 'Ein Command wird bereits verarbeitet' }), error: 'Ein Command wird bereits verarbeitet' },
    { name: 'a thrown error', answer: async () => Promise.reject(new Error('kaputt')), error: 'kaputt' },
  ])('$name is reported as a failure', async ({ answer, error }) => {
    await connected();
    routerAnswer = answer;
    const id = commandId();
    fake.pushHub({ type: 'hub_command', command: await sealed({ id, intent: 'query_status', sender_device: 'mobile' }) });
    await until(() => updates(id).length === 1, 'the report');
    expect(updates(id)[0]).toMatchObject({ status: 'failed', result: { success: false, error } });
  });

  it('swallows a failing report', async () => {
    await connected();
    routerAnswer = async () => Promise.reject(new Error('kaputt'));
    const id = commandId();
    const report = vi.spyOn(hubClient, 'completeCommand').mockRejectedValue(new Error('Netz weg'));
    fake.pushHub({ type: 'hub_command', command: await sealed({ id, intent: 'query_status', sender_device: 'mobile' }) });
    await until(() => logged.some((l) => l.startsWith('[HubStore] Command fehlgeschlagen')), 'the failure');
    await until(() => report.mock.calls.length === 1, 'the report');
    await settle(10);
    expect(routed).toHaveLength(1);
    expect(report.mock.calls[0]).toEqual([id, { success: false, output: '', error: 'kaputt' }]);
  });
});

describe('automatic answers', () => {
  it.each<{ name: string; message: Partial<HubMessage>; channel?: number; prepare?: () => void; answers: number }>([
    { name: 'a trusted person', message: {}, answers: 1 },
    { name: 'a system message', message: { message_type: 'system' }, answers: 0 },
    { name: 'a system notice', message: { metadata: { system_notice: true } }, answers: 0 },
    { name: 'the sender "System"', message: { sender_name: 'System' }, answers: 0 },
    { name: '"Claude" marked human', message: { sender_name: 'Claude', metadata: { is_human: true } }, answers: 0 },
    { name: 'this desktop', message: { source_device: 'desktop' }, answers: 0 },
    { name: 'a brainstorm turn of a person', message: { metadata: { brainstorm: true } }, answers: 0 },
    { name: 'an agent', message: { sender_name: 'Ben', sender_is_agent: true }, answers: 0 },
    { name: 'an agent marked human by its metadata', message: { sender_name: 'morvik', sender_is_agent: true, metadata: { is_human: true } }, answers: 0 },
    { name: 'a trusted brainstorm turn marked human', message: { metadata: { brainstorm: true, is_human: true } }, answers: 1 },
    { name: 'an unknown channel', message: {}, channel: 9, answers: 0 },
    { name: 'no usable connection', message: {}, prepare: () => useProviderStore.setState({ connections: [] }), answers: 0 },
    { name: 'responding', message: {}, prepare: () => useHubStore.setState({ responding: true }), answers: 0 },
    { name: "a responder's channel", message: {}, prepare: () => setMessengerChannels(['1']), answers: 0 },
    { name: 'another channel than the responder’s', message: {}, prepare: () => setMessengerChannels(['2']), answers: 1 },
    { name: 'after the responder stopped', message: {}, prepare: () => (setMessengerChannels(['1']), setMessengerChannels(null)), answers: 1 },
  ])('$name: $answers answer(s)', async ({ message, channel = 1, prepare, answers }) => {
    await connected();
    prepare?.();
    const m = push(channel, message);
    await until(() => held(channel).some((h) => h.id === m.id), 'the message');
    await until(() => logged.some((l) => l.startsWith('[Hub] Auto-Reply Check:')), 'the check');
    if (answers > 0) await until(() => sent(channel).length === answers, 'the answer');
    await settle(20);
    expect(loop.runs).toBe(answers);
    expect(sent(channel)).toHaveLength(answers);
    expect(useNotificationStore.getState().notifications).toEqual([]);
    if (answers > 0)
      expect(sent(channel)[0]).toMatchObject({ content: 'Antwort von Claude', metadata: { auto_reply: true, source_device: 'desktop', provider: 'unknown' } });
  });

  it('an untrusted person gets no answer and is named in one toast for two messages', async () => {
    await connected();
    push(1, { sender_name: 'Mallory', metadata: { is_human: true } });
    push(1, { sender_name: 'Mallory' });
    await until(() => held(1).length === 2, 'both messages');
    await settle(20);
    expect(loop.runs).toBe(0);
    const toasts = useNotificationStore.getState().notifications;
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatchObject({ type: 'warning', message: expect.stringContaining('"Mallory"') });
  });

  it('a second message while answering, and the lock, start no second answer; flags reset after a loop that threw', async () => {
    await connected();
    let open!: () => void;
    loop.gate = new Promise((r) => (open = r));
    loop.fail = true;
    push(1);
    await until(() => useHubStore.getState().kiActivity === 'Liest Dateien', 'the activity');
    useHubStore.setState({ responding: false }); // only the lock is left
    push(1, { content: 'Noch da?' });
    await until(() => held(1).length === 2, 'the second message');
    open();
    await until(() => !useHubStore.getState().responding && useHubStore.getState().kiActivity === '', 'the end');
    expect(loop.runs).toBe(1);
    expect(sent(1)).toEqual([]);
  });
});

describe('messages', () => {
  it('keeps each id once; an inactive channel counts unread and shows the last message', async () => {
    await connected();
    useHubStore.getState().setActiveChannel('2');
    const m = push(1, { sender_name: 'Mallory' });
    await until(() => held(1).length === 1, 'the message');
    fake.pushHub({ type: 'message', message: m });
    push(2, { sender_name: 'Mallory' });
    await until(() => held(2).length === 1, 'the active channel');
    await settle(10);
    const [shop, ideen] = useHubStore.getState().channels;
    expect(held(1)).toHaveLength(1);
    expect(shop).toMatchObject({ unread_count: 1, last_message: { id: m.id } });
    expect(ideen.unread_count).toBe(0);
  });

  it('typing names come and go after 3 s; a read-sync for an unknown channel changes nothing', async () => {
    await connected();
    fake.pushHub({ type: 'typing', channel_id: 1, sender_name: 'Anna' });
    fake.pushHub({ type: 'typing', channel_id: 1, sender_name: 'Anna' });
    fake.pushHub({ type: 'typing', channel_id: 1, sender_name: 'Ben' });
    await until(() => useHubStore.getState().typingUsers['1']?.length === 2, 'two typing');
    clock.advance(3_000);
    expect(useHubStore.getState().typingUsers['1']).toEqual([]);
    const before = useHubStore.getState().channels;
    fake.pushHub({ type: 'read_sync', channel_id: 9 });
    fake.pushHub({ type: 'read_sync', channel_id: 1 });
    fake.pushHub({ type: 'channel_update', channel: { id: 5, name: 'Neu' } });
    await until(() => useHubStore.getState().channels.length === 3, 'the new channel');
    expect(useHubStore.getState().channels.slice(0, 2)).toEqual(before.map((c) => ({ ...c, unread_count: 0 })));
  });

  it("the user's own message starts one answer, also in a responder's channel, and its echo none", async () => {
    await connected();
    setMessengerChannels(['1']);
    await useHubStore.getState().sendMessage('1', 'Bitte pruefen', { is_human: true });
    const mine = sent(1)[0];
    expect(mine).toMatchObject({ content: 'Bitte pruefen', metadata: { is_human: true, source_device: 'desktop' } });
    expect(loop.runs).toBe(1);
    expect(sent(1).map((m) => m.content)).toEqual(['Bitte pruefen', 'Antwort von Claude']);
    fake.pushHub({ type: 'message', message: { ...mine, id: Number(mine.id) + 1000 } });
    await until(() => held(1).length === 2, 'the echo');
    await settle(10);
    expect(loop.runs).toBe(1);
  });

  it("the watcher's post reaches the hub from the desktop and starts no answer", async () => {
    await connected();
    await useHubStore.getState().sendMessage(String(1), 'Warnung: Port 3000 antwortet nicht');
    expect(sent(1)).toEqual([expect.objectContaining({ content: 'Warnung: Port 3000 antwortet nicht', source_device: 'desktop' })]);
    expect(loop.runs).toBe(0);
  });
});

describe('connect and channels', () => {
  it('three connects leave one pending-command poll', async () => {
    const polls = () => fake.requests.filter((r) => r.path.startsWith('/api/v1/hub/commands/')).length;
    for (let i = 0; i < 3; i++) await useHubStore.getState().connect();
    await until(() => useHubStore.getState().connected && polls() === 3, 'the connection and the first polls');
    clock.advance(15_000);
    await until(() => polls() > 3, 'the timed poll');
    await settle(10);
    expect(polls()).toBe(4);
  });

  it.each([
    { name: 'an answer with a message', item: { status: 500, body: 'kaputt' }, error: 'Hub API Fehler: 500 Internal Server Error' },
  ])('a failing channel read ($name) sets the error and starts no poll', async ({ item, error }) => {
    fake.script([item], 'GET /api/v1/hub/channels/');
    await useHubStore.getState().connect();
    expect(useHubStore.getState()).toMatchObject({ loading: false, error, connected: false });
    expect(hasPendingPoll()).toBe(false);
  });

  it('a failure without a message reads "Verbindung fehlgeschlagen"; loading ends after 3 s without a connection', async () => {
    vi.spyOn(hubClient, 'getChannels').mockRejectedValueOnce(new Error(''));
    await useHubStore.getState().connect();
    expect(useHubStore.getState().error).toBe('Verbindung fehlgeschlagen');
    vi.spyOn(hubClient, 'start').mockResolvedValue(); // a client that does not get through
    await useHubStore.getState().connect();
    expect(useHubStore.getState().loading).toBe(true);
    clock.advance(3_000);
    expect(useHubStore.getState().loading).toBe(false);
  });

  it('setActiveChannel resets the unread count, marks read and loads messages only when none are held', async () => {
    fake.hub.seed({ messages: { 1: [{ id: 5, content: 'a' }], 2: [{ id: 6, content: 'b' }] } });
    await connected();
    useHubStore.setState({ messages: { '2': [{ id: 99, content: 'gehalten', message_type: 'text' }] } });
    useHubStore.setState({ channels: useHubStore.getState().channels.map((c) => ({ ...c, unread_count: 4 })) });
    const store = useHubStore.getState();
    store.setActiveChannel('1');
    store.setActiveChannel('2');
    await until(() => held(1).length === 1 && fake.requests.filter((r) => r.path.endsWith('/read/')).length === 2, 'the reads');
    expect(held(1).map((m) => m.id)).toEqual([5]);
    expect(held(2).map((m) => m.id)).toEqual([99]);
    expect(useHubStore.getState().channels.map((c) => c.unread_count)).toEqual([0, 0]);
    expect(useHubStore.getState().activeChannelId).toBe('2');
  });

  it('creates, updates and deletes channels with numeric ids; failures are logged and passed on', async () => {
    Object.assign(fake.hub, { counter: 100 }); // new ids apart from the seeded ones
    await connected();
    const store = useHubStore.getState();
    const made = await store.createChannel('Neu', 'Beschreibung', '💡', 'direct', ['morvik']);
    expect(typeof made.id).toBe('number');
    expect(useHubStore.getState().activeChannelId).toBe(String(made.id));
    await store.updateChannel(String(made.id), { description: 'Anders' });
    expect(useHubStore.getState().channels.at(-1)).toMatchObject({ id: made.id, description: 'Anders' });
    useHubStore.setState({ messages: { [String(made.id)]: [{ id: 1, content: 'x', message_type: 'text' }] } });
    await store.deleteChannel(String(made.id));
    expect(useHubStore.getState()).toMatchObject({ activeChannelId: null, messages: {} });
    expect(useHubStore.getState().channels.map((c) => c.id)).toEqual([1, 2]);

    await expect(store.updateChannel('42', { name: 'x' })).rejects.toThrow();
    fake.script([{ status: 500, body: 'kaputt' }], 'DELETE /api/v1/hub/channels/2/');
    await expect(store.deleteChannel('2')).rejects.toThrow('Channel loeschen fehlgeschlagen: 500');
    expect(useHubStore.getState().channels.map((c) => c.id)).toEqual([1, 2]);
    await expect(store.createChannel('')).rejects.toThrow();
    expect(logged.filter((l) => /^\[Hub\] Channel (erstellen|bearbeiten|loeschen) fehlgeschlagen:/.test(l))).toHaveLength(3);
  });
});

describe('workspace and build errors', () => {
  const shop = ws('Shop', {
    projects: [
      { id: 'p1', name: 'web', location: { type: 'local', path: '/srv/web' }, knowledge_generated: false },
      { id: 'p2', name: 'api', location: { type: 'local', path: '/srv/api' }, knowledge_generated: true },
    ] as WorkspaceConfig['projects'],
  });

  it('a change while connected reports, ensures the channel, summarises and scans; disconnected none of it', async () => {
    useWorkspaceStore.getState().setActiveWorkspace(ws('Vorher'));
    expect(stubs).toEqual([]);
    await connected();
    useWorkspaceStore.getState().setActiveWorkspace(shop);
    // the report of "Vorher" may still arrive after connecting: wait for the one of the change
    const lastReportNames = (name: string) =>
      (fake.hub.capabilities.at(-1) as { capabilities?: { name?: string } } | undefined)?.capabilities?.name === name;
    await until(() => stubs.length === 2 && lastReportNames('Shop'), 'the follow-ups');
    expect(fake.hub.capabilities.at(-1)).toMatchObject({ device: 'desktop', capabilities: { name: 'Shop' } });
    expect(stubs).toEqual([
      ['knowledge', 'Shop', 'web'],
      ['summary', 'Shop'],
    ]);
    expect(fake.hub.channels.filter((c) => c.name === 'Shop')).toHaveLength(1);

    useHubStore.getState().disconnect();
    useWorkspaceStore.getState().setActiveWorkspace(ws('Neu'));
    await settle(20);
    expect(stubs).toHaveLength(2);
    expect(fake.hub.channels.some((c) => c.name === 'Neu')).toBe(false);
  });

  it.each([
    { name: 'by name', workspace: 'Shop', type: 'local', created: null },
    { name: 'by project name', workspace: 'Blog', type: 'local', created: null },
    { name: 'server', workspace: 'Srv', type: 'server', created: '🌐' },
    { name: 'hybrid', workspace: 'Hyb', type: 'hybrid', created: '🔗' },
    { name: 'local', workspace: 'Lok', type: 'local', created: '💻' },
  ])('ensureWorkspaceChannel $name', async ({ workspace, type, created }) => {
    await ensureWorkspaceChannel(workspace, type);
    const posts = fake.requests.filter((r) => r.method === 'POST' && r.path === '/api/v1/hub/channels/');
    if (created === null) {
      expect(posts).toEqual([]);
      return;
    }
    expect(posts.map((r) => r.body)).toEqual([
      { name: workspace, description: `Workspace: ${workspace} (${type})`, channel_type: 'group', icon: created, mode: 'direct', ki_participants: ['morvik', 'plumet'] },
    ]);
    expect(useHubStore.getState().channels.at(-1)).toMatchObject({ name: workspace });
  });

  const diag = (n: number, severity = 'Error'): Diagnostic[] =>
    Array.from({ length: n }, (_, i) => ({ file: `src/f${i}.ts`, line: i + 1, severity, message: `Fehler ${i}` }));

  it('7 errors give five lines and "... und 2 weitere"', () => {
    expect(buildErrorText(diag(7)).split('\n')).toEqual([
      'Build-Fehler (7):',
      'src/f0.ts:1 — Fehler 0',
      'src/f1.ts:2 — Fehler 1',
      'src/f2.ts:3 — Fehler 2',
      'src/f3.ts:4 — Fehler 3',
      'src/f4.ts:5 — Fehler 4',
      '... und 2 weitere',
    ]);
  });

  it('posts build errors redacted into the workspace channel, at most every 30 s; a count back at 0 is remembered', async () => {
    await connected();
    useWorkspaceStore.getState().setActiveWorkspace(ws('Shop'));
    const posts = () => sent(1).filter((m) => m.metadata?.system_diagnostic);
    const secret = [{ file: 'a.ts', line: 1, severity: 'Error', message: 'token ghp_abcdefghijklmnopqrstuvwxyz0123456789 ungueltig' }];
    useActivityStore.setState({ diagnostics: [...secret, ...diag(6), ...diag(3, 'Warning')] });
    await until(() => posts().length === 1, 'the post');
    expect(posts()[0]).toMatchObject({ metadata: { source_device: 'desktop', auto_reply: false, system_diagnostic: true } });
    expect(posts()[0].content).toMatch(/^Build-Fehler \(7\):\n/);
    expect(posts()[0].content).not.toContain('ghp_abcdefghijklmnopqrstuvwxyz0123456789');
    expect(posts()[0].content.split('\n').at(-1)).toBe('... und 2 weitere');
    expect(fake.hub.channels[0]).not.toHaveProperty('_lastErrorPost');

    clock.advance(10_000);
    useActivityStore.setState({ diagnostics: diag(2) });
    useActivityStore.setState({ diagnostics: [] });
    clock.advance(25_000);
    useActivityStore.setState({ diagnostics: diag(2) });
    await until(() => posts().length === 2, 'the post after 30 s');
    expect(posts()[1].content.split('\n')[0]).toBe('Build-Fehler (2):');
    expect(loop.runs).toBe(0);
  });
});
