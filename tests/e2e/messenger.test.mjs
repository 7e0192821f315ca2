// The messenger relay in the real window: a relay token and an allowed chat
// entered in the settings panel are stored protected in settings.json (in no
// file in plain text, not in workspace.json); the poller then polls the maker
// fake with that token, a message from the allowed chat lands in the hub
// channel (bot "morvik") and is marked read, one from another chat is only
// marked read.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, KEYS, makeHome, sleep, startDisplay, startFake, startSession, stopAll, waitFor, writeGeneralWorkspace } from './harness.mjs';

const AGENT_TOKEN = 'e2e-agent-token-messenger';
const RELAY_TOKEN = 'e2e-relay-token-messenger-7f3a';
const ALLOWED_CHAT = '4711';
let display, home, s, maker;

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

const present = (css) => s.execute('return document.querySelector(arguments[0]) !== null;', css);
const settingsFile = () => join(home.home, '.morvik', 'settings.json');

function filesBelow(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesBelow(path));
    else if (entry.isFile() && statSync(path).size < 5_000_000) out.push(path);
  }
  return out;
}

before(async () => {
  display = await startDisplay();
  maker = await startFake('maker', ['--agent-token', AGENT_TOKEN, '--relay-token', RELAY_TOKEN]);
  await control('hub/seed', { channels: [{ id: 1, name: 'Allgemein' }] });
  home = makeHome('messenger', { firstRunDone: true });
  writeFileSync(join(home.home, '.morvik', 'auth.json'), JSON.stringify({ role: 'owner', agentToken: AGENT_TOKEN }));
  writeGeneralWorkspace(home, { telegram: { enabled: true, bot: 'morvik', notifications: [] } });
  s = await startSession(APP, { display: display.display, env: { ...home.env, MORVIK_SERVER_BASE_URL: maker.url } });
  await waitFor(() => present('[data-testid="main-layout"]'), { what: 'the layout' });
});

after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('a relay token and chat entered in the settings are stored protected, polled with, and only the allowed chat is routed', async () => {
  await s.click('.sidebar-footer .icon-btn');
  await waitFor(() => present('.settings-panel'), { what: 'the settings panel' });
  await s.click('.settings-tab[data-tab="account"]');
  await waitFor(() => present('[data-testid="messenger-relay-group"] #messenger-token-Allgemein'), { what: 'the Messenger group' });
  assert.equal(await s.execute('return document.querySelector("#messenger-token-Allgemein").type;'), 'password');
  await s.type('#messenger-token-Allgemein', `${RELAY_TOKEN}${KEYS.Enter}`);
  await waitFor(() => JSON.parse(readFileSync(settingsFile(), 'utf8')).messengerRelay?.Allgemein?.token !== undefined, { what: 'the token saved' });
  await waitFor(() => s.execute('return !document.querySelector("#messenger-chats-Allgemein").disabled;'), { what: 'the chats field free' });
  await s.type('#messenger-chats-Allgemein', `${ALLOWED_CHAT}${KEYS.Enter}`);
  await waitFor(() => JSON.parse(readFileSync(settingsFile(), 'utf8')).messengerRelay?.Allgemein?.allowedChatIds?.length === 1, {
    what: 'the chat saved',
  });
  const stored = JSON.parse(readFileSync(settingsFile(), 'utf8')).messengerRelay.Allgemein;
  assert.match(stored.token, /^morvik-protected:/);
  assert.deepEqual(stored.allowedChatIds, [ALLOWED_CHAT]);
  // A file written meanwhile through a temporary file may be gone by the time it is read.
  const textOf = (file) => {
    try {
      return readFileSync(file, 'latin1');
    } catch (err) {
      if (err.code === 'ENOENT') return '';
      throw err;
    }
  };
  for (const file of filesBelow(home.home)) assert.ok(!textOf(file).includes(RELAY_TOKEN), `${file} holds the token in plain text`);
  const workspaceJson = readFileSync(join(home.home, '.morvik', 'workspaces', 'Allgemein', 'workspace.json'), 'utf8');
  assert.ok(!workspaceJson.includes('messengerRelay') && !workspaceJson.includes('morvik-protected'), 'workspace.json stays without the relay');

  await s.execute('document.querySelector("[data-testid=messenger-relay-group]").scrollIntoView({ block: "start" });');
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, 'messenger-settings.png'));

  const polls = async () =>
    (await maker.requests()).filter((r) => r.method === 'GET' && r.path === '/api/v1/telegram/messages/' && r.headers['x-api-token'] === RELAY_TOKEN);
  await waitFor(async () => (await polls()).length > 0, { what: 'a poll with the token', timeout: 60000 });

  await control('relay/seed', {
    token: RELAY_TOKEN,
    messages: [
      { id: 101, chat_id: Number(ALLOWED_CHAT), text: 'Hallo Server', direction: 'incoming', sender_username: 'anna' },
      { id: 102, chat_id: 999, text: 'Fremder Chat', direction: 'incoming', sender_username: 'mallory' },
    ],
  });
  await waitFor(
    async () => {
      const marked = (await control('relay/state')).markedRead.flatMap((m) => m.ids);
      return marked.includes('101') && marked.includes('102');
    },
    { what: 'both messages marked read', timeout: 60000 },
  );
  await waitFor(async () => ((await control('hub/state')).messages['1'] ?? []).length > 0, { what: 'the hub post', timeout: 60000 });
  const posts = (await control('hub/state')).messages['1'];
  assert.equal(posts.length, 1);
  assert.equal(posts[0].content, `[TELEGRAM von @anna (chat_id:${ALLOWED_CHAT})]: Hallo Server`);
  assert.equal(posts[0].metadata.source, 'telegram');
  assert.equal(posts[0].metadata.ki_target, 'morvik-server');
  assert.deepEqual((await control('relay/state')).sent, []);
});
