// The first-run wizard in the real window: an empty home, the Anthropic fake
// and the local model fake named by their MORVIK_*_URL settings, the pinned
// Claude Code CLI on PATH (or none), and a recording system opener.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP_ORIGIN, APP, ARTIFACTS, ROOT, makeHome, openerLines, startDisplay, startFake, startSession, stopAll, waitFor, sleep } from './harness.mjs';

const CLI_BIN = join(ROOT, 'tests', 'tools', 'node_modules', '.bin');
const BASE_PATH = '/usr/local/bin:/usr/bin:/bin';
const KEY = 'sk-ant-e2e-wizard-4711';

let display, anthropic, local;
const homes = [];
const sessions = [];

before(async () => {
  display = await startDisplay();
  anthropic = await startFake('anthropic');
  local = await startFake('ollama');
});
after(async () => {
  for (const s of sessions) await s.close();
  display?.stop();
  stopAll();
  for (const h of homes) h.cleanup();
});

/** A fresh home with an opener that records its argument. */
function newHome(label) {
  const home = makeHome(label);
  homes.push(home);
  const opened = join(home.base, 'opened.log');
  const opener = join(home.base, 'opener.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(opener, 0o755);
  return { ...home, opened, providersFile: join(home.home, '.morvik', 'providers.json'), opener };
}

async function open(home, { withCli }) {
  const s = await startSession(APP, {
    display: display.display,
    env: {
      ...home.env,
      MORVIK_OPENER: home.opener,
      MORVIK_ANTHROPIC_BASE_URL: anthropic.url,
      MORVIK_OLLAMA_BASE_URL: local.url,
      PATH: withCli ? `${CLI_BIN}:${BASE_PATH}` : BASE_PATH,
      NPM_CONFIG_PREFIX: join(home.home, '.npm-global'),
    },
  });
  sessions.push(s);
  return s;
}

const q = (s, css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const present = (s, css) => s.execute('return document.querySelector(arguments[0]) !== null;', css);
const heading = (s) => q(s, '.wizard-modal h2');

async function clickButton(s, label) {
  const ok = await s.execute(
    `const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === arguments[0]);
     if (!b || b.disabled) return false; b.click(); return true;`,
    label,
  );
  assert.ok(ok, `button "${label}" not found or disabled`);
}

async function typeInto(s, css, text) {
  const id = await s.find(css);
  await s.cmd('POST', `/element/${id}/clear`, {});
  await s.cmd('POST', `/element/${id}/value`, { text });
}

/** A screenshot of what the DOM holds now: waits for two painted frames first. */
async function shot(s, name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

async function testResult(s) {
  return waitFor(() => q(s, '[data-testid="test-result"]'), { what: 'test result' });
}

test('first run: local server found and preselected, claude configured and tested, both saved, done, no wizard at the next start', async () => {
  const home = newHome('wizard');
  let s = await open(home, { withCli: true });

  await waitFor(() => present(s, '[data-testid="provider-wizard"]'), { what: 'the wizard' });
  assert.equal(await heading(s), 'Willkommen bei Morvik Desktop');
  await waitFor(async () => (await q(s, '.wizard-provider-card[data-provider="ollama"] .provider-card-name'))?.endsWith('Erkannt'), {
    what: 'the local server found',
  });
  assert.equal(await q(s, '.wizard-provider-card[data-provider="ollama"] .provider-card-desc'), '2 Modelle installiert: Llama 3.3, Qwen 2.5-coder');
  assert.equal(await present(s, '.wizard-provider-card.selected[data-provider="ollama"]'), true);
  assert.equal(await s.execute('return document.querySelector(".wizard-logo").naturalWidth > 0'), true, 'the logo loads');
  await s.click('.wizard-provider-card[data-provider="claude"]');
  assert.equal(await q(s, '.wizard-footer .wizard-btn.primary'), 'Weiter (2 ausgewaehlt)');
  assert.equal(await present(s, '.wizard-provider-card.selected[data-provider="claude"]'), true);
  await shot(s, 'wizard-1-select.png');
  await clickButton(s, 'Weiter (2 ausgewaehlt)');

  // Claude first, one more to follow.
  assert.equal(await heading(s), 'Claude (Anthropic)');
  assert.equal(await q(s, '.wizard-remaining'), '+ 1 weiteres');
  // The bridge method: the pinned CLI answers --version.
  await clickButton(s, 'Testen');
  assert.equal(await testResult(s), 'Verbindung erfolgreich!');

  await s.click('.auth-tab[data-method="api_key"]');
  assert.equal(await present(s, '[data-testid="test-result"]'), false, 'a new method clears the result');
  const page = await s.url();
  await s.click('[data-testid="key-link"]');
  await waitFor(() => openerLines(home.opened).length > 0, { what: 'the opener' });
  assert.equal(readFileSync(home.opened, 'utf8'), 'https://console.anthropic.com/settings/keys\n');
  assert.equal(await s.url(), page, 'the page stays where it is');

  await typeInto(s, '[data-testid="api-key"]', KEY);
  await anthropic.reset();
  await anthropic.script([{ status: 401, message: 'invalid x-api-key' }, { text: 'Hi' }]);
  await clickButton(s, 'Testen');
  assert.equal(await testResult(s), 'Fehler: invalid x-api-key');
  await shot(s, 'wizard-2-test-failed.png');
  await clickButton(s, 'Testen');
  await waitFor(async () => (await testResult(s)) === 'Verbindung erfolgreich!', { what: 'a successful test' });
  await shot(s, 'wizard-3-configure.png');

  const requests = await anthropic.requests();
  assert.equal(requests.length, 2);
  for (const r of requests) {
    assert.equal(`${r.method} ${r.path}`, 'POST /v1/messages');
    assert.equal(r.headers.origin, APP_ORIGIN);
    assert.equal(r.headers['x-api-key'], KEY);
    assert.equal(r.headers['anthropic-dangerous-direct-browser-access'], 'true');
    assert.deepEqual(r.body, { model: 'claude-opus-4-6', max_tokens: 10, messages: [{ role: 'user', content: 'Hi' }] });
  }
  await clickButton(s, 'Speichern');

  // Then the local server, the last one.
  await waitFor(async () => (await heading(s)) === 'Ollama (Lokal)', { what: 'the local provider step' });
  assert.equal(await present(s, '.wizard-remaining'), false);
  await clickButton(s, 'Speichern');

  await waitFor(async () => (await heading(s)) === 'Setup abgeschlossen!', { what: 'the done step' });
  assert.equal(await q(s, '.wizard-done p'), '2 KI-Provider verbunden. Du kannst jederzeit weitere hinzufuegen.');
  await shot(s, 'wizard-4-done.png');
  await clickButton(s, 'Morvik Desktop starten');
  await waitFor(async () => !(await present(s, '[data-testid="provider-wizard"]')), { what: 'the wizard to close' });

  const file = await waitFor(() => {
    const f = JSON.parse(readFileSync(home.providersFile, 'utf8'));
    return f.wizardCompleted === true ? f : null;
  }, { what: 'providers.json with wizardCompleted' });
  const text = readFileSync(home.providersFile, 'utf8');
  assert.ok(!text.includes(KEY), 'no plain key in the file');
  assert.deepEqual(
    file.connections.map((c) => [c.providerId, c.authMethod, c.isConnected]),
    [['claude', 'api_key', true], ['ollama', 'local', false]],
  );
  assert.match(file.connections[0].apiKey, /^morvik-protected:./);
  assert.equal(file.connections[1].baseUrl, local.url);
  await s.close();
  sessions.pop();

  // The next start: no wizard.
  s = await open(home, { withCli: true });
  // The start-up sequence decides on the wizard before it makes a workspace active.
  await waitFor(() => s.execute('return window.__morvikTest.workspaceStore.getState().activeWorkspace !== null'), {
    what: 'the start-up sequence',
  });
  assert.equal(await present(s, '[data-testid="provider-wizard"]'), false);
});

test('the bridge test without a Claude Code CLI fails with the chosen text and the connection can still be saved', async () => {
  const home = newHome('wizard-nocli');
  const s = await open(home, { withCli: false });
  await waitFor(() => present(s, '.wizard-provider-card[data-provider="claude"]'), { what: 'the wizard' });
  await s.click('.wizard-provider-card[data-provider="claude"]');
  await waitFor(() => present(s, '.wizard-provider-card.selected[data-provider="ollama"]'), { what: 'the probe' });
  await s.click('.wizard-provider-card[data-provider="ollama"]');
  await clickButton(s, 'Weiter (1 ausgewaehlt)');
  await clickButton(s, 'Testen');
  assert.equal(await testResult(s), 'Fehler: Claude Code CLI nicht gefunden');
  await shot(s, 'wizard-5-bridge-failed.png');
  await clickButton(s, 'Speichern');
  await waitFor(async () => (await heading(s)) === 'Setup abgeschlossen!', { what: 'the done step' });
  const file = JSON.parse(readFileSync(home.providersFile, 'utf8'));
  assert.deepEqual(file.connections, [
    { providerId: 'claude', authMethod: 'vscode_bridge', selectedModel: 'claude-opus-4-6', isConnected: false, vscodeBridgePort: 7862 },
  ]);
});
