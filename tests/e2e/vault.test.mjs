// The secrets vault in the real window: an agent run in which the model sets
// a secret with env_secret and reads it back. The tool cards show the input
// and the output masked; neither the stored chat nor the vault file holds the
// value in plain form.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, makeHome, sleep, startDisplay, startFake, startSession, stopAll, waitFor } from './harness.mjs';

const SECRET = 'e2e-Vault-Wert-5521';
let display, home, s, maker, anthropic;

const chatFile = () => join(home.home, '.morvik', 'workspaces', 'Tresor', 'chats', 'current.json');

before(async () => {
  display = await startDisplay();
  maker = await startFake('maker');
  anthropic = await startFake('anthropic');
  home = makeHome('vault');
  const dir = join(home.home, '.morvik', 'workspaces', 'Tresor');
  mkdirSync(join(dir, 'chats'), { recursive: true });
  writeFileSync(
    join(home.home, '.morvik', 'providers.json'),
    JSON.stringify({
      connections: [{ providerId: 'claude', authMethod: 'api_key', apiKey: 'sk-ant-e2e', selectedModel: 'claude-sonnet-4-5', isConnected: true }],
      wizardCompleted: true,
    }),
  );
  writeFileSync(
    join(dir, 'workspace.json'),
    JSON.stringify({
      name: 'Tresor',
      type: 'local',
      local_paths: [],
      servers: [],
      projects: [],
      ki: { primary: 'claude', provider_config: { claude: { model: '', mode: 'agent' } } },
      telegram: { enabled: false, bot: null, notifications: [] },
    }),
  );
  s = await startSession(APP, {
    display: display.display,
    env: { ...home.env, MORVIK_SECRET_STORE: 'file', MORVIK_SERVER_BASE_URL: maker.url, MORVIK_ANTHROPIC_BASE_URL: anthropic.url },
  });
  await waitFor(async () => s.execute('return !!window.__morvikTest && !!document.querySelector("[data-testid=chat-panel]")'), {
    what: 'chat panel',
  });
});

after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('set and get through the model: cards masked, chat file and vault file without the value', async () => {
  await waitFor(async () => s.execute('return !!document.querySelector(\'[data-workspace="Tresor"]\')'), { what: 'workspace in the sidebar' });
  await s.click('[data-workspace="Tresor"]');
  await waitFor(async () => (await s.execute('return document.querySelector(".chat-header-title")?.textContent')) === 'Tresor', {
    what: 'workspace open',
  });
  await anthropic.script([
    { text: ['Ich speichere es.'], toolCalls: [{ id: 'toolu_set', name: 'env_secret', input: { action: 'set', key: 'api_token', value: SECRET } }] },
    { text: ['Ich lese es.'], toolCalls: [{ id: 'toolu_get', name: 'env_secret', input: { action: 'get', key: 'api_token' } }] },
    { text: ['Fertig.'] },
  ]);
  const el = await s.find('.chat-input-row textarea');
  await s.cmd('POST', `/element/${el}/value`, { text: 'Speichere den Token\uE007' });
  await waitFor(
    async () =>
      (await s.execute('return window.__morvikTest.chatStore.getState().isStreaming')) === false &&
      (await s.execute('return document.body.innerText')).includes('Fertig.'),
    { timeout: 30000, what: 'agent run finished' },
  );
  // Clicked in the page: a notice that appears over the chat meanwhile cannot take the click.
  await s.execute('document.querySelector(".tool-calls-group-header").click()');
  await waitFor(async () => s.execute('return document.querySelectorAll(".tool-call-block").length === 2'), { what: 'cards' });
  for (const card of await s.execute('return [...document.querySelectorAll(".tool-call-block")].map((b) => b.className)')) {
    assert.equal(card, 'tool-call-block done');
  }
  await s.execute('document.querySelectorAll(".tool-call-block .tool-call-header").forEach((h) => h.click())');
  await sleep(300);
  const shown = await s.execute('return document.querySelector(".tool-calls-group")?.parentElement?.innerText ?? document.body.innerText');
  assert.ok(!shown.includes(SECRET), 'no card shows the value');
  assert.ok(!(await s.execute('return document.body.innerText')).includes(SECRET), 'the window shows the value nowhere');
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await s.screenshot(join(ARTIFACTS, 'vault-cards.png'));

  await waitFor(() => existsSync(chatFile()) && readFileSync(chatFile(), 'utf8').includes('toolu_get'), { timeout: 10000, what: 'chat stored' });
  assert.ok(!readFileSync(chatFile(), 'utf8').includes(SECRET), 'current.json holds no value');
  const vault = readFileSync(join(home.home, '.morvik', 'vault', 'Tresor.json'), 'utf8');
  assert.ok(!vault.includes(SECRET), 'the vault file holds no value in plain form');
  assert.match(JSON.parse(vault).API_TOKEN, /^morvik-protected:/);
  // The model received the answer of get: that is what the tool is for.
  const requests = await anthropic.requests();
  assert.ok(JSON.stringify(requests.at(-1).body).includes(`API_TOKEN=${SECRET}`));
});
