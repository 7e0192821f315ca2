// @vitest-environment node
// The hub store through an outage of the maker's server: the fake is stopped
// and started again on its port (holding what the server kept, with the
// messages posted meanwhile). The real hub client, its socket (undici's
// WebSocket) and REST; timers on a manual clock.
import { WebSocket as UndiciWebSocket } from 'undici';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../../tests/fakes/maker.mjs';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { useAuthStore } from '../auth';
import { POLL_INTERVAL_MS, reconnectDelayMs, UNREACHABLE_TEXT, type HubMessage } from './hubClient';
import { resetHubStore, setHubStoreParts, useHubStore, type HubStoreParts } from './hubStore';

const NO_ANSWERS: HubStoreParts = {
  generateKIResponse: async () => null,
  buildHubWorkspaceContext: () => null,
  getHeartbeatWorkspaceInfo: () => undefined,
  hasUsableConnection: () => false,
  executeIntent: async () => ({ success: true, output: '' }),
  triggerAutoKnowledge: () => {},
  loadStartupService: async () => ({ runWorkspaceSummary: async () => {} }),
  loadKiRouter: async () => ({ routeToVSCode: async () => null, triggerKI: async () => {} }),
};

const CHANNELS = [
  { id: 1, name: 'Shop' },
  { id: 2, name: 'Ideen' },
  { id: 3, name: 'Ruhig' },
];
const msg = (id: number, content: string) => ({ id, content, sender_name: 'Anna', sender_is_agent: false, source_device: 'mobile' });
const BEFORE = { 1: [msg(11, 'vorher eins')], 2: [msg(21, 'vorher zwei')], 3: [msg(31, 'vorher drei')] };
const DURING = { 1: [msg(12, 'waehrenddessen a'), msg(13, 'waehrenddessen b')], 2: [msg(22, 'waehrenddessen c')] };

let fake: MakerFake | null;
let port: number;
let clock: ManualClock;

/** The server as it comes back: what it kept, plus the messages of the outage. */
async function serverBack(order: 'oldest-first' | 'newest-first' = 'oldest-first'): Promise<void> {
  fake = await startMakerFake({ idleMs: 120_000, port });
  fake.hub.seed({ messageOrder: order, channels: CHANNELS, messages: { 1: [...BEFORE[1], ...DURING[1]], 2: [...BEFORE[2], ...DURING[2]], 3: BEFORE[3] } });
}

async function serverAway(): Promise<void> {
  await fake?.stop();
  fake = null;
}

async function until(check: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 3000 && !check(); i++) await new Promise((r) => setTimeout(r, 10));
  if (!check()) throw new Error(`timed out waiting for ${what}`);
}

const held = (channel: number) => (useHubStore.getState().messages[String(channel)] ?? []).map((m: HubMessage) => m.content);
const state = () => useHubStore.getState();

beforeEach(async () => {
  vi.stubGlobal('WebSocket', UndiciWebSocket);
  fake = await startMakerFake({ idleMs: 120_000 });
  port = fake.port;
  fake.hub.seed({ channels: CHANNELS, messages: BEFORE });
  setSettingOverrides({ SERVER_BASE_URL: fake.url });
  useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
  clock = new ManualClock();
  setClock(clock);
  resetHubStore();
  setHubStoreParts(NO_ANSWERS);
  for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(async () => {
  resetHubStore();
  setHubStoreParts(null);
  await settle();
  await fake?.stop();
  setClock(null);
  resetSettingOverrides();
  useAuthStore.setState({ agentToken: null });
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

/** Connected over the socket, channel 1 open, channel 2 holding its messages, channel 3 never opened. */
async function connectedWithHistory(): Promise<void> {
  await state().connect();
  await until(() => state().connected && fake!.hubDevices().includes('desktop'), 'the socket');
  state().setActiveChannel('1');
  await state().loadMessages('2');
  await until(() => held(1).length === 1 && held(2).length === 1, 'the held messages');
}

describe('an outage of the hub server', () => {
  for (const order of ['oldest-first', 'newest-first'] as const)
    it(`a short one: after the socket is back every known channel has what came meanwhile, once each (${order})`, async () => {
      await connectedWithHistory();
      const unread = () => state().channels.map((c) => c.unread_count ?? 0);
      const [, ideen, ruhig] = unread();
      await serverAway();
      await until(() => !state().connected, 'the lost socket');
      await serverBack(order);
      clock.advance(reconnectDelayMs(1));
      await until(() => held(1).length === 3 && held(2).length === 2, 'the messages of the outage');
      await settle(20);
      expect(held(1)).toEqual(['vorher eins', 'waehrenddessen a', 'waehrenddessen b']);
      expect(held(2)).toEqual(['vorher zwei', 'waehrenddessen c']);
      expect(held(3)).toEqual(['vorher drei']);
      // the open channel counts nothing unread; the other one its new message
      expect(unread()).toEqual([0, ideen + 1, ruhig]);
      // a message the socket brings as well stays single
      fake!.pushHub({ type: 'message', message: { ...DURING[1][1], channel_id: 1 } });
      await settle(20);
      expect(held(1)).toHaveLength(3);
      // opening the other channel shows them
      state().setActiveChannel('2');
      expect(held(2)).toEqual(['vorher zwei', 'waehrenddessen c']);
    });

  it('a long one: polling takes over, connected only while polls succeed; the first good poll brings the outage', async () => {
    await connectedWithHistory();
    await serverAway();
    await until(() => !state().connected, 'the lost socket');
    // ten closes in a row: 2, 4, 8, 16, 30 ... s apart, then polling
    for (let n = 1; n < 10; n++) {
      clock.advance(reconnectDelayMs(n));
      await settle(20);
    }
    await until(() => vi.mocked(console.log).mock.calls.some((c) => c[0] === '[Hub] Starte REST Polling (Fallback)'), 'polling');
    await settle(20);
    expect(state().connected).toBe(false);
    clock.advance(POLL_INTERVAL_MS);
    await settle(20);
    expect(state().connected).toBe(false);

    await serverBack();
    clock.advance(POLL_INTERVAL_MS);
    await until(() => state().connected, 'the first good poll');
    await until(() => held(1).length === 3 && held(2).length === 2, 'the messages of the outage');
    expect(held(1)).toEqual(['vorher eins', 'waehrenddessen a', 'waehrenddessen b']);

    // the server fails again: polling mode says so
    fake!.script([{ status: 502, body: 'Bad Gateway' }], 'GET /api/v1/hub/channels/');
    clock.advance(POLL_INTERVAL_MS);
    await until(() => !state().connected, 'the failed poll');
    fake!.hub.addMessage(1, msg(14, 'danach'));
    clock.advance(POLL_INTERVAL_MS);
    await until(() => state().connected && held(1).length === 4, 'the next good poll');
    await settle(20);
    expect(held(1)).toEqual(['vorher eins', 'waehrenddessen a', 'waehrenddessen b', 'danach']);
  });

  it('a server missing at start: a German error, then connected within one poll interval of its return', async () => {
    await serverAway();
    await state().connect();
    expect(state()).toMatchObject({ connected: false, loading: false, error: UNREACHABLE_TEXT, channels: [] });
    clock.advance(POLL_INTERVAL_MS);
    await settle(20);
    expect(state().error).toBe(UNREACHABLE_TEXT);

    await serverBack();
    clock.advance(POLL_INTERVAL_MS);
    await until(() => state().connected, 'the connection');
    expect(state().error).toBeNull();
    expect(state().channels.map((c) => c.name)).toEqual(['Shop', 'Ideen', 'Ruhig']);
  });
});
