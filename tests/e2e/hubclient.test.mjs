// The hub client in the real window: the page on the app's own scheme reads the
// maker fake's channels (the fake answers no cross-origin headers) and opens the
// hub socket; an event pushed through the fake's control route reaches
// `onMessage`. The agent token comes from ~/.morvik/auth.json of a temporary home.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, APP_ORIGIN, makeHome, startDisplay, startFake, startSession, stopAll, waitFor, pageValue, runInPage } from './harness.mjs';

const AGENT_TOKEN = 'e2e-agent+token&1';
let display, home, s, maker;

const run = (body, ...args) => runInPage(s, body, ...args);
const page = (body, ...args) => pageValue(s, body, ...args);

const control = async (path, body) => {
  const r = await fetch(`${maker.url}/__fake/${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(10000),
  });
  assert.equal(r.status, 200);
  return r.json();
};

before(async () => {
  display = await startDisplay();
  maker = await startFake('maker', ['--agent-token', AGENT_TOKEN]);
  home = makeHome('hubclient', { firstRunDone: true });
  writeFileSync(join(home.home, '.morvik', 'auth.json'), JSON.stringify({ role: 'owner', agentToken: AGENT_TOKEN }));
  s = await startSession(APP, { display: display.display, env: { ...home.env, MORVIK_SERVER_BASE_URL: maker.url } });
  await waitFor(() => s.execute('return !!window.__morvikTest && !!document.querySelector(\'[data-testid="main-layout"]\');'), {
    what: 'the layout',
  });
});

after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('the page reads the channels, opens the socket and gets a pushed message', async () => {
  await control('hub/seed', { channels: [{ id: 1, name: 'Allgemein' }, { id: 'c-2', name: 'Web' }] });
  await page('await t.loadSession(); return true;');
  const channels = await page('return (await t.hubClient.getChannels()).map((c) => [c.id, c.name]);');
  // The seeded channels, in the fake's order; the program's own start may have added its
  // workspace's channel after them, which the fake keeps behind.
  assert.deepEqual(channels.slice(0, 2), [
    [1, 'Allgemein'],
    ['c-2', 'Web'],
  ]);
  const requests = await maker.requests();
  const list = requests.find((r) => r.path === '/api/v1/hub/channels/');
  assert.equal(list.headers.authorization, `Agent ${AGENT_TOKEN}`);
  assert.equal(await s.execute('return location.origin;'), APP_ORIGIN);

  await page(
    `window.__hubE2E = { messages: [], connected: 0 };
     t.hubClient.connectWebSocket({
       onConnected: () => { window.__hubE2E.connected += 1; },
       onMessage: (id, m) => { window.__hubE2E.messages.push([id, m.content]); },
     });
     return true;`,
  );
  await waitFor(() => s.execute('return window.__hubE2E.connected === 1 && window.__morvikTest.hubClient.isConnected();'), { what: 'the socket' });
  const upgrade = (await maker.requests()).find((r) => r.upgrade);
  assert.deepEqual(upgrade.query, { agent_token: AGENT_TOKEN, device: 'desktop' });

  const pushed = await control('hub/push', { event: { type: 'hub_message', message: { id: 9, channel_id: 'c-2', content: 'Hallo vom Handy' } } });
  assert.equal(pushed.sent, 1);
  await waitFor(() => s.execute('return window.__hubE2E.messages.length === 1;'), { what: 'the pushed message' });
  assert.deepEqual(await s.execute('return window.__hubE2E.messages;'), [['c-2', 'Hallo vom Handy']]);
  await page('t.hubClient.stop(); return true;');
});
