// The status bar and the MCP panel in the real window, with the pinned Claude
// Code CLI (tests/tools) first on PATH in a temporary HOME and one stdio server
// added with it beforehand: the self-bridge item writes the Stop hook, the AI
// item opens the settings panel, the MCP item opens the panel, and an add and
// a removal through the panel show in the CLI's own list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, symlinkSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { APP, ARTIFACTS, ROOT, makeHome, sleep, startDisplay, startSession, stopAll, waitFor } from './harness.mjs';

const CLI = join(ROOT, 'tests', 'tools', 'node_modules', '.bin', 'claude');

let display, home, s, env;

/** The pinned CLI as the user would run it: the home folder as working folder. */
function cli(...args) {
  const run = spawnSync('claude', args, { cwd: home.home, env: { ...process.env, ...env }, encoding: 'utf8', timeout: 60_000 });
  assert.equal(run.status, 0, `claude ${args.join(' ')}: ${run.stderr}`);
  return run.stdout;
}
const cliServers = () =>
  cli('mcp', 'list', '--json')
    .split('\n')
    .filter((l) => l.trim())
    .map((l) => JSON.parse(l));

before(async () => {
  if (!existsSync(CLI)) throw new Error(`The pinned CLI is missing (${CLI}); run: cd tests/tools && npm ci`);
  display = await startDisplay();
  home = makeHome('statusbar', { firstRunDone: true });
  const bin = join(home.base, 'bin');
  mkdirSync(bin);
  symlinkSync(CLI, join(bin, 'claude'));
  env = {
    ...home.env,
    PATH: `${bin}:${dirname(process.execPath)}:/usr/bin:/bin`,
    DISABLE_AUTOUPDATER: '1',
    DISABLE_TELEMETRY: '1',
    DISABLE_ERROR_REPORTING: '1',
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
  };
  cli('mcp', 'add', 'files', '--transport', 'stdio', '--', 'node', 'files-server.js');
  assert.deepEqual(cliServers().map((x) => x.name), ['files']);
  s = await startSession(APP, { display: display.display, env });
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

const q = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', css);
const present = (css) => s.execute('return document.querySelector(arguments[0]) !== null;', css);
const hasClass = (css, cls) =>
  s.execute('const e = document.querySelector(arguments[0]); return !!e && e.classList.contains(arguments[1]);', css, cls);

/** A screenshot of what the DOM holds now: waits for two painted frames first. */
async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

test('bridge, AI item, MCP panel with add and removal through the real CLI', async () => {
  await waitFor(() => present('[data-testid="status-bar"]'), { what: 'the status bar' });
  assert.equal(await q('.status-item.bridge'), 'Bridge off');
  assert.equal(await hasClass('.status-item.bridge', 'bridge-inactive'), true);
  await waitFor(async () => (await q('.status-item.mcp')) === '1 MCP', { what: 'the MCP item', timeout: 60_000 });
  await waitFor(async () => (await q('.status-item.version')) === 'v0.2.11', { what: 'the version' });
  await shot('statusbar-1-tokyo-night.png');
  await s.execute('window.__morvikTest.themeStore.getState().setTheme("warm-dark");');
  await shot('statusbar-2-warm-dark.png');
  await s.execute('window.__morvikTest.themeStore.getState().setTheme("tokyo-night");');

  // The self-bridge: a click writes the Stop hook.
  await s.click('.status-item.bridge');
  const settingsFile = join(home.home, '.claude', 'settings.json');
  await waitFor(() => existsSync(settingsFile) && (JSON.parse(readFileSync(settingsFile, 'utf8')).hooks?.Stop ?? []).length === 1, {
    what: 'the Stop hook',
  });
  await waitFor(async () => (await q('.status-item.bridge')) === 'Bridge', { what: 'the active bridge' });
  assert.equal(await hasClass('.status-item.bridge', 'bridge-active'), true);

  // The AI item opens the settings panel.
  assert.equal(await q('.status-item.ai'), 'Keine KI');
  await s.click('.status-item.ai');
  await waitFor(() => present('.settings-panel'), { what: 'the settings panel' });
  await s.execute('window.__morvikTest.providerStore.getState().setSettingsPanelOpen(false);');
  await waitFor(async () => !(await present('.settings-panel')), { what: 'the settings panel closed' });

  // The MCP item opens the panel, which lists the server the CLI holds.
  await s.click('.status-item.mcp');
  await waitFor(() => present('.mcp-server-item[data-server="files"]'), { what: 'the listed server', timeout: 60_000 });
  assert.equal(await q('.mcp-server-item[data-server="files"] .mcp-server-detail'), 'stdio');
  // Toasts go after their few seconds; every one posted from here on is recorded as it comes.
  await s.execute(`window.__posted = [];
    window.__morvikTest.notificationStore.subscribe((state, before) => {
      for (const n of state.notifications) if (!before.notifications.includes(n)) window.__posted.push([n.type, n.title, n.message]);
    });`);
  await s.click('.mcp-add-btn');
  await s.type('.mcp-name', 'web');
  await s.click('.mcp-type-toggle [data-type="sse"]');
  await s.type('.mcp-url', 'http://127.0.0.1:9/sse');
  await shot('statusbar-3-mcp-form.png');
  await s.click('.mcp-btn.primary');
  await waitFor(() => present('.mcp-server-item[data-server="web"]'), { what: 'the added server', timeout: 60_000 });
  assert.equal(await q('.mcp-server-item[data-server="web"] .mcp-server-detail'), 'http://127.0.0.1:9/sse');
  assert.deepEqual(
    cliServers().map((x) => [x.name, x.type, x.displayUrl]),
    [['files', 'stdio', undefined], ['web', 'sse', 'http://127.0.0.1:9/sse']],
  );
  await waitFor(async () => (await q('.status-item.mcp')) === '2 MCP', { what: 'two servers in the bar' });
  await shot('statusbar-4-mcp-list.png');

  // The remove button shows on hover; a script click stands in for the pointer.
  await s.execute('document.querySelector(\'.mcp-server-item[data-server="files"] .mcp-remove-btn\').click();');
  await waitFor(async () => !(await present('.mcp-server-item[data-server="files"]')), { what: 'the removed row', timeout: 60_000 });
  assert.deepEqual(cliServers().map((x) => x.name), ['web']);
  const notices = await s.execute('return window.__posted;');
  assert.deepEqual(notices, [
    ['success', 'MCP Server hinzugefuegt', 'web'],
    ['info', 'MCP Server entfernt', 'files'],
  ]);
});
