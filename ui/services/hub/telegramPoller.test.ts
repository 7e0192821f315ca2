// The messenger poller against the maker's fake on loopback, with the manual
// clock: timing and back-off, which messages reach the router, and which
// workspace's relay token it polls with (read from settings.json).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startMakerFake, type MakerFake } from '../../../tests/fakes/maker.mjs';
import { setClock, type TimerId } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { setTransport } from '../../platform/bridge';
import { PROTECTED_PREFIX } from '../../platform/secrets';
import { loadSettings, relayTokenOf, resetSettingOverrides, saveMessengerRelay, setSettingOverrides } from '../../platform/settings';
import { createMemoryPlatform, fakeProtect, type MemoryPlatform } from '../../platform/testing/memoryPlatform';
import { debugLog } from '../logger';
import { resetWorkspaceStore, useWorkspaceStore } from '../workspaces/workspaceStore';
import { RELAY_TIMEOUT_MS, RELAY_TIMEOUT_TEXT } from './relayRequest';
import { POLL_INTERVAL_MS, setMessengerRouter, TelegramPollerService, type TelegramMessage } from './telegramPoller';

const TOKEN = 'relay-token-a';
const UNREAD = 'GET /api/v1/telegram/messages/';

/** A manual clock that remembers the wait of every timer set, and the waits of those still to come by timer. */
class RecordingClock extends ManualClock {
  delays: number[] = [];
  live = new Map<TimerId, number>();
  override setTimeout(fn: () => void, ms: number): TimerId {
    this.delays.push(ms);
    const id: TimerId = super.setTimeout(() => {
      this.live.delete(id);
      fn();
    }, ms);
    this.live.set(id, ms);
    return id;
  }
  override clearTimeout(id: TimerId): void {
    this.live.delete(id);
    super.clearTimeout(id);
  }
  /** The waits of the timers still to come, in the order they were set. */
  liveWaits(): number[] {
    return [...this.live.values()];
  }
}

let fake: MakerFake;
let clock: RecordingClock;
let platform: MemoryPlatform;
let poller: TelegramPollerService;
let routed: Array<{ message: TelegramMessage; token: string }>;
let logLines: string[];

function workspace(name: string, enabled: boolean): WorkspaceConfig {
  return {
    name,
    type: 'local',
    local_paths: [],
    servers: [],
    ki: { primary: 'claude', provider_config: {} },
    telegram: { enabled, bot: 'claude', notifications: [] },
  };
}

async function relaySettings(entries: Record<string, string>): Promise<void> {
  platform.dirs.add(`${platform.home}/.morvik`);
  const section = Object.fromEntries(Object.entries(entries).map(([ws, token]) => [ws, { token: `${PROTECTED_PREFIX}${fakeProtect(token)}`, allowedChatIds: [] }]));
  platform.files.set(`${platform.home}/.morvik/settings.json`, JSON.stringify({ messengerRelay: section }));
  resetSettingOverrides();
  setSettingOverrides({ SERVER_BASE_URL: fake.url });
  await loadSettings();
}

const unreadRequests = () => fake.requests.filter((r) => r.path === '/api/v1/telegram/messages/' && r.method === 'GET');

/**
 * Fires the pending poll and waits until it has scheduled the next; answers
 * that wait. A timer the poll sets for its own request does not count.
 */
async function pollOnce(): Promise<number> {
  expect(clock.live.size).toBe(1);
  const [[, wait]] = [...clock.live];
  clock.advance(wait);
  const ofThePoll = new Set(clock.live.keys());
  let next = 0;
  await vi.waitFor(
    () => {
      const fresh = [...clock.live].filter(([id]) => !ofThePoll.has(id));
      expect(fresh).toHaveLength(1);
      next = fresh[0][1];
    },
    { timeout: 10_000 },
  );
  return next;
}

beforeAll(async () => {
  fake = await startMakerFake({ relayTokens: [TOKEN, 'relay-token-b'] });
});
afterAll(() => fake.stop());

beforeEach(async () => {
  fake.reset();
  clock = new RecordingClock();
  setClock(clock);
  platform = createMemoryPlatform();
  setTransport(platform.transport);
  await relaySettings({ Allgemein: TOKEN });
  useWorkspaceStore.setState({ workspaces: [workspace('Allgemein', true)], activeWorkspace: workspace('Allgemein', true) });
  routed = [];
  setMessengerRouter(async () => ({
    route: async (message, token) => {
      routed.push({ message, token });
      return true;
    },
  }));
  logLines = [];
  for (const level of ['debug', 'info', 'warn', 'error'] as const)
    vi.spyOn(debugLog, level).mockImplementation((category: string, message: string) => void logLines.push(`${level.toUpperCase()} ${category}: ${message}`));
  poller = new TelegramPollerService();
});

afterEach(() => {
  poller.stop();
  vi.restoreAllMocks();
  setMessengerRouter(null);
  setClock(null);
  setTransport(null);
  resetSettingOverrides();
  resetWorkspaceStore();
});

describe('poll timing', () => {
  const failure = { status: 500 };
  const cases: Array<{ name: string; prepare?: () => Promise<void> | void; script?: object[]; waits: number[]; warnings: string[]; requests?: number }> = [
    { name: 'first poll after 500 ms, then every 2.5 s', waits: [500, 2500, 2500], warnings: [] },
    {
      name: 'no token: no request, no log line, again in 10 s',
      prepare: async () => {
        await relaySettings({});
      },
      waits: [500, 10_000, 10_000],
      warnings: [],
      requests: 0,
    },
    { name: '404: a warning, the next try in 30 s', script: [{ status: 404 }], waits: [500, 30_000, 2500], warnings: ['Telegram API Endpoint nicht gefunden'] },
    {
      name: 'failures 1 to 12: back-off after the fifth, warnings for the first three',
      script: Array(12).fill(failure),
      waits: [500, 2500, 2500, 2500, 2500, 2500, 15_000, 17_500, 20_000, 22_500, 25_000, 27_500, 30_000, 2500],
      warnings: Array(3).fill('Poll-Fehler: HTTP 500'),
    },
    {
      name: 'a 200 answer that is not JSON counts as a failure for the back-off',
      script: Array(6).fill({ body: '<html>Anmeldung</html>', contentType: 'text/html' }),
      waits: [500, 2500, 2500, 2500, 2500, 2500, 15_000, 2500],
      warnings: Array(3).fill('Poll-Fehler: Antwort ist kein JSON'),
    },
    {
      name: 'an object without messages resets the failure count',
      script: [...Array(6).fill(failure), { body: { detail: 'nichts' } }, failure],
      waits: [500, 2500, 2500, 2500, 2500, 2500, 15_000, 2500, 2500],
      warnings: [...Array(3).fill('Poll-Fehler: HTTP 500'), 'Poll-Fehler: HTTP 500'],
    },
  ];
  for (const c of cases)
    it(c.name, async () => {
      await c.prepare?.();
      if (c.script) fake.script(c.script as never, UNREAD);
      poller.start();
      expect(poller.isRunning()).toBe(true);
      const waits = [clock.delays[0]];
      while (waits.length < c.waits.length) waits.push(await pollOnce());
      expect(waits).toEqual(c.waits);
      expect(logLines.filter((l) => l.startsWith('WARN')).map((l) => l.replace('WARN TelegramPoller: ', ''))).toEqual(c.warnings);
      if (c.requests !== undefined) expect(unreadRequests()).toHaveLength(c.requests);
      else expect(unreadRequests().every((r) => r.headers['x-api-token'] === TOKEN)).toBe(true);
      expect(logLines.filter((l) => l.includes('TelegramPoller') && l.startsWith('INFO'))).toEqual(['INFO TelegramPoller: Gestartet']);
    });

  it('leaves no timer after a stop during a running poll, and one after the next start', async () => {
    fake.script({ hold: true, body: [{ id: 1, chat_id: 5, text: 'spaet' }] }, UNREAD);
    poller.start();
    clock.advance(500);
    await vi.waitFor(() => expect(unreadRequests()).toHaveLength(1), { timeout: 10_000 });
    poller.stop();
    poller.start();
    poller.stop();
    fake.releaseHeld();
    // the held poll ends and schedules nothing
    await vi.waitFor(() => expect(poller.stats.received).toBe(1), { timeout: 10_000 });
    await settle();
    expect(clock.pending).toBe(0);
    poller.start();
    expect(clock.pending).toBe(1);
    poller.start();
    expect(clock.pending).toBe(1);
    expect(logLines.filter((l) => l.includes('Gestoppt'))).toHaveLength(2);
  });

  it('starts once more during a held poll without a second timer', async () => {
    fake.script({ hold: true }, UNREAD);
    poller.start();
    clock.advance(500);
    await vi.waitFor(() => expect(unreadRequests()).toHaveLength(1), { timeout: 10_000 });
    poller.stop();
    poller.start();
    // only the held request's own time-out waits
    expect(clock.liveWaits()).toEqual([RELAY_TIMEOUT_MS]);
    fake.releaseHeld();
    await vi.waitFor(() => expect(clock.liveWaits()).toEqual([POLL_INTERVAL_MS]), { timeout: 10_000 });
    clock.advance(2500);
    await vi.waitFor(() => expect(unreadRequests()).toHaveLength(2), { timeout: 10_000 });
  });

  it('a poll the relay never answers ends after 30 s as a failure, and polling goes on with its back-off', async () => {
    fake.script([...Array(6).fill({ stall: true }), { body: [{ id: 4, chat_id: 5, text: 'wieder da' }] }], UNREAD);
    poller.start();
    const waits: number[] = [];
    for (let round = 1; round <= 6; round++) {
      clock.advance(clock.liveWaits()[0]);
      await vi.waitFor(() => expect(unreadRequests()).toHaveLength(round), { timeout: 10_000 });
      expect(clock.liveWaits()).toEqual([RELAY_TIMEOUT_MS]);
      clock.advance(RELAY_TIMEOUT_MS - 1);
      await settle();
      expect(clock.liveWaits()).toEqual([RELAY_TIMEOUT_MS]);
      // the request's time-out fires; the poll ends and schedules the next
      clock.advance(1);
      await vi.waitFor(() => expect(clock.liveWaits()).toHaveLength(1), { timeout: 10_000 });
      waits.push(clock.liveWaits()[0]);
    }
    expect(waits).toEqual([2500, 2500, 2500, 2500, 2500, 15_000]);
    expect(await pollOnce()).toBe(2500);
    await vi.waitFor(() => expect(routed.map((r) => r.message.text)).toEqual(['wieder da']), { timeout: 10_000 });
    expect(logLines.filter((l) => l.startsWith('WARN TelegramPoller'))).toEqual(Array(3).fill(`WARN TelegramPoller: Poll-Fehler: ${RELAY_TIMEOUT_TEXT}`));
  });
});

describe('messages', () => {
  const ids = (n: number, from = 1) => Array.from({ length: n }, (_, i) => ({ id: from + i, chat_id: 5, text: `m${from + i}`, direction: 'incoming' }));
  const cases: Array<{ name: string; polls: Array<Array<Record<string, unknown>>>; shape?: 'array' | 'messages'; texts: string[]; received: number; check?: () => void }> = [
    {
      name: 'the mark makes any direction incoming and is taken off the text',
      polls: [[{ id: 1, chat_id: 5, text: '[MESSENGER] wort', direction: 'outgoing', sender_username: 'anna' }]],
      texts: ['wort'],
      received: 1,
      check: () => {
        expect(routed[0].message.username).toBe('anna');
        expect(routed[0].token).toBe(TOKEN);
        expect(logLines).toContain('INFO TelegramPoller: Nachricht #1 von @anna: wort');
      },
    },
    {
      name: 'another direction without the mark is neither routed nor counted, also when listed again',
      polls: [[{ id: 2, chat_id: 5, text: 'antwort', direction: 'outgoing' }], [{ id: 2, chat_id: 5, text: 'antwort', direction: 'outgoing' }]],
      texts: [],
      received: 0,
    },
    {
      name: 'a seen id is skipped; the answer may come under messages',
      polls: [[{ id: 3, chat_id: 5, text: 'eins', telegram_message_id: 77, username: 'bob' }], [{ id: '3', chat_id: 5, text: 'eins' }]],
      shape: 'messages',
      texts: ['eins'],
      received: 1,
      check: () => expect(logLines).toContain('INFO TelegramPoller: Nachricht #77 von @bob: eins'),
    },
    {
      name: '501 ids keep the newest 200; a dropped id is routed again',
      polls: [ids(501), [{ id: 1, chat_id: 5, text: 'wieder' }, { id: 501, chat_id: 5, text: 'gesehen' }]],
      texts: [...ids(501).map((m) => m.text), 'wieder'],
      received: 502,
    },
  ];
  for (const c of cases)
    it(c.name, async () => {
      fake.script(
        c.polls.map((list) => ({ body: c.shape === 'messages' ? { messages: list } : list })),
        UNREAD,
      );
      poller.start();
      for (let i = 0; i < c.polls.length; i++) await pollOnce();
      await vi.waitFor(() => expect(routed.map((r) => r.message.text)).toEqual(c.texts), { timeout: 10_000 });
      expect(poller.stats.received).toBe(c.received);
      expect(poller.stats.routed).toBe(c.texts.length);
      c.check?.();
    });

  it('counts a failing route as an error and keeps polling', async () => {
    setMessengerRouter(async () => ({ route: async () => Promise.reject(new Error('kaputt')) }));
    fake.script({ body: [{ id: 9, chat_id: 5, text: 'x' }] }, UNREAD);
    poller.start();
    expect(await pollOnce()).toBe(2500);
    await vi.waitFor(() => expect(poller.stats.errors).toBe(1), { timeout: 10_000 });
    expect(logLines).toContain('WARN TelegramPoller: Route-Fehler: kaputt');
    expect(poller.stats.routed).toBe(0);
  });
});

describe('the relay token', () => {
  const cases: Array<{ name: string; tokens: Record<string, string>; list: WorkspaceConfig[]; active: WorkspaceConfig | null; expected: string | null }> = [
    { name: "the active workspace's", tokens: { A: TOKEN, B: 'relay-token-b' }, list: [workspace('B', true), workspace('A', false)], active: workspace('A', false), expected: TOKEN },
    { name: 'the first enabled workspace with a token', tokens: { B: 'relay-token-b' }, list: [workspace('A', true), workspace('C', false), workspace('B', true)], active: workspace('A', true), expected: 'relay-token-b' },
    { name: 'none: the poller idles', tokens: { C: TOKEN }, list: [workspace('A', true), workspace('C', false)], active: null, expected: null },
  ];
  for (const c of cases)
    it(c.name, async () => {
      await relaySettings(c.tokens);
      useWorkspaceStore.setState({ workspaces: c.list, activeWorkspace: c.active });
      poller.start();
      await pollOnce();
      if (c.expected === null) expect(unreadRequests()).toHaveLength(0);
      else expect(unreadRequests().map((r) => r.headers['x-api-token'])).toEqual([c.expected]);
    });

  it('reads back a saved token after a fresh load and never logs it', async () => {
    await relaySettings({});
    expect(await saveMessengerRelay('Allgemein', { token: 'relay-token-b', allowedChatIds: ['5'] })).toEqual({ ok: true });
    const text = platform.files.get(`${platform.home}/.morvik/settings.json`)!;
    expect(text).not.toContain('relay-token-b');
    resetSettingOverrides();
    setSettingOverrides({ SERVER_BASE_URL: fake.url });
    await loadSettings();
    expect(relayTokenOf('Allgemein')).toBe('relay-token-b');
    fake.script({ status: 503 }, UNREAD);
    poller.start();
    await pollOnce();
    await pollOnce();
    expect(unreadRequests().map((r) => r.headers['x-api-token'])).toEqual(['relay-token-b', 'relay-token-b']);
    expect(logLines.length).toBeGreaterThan(1);
    expect(logLines.join('\n')).not.toContain('relay-token-b');
  });
});
