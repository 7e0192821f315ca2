// The request module against the fake of the maker's server on loopback.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../tests/fakes/maker.mjs';
import { useAuthStore } from './auth';
import { debugLog } from './logger';
import { makerRequest, MakerRequestError, NO_SERVER_TEXT, readList, UNREACHABLE_SERVER_TEXT, type MakerAuth } from './makerServer';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';

let fake: MakerFake;
let logged: string[];

beforeAll(async () => {
  fake = await startMakerFake({ relayTokens: ['relay-of-workspace'] });
});
afterAll(() => fake.stop());

beforeEach(() => {
  fake.reset();
  setSettingOverrides({ SERVER_BASE_URL: fake.url, SHARED_API_TOKEN: FAKE_TOKENS.sharedToken });
  useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
  logged = [];
  for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      logged.push(args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' '));
    });
  }
  for (const level of ['debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(debugLog, level).mockImplementation((category: string, message: string, data?: unknown) => {
      // as given, before the logger's own redaction
      logged.push(JSON.stringify([category, message, data]));
    });
  }
});

afterEach(() => {
  vi.restoreAllMocks();
  resetSettingOverrides();
  useAuthStore.setState({ agentToken: null });
});

function credentialHeaders(i: number) {
  const h = fake.requests[i].headers;
  return { authorization: h.authorization, 'x-api-token': h['x-api-token'] };
}

describe('makerRequest', () => {
  const cases: Array<{ name: string; path: string; auth: MakerAuth; agentToken?: string | null; sent: Record<string, string | undefined>; status: number }> = [
    { name: 'agent token', path: '/api/v1/tasks/', auth: { kind: 'agent' }, sent: { authorization: `Agent ${FAKE_TOKENS.agentToken}`, 'x-api-token': undefined }, status: 200 },
    { name: 'no agent token: the empty value', path: '/api/v1/tasks/', auth: { kind: 'agent' }, agentToken: null, sent: { authorization: '', 'x-api-token': undefined }, status: 401 },
    { name: 'wrong agent token', path: '/api/v1/hub/channels/', auth: { kind: 'agent' }, agentToken: 'falsch', sent: { authorization: 'Agent falsch', 'x-api-token': undefined }, status: 401 },
    { name: 'given agent token', path: '/api/v1/communication/trigger/', auth: { kind: 'agent', token: FAKE_TOKENS.communicationToken }, sent: { authorization: `Agent ${FAKE_TOKENS.communicationToken}`, 'x-api-token': undefined }, status: 200 },
    { name: 'relay token', path: '/api/v1/telegram/messages/mark-read/', auth: { kind: 'relay', token: 'relay-of-workspace' }, sent: { authorization: undefined, 'x-api-token': 'relay-of-workspace' }, status: 200 },
    { name: 'wrong relay token', path: '/api/v1/telegram/messages/send/', auth: { kind: 'relay', token: 'fremd' }, sent: { authorization: undefined, 'x-api-token': 'fremd' }, status: 401 },
    { name: 'shared token', path: '/api/sync/knowledge', auth: { kind: 'shared' }, sent: { authorization: undefined, 'x-api-token': FAKE_TOKENS.sharedToken }, status: 200 },
    { name: 'none', path: '/api/v1/tools/blocked/', auth: { kind: 'none' }, sent: { authorization: undefined, 'x-api-token': undefined }, status: 200 },
  ];
  for (const c of cases) {
    it(`sends the headers of the kind: ${c.name}`, async () => {
      if (c.agentToken !== undefined) useAuthStore.setState({ agentToken: c.agentToken });
      const res = await makerRequest(c.path, { method: 'POST', auth: c.auth, body: { n: 1 } });
      expect(res.status).toBe(c.status);
      expect(fake.requests).toHaveLength(1);
      expect(fake.requests[0]).toMatchObject({ method: 'POST', path: c.path, body: { n: 1 } });
      expect(fake.requests[0].headers['content-type']).toBe('application/json');
      expect(credentialHeaders(0)).toEqual(c.sent);
    });
  }

  it('sends the shared token of the settings (the sync token too)', async () => {
    setSettingOverrides({ SHARED_API_TOKEN: 'anderes-token' });
    const res = await makerRequest('/api/sync/files', { auth: { kind: 'shared' } });
    expect(res.status).toBe(401);
    expect(fake.requests[0].headers['x-api-token']).toBe('anderes-token');
  });

  it('keeps the query of the path; no content type without a body unless asked', async () => {
    await makerRequest('/api/v1/telegram/messages/?unread=true', { auth: { kind: 'relay', token: 'relay-of-workspace' } });
    await makerRequest('/api/v1/tasks/', { auth: { kind: 'agent' }, jsonContentType: true });
    expect(fake.requests[0]).toMatchObject({ method: 'GET', path: '/api/v1/telegram/messages/', query: { unread: 'true' } });
    expect(fake.requests[0].headers['content-type']).toBeUndefined();
    expect(fake.requests[1].headers['content-type']).toBe('application/json');
  });

  it('reads the list shapes: an array, results, messages', async () => {
    const entries = [{ id: 1 }, { id: 2 }];
    const shapes: unknown[] = [entries, { count: 2, results: entries }, { messages: entries }];
    for (const body of shapes) {
      fake.script({ body }, 'GET /api/v1/tasks/');
      const res = await makerRequest('/api/v1/tasks/', { auth: { kind: 'agent' } });
      expect(readList(res.data), JSON.stringify(body)).toEqual(entries);
    }
    expect(readList(undefined)).toEqual([]);
    expect(readList({ detail: 'x' })).toEqual([]);
  });

  it('hands over error statuses and text bodies as they are', async () => {
    fake.script([{ status: 503, body: 'Wartung' }], '/api/v1/devlog/briefing/');
    const res = await makerRequest('/api/v1/devlog/briefing/', { auth: { kind: 'none' } });
    expect(res).toMatchObject({ status: 503, ok: false, text: 'Wartung', data: undefined });
    const empty = await makerRequest('/api/v1/devlog/briefing/', { auth: { kind: 'none' } });
    expect(empty).toMatchObject({ status: 200, ok: true, text: '', data: undefined });
  });

  it("ends a stalled request with the caller's time-out, without a retry", async () => {
    fake.script({ stall: true }, '/api/v1/tasks/');
    const started = Date.now();
    const error = await makerRequest('/api/v1/tasks/', { auth: { kind: 'agent' }, signal: AbortSignal.timeout(150) }).catch((e) => e);
    expect(error).toBeInstanceOf(MakerRequestError);
    expect(error.kind).toBe('aborted');
    expect(Date.now() - started).toBeLessThan(5000);
    expect(fake.requests).toHaveLength(1);
  });

  it('fails at once with no request made while SERVER_BASE_URL is empty or unusable', async () => {
    for (const value of ['', 'http://maker.example', 'https://maker.example/api']) {
      setSettingOverrides({ SERVER_BASE_URL: value });
      const error = await makerRequest('/api/v1/tasks/', { auth: { kind: 'agent' } }).catch((e) => e);
      expect(error, value).toBeInstanceOf(MakerRequestError);
      expect(error.kind).toBe('no-server');
      expect(error.message).toBe(NO_SERVER_TEXT);
    }
    expect(fake.requests).toHaveLength(0);
  });

  it('reports a server that does not answer as a network failure', async () => {
    const gone = await startMakerFake();
    const url = gone.url;
    await gone.stop();
    setSettingOverrides({ SERVER_BASE_URL: url });
    const error = await makerRequest('/api/v1/tools/blocked/', { auth: { kind: 'none' } }).catch((e) => e);
    expect(error).toBeInstanceOf(MakerRequestError);
    expect(error.kind).toBe('network');
    // the web view's own words ("Load failed") stay in the log; the caller gets German
    expect(error.message).toBe(UNREACHABLE_SERVER_TEXT);
  });

  it('puts no token into a log line', async () => {
    useAuthStore.setState({ agentToken: 'geheimer-agent-token' });
    setSettingOverrides({ SHARED_API_TOKEN: 'geheimes-shared-token' });
    await makerRequest('/api/v1/tasks/', { auth: { kind: 'agent' } });
    await makerRequest('/api/telegram/send', { method: 'POST', auth: { kind: 'shared' }, body: { text: 'x' } });
    await makerRequest('/api/v1/telegram/messages/?unread=true', { auth: { kind: 'relay', token: 'geheimes-relay-token' } });
    fake.script({ stall: true }, '/api/v1/tasks/');
    await makerRequest('/api/v1/tasks/', { auth: { kind: 'agent' }, signal: AbortSignal.timeout(50) }).catch(() => {});
    const text = logged.join('\n');
    expect(text).toContain('/api/v1/tasks/');
    expect(text).toContain('/api/v1/telegram/messages/');
    for (const secret of ['geheimer-agent-token', 'geheimes-shared-token', 'geheimes-relay-token', 'unread']) expect(text).not.toContain(secret);
  });
});
