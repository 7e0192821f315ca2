// The main views in a 1280x800 window, as on a small laptop screen: content
// that grows scrolls inside its own box and leaves the chat input in view, the
// bottom tab strip keeps its selected tab in view (also with the editor open),
// long words wrap inside their message, and the counts read as German counts.
// Two provider connections answer from the OpenAI-compatible fake.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, makeHome, startDisplay, startFake, startSession, stopAll, waitFor, writeGeneralWorkspace, x11 } from './harness.mjs';

let display, home, s, openai;

const WIDTH = 1280;
const HEIGHT = 800;

before(async () => {
  display = await startDisplay();
  openai = await startFake('openai');
  home = makeHome('smallwindow', { firstRunDone: true });
  writeFileSync(
    join(home.home, '.morvik', 'providers.json'),
    JSON.stringify({
      connections: [
        { providerId: 'openai', authMethod: 'api_key', apiKey: 'sk-openai-e2e-small', baseUrl: `${openai.url}/v1`, selectedModel: 'gpt-4o', isConnected: true },
        { providerId: 'deepseek', authMethod: 'api_key', apiKey: 'sk-deepseek-e2e-small', baseUrl: `${openai.url}/v1`, selectedModel: 'deepseek-chat', isConnected: true },
      ],
      wizardCompleted: true,
    }),
  );
  writeGeneralWorkspace(home, {});
  // A paused loop that ran four times before this start.
  const dataDir = join(home.env.XDG_DATA_HOME, 'com.morvik.desktop', '.morvik');
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(dataDir, 'scheduled-tasks.json'),
    JSON.stringify([
      {
        id: 'loop-1',
        name: 'Backup pruefen',
        prompt: 'Pruefe das Backup',
        workspacePath: home.home,
        intervalMinutes: 60,
        enabled: false,
        createdAt: '2026-01-01T00:00:00.000Z',
        lastRun: '2026-01-02T00:00:00.000Z',
        lastResult: 'ok',
        lastError: null,
        runCount: 4,
        errorCount: 0,
      },
    ]),
  );
  s = await startSession(APP, { display: display.display, env: { ...home.env, MORVIK_OPENAI_BASE_URL: `${openai.url}/v1` } });
  await waitFor(
    () => s.execute('return window.__morvikTest?.workspaceStore.getState().activeWorkspace?.name === "Allgemein" && !!document.querySelector("[data-testid=chat-panel]")'),
    { timeout: 60000, what: 'the general workspace open in the chat' },
  );
  // The window manager takes the new size once it has managed the window.
  await waitFor(
    async () => {
      x11(display.display, 'wmctrl', ['-r', 'Morvik Desktop', '-e', `0,0,0,${WIDTH},${HEIGHT}`]);
      return s.execute('return window.innerWidth === arguments[0] && window.innerHeight === arguments[1];', WIDTH, HEIGHT);
    },
    { timeout: 20000, interval: 300, what: `a ${WIDTH}x${HEIGHT} window` },
  );
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

const text = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const present = (css) => s.execute('return document.querySelector(arguments[0]) !== null;', css);

/** Whether the element lies wholly inside the window and inside every box around it that clips. */
const shown = (css) =>
  s.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el) return 'missing';
     const r = el.getBoundingClientRect();
     if (r.width === 0 || r.height === 0) return 'no size';
     if (r.left < 0 || r.top < 0 || r.right > window.innerWidth + 0.5 || r.bottom > window.innerHeight + 0.5) return 'outside the window: ' + JSON.stringify(r);
     for (let p = el.parentElement; p; p = p.parentElement) {
       if (getComputedStyle(p).overflow === 'visible') continue;
       const b = p.getBoundingClientRect();
       if (r.left < b.left - 0.5 || r.top < b.top - 0.5 || r.right > b.right + 0.5 || r.bottom > b.bottom + 0.5) return 'cut by ' + p.className + ': ' + JSON.stringify([r, b]);
     }
     return true;`,
    css,
  );

async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await s.screenshot(join(ARTIFACTS, name));
}

const longAnswer = (who) => Array.from({ length: 30 }, (_, i) => `${who}: Zeile ${i + 1} des Beitrags.`).join('\n');

test('a discussion that grows scrolls inside the orchestrator view and leaves the chat input in view', async () => {
  await openai.script([
    { text: longAnswer('Vorschlag A') },
    { text: longAnswer('Vorschlag B') },
    { text: longAnswer('Kritik A') },
    { text: longAnswer('Kritik B') },
    { text: longAnswer('Konsens') },
  ]);
  await s.type('.chat-input-row textarea', '/build\uE007');
  await waitFor(() => present('[data-testid=orchestrator-view]'), { timeout: 30000, what: 'the orchestrator view' });
  await s.execute('[...document.querySelectorAll(".orchestrator-tab")].find((b) => b.textContent === "Multi-KI-Diskussion").click();');
  await waitFor(() => present('[data-testid=discussion-panel]'), { what: 'the discussion panel' });
  await s.type('[data-testid=discussion-panel] textarea', 'Welche Datenbank fuer ein kleines Projekt?');
  await s.execute('[...document.querySelectorAll("[data-testid=discussion-panel] button")].find((b) => b.textContent === "Diskussion starten").click();');
  await waitFor(() => present('.discussion-consensus'), { timeout: 60000, what: 'the consensus' });

  assert.equal(await shown('.chat-input-row textarea'), true);
  assert.equal(await shown('.orchestrator-tabs'), true);
  // A box of the view scrolls (the tab's body or the panel in it), and the
  // consensus at its end can be brought into view there.
  const scrolling = await s.execute(
    `const body = document.querySelector('.orchestrator-tab-body');
     return [body, body.firstElementChild]
       .filter((b) => getComputedStyle(b).overflowY === 'auto' && b.scrollHeight > b.clientHeight)
       .map((b) => b.className);`,
  );
  assert.equal(scrolling.length, 1, JSON.stringify(scrolling));
  await s.execute('document.querySelector(".discussion-consensus").scrollIntoView({ block: "start" });');
  assert.equal(await text('.discussion-consensus > div'), 'KONSENS');
  assert.equal(await shown('.discussion-consensus > div'), true);
  assert.equal(await shown('.chat-input-row textarea'), true);
  await shot('smallwindow-discussion.png');

  await s.execute('[...document.querySelectorAll(".orchestrator-tab")].find((b) => b.textContent === "Planen & Bauen").click();');
  await waitFor(() => present('.orchestrator-tab-body[data-tab=planbuild]'), { what: 'the plan-and-build panel' });
  assert.equal(await shown('.chat-input-row textarea'), true);
  await s.execute('[...document.querySelectorAll(".orchestrator-tabs .icon-btn")].find((b) => b.title === "Schliessen").click();');
  await waitFor(async () => !(await present('[data-testid=orchestrator-view]')), { what: 'the view closed' });
});

test('the selected bottom tab stays in view, also when the editor narrows the strip', async () => {
  const select = (tab) => s.execute('window.dispatchEvent(new CustomEvent("morvik:activate-tab", { detail: { tab: arguments[0] } }));', tab);
  const cases = [
    { tab: 'tasks', label: 'Aufgaben' },
    { tab: 'terminal', label: 'Terminal' },
    { tab: 'diagnostics', label: 'Diagnostik' },
    { tab: 'tasks', label: 'Aufgaben' },
  ];
  for (const { tab, label } of cases) {
    await select(tab);
    await waitFor(async () => (await text('.bottom-tab.active')) === label, { what: `"${label}" selected` });
    await waitFor(async () => (await shown('.bottom-tab.active')) === true, { timeout: 5000, what: `"${label}" in view: ${await shown('.bottom-tab.active')}` });
  }

  // The editor takes part of the width while "Aufgaben" stays selected.
  await s.execute('window.__morvikTest.editorStore.getState().openFile(arguments[0], "Hallo\\n");', join(home.home, 'notiz.txt'));
  await waitFor(() => present('[data-testid=editor-pane]'), { timeout: 30000, what: 'the editor pane' });
  await waitFor(async () => (await shown('.bottom-tab.active')) === true, {
    timeout: 5000,
    what: `"Aufgaben" in view beside the editor: ${await shown('.bottom-tab.active')} in ${JSON.stringify(await s.execute('return document.querySelector(".bottom-tabs-header").getBoundingClientRect()'))}`,
  });
  for (const { tab, label } of cases) {
    await select(tab);
    await waitFor(async () => (await text('.bottom-tab.active')) === label, { what: `"${label}" selected` });
    await waitFor(async () => (await shown('.bottom-tab.active')) === true, { timeout: 5000, what: `"${label}" in view beside the editor: ${await shown('.bottom-tab.active')}` });
  }
  assert.equal(await shown('.chat-input-row textarea'), true);
  await shot('smallwindow-editor.png');
  await s.execute('window.__morvikTest.editorStore.getState().hideEditor();');
  await waitFor(async () => !(await present('[data-testid=editor-pane]')), { timeout: 10000, what: 'the editor closed' });
});

test('a long URL or path wraps inside its message: the chat has no sideways scrolling', async () => {
  const url = `https://example.org/${'sehr-langer-pfad-ohne-leerzeichen-'.repeat(12)}ende.html`;
  const path = `/home/nutzer/${'projekte/unterordner/'.repeat(12)}datei.txt`;
  await s.execute(
    `window.__morvikTest.chatStore.getState().setMessages('Allgemein', [
       { id: 'u1', role: 'user', content: 'Schau dir das an: ' + arguments[0], timestamp: 1700000000000 },
       { id: 'a1', role: 'assistant', content: 'Die Seite ' + arguments[0] + ' verweist auf ' + arguments[1] + ' und ' + '\`' + arguments[1] + '\`.', timestamp: 1700000001000 },
     ]);`,
    url,
    path,
  );
  await waitFor(async () => (await s.execute('return document.querySelectorAll("[data-testid=chat-message]").length')) === 2, { timeout: 30000, what: 'both messages' });
  const widths = await s.execute(
    `const list = document.querySelector('[data-testid=chat-messages]');
     return {
       list: list.scrollWidth - list.clientWidth,
       messages: [...document.querySelectorAll('.chat-message-content')].map((c) => c.scrollWidth - c.clientWidth),
       page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
     };`,
  );
  assert.deepEqual(widths, { list: 0, messages: [0, 0], page: 0 });
  await shot('smallwindow-longwords.png');
});

test('the loops header counts the runs its cards show, in German singular and plural', async () => {
  await s.execute('window.dispatchEvent(new CustomEvent("morvik:activate-tab", { detail: { tab: "tasks" } }));');
  await waitFor(() => present('[data-inner-tab="scheduler"]'), { what: 'the tasks panel', timeout: 30000 });
  await s.click('[data-inner-tab="scheduler"]');
  await waitFor(() => present('[data-testid="loop-card"]'), { what: 'the loop card' });
  assert.match(await text('[data-testid="loop-line"]'), /\| 4x ausgefuehrt$/);
  assert.equal((await text('[data-testid="loops-counts"]')).trim(), '0 aktiv | 4 Laeufe');
});
