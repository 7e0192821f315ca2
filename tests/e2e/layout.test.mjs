// The application root, layout and workspace sidebar in the real window,
// against the real storage commands, in an empty temporary home.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, findWindows, makeHome, startDisplay, startSession, stopAll, waitFor, x11, sleep } from './harness.mjs';

let display;
before(async () => {
  display = await startDisplay();
});
after(() => {
  display?.stop();
  stopAll();
});

const GENERAL_FILE = `{
  "name": "Allgemein",
  "type": "local",
  "local_paths": [],
  "servers": [],
  "projects": [],
  "ki": {
    "primary": "claude",
    "provider_config": {
      "claude": {
        "model": "claude-opus-4-6",
        "mode": "agent"
      }
    }
  },
  "telegram": {
    "enabled": false,
    "bot": null,
    "notifications": []
  }
}`;

const workspacesDir = (home) => join(home.home, '.morvik', 'workspaces');
const readMaybe = (file) => (existsSync(file) ? readFileSync(file, 'utf8') : null);

async function activeName(s) {
  return s.execute(`return document.querySelector('.workspace-item.active .workspace-name')?.textContent ?? null`);
}

async function sidebarNames(s) {
  return s.execute(`return [...document.querySelectorAll('.workspace-item .workspace-name')].map(e => e.textContent)`);
}

async function typeInto(s, css, text) {
  const el = await s.find(css);
  await s.cmd('POST', `/element/${el}/clear`, {});
  await s.cmd('POST', `/element/${el}/value`, { text });
}

async function openMenu(s, name) {
  await s.execute(
    `const el = document.querySelector('[data-workspace="' + arguments[0] + '"]');
     const r = el.getBoundingClientRect();
     el.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 10}));`,
    name,
  );
}

async function createThroughDialog(s, name) {
  await s.click('button[title="Neuer Workspace"]');
  await waitFor(async () => s.execute(`return !!document.querySelector('[data-testid=create-workspace-dialog]')`), { what: 'dialog' });
  await typeInto(s, '#ws-name', name);
  await s.click('.mcp-form-actions .mcp-btn.primary');
}

test('first start writes Allgemein, the sidebar follows the disk, and create, switch and delete go through the UI', async () => {
  const home = makeHome('layout', { firstRunDone: true });
  const s = await startSession(APP, { display: display.display, env: home.env });
  try {
    const generalFile = join(workspacesDir(home), 'Allgemein', 'workspace.json');
    await waitFor(() => readMaybe(generalFile) !== null, { timeout: 5000, what: 'Allgemein/workspace.json' });
    assert.equal(readMaybe(generalFile), GENERAL_FILE);
    assert.ok(existsSync(join(workspacesDir(home), 'Allgemein', 'knowledge')));
    await waitFor(async () => (await activeName(s)) === 'Allgemein', { what: 'Allgemein active' });
    assert.equal(await s.text('[role=tab][aria-selected=true]'), 'Terminal');
    const bottom = await s.execute(`return document.querySelector('.panel-bottom').getBoundingClientRect().height`);
    assert.equal(bottom, 350);

    // A workspace folder written from outside turns up within the poll interval
    // and, since Allgemein is active, becomes the active one.
    const outside = JSON.parse(GENERAL_FILE);
    outside.name = 'extern';
    outside.group = 'Kunden';
    mkdirSync(join(workspacesDir(home), 'extern'), { recursive: true });
    writeFileSync(join(workspacesDir(home), 'extern', 'workspace.json'), JSON.stringify(outside, null, 2));
    const t0 = Date.now();
    await waitFor(async () => (await sidebarNames(s)).includes('extern'), { timeout: 7000, interval: 100, what: 'extern in the sidebar' });
    console.log(`outside workspace shown after ${Date.now() - t0} ms`);
    // The switch follows once the general conversation (the start-up message) is copied and stored.
    await waitFor(async () => (await activeName(s)) === 'extern', { what: 'extern active' });

    // Create through the dialog.
    await createThroughDialog(s, 'ui-neu');
    const created = join(workspacesDir(home), 'ui-neu', 'workspace.json');
    await waitFor(() => readMaybe(created) !== null, { what: 'ui-neu/workspace.json' });
    const record = JSON.parse(readMaybe(created));
    assert.equal(record.name, 'ui-neu');
    assert.equal(record.type, 'local');
    assert.deepEqual(record.ki, { primary: 'claude', provider_config: { claude: { model: 'claude-sonnet-4-6', mode: 'api' } } });
    await waitFor(async () => (await activeName(s)) === 'ui-neu', { what: 'ui-neu active' });

    // A name that exists is refused and its file stays as it was.
    const externBefore = readMaybe(join(workspacesDir(home), 'extern', 'workspace.json'));
    await createThroughDialog(s, 'extern');
    await waitFor(async () => (await s.execute(`return document.querySelector('[role=alert]')?.textContent ?? null`)) !== null, {
      what: 'error box',
    });
    assert.equal(await s.text('[role=alert]'), 'Ein Workspace mit dem Namen "extern" existiert bereits');
    assert.equal(readMaybe(join(workspacesDir(home), 'extern', 'workspace.json')), externBefore);
    await s.click('.mcp-form-actions .mcp-btn.secondary');

    // Switch.
    await s.click('[data-workspace="Allgemein"]');
    await waitFor(async () => (await activeName(s)) === 'Allgemein', { what: 'switch to Allgemein' });

    await sleep(300);
    await s.screenshot(join(ARTIFACTS, 'layout.png'));

    // Delete through the context menu.
    await openMenu(s, 'ui-neu');
    await s.click('.workspace-context-item.danger');
    await s.click('.confirm-yes');
    await waitFor(() => !existsSync(join(workspacesDir(home), 'ui-neu')), { what: 'ui-neu folder removed' });
    await waitFor(async () => !(await sidebarNames(s)).includes('ui-neu'), { what: 'ui-neu gone from the sidebar' });
    assert.equal(await activeName(s), 'Allgemein');
    assert.deepEqual((await sidebarNames(s)).sort(), ['Allgemein', 'extern']);
  } finally {
    await s.close();
    home.cleanup();
  }
});

test('closing the window writes the conversations held in the chat store', async () => {
  const home = makeHome('layout-close', { firstRunDone: true });
  const s = await startSession(APP, { display: display.display, env: home.env });
  try {
    await waitFor(async () => (await activeName(s)) === 'Allgemein', { timeout: 10000, what: 'Allgemein active' });
    await s.execute(
      `window.__morvikTest.chatStore.getState().setMessages('Allgemein', [
         {id: 'm1', role: 'user', content: 'Hallo vor dem Schliessen', timestamp: 1700000000000}])`,
    );
    assert.equal(findWindows(display.display, 'Morvik Desktop').length, 1);
    // The page is busy for a second when the close arrives, as on a loaded
    // machine: the window still waits for its saves.
    await s.execute(`setTimeout(() => { const t = Date.now(); while (Date.now() - t < 1000); }, 0)`);
    // The window manager asks the window to close, as the title bar's close button does.
    assert.equal(x11(display.display, 'wmctrl', ['-c', 'Morvik Desktop']), '');
    const chat = join(workspacesDir(home), 'Allgemein', 'chats', 'current.json');
    await waitFor(() => readMaybe(chat) !== null, { timeout: 5000, what: 'chats/current.json' });
    const saved = JSON.parse(readMaybe(chat));
    assert.deepEqual(saved.map((m) => m.content), ['Hallo vor dem Schliessen']);
    await waitFor(() => findWindows(display.display, 'Morvik Desktop').length === 0, { timeout: 6000, what: 'window closed' });
  } finally {
    await s.close();
    home.cleanup();
  }
});

test('the font stacks name only the families this machine has, and the generic names', async () => {
  const installed = new Set(
    execFileSync('fc-list', [':', 'family'], { encoding: 'utf8' })
      .split(/[\n,]/)
      .map((f) => f.trim().toLowerCase())
      .filter(Boolean),
  );
  const keep = (families) => families.filter((f) => ['-apple-system', 'sans-serif', 'monospace'].includes(f) || installed.has(f.toLowerCase()));
  const names = (value) => value.split(',').map((f) => f.trim().replace(/^(['"])(.*)\1$/, '$2'));
  const home = makeHome('layout-fonts', { firstRunDone: true });
  const s = await startSession(APP, { display: display.display, env: home.env });
  try {
    await waitFor(() => s.execute(`return !!document.querySelector('[data-testid=main-layout]')`), { what: 'main layout' });
    const fonts = await s.execute(`return {
      body: getComputedStyle(document.body).fontFamily,
      code: getComputedStyle(document.documentElement).getPropertyValue('--font-code'),
    }`);
    assert.deepEqual(names(fonts.body), keep(['Inter', 'Segoe UI', '-apple-system', 'sans-serif']));
    assert.deepEqual(names(fonts.code), keep(['Cascadia Code', 'Consolas', 'monospace']));
  } finally {
    await s.close();
    home.cleanup();
  }
});
