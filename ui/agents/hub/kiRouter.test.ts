// @vitest-environment node
// The messenger router against the maker's fake (relay and hub) and the fake
// editor bridge on loopback, with recording stand-ins of the self-bridge and
// the Claude Code session, and the settings and lock files in the in-memory shell.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { WebSocket as UndiciWebSocket } from 'undici';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../../tests/fakes/maker.mjs';
import { startEditorBridgeFake, type EditorBridgeFake } from '../../../tests/fakes/editor-bridge.mjs';
import { claudeCodeService } from '../../ai/claudeCodeService';
import { selfBridgeService } from '../../ai/selfBridgeService';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { setTransport } from '../../platform';
import { getSetting, loadSettings, resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { MemoryShell } from '../../platform/testing/memoryShell';
import { useAuthStore } from '../../services/auth';
import { useChatStore } from '../../services/chat/chatStore';
import { useHubStore } from '../../services/hub/hubStore';
import { RELAY_TIMEOUT_MS, RELAY_TIMEOUT_TEXT } from '../../services/hub/relayRequest';
import type { TelegramMessage } from '../../services/hub/telegramPoller';
import { debugLog } from '../../services/logger';
import { useNotificationStore } from '../../services/notifications';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { KIRouterService, REFUSED_CHAT_TOAST_TITLE } from './kiRouter';

const TOKEN = FAKE_TOKENS.relayTokens[0];
const CHAT = '4711';

let maker: MakerFake;
let bridge: EditorBridgeFake | null;
let realHome: string;
let shell: MemoryShell;
let router: KIRouterService;
let logLines: string[];
let selfBridgeAsked: Array<{ text: string; folder: string }>;

function workspace(bot: string | null, localPaths = ['/work/allgemein'], name = 'Allgemein'): WorkspaceConfig {
  return {
    name,
    type: 'local',
    local_paths: localPaths,
    servers: [],
    ki: { primary: 'claude', provider_config: {} },
    telegram: { enabled: true, bot, notifications: [] },
  };
}

function useWorkspace(ws: WorkspaceConfig): void {
  useWorkspaceStore.setState({ workspaces: [ws], activeWorkspace: ws });
}

function message(text: string | null, fields: Partial<TelegramMessage> = {}): TelegramMessage {
  return { id: 31, chat_id: Number(CHAT), text, sender_username: 'anna', direction: 'incoming', ...fields };
}

async function startBridge(): Promise<EditorBridgeFake> {
  bridge = await startEditorBridgeFake({ home: realHome, idleMs: 20_000 });
  shell.writeFile(`${shell.home}/.morvik/bridges/1.json`, JSON.stringify({ port: bridge.port, workspacePath: '/work/allgemein' }));
  return bridge;
}

const sent = () => maker.relay.sent.map((s) => ({ chat_id: s.chat_id, text: s.text }));
const hubPosts = (channel: string) => (maker.hub.messages.get(channel) ?? []).map((m) => ({ content: m.content, metadata: m.metadata }));
const warnings = () => logLines.filter((l) => l.startsWith('WARN KIRouter: ')).map((l) => l.slice('WARN KIRouter: '.length));
const markedIds = () => maker.relay.markedRead.flatMap((m) => m.ids);

beforeAll(async () => {
  vi.stubGlobal('WebSocket', UndiciWebSocket);
  maker = await startMakerFake();
});
afterAll(() => maker.stop());

beforeEach(async () => {
  maker.reset();
  bridge = null;
  realHome = mkdtempSync(join(tmpdir(), 'morvik-router-'));
  shell = new MemoryShell();
  setTransport(shell.transport);
  shell.writeFile(`${shell.home}/.morvik/settings.json`, JSON.stringify({ messengerRelay: { Allgemein: { allowedChatIds: [CHAT] } } }));
  setSettingOverrides({ SERVER_BASE_URL: maker.url });
  await loadSettings();
  useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
  useWorkspace(workspace('claude'));
  useHubStore.setState({ channels: [] });
  useNotificationStore.setState({ notifications: [] });
  selfBridgeAsked = [];
  vi.spyOn(selfBridgeService, 'checkStatus').mockResolvedValue({ active: false } as never);
  vi.spyOn(selfBridgeService, 'sendRequest').mockImplementation(async (text, folder) => {
    selfBridgeAsked.push({ text, folder });
    return '';
  });
  logLines = [];
  for (const level of ['debug', 'info', 'warn', 'error'] as const)
    vi.spyOn(debugLog, level).mockImplementation((category: string, text: string) => void logLines.push(`${level.toUpperCase()} ${category}: ${text}`));
  router = new KIRouterService();
});

afterEach(async () => {
  vi.restoreAllMocks();
  vi.stubGlobal('WebSocket', UndiciWebSocket);
  await bridge?.stop();
  rmSync(realHome, { recursive: true, force: true });
  setTransport(null);
  resetSettingOverrides();
  resetWorkspaceStore();
  useAuthStore.setState({ agentToken: null });
  useHubStore.setState({ channels: [] });
});

/** Routes one message and waits until its mark-read has reached the relay. */
async function route(m: TelegramMessage): Promise<boolean> {
  const before = markedIds().length;
  const result = await router.route(m, TOKEN);
  await vi.waitFor(() => expect(markedIds().length).toBeGreaterThan(before), { timeout: 10_000 });
  return result;
}

describe('routing by bot', () => {
  const channels = [
    { id: 1, name: 'Allgemein' },
    { id: 2, name: 'Plumet-Kanal' },
    { id: 3, name: 'Morvik-Server' },
  ];
  const header = `[TELEGRAM von @anna (chat_id:${CHAT})]: Hallo`;
  const hubMeta = (target: string) => ({ source: 'telegram', ki_target: target, is_human: true, sender_override: 'Telegram' });
  const cases: Array<{
    name: string;
    bot: string | null;
    bridge?: boolean;
    channels?: typeof channels;
    sent: Array<{ chat_id: unknown; text: unknown }>;
    posts?: Record<string, unknown[]>;
    bridgeTexts?: string[];
    warnings?: string[];
  }> = [
    { name: '"claude" answers into the chat', bot: 'claude', bridge: true, sent: [{ chat_id: CHAT, text: `Echo: ${header}` }], bridgeTexts: [header] },
    { name: 'no bot set means "claude"', bot: null, bridge: true, sent: [{ chat_id: CHAT, text: `Echo: ${header}` }], bridgeTexts: [header] },
    { name: '"claude" without an answer', bot: 'claude', sent: [], warnings: ['Claude hat keine Antwort gegeben (Bridge nicht aktiv?)'] },
    { name: '"morvik" posts into the server channel', bot: 'morvik', channels, sent: [], posts: { '3': [{ content: header, metadata: hubMeta('morvik-server') }] } },
    { name: '"plumet" posts into its channel', bot: 'plumet', channels, sent: [], posts: { '2': [{ content: header, metadata: hubMeta('plumet') }] } },
    {
      name: 'a "telegram" channel wins; without a match the first channel',
      bot: 'morvik-server',
      channels: [{ id: 7, name: 'Allgemein' }, { id: 8, name: 'Telegram-Eingang' }],
      sent: [],
      posts: { '8': [{ content: header, metadata: hubMeta('morvik-server') }] },
    },
    { name: 'no name matches: the first channel', bot: 'plumet', channels: [{ id: 7, name: 'Allgemein' }], sent: [], posts: { '7': [{ content: header, metadata: hubMeta('plumet') }] } },
    { name: 'no hub channel at all', bot: 'morvik', sent: [], warnings: ['Kein Hub-Channel fuer "morvik-server" gefunden'] },
    {
      name: '"all": bridge and hub, nothing sent back',
      bot: 'all',
      bridge: true,
      channels,
      sent: [],
      bridgeTexts: [header],
      posts: { '3': [{ content: header, metadata: hubMeta('morvik-server') }] },
    },
    { name: 'any other bot: the bridge, nothing sent back', bot: 'robo', bridge: true, sent: [], bridgeTexts: [header] },
  ];
  for (const c of cases)
    it(c.name, async () => {
      useWorkspace(workspace(c.bot));
      if (c.bridge) await startBridge();
      if (c.channels) {
        maker.hub.seed({ channels: c.channels });
        useHubStore.setState({ channels: c.channels as never });
      }
      expect(await route(message('Hallo'))).toBe(true);
      expect(markedIds()).toEqual(['31']);
      expect(maker.relay.markedRead[0].token).toBe(TOKEN);
      expect(sent()).toEqual(c.sent);
      for (const [channel, posts] of Object.entries(c.posts ?? {})) expect(hubPosts(channel)).toEqual(posts);
      const asked = (bridge?.received ?? []).filter((r) => r.type === 'claude_chat').map((r) => r.payload?.message);
      expect(asked).toEqual(c.bridgeTexts ?? []);
      expect(warnings()).toEqual(c.warnings ?? []);
      expect(logLines).toContain(`INFO KIRouter: Route zu "${c.bot ?? 'claude'}": @anna → ${header.slice(0, 40)}`);
    });

  it('asks the self-bridge with the workspace folder, or DEFAULT_BOT_FOLDER without one', async () => {
    vi.mocked(selfBridgeService.checkStatus).mockResolvedValue({ active: true } as never);
    vi.mocked(selfBridgeService.sendRequest).mockImplementation(async (text, folder) => {
      selfBridgeAsked.push({ text, folder });
      return 'Erledigt';
    });
    await route(message('eins'));
    useWorkspace(workspace('claude', []));
    await route(message('zwei', { id: 32 }));
    expect(selfBridgeAsked.map((a) => a.folder)).toEqual(['/work/allgemein', getSetting('DEFAULT_BOT_FOLDER')]);
    expect(getSetting('DEFAULT_BOT_FOLDER')).toBe(`${shell.home}/morvik-bot`);
    expect(sent()).toEqual([
      { chat_id: CHAT, text: 'Erledigt' },
      { chat_id: CHAT, text: 'Erledigt' },
    ]);
  });

  it('logs a failing send and a refused reply without throwing', async () => {
    await startBridge();
    maker.script([{ status: 502 }], 'POST /api/v1/telegram/messages/send/');
    expect(await route(message('Hallo'))).toBe(true);
    expect(warnings()).toEqual(['Telegram-Antwort fehlgeschlagen: HTTP 502']);
  });
});

describe('a relay that never answers', () => {
  afterEach(() => setClock(null));
  const cases: Array<{ name: string; route: string; call: () => Promise<void>; warnings: string[] }> = [
    { name: 'mark-read', route: 'POST /api/v1/telegram/messages/mark-read/', call: () => router.markTelegramRead(31, TOKEN), warnings: [] },
    {
      name: 'send',
      route: 'POST /api/v1/telegram/messages/send/',
      call: () => router.sendTelegramReply(CHAT, 'Antwort', TOKEN),
      warnings: [`Telegram-Send Fehler: ${RELAY_TIMEOUT_TEXT}`],
    },
  ];
  for (const c of cases)
    it(`${c.name} ends after 30 s without throwing`, async () => {
      const clock = new ManualClock();
      setClock(clock);
      maker.script([{ stall: true }], c.route);
      let ended = false;
      const call = c.call().then(() => void (ended = true));
      await vi.waitFor(() => expect(maker.requests.filter((r) => `${r.method} ${r.path}` === c.route)).toHaveLength(1), { timeout: 10_000 });
      clock.advance(RELAY_TIMEOUT_MS - 1);
      await settle();
      expect(ended).toBe(false);
      clock.advance(1);
      await call;
      expect(warnings()).toEqual(c.warnings);
      expect(clock.pending).toBe(0);
    });
});

describe('slash commands', () => {
  it('answers "/STATUS " with and without a Claude Code session; "/status x" is a message', async () => {
    vi.spyOn(claudeCodeService, 'getSessionId').mockReturnValue(null);
    await route(message('/STATUS '));
    vi.mocked(claudeCodeService.getSessionId).mockReturnValue('0123456789abcdef');
    vi.spyOn(claudeCodeService, 'elapsedSeconds', 'get').mockReturnValue(42);
    vi.spyOn(claudeCodeService, 'currentToolCallCount', 'get').mockReturnValue(3);
    await route(message(' /status', { id: 32 }));
    await route(message('/status x', { id: 33 }));
    expect(sent()).toEqual([
      { chat_id: CHAT, text: 'Claude idle — keine aktive Session' },
      { chat_id: CHAT, text: 'Claude aktiv — Session: 01234567..., 42s, 3 Tools' },
    ]);
    expect(logLines.filter((l) => l.includes('Telegram-Befehl'))).toEqual(['INFO KIRouter: Telegram-Befehl: /status', 'INFO KIRouter: Telegram-Befehl: /status']);
    expect(logLines).toContain(`INFO KIRouter: Route zu "claude": @anna → [TELEGRAM von @anna (chat_id:${CHAT})]: /st`);
  });

  it('"/compact" aborts, resets and clears the chat; a failure is replied', async () => {
    const steps: string[] = [];
    const abort = vi.spyOn(claudeCodeService, 'abort').mockImplementation(async () => void steps.push('abort'));
    vi.spyOn(claudeCodeService, 'resetSession').mockImplementation(() => void steps.push('reset'));
    useChatStore.setState({ messages: { Allgemein: [{ id: 'm1', role: 'user', content: 'alt', timestamp: 1 }] as never } });
    await route(message('/compact'));
    expect(steps).toEqual(['abort', 'reset']);
    expect(useChatStore.getState().messages.Allgemein ?? []).toEqual([]);
    await vi.waitFor(() => expect(shell.callsOf('delete_chat').length).toBeGreaterThan(0));
    abort.mockRejectedValue(new Error('CLI haengt'));
    await route(message('/Compact', { id: 32 }));
    expect(sent()).toEqual([
      { chat_id: CHAT, text: 'Session kompaktiert — Claude neu gestartet, Chat geleert.' },
      { chat_id: CHAT, text: 'compact Fehler: CLI haengt' },
    ]);
    expect(warnings()).toEqual(['compact Fehler: CLI haengt']);
  });

  it('"/newterminal" replies the failure when no shell can be started', async () => {
    shell.failAlways('spawn_shell', 'keine Shell');
    await route(message('/newterminal'));
    expect(sent()).toEqual([{ chat_id: CHAT, text: 'Terminal-Fehler: keine Shell' }]);
    expect(warnings()).toEqual(['newterminal Fehler: keine Shell']);
  });
});

describe('chats that are not allowed', () => {
  const refused = (chat: number) => `Nachricht aus nicht freigegebenem Chat ${chat} verworfen`;
  // `chat` is the chat the messages come from: 99 is allowed by no workspace, CHAT by "Allgemein" only.
  const cases: Array<{ name: string; prepare: () => void; chat: number; text?: (chat: number) => string }> = [
    { name: 'a chat missing from the list', prepare: () => {}, chat: 99 },
    {
      name: 'no messaging workspace at all',
      prepare: () => useWorkspace({ ...workspace('claude'), telegram: { enabled: false, notifications: [] } }),
      chat: 99,
      text: (chat) => `Nachricht aus Chat ${chat} verworfen: Kein Workspace mit aktiviertem Messenger`,
    },
    {
      name: 'another workspace allowed the chat',
      prepare: () => {
        const anders = workspace('claude', [], 'Anders');
        useWorkspaceStore.setState({ workspaces: [workspace('claude'), anders], activeWorkspace: anders });
      },
      chat: Number(CHAT),
    },
  ];
  for (const c of cases)
    it(`${c.name}: marked read, nothing handled, named once`, async () => {
      c.prepare();
      await startBridge();
      const spawn = shell.callsOf('spawn_shell').length;
      const other = c.chat;
      expect(await route(message('Hallo', { chat_id: other }))).toBe(true);
      expect(await route(message('/newterminal', { id: 32, chat_id: other }))).toBe(true);
      expect(markedIds()).toEqual(['31', '32']);
      expect(sent()).toEqual([]);
      expect(bridge!.received.filter((r) => r.type === 'claude_chat')).toEqual([]);
      expect(shell.callsOf('spawn_shell').length).toBe(spawn);
      const text = (c.text ?? refused)(other);
      expect(warnings()).toEqual([text]);
      expect(useNotificationStore.getState().notifications.map((n) => [n.type, n.title, n.message])).toEqual([
        ['warning', REFUSED_CHAT_TOAST_TITLE, text],
      ]);
    });
});

describe('texts and triggers', () => {
  it('formats photos, missing texts and missing user names', () => {
    const cases: Array<[Partial<TelegramMessage>, string]> = [
      [{ text: null, metadata: { photo_url: 'https://t.me/p.jpg' } }, `[TELEGRAM von @anna (chat_id:${CHAT})]: [Foto: https://t.me/p.jpg]`],
      [{ text: 'Schau', metadata: { photo_url: 'https://t.me/p.jpg' } }, `[TELEGRAM von @anna (chat_id:${CHAT})]: Schau\n[Foto: https://t.me/p.jpg]`],
      [{ text: 'Hi', sender_username: null, username: '' }, `[TELEGRAM von @unbekannt (chat_id:${CHAT})]: Hi`],
      [{ text: 'Hi', sender_username: null, username: 'bob' }, `[TELEGRAM von @bob (chat_id:${CHAT})]: Hi`],
    ];
    for (const [fields, expected] of cases) expect(router.formatTelegramText(message('x', fields))).toBe(expected);
  });

  it('hands a trigger to each target', async () => {
    await startBridge();
    const ch = [{ id: 1, name: 'Plumet' }, { id: 2, name: 'Morvik-Server' }];
    maker.hub.seed({ channels: ch });
    useHubStore.setState({ channels: ch as never });
    await router.triggerKI('plumet', 'claude', 'eins');
    await router.triggerKI('claude', 'morvik', 'zwei');
    await router.triggerKI('claude', 'plumet', 'drei');
    await router.triggerKI('claude', 'telegram', 'vier');
    await router.triggerKI('claude', 'telegram', 'fuenf', 12, TOKEN);
    await router.triggerKI('claude', 'niemand', 'sechs');
    expect(bridge!.received.filter((r) => r.type === 'claude_chat').map((r) => r.payload?.message)).toEqual(['[KI-Trigger von plumet]: eins']);
    expect(hubPosts('2').map((p) => p.content)).toEqual(['[KI-Trigger von claude]: zwei']);
    expect(hubPosts('1').map((p) => p.content)).toEqual(['[KI-Trigger von claude]: drei']);
    expect(sent()).toEqual([{ chat_id: '12', text: 'fuenf' }]);
    expect(logLines).toContain('INFO KIRouter: KI-Trigger: claude → niemand: sechs');
  });
});
