// @vitest-environment node
// The fake of the maker's server beyond single requests: its hub socket, its
// scripted delays and cuts, its control over HTTP and its missing CORS answer.
import { WebSocket } from 'undici';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../tests/fakes/maker.mjs';

let fake: MakerFake;

beforeAll(async () => {
  fake = await startMakerFake();
});
afterAll(() => fake.stop());
beforeEach(() => fake.reset());

function openSocket(query: string): Promise<{ ws: WebSocket; first: unknown }> {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`${fake.wsUrl}?${query}`);
    ws.onmessage = (e) => resolve({ ws, first: JSON.parse(String(e.data)) });
    ws.onerror = () => reject(new Error('socket refused'));
  });
}

function nextMessage(ws: WebSocket): Promise<unknown> {
  return new Promise((resolve) => {
    ws.onmessage = (e) => resolve(JSON.parse(String(e.data)));
  });
}

async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((r) => setTimeout(r, 10));
  expect(check()).toBe(true);
}

describe('the maker fake', () => {
  it('greets a hub socket with the right token, records its frames, pushes events and closes it', async () => {
    const { ws, first } = await openSocket(`agent_token=${FAKE_TOKENS.agentToken}&device=desk-1`);
    expect(first).toEqual({ type: 'connected' });
    ws.send(JSON.stringify({ type: 'ping' }));
    ws.send('kein json');
    await until(() => fake.hubFrames.length === 2);
    expect(fake.hubFrames).toEqual([
      { device: 'desk-1', message: { type: 'ping' } },
      { device: 'desk-1', message: { raw: 'kein json' } },
    ]);
    const pushed = nextMessage(ws);
    expect(fake.pushHub({ type: 'new_message', channel: 7 }, 'desk-1')).toBe(1);
    expect(await pushed).toEqual({ type: 'new_message', channel: 7 });
    const closed = new Promise<number>((r) => (ws.onclose = (e) => r(e.code)));
    fake.closeHub(4001);
    expect(await closed).toBe(4001);
    expect(fake.requests[0]).toMatchObject({ path: '/ws/hub/', query: { agent_token: FAKE_TOKENS.agentToken, device: 'desk-1' } });
  });

  it('refuses a hub socket with a wrong token', async () => {
    await expect(openSocket('agent_token=falsch&device=x')).rejects.toThrow('socket refused');
    expect(fake.hubDevices()).toEqual([]);
  });

  it('waits, cuts and answers no CORS headers, also to a preflight', async () => {
    fake.script([{ waitMs: 120, body: { late: true } }], 'GET /desktop/');
    const started = Date.now();
    const res = await fetch(`${fake.url}/desktop/`, { headers: { origin: 'app://localhost' } });
    expect(await res.json()).toEqual({ late: true });
    expect(Date.now() - started).toBeGreaterThanOrEqual(100);
    expect(res.headers.get('access-control-allow-origin')).toBeNull();
    const preflight = await fetch(`${fake.url}/api/v1/tasks/`, {
      method: 'OPTIONS',
      headers: { origin: 'app://localhost', 'access-control-request-method': 'POST' },
    });
    expect(preflight.status).toBe(204);
    expect([...preflight.headers.keys()].filter((k) => k.startsWith('access-control'))).toEqual([]);
    fake.script([{ body: 'x'.repeat(1000), cutAfterBytes: 10 }], '/static/downloads/desktop-latest.json');
    await expect(fetch(`${fake.url}/static/downloads/desktop-latest.json`).then((r) => r.text())).rejects.toThrow();
    expect((await fetch(`${fake.url}/unbekannt/`)).status).toBe(404);
  });

  it('takes new tokens over HTTP and logs what arrives on the open paths', async () => {
    await fetch(`${fake.url}/__fake/tokens`, { method: 'POST', body: JSON.stringify({ agentToken: 'neu' }) });
    expect((await fetch(`${fake.url}/api/v1/hosting/servers/`, { headers: { authorization: 'Agent neu' } })).status).toBe(200);
    expect((await fetch(`${fake.url}/api/v1/hosting/servers/`, { headers: { authorization: `Agent ${FAKE_TOKENS.agentToken}` } })).status).toBe(401);
    await fetch(`${fake.url}/api/v1/heart/herz/`, { headers: { authorization: 'Agent irgendwas' } });
    expect(fake.requests.at(-1)?.headers.authorization).toBe('Agent irgendwas');
    await fetch(`${fake.url}/__fake/tokens`, { method: 'POST', body: JSON.stringify({ agentToken: FAKE_TOKENS.agentToken }) });
  });

  it('records a relay alert with the shared token and refuses one without a message', async () => {
    const post = (token: string, body: unknown) =>
      fetch(`${fake.url}/api/telegram/send`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', 'x-api-token': token },
        body: JSON.stringify(body),
      });
    const ok = await post(FAKE_TOKENS.sharedToken, { message: 'Desktop Monitor Alert:\nx', bot: 'claude' });
    expect([ok.status, await ok.json()]).toEqual([200, { success: true }]);
    expect((await post(FAKE_TOKENS.sharedToken, { bot: 'claude' })).status).toBe(400);
    expect((await post('falsch', { message: 'y', bot: 'claude' })).status).toBe(401);
    expect(fake.relayAlerts).toEqual([{ message: 'Desktop Monitor Alert:\nx', bot: 'claude' }]);
    expect(await (await fetch(`${fake.url}/__fake/relay/alerts`)).json()).toEqual(fake.relayAlerts);
  });
  it('keeps the relay per token: seeded over HTTP, listed in the chosen shape, marked messages gone, replies recorded', async () => {
    fake.tokens.relayTokens.push('zweites-token');
    const relay = (token: string, path: string, body?: unknown) =>
      fetch(`${fake.url}/api/v1/telegram/messages/${path}`, {
        method: body === undefined ? 'GET' : 'POST',
        headers: { 'content-type': 'application/json', 'x-api-token': token },
        body: body === undefined ? undefined : JSON.stringify(body),
      }).then(async (r) => [r.status, r.status === 200 ? await r.json() : null]);
    const [a, b] = FAKE_TOKENS.relayTokens.concat('zweites-token');
    const control = (body: unknown) => fetch(`${fake.url}/__fake/relay/seed`, { method: 'POST', body: JSON.stringify(body) });
    expect((await control({ token: a, messages: [{ id: 1, text: 'x' }, { id: 2, text: 'y' }] })).status).toBe(200);
    fake.relay.seed(b, [{ id: 9, text: 'b' }]);
    expect(await relay(a, '?unread=true')).toEqual([200, [{ id: 1, text: 'x' }, { id: 2, text: 'y' }]]);
    expect(await relay(a, 'mark-read/', { message_ids: [1] })).toEqual([200, { marked: 1 }]);
    await control({ token: a, messages: [], shape: 'messages' });
    expect(await relay(a, '?unread=true')).toEqual([200, { messages: [{ id: 2, text: 'y' }] }]);
    expect(await relay(b, '?unread=true')).toEqual([200, { messages: [{ id: 9, text: 'b' }] }]);
    expect(await relay(a, 'send/', { chat_id: '5', text: 'Hallo' })).toEqual([200, { success: true }]);
    expect((await relay('falsch', '?unread=true'))[0]).toBe(401);
    // a scripted answer wins
    fake.script({ status: 503 }, 'GET /api/v1/telegram/messages/');
    expect((await relay(a, '?unread=true'))[0]).toBe(503);
    const state = await (await fetch(`${fake.url}/__fake/relay/state`)).json();
    expect(state.markedRead).toEqual([{ token: a, ids: ['1'] }]);
    expect(state.sent).toEqual([{ token: a, chat_id: '5', text: 'Hallo' }]);
    fake.tokens.relayTokens.pop();
  });
});
