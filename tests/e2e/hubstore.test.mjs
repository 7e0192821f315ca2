// The hub store in the real window: at start-up it reads the maker fake's
// channels and connects (the status bar says so), and a command sealed by
// another device of the user, pushed over the hub socket, runs here and is
// reported back to the hub.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, makeHome, startDisplay, startFake, startSession, stopAll, waitFor, pageValue } from './harness.mjs';

const AGENT_TOKEN = 'e2e-agent-token-hubstore';
const SALTS = { HUB_ENCRYPT_SALT: 'test-encrypt-salt-v01', HUB_SIGN_SALT: 'test-sign-salt-v01' };
let display, home, s, maker;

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
  await control('hub/seed', { channels: [{ id: 1, name: 'Allgemein' }, { id: 2, name: 'Shop' }, { id: 3, name: 'Ideen' }] });
  home = makeHome('hubstore', { firstRunDone: true });
  writeFileSync(join(home.home, '.morvik', 'auth.json'), JSON.stringify({ role: 'owner', agentToken: AGENT_TOKEN }));
  writeFileSync(
    join(home.home, '.morvik', 'settings.json'),
    JSON.stringify({ SERVER_BASE_URL: maker.url, ...SALTS, HUB_TRUSTED_DEVICES: 'mobile' }, null, 2),
  );
  s = await startSession(APP, { display: display.display, env: home.env });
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

test('the hub connects at start-up, and a sealed command pushed over the socket runs and is reported', async () => {
  const hubItem = '[data-testid="status-bar"] .status-item.hub';
  await waitFor(() => s.execute(`const el = document.querySelector('${hubItem}'); return !!el && el.classList.contains('hub-connected');`), {
    what: 'the hub connected in the status bar',
    timeout: 60000,
  });
  assert.equal(await s.execute(`return document.querySelector('${hubItem}').getAttribute('title');`), 'Hub: 3 Channels');

  await waitFor(() => s.execute('return window.__morvikTest.cryptoService.isReady;'), { what: 'the hub keys' });
  const envelope = await page(
    'return await t.cryptoService.seal({ id: "e2e-status-1", intent: "query_status", target: "local", content: "status", params: {}, sender_device: "mobile" });',
  );
  const pushed = await control('hub/push', { event: { type: 'hub_command', command: envelope } });
  assert.equal(pushed.sent, 1);

  await waitFor(async () => (await control('hub/state')).commandUpdates.length === 1, { what: 'the command report', timeout: 60000 });
  const [update] = (await control('hub/state')).commandUpdates;
  assert.equal(update.id, 'e2e-status-1');
  assert.equal(update.body.status, 'executed');
  assert.equal(update.body.result.success, true);
  assert.equal(update.body.result.device, 'desktop');
});
