// The settings panel in the real window: a home with two provider connections
// (one switched off) and a theme file; every change lands in providers.json or
// theme.json, keys protected; a providers.json that cannot be written any more
// shows the error notification.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, makeHome, openerLines, sleep, startDisplay, startSession, stopAll, waitFor } from './harness.mjs';

const CLAUDE_KEY = 'sk-ant-e2e-settings-0815';
const OUTSIDE_KEY = 'hf_e2eSettingsOutsideKey4711';

let display, home, s, providersFile, themeFile, opened;

before(async () => {
  display = await startDisplay();
  home = makeHome('settings', { firstRunDone: true });
  const dir = join(home.home, '.morvik');
  providersFile = join(dir, 'providers.json');
  themeFile = join(dir, 'theme.json');
  writeFileSync(
    providersFile,
    JSON.stringify({
      connections: [
        { providerId: 'claude', authMethod: 'api_key', apiKey: CLAUDE_KEY, selectedModel: 'claude-sonnet-4-6', isConnected: true },
        { providerId: 'openai', authMethod: 'api_key', apiKey: 'sk-openai-e2e', selectedModel: 'gpt-4o', isConnected: true, isEnabled: false },
      ],
      wizardCompleted: true,
      agentDefaults: { coder: 'claude', tester: 'openai' },
      externalApiKeys: {},
    }),
  );
  writeFileSync(themeFile, '{"themeId":"tokyo-night","customColors":null}');
  opened = join(home.base, 'opened.log');
  const opener = join(home.base, 'opener.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(opener, 0o755);
  s = await startSession(APP, { display: display.display, env: { ...home.env, MORVIK_OPENER: opener } });
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

const q = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const present = (css) => s.execute('return document.querySelector(arguments[0]) !== null;', css);
const hasClass = (css, cls) =>
  s.execute('const e = document.querySelector(arguments[0]); return !!e && e.classList.contains(arguments[1]);', css, cls);
const providers = () => JSON.parse(readFileSync(providersFile, 'utf8'));
const theme = () => JSON.parse(readFileSync(themeFile, 'utf8'));

/** A screenshot of what the DOM holds now: waits for two painted frames first. */
async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

async function showTab(id) {
  await s.click(`.settings-tab[data-tab="${id}"]`);
  await waitFor(() => hasClass(`.settings-tab[data-tab="${id}"]`, 'active'), { what: `tab ${id}` });
}

test('the gear opens the panel; switching and removing connections, an outside key and a preset are saved', async () => {
  await waitFor(() => present('[data-testid="main-layout"]'), { what: 'the layout' });
  assert.equal(await present('.settings-overlay'), false);
  await s.click('.sidebar-footer .icon-btn');
  await waitFor(() => present('.settings-panel'), { what: 'the settings panel' });
  await waitFor(async () => (await q('.settings-version')) === 'Morvik Desktop v0.2.11', { what: 'the version' });

  // Provider tab: two rows, the second switched off.
  assert.equal(await q('.settings-provider-item[data-provider="claude"] .settings-provider-meta'), 'Claude Sonnet 4.6 · API Key');
  assert.equal(await hasClass('.settings-provider-item[data-provider="openai"]', 'disabled'), true);
  await shot('settings-1-providers.png');

  await s.click('.settings-provider-item[data-provider="openai"] .toggle-switch');
  await waitFor(() => providers().connections[1].isEnabled === true, { what: 'openai switched on in the file' });
  assert.equal(await hasClass('.settings-provider-item[data-provider="openai"]', 'disabled'), false);
  const afterSwitch = readFileSync(providersFile, 'utf8');
  assert.ok(!afterSwitch.includes(CLAUDE_KEY), 'the connection key is protected at the save');
  assert.match(providers().connections[0].apiKey, /^morvik-protected:/);

  await s.click('.settings-provider-item[data-provider="claude"] [title="Entfernen"]');
  await waitFor(() => providers().connections.length === 1, { what: 'claude removed from the file' });
  assert.equal(providers().connections[0].providerId, 'openai');
  assert.deepEqual(providers().agentDefaults, { coder: 'claude', tester: 'openai' });
  assert.equal(await present('.settings-provider-item[data-provider="claude"]'), false);

  await s.click('.settings-add-btn');
  await waitFor(() => present('.settings-provider-grid'), { what: 'the add view' });
  assert.equal(await q('.settings-provider-option.already-added'), '🤖ChatGPT (OpenAI)Bereits verbunden');
  await shot('settings-2-add.png');
  await s.click('.wizard-footer .wizard-btn.secondary');

  // Agents tab (its own test: agents.test.mjs).
  await showTab('agents');
  await shot('settings-3-agents.png');

  // Appearance: a preset recolours the page and is written to theme.json.
  await showTab('theme');
  await s.click('.theme-preset-btn[data-theme-id="warm-dark"]');
  await waitFor(() => theme().themeId === 'warm-dark', { what: 'theme.json' });
  assert.deepEqual(theme(), { themeId: 'warm-dark', customColors: null });
  const look = await s.execute(
    `const root = getComputedStyle(document.documentElement);
     return { bg: root.getPropertyValue('--bg-primary').trim(), panel: getComputedStyle(document.querySelector('.settings-panel')).backgroundColor };`,
  );
  assert.equal(look.bg, '#1c1917');
  assert.notEqual(look.panel, 'rgba(0, 0, 0, 0)');
  assert.equal(await hasClass('.theme-preset-btn[data-theme-id="warm-dark"]', 'active'), true);
  await shot('settings-4-theme.png');

  // Outside keys: typed, stored protected, the saved mark, the key page opened outside.
  await showTab('external');
  const field = await s.find('.external-api-item[data-service="huggingface"] .external-api-input');
  await s.cmd('POST', `/element/${field}/value`, { text: OUTSIDE_KEY });
  await s.click('.external-api-item[data-service="huggingface"] [title="Speichern"]');
  await waitFor(() => (providers().externalApiKeys ?? {}).huggingface?.startsWith('morvik-protected:'), { what: 'the protected key' });
  assert.ok(!readFileSync(providersFile, 'utf8').includes(OUTSIDE_KEY), 'the outside key is not in the file in plain');
  assert.equal(await q('.external-api-item[data-service="huggingface"] .external-key-badge'), 'Konfiguriert');
  await waitFor(() => present('.external-api-item[data-service="huggingface"] [data-testid="saved-mark"]'), { what: 'the saved mark' });
  await shot('settings-5-external.png');

  const page = await s.url();
  await s.click('.external-api-item[data-service="huggingface"] .external-api-link');
  await waitFor(() => openerLines(opened).length > 0, { what: 'the system opener' });
  assert.equal(readFileSync(opened, 'utf8'), 'https://huggingface.co/settings/tokens\n');
  assert.equal(await s.url(), page, 'the page stays where it is');

  // Account tab.
  await showTab('account');
  assert.equal(await q('.account-role-badge'), 'User');
  assert.equal(await q('.account-details-grid'), 'RolleUser (Eingeschraenkt)Versionv0.2.11');
  await shot('settings-6-account.png');

  // No key reached a log file.
  const logs = join(home.env.XDG_DATA_HOME, 'com.morvik.desktop', 'logs');
  for (const f of existsSync(logs) ? readdirSync(logs) : []) {
    const text = readFileSync(join(logs, f), 'utf8');
    assert.ok(!text.includes(OUTSIDE_KEY) && !text.includes(CLAUDE_KEY), `no key in ${f}`);
  }
});

test('a providers.json that has become a folder: the next change shows the error notification', async () => {
  rmSync(providersFile);
  mkdirSync(providersFile);
  await showTab('provider');
  await s.click('.settings-provider-item[data-provider="openai"] .toggle-switch');
  await waitFor(() => present('.notification-toast.error'), { what: 'the error notification' });
  assert.equal(await q('.notification-toast.error .notification-title'), 'Provider-Einstellungen nicht gespeichert');
  assert.ok(((await q('.notification-toast.error .notification-message')) ?? '').length > 0, 'the failure is named');
  assert.equal(await hasClass('.settings-provider-item[data-provider="openai"]', 'disabled'), true, 'the shown change stays');
  await shot('settings-7-save-failed.png');
});
