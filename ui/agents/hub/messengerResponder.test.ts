// @vitest-environment node
// The messenger responder against the maker fake on 127.0.0.1 (the real hub
// client), with a recording stand-in for the Claude Code print run, the real
// hub redaction and the hub store's trust rules; timers on a manual clock.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../../tests/fakes/maker.mjs';
import { heartService } from '../../ai/heartService';
import { ManualClock, settle } from '../../base/testing/manualClock';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { setTransport } from '../../platform';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { createMemoryPlatform, type MemoryPlatform } from '../../platform/testing/memoryPlatform';
import { useAuthStore } from '../../services/auth';
import type { HubMessage } from '../../services/hub/hubClient';
import { resetHubStore } from '../../services/hub/hubStore';
import { debugLog } from '../../services/logger';
import { useNotificationStore } from '../../services/notifications';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { HUB_SECRET_MARK } from './hubRedact';
import {
  APOLOGY_TEXT,
  MessengerResponder,
  NO_ANSWER_TEXT,
  PROGRESS_TEXT,
  TICK_MS,
} from './messengerResponder';

// The channels the responder names to the hub store, in order.
// `readsBefore`: how many message reads had reached the hub when they were named.
const named = vi.hoisted(() => ({ lists: [] as string[][], readsBefore: [] as number[], reads: (): number => 0 }));
vi.mock('../../services/hub/hubStore', async (original) => {
  const store = await original<typeof import('../../services/hub/hubStore')>();
  return {
    ...store,
    setMessengerChannels: (ids: readonly string[] | null) => {
      named.lists.push(ids === null ? [] : [...ids]);
      named.readsBefore.push(named.reads());
      store.setMessengerChannels(ids);
    },
  };
});

interface PrintArgs {
  prompt: string;
  systemPrompt: string | null;
  model: string | null;
  cwd: string | null;
  allowedTools: string;
}

const LEGAL = '/home/tester/.morvik/rechtsgrundlagen.md';

let fake: MakerFake;
let platform: MemoryPlatform;
let clock: ManualClock;
let responder: MessengerResponder;
let runs: PrintArgs[];
/** What the next print run does. */
let answer: (args: PrintArgs) => Promise<string> | string;
let logged: string[];

const ws = (name: string, dir?: string): WorkspaceConfig => ({
  name,
  type: 'local',
  local_paths: dir ? [dir] : [],
  servers: [],
  projects: [],
  ki: { primary: 'claude', provider_config: {} },
  telegram: { enabled: false, bot: null, notifications: [] },
});

/** A message a phone writes: a trusted person, marked human. */
const phone = (content: string, extra: Partial<HubMessage> = {}): Partial<HubMessage> => ({
  content,
  sender_name: 'Anna',
  sender_is_agent: false,
  source_device: 'mobile',
  metadata: { is_human: true },
  ...extra,
});

const write = (channel: number, fields: Partial<HubMessage>) => fake.hub.addMessage(channel, fields as Record<string, unknown>);
/** The responder's own posts in a channel. */
const posted = (channel: number) => (fake.hub.messages.get(String(channel)) ?? []).filter((m) => m.metadata?.source === 'messenger' && m.metadata?.auto_reply === true);
const hubPosts = (method: string, path: string) => fake.requests.filter((r) => r.method === method && r.path === `/api/v1/hub${path}`);

beforeAll(async () => {
  fake = await startMakerFake({ idleMs: 120_000 });
});
afterAll(async () => {
  await fake.stop();
});

beforeEach(() => {
  fake.reset();
  fake.hub.seed({
    channels: [
      { id: 1, name: 'shop' },
      { id: 2, name: 'Blog' },
      { id: 7, name: 'Morvik Messenger' },
    ],
  });
  setSettingOverrides({ SERVER_BASE_URL: fake.url, HUB_TRUSTED_SENDERS: 'Anna, Ben', GENERAL_MESSENGER_CHANNEL_ID: '' });
  useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
  useNotificationStore.setState({ notifications: [] });
  platform = createMemoryPlatform();
  setTransport(platform.transport);
  runs = [];
  answer = (args) => `Erledigt: ${args.prompt}`;
  platform.commands.set('run_claude_print', async (args: PrintArgs) => {
    runs.push(args);
    return answer(args);
  });
  heartService.legalRefPath = LEGAL;
  resetWorkspaceStore();
  useWorkspaceStore.setState({ workspaces: [ws('Shop', '/srv/shop'), ws('Blog')] });
  resetHubStore();
  named.lists = [];
  named.readsBefore = [];
  named.reads = () => fake.requests.filter((r) => r.method === 'GET' && r.path.endsWith('/messages/')).length;
  clock = new ManualClock();
  responder = new MessengerResponder({ clock });
  logged = [];
  for (const level of ['info', 'warn', 'error'] as const)
    vi.spyOn(debugLog, level).mockImplementation((category: string, message: string) => void logged.push(`${level} ${category}: ${message}`));
});

afterEach(() => {
  resetSettingOverrides();
  resetHubStore();
  useAuthStore.setState({ agentToken: null });
  vi.restoreAllMocks();
});

describe('who is carried out', () => {
  const cases: Array<[string, Partial<HubMessage>, boolean, boolean]> = [
    ['source "mobile" without is_human', { metadata: { source: 'mobile' } }, true, true],
    ['is_human', {}, true, true],
    ['is_human with auto_reply', { metadata: { is_human: true, auto_reply: true } }, false, false],
    ['is_human with system_notice', { metadata: { is_human: true, system_notice: true } }, false, false],
    ['is_human with source "messenger"', { metadata: { is_human: true, source: 'messenger' } }, false, false],
    ['source "mobile-bridge"', { metadata: { is_human: true, source: 'mobile-bridge' } }, false, false],
    ['no metadata', { metadata: undefined }, false, false],
    ['an untrusted sender', { sender_name: 'Mallory' }, true, false],
    ['a trusted name that the hub gives to an agent', { sender_is_agent: true }, true, false],
    ['a message from this desktop', { source_device: 'desktop' }, true, false],
  ];

  it.each(cases)('%s', async (_case, fields, human, carried) => {
    await responder.start();
    const message = write(1, phone('Baue den Shop', fields)) as HubMessage;

    expect(responder.isHuman(message)).toBe(human);
    await responder.tick();

    expect(runs.map((r) => r.prompt)).toEqual(carried ? ['Baue den Shop'] : []);
    expect(responder.seen.has(String(message.id))).toBe(true);
    expect(posted(1)).toHaveLength(carried ? 2 : 0);
  });

  it('names an untrusted person once per program run, and no agent', async () => {
    await responder.start();
    write(1, phone('eins', { sender_name: 'Mallory' }));
    write(2, phone('zwei', { sender_name: 'Mallory' }));
    write(2, phone('drei', { sender_name: 'Bot', sender_is_agent: true }));
    await responder.tick();
    await responder.tick();

    expect(useNotificationStore.getState().notifications.map((n) => [n.type, n.message])).toEqual([
      ['warning', 'Absender "Mallory" ist nicht freigegeben (Einstellungen \u2192 Konto \u2192 Hub)'],
    ]);
    expect(runs).toEqual([]);
  });
});

describe('ticks', () => {
  it('carries out only the last of several new human messages, trimmed', async () => {
    await responder.start();
    const first = write(1, phone('Erste Aufgabe'));
    write(1, { content: 'ich bin ein Agent', sender_name: 'Bot', sender_is_agent: true });
    write(1, phone('  Zweite Aufgabe \n'));
    await responder.tick();
    await responder.tick();

    expect(runs.map((r) => r.prompt)).toEqual(['Zweite Aufgabe']);
    expect(responder.seen.has(String(first.id))).toBe(true);
    expect(logged).toContain('info Messenger: [Shop] Zweite Aufgabe');
  });

  it('takes the last message also when the hub lists the newest first', async () => {
    fake.hub.seed({ messageOrder: 'newest-first' });
    await responder.start();
    write(1, phone('Erste Aufgabe'));
    write(1, phone('Zweite Aufgabe'));
    await responder.tick();
    expect(runs.map((r) => r.prompt)).toEqual(['Zweite Aufgabe']);
  });

  it('answers at most once per tick, the targets in order', async () => {
    await responder.start();
    write(2, phone('Blog-Aufgabe'));
    write(1, phone('Shop-Aufgabe'));
    await responder.tick();
    expect(runs.map((r) => r.prompt)).toEqual(['Shop-Aufgabe']);
    await responder.tick();
    expect(runs.map((r) => r.prompt)).toEqual(['Shop-Aufgabe', 'Blog-Aufgabe']);
    await responder.tick();
    expect(runs).toHaveLength(2);
  });

  it('skips a tick while a run is under way; what arrived meanwhile is answered afterwards', async () => {
    await responder.start();
    let release!: (text: string) => void;
    answer = () => new Promise((resolve) => (release = resolve));
    write(1, phone('Langsame Aufgabe'));
    const running = responder.tick();
    await vi.waitFor(() => expect(runs).toHaveLength(1), { timeout: 20_000 });
    expect(responder.busy).toBe(true);

    write(2, phone('Blog-Aufgabe'));
    await responder.tick();
    expect(runs).toHaveLength(1);

    release('fertig');
    await running;
    expect(responder.busy).toBe(false);
    answer = () => 'auch fertig';
    await responder.tick();
    expect(runs.map((r) => r.prompt)).toEqual(['Langsame Aufgabe', 'Blog-Aufgabe']);
  });

  it('posts the progress notice and the reply with their metadata', async () => {
    await responder.start();
    write(1, phone('Status?'));
    await responder.tick();

    expect(posted(1).map((m) => [m.content, m.message_type, m.metadata])).toEqual([
      [PROGRESS_TEXT, 'text', { auto_reply: true, source_device: 'desktop', source: 'messenger', progress: true }],
      ['Erledigt: Status?', 'text', { auto_reply: true, source_device: 'desktop', source: 'messenger' }],
    ]);
    expect(logged).toContain('info Messenger: [Shop] Antwort gesendet (17 Zeichen)');
    // Its own posts are never carried out.
    await responder.tick();
    expect(runs).toHaveLength(1);
  });

  const token = `sk-ant-api03-${'A'.repeat(40)}`;
  it.each<[string, () => Promise<string> | string, string]>([
    ['a long answer is cut to 8,000 characters', () => 'x'.repeat(9_000), 'x'.repeat(8_000)],
    ['an empty answer', () => '  \n ', NO_ANSWER_TEXT],
    ['a failing run posts the apology', () => Promise.reject(new Error('CLI nicht gefunden')), APOLOGY_TEXT],
    ['an answer with a token is posted without it', () => `Fertig, Schluessel ${token} gesetzt.`, `Fertig, Schluessel ${HUB_SECRET_MARK} gesetzt.`],
  ])('%s', async (_case, run, reply) => {
    answer = run;
    await responder.start();
    write(1, phone('Mach was'));
    await responder.tick();
    expect(posted(1).map((m) => m.content)).toEqual([PROGRESS_TEXT, reply]);
    expect(responder.busy).toBe(false);
  });

  it('logs a failing run', async () => {
    answer = () => Promise.reject(new Error('CLI nicht gefunden'));
    await responder.start();
    write(1, phone('Mach was'));
    await responder.tick();
    expect(logged).toContain('warn Messenger: [Shop] Fehler: CLI nicht gefunden');
  });

  it('answers again after the reply and the apology could not be posted', async () => {
    await responder.start();
    fake.script([{ status: 503, body: 'weg' }, { status: 503, body: 'weg' }], 'POST /api/v1/hub/channels/1/messages/');
    write(1, phone('Erste'));
    await responder.tick();
    // the progress notice took the first failure, the reply the second; the apology got through
    expect(posted(1).map((m) => m.content)).toEqual([APOLOGY_TEXT]);

    fake.script([{ status: 503 }, { status: 503 }, { status: 503 }], 'POST /api/v1/hub/channels/1/messages/');
    write(1, phone('Zweite'));
    await responder.tick();
    expect(responder.busy).toBe(false);
    expect(logged.filter((l) => l === 'warn Messenger: [Shop] Fehler: Senden fehlgeschlagen: 503')).toHaveLength(3);

    write(1, phone('Dritte'));
    await responder.tick();
    expect(runs.map((r) => r.prompt)).toEqual(['Erste', 'Zweite', 'Dritte']);
    expect(posted(1).map((m) => m.content).slice(-2)).toEqual([PROGRESS_TEXT, 'Erledigt: Dritte']);
  });

  it('ticks every 4 s once started', async () => {
    await responder.start();
    write(1, phone('Per Timer'));
    clock.advance(TICK_MS - 1);
    await settle();
    expect(runs).toEqual([]);
    clock.advance(1);
    await vi.waitFor(() => expect(posted(1)).toHaveLength(2), { timeout: 20_000 });
  });
});

describe('channels', () => {
  it('marks the 50 newest messages of every target seen at start', async () => {
    setSettingOverrides({ GENERAL_MESSENGER_CHANNEL_ID: '7' });
    const old = Array.from({ length: 60 }, (_, i) => phone(`alt ${i}`));
    fake.hub.seed({ messages: { 1: old, 7: old.slice(0, 3) } });
    await responder.start();

    expect(responder.seen.size).toBe(53);
    expect(logged).toContain('info Messenger: Gestartet - 2 Projekt-Kanaele + allgemein');
    expect(hubPosts('GET', '/channels/1/messages/').map((r) => r.query.limit)).toEqual(['50']);
    await responder.tick();
    expect(runs).toEqual([]);

    write(1, phone('neu'));
    await responder.tick();
    expect(runs.map((r) => r.prompt)).toEqual(['neu']);
    expect(hubPosts('GET', '/channels/1/messages/').map((r) => r.query.limit)).toEqual(['50', '15', '15']);
    await responder.start();
    expect(hubPosts('GET', '/channels/1/messages/')).toHaveLength(3);
  });

  it('creates a missing workspace channel once and matches names regardless of case', async () => {
    useWorkspaceStore.setState({ workspaces: [ws('Shop', '/srv/shop'), ws('Neu', '/srv/neu')] });
    await responder.start();
    await responder.syncProjectChannels();

    const created = hubPosts('POST', '/channels/');
    expect(created.map((r) => r.body)).toEqual([
      { name: 'Neu', description: 'Morvik Projekt', channel_type: 'group', mode: 'direct' },
    ]);
    const neu = fake.hub.channels.find((c) => c.name === 'Neu')!;
    expect(responder.allTargets()).toEqual([
      { channelId: '1', name: 'Shop', dir: '/srv/shop' },
      { channelId: String(neu.id), name: 'Neu', dir: '/srv/neu' },
    ]);
  });

  it('keeps the targets and creates nothing when the channel list fails', async () => {
    useWorkspaceStore.setState({ workspaces: [ws('Shop', '/srv/shop'), ws('Neu')] });
    await responder.start();
    const before = responder.allTargets();
    expect(before).toHaveLength(2);

    fake.hub.channels = fake.hub.channels.filter((c) => c.name !== 'Neu');
    fake.script([{ status: 500, body: 'kaputt' }], 'GET /api/v1/hub/channels/');
    await responder.syncProjectChannels();
    expect(responder.allTargets()).toEqual(before);
    expect(hubPosts('POST', '/channels/')).toHaveLength(1);
    expect(logged).toContain(
      'warn Messenger: Kanal-Liste nicht abrufbar - ueberspringe Sync (verhindert Duplikate): Hub API Fehler: 500 Internal Server Error',
    );
  });

  it('keeps the targets while the workspace list is empty, and logs a channel that cannot be created', async () => {
    await responder.start();
    const before = responder.allTargets();
    useWorkspaceStore.setState({ workspaces: [] });
    await responder.syncProjectChannels();
    expect(responder.allTargets()).toEqual(before);

    useWorkspaceStore.setState({ workspaces: [ws('Shop', '/srv/shop'), ws('Neu')] });
    fake.script([{ status: 400, body: 'nein' }], 'POST /api/v1/hub/channels/');
    await responder.syncProjectChannels();
    expect(responder.allTargets().map((t) => t.name)).toEqual(['Shop']);
    expect(logged).toContain('warn Messenger: Kanal fuer "Neu" konnte nicht angelegt werden: Channel erstellen fehlgeschlagen: 400 - nein');
  });

  it('does not carry out what a channel held before it joined at a later sync', async () => {
    await responder.start();
    fake.hub.seed({ channels: [...fake.hub.channels, { id: 9, name: 'Spaeter' }], messages: { 9: [phone('alte Anweisung')] } });
    useWorkspaceStore.setState({ workspaces: [ws('Shop', '/srv/shop'), ws('Blog'), ws('Spaeter', '/srv/spaeter')] });
    await responder.syncProjectChannels();
    expect(responder.allTargets().map((t) => t.name)).toEqual(['Shop', 'Blog', 'Spaeter']);

    await responder.tick();
    expect(runs).toEqual([]);
    write(9, phone('neue Anweisung'));
    await responder.tick();
    expect(runs.map((r) => [r.prompt, r.cwd])).toEqual([['neue Anweisung', '/srv/spaeter']]);
  });

  it('marks a target seen at its first tick when its history could not be read before', async () => {
    write(1, phone('alte Anweisung'));
    fake.script([{ status: 500 }], 'GET /api/v1/hub/channels/1/messages/');
    await responder.start();
    await responder.tick();
    expect(runs).toEqual([]);
    write(1, phone('neue Anweisung'));
    await responder.tick();
    expect(runs.map((r) => r.prompt)).toEqual(['neue Anweisung']);
  });

  it('serves the general channel first, and none while its setting is empty', async () => {
    await responder.start();
    expect(responder.allTargets().map((t) => t.channelId)).toEqual(['1', '2']);
    expect(fake.requests.some((r) => r.path.includes('/channels//'))).toBe(false);

    setSettingOverrides({ GENERAL_MESSENGER_CHANNEL_ID: '7' });
    expect(responder.allTargets()[0]).toEqual({ channelId: '7', name: 'Morvik Desktop', dir: '' });
    await responder.tick(); // its history is marked first
    write(1, phone('Shop-Aufgabe'));
    write(7, phone('Allgemeine Frage'));
    await responder.tick();
    expect(runs.map((r) => r.prompt)).toEqual(['Allgemeine Frage']);
  });

  it('names its channels to the hub store after each sync, and nothing before start', async () => {
    setSettingOverrides({ GENERAL_MESSENGER_CHANNEL_ID: '7' });
    await responder.syncProjectChannels();
    expect(named.lists).toEqual([]);

    await responder.start();
    expect(named.lists).toEqual([['7', '1', '2']]);
    expect(named.readsBefore).toEqual([0]);

    useWorkspaceStore.setState({ workspaces: [ws('Blog')] });
    await responder.syncProjectChannels();
    expect(named.lists.at(-1)).toEqual(['7', '2']);
  });
});

describe('the run', () => {
  const projectPrompt =
    'Du bist Morvik Desktop und arbeitest am Projekt "Shop" im Ordner /srv/shop. Fuehre die Aufgabe DORT aus (Dateien/Befehle in diesem Projekt).' +
    ' Nur wenn das Projekt online geht / fuer andere zugaenglich ist (sonst ignorieren): pruefe EU-Recht anhand der Datei "/home/tester/.morvik/rechtsgrundlagen.md" (dort nachschlagen) und bau das Noetige gleich mit.' +
    ' Antworte dem Nutzer aufs HANDY SEHR KURZ (max 2-3 Saetze): nur WAS du gemacht hast + das Ergebnis. KEINE langen Logs, KEINE Code-Bloecke, keine Schritt-fuer-Schritt-Ausgabe. Wenn der Nutzer "mehr" oder "Details" schreibt, dann ausfuehrlicher.';
  const generalPrompt =
    'Du bist Morvik Desktop und antwortest dem Nutzer ueber den Morvik Messenger (Handy).' +
    ' Antworte dem Nutzer aufs HANDY SEHR KURZ (max 2-3 Saetze): nur WAS du gemacht hast + das Ergebnis. KEINE langen Logs, KEINE Code-Bloecke, keine Schritt-fuer-Schritt-Ausgabe. Wenn der Nutzer "mehr" oder "Details" schreibt, dann ausfuehrlicher.';

  const TOOLS =
    'Bash(*),Read(*),Write(*),Edit(*),Glob(*),Grep(*),WebFetch(*),WebSearch(*),mcp__morvik__schedule_task,mcp__morvik__vault_get,mcp__morvik__memory_search';

  it.each([
    ['a workspace with a folder', 1, projectPrompt, '/srv/shop'],
    ['a workspace without one', 2, generalPrompt, null],
  ] as const)('%s', async (_case, channel, systemPrompt, cwd) => {
    await responder.start();
    write(channel, phone('Was gibt es Neues?'));
    await responder.tick();
    expect(runs).toEqual([{ prompt: 'Was gibt es Neues?', systemPrompt, model: null, cwd, allowedTools: TOOLS }]);
  });

});
