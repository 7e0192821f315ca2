// The processes tab in the real window: a small server typed into the
// new-process form starts in the project folder, outlives the (shortened)
// start time-out as a running entry with the tab's badge, shows its output
// when opened, and is ended by "Stoppen" through its port.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { APP, ARTIFACTS, KEYS, ROOT, freePort, makeHome, sleep, startDisplay, startSession, stopAll, waitFor, writeGeneralWorkspace } from './harness.mjs';

const LISTENER = join(ROOT, 'tests', 'fakes', 'port_listener.py');

let display, home, s, project, port;

before(async () => {
  display = await startDisplay();
  home = makeHome('processpanel', { firstRunDone: true });
  project = join(home.base, 'Server Projekt');
  mkdirSync(project, { recursive: true });
  writeGeneralWorkspace(home, {
    projects: [
      { id: 'p1', name: 'Server Projekt', location: { type: 'local', path: project }, tech_stack: null, knowledge_generated: false, last_scan: null },
    ],
  });
  port = await freePort();
  s = await startSession(APP, { display: display.display, env: home.env });
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  // a listener the test could not stop through the panel must not outlive it
  try {
    execFileSync('/bin/sh', ['-c', `ss -Hltnp 'sport = :${port}' | grep -o 'pid=[0-9]*' | cut -d= -f2 | xargs -r kill -9`]);
  } catch {
    // nothing listens any more
  }
  home?.cleanup();
});

const q = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const count = (css) => s.execute('return document.querySelectorAll(arguments[0]).length;', css);
const answers = () =>
  new Promise((resolve) => {
    const sock = connect(port, '127.0.0.1');
    sock.once('connect', () => (sock.destroy(), resolve(true)));
    sock.once('error', () => resolve(false));
  });

/** A screenshot of what the DOM holds now: waits for two painted frames first. */
async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

test('processes tab: a server started through the panel runs, shows its badge and output, and stops by its port', async () => {
  await waitFor(async () => (await count('[data-testid="main-layout"]')) === 1, { what: 'the layout' });
  await waitFor(async () => (await s.execute('return !!window.__morvikTest;')) === true, { what: 'the test hooks' });
  await s.execute('window.__morvikTest.setProcessStartTimeout(2000);');
  await s.click('.bottom-tab[data-tab="processes"]');
  await waitFor(async () => (await q('.process-empty')) === 'Keine laufenden Prozesse', { timeout: 20000, what: 'the empty list' });
  await shot('processpanel-1-empty.png');

  await s.click('button[title="Neuer Prozess"]');
  await waitFor(async () => (await count('.process-quick-btn')) === 5, { what: 'the quick commands' });
  await s.type('.process-custom input[type="number"]', String(port));
  await s.type('.process-custom input[type="text"]', `python3 '${LISTENER}' ${port} 0 300`);
  await shot('processpanel-2-form.png');
  await s.type('.process-custom input[type="text"]', KEYS.Enter);

  await waitFor(async () => (await count('.process-item[data-status="running"]')) === 1, { timeout: 20000, what: 'the running entry' }).catch(
    async (err) => {
      const state = await s.execute('return window.__morvikTest.processStore.getState().processes;');
      throw new Error(`${err.message}: ${JSON.stringify(state)}`);
    },
  );
  assert.equal(await answers(), true);
  assert.equal(await q('.bottom-tab[data-tab="processes"] .tab-badge'), '1');
  assert.equal(await q('.process-name'), `python3 '${LISTENER}' ${port}`.split(' ').slice(0, 3).join(' '));
  assert.equal(await q('.process-port'), `:${port}`);
  assert.match(await q('.process-time'), /^\d+s$/);
  await s.click('.process-item-header');
  await waitFor(async () => (await q('.process-output')) === 'Befehl Timeout ueberschritten\n[Prozess laeuft im Hintergrund]', {
    what: 'the output',
  });
  const entry = await s.execute('return window.__morvikTest.processStore.getState().processes[0];');
  assert.equal(entry.projectPath, project);
  assert.match(entry.id, /^proc-\d+-[0-9a-z]{3}$/);
  await shot('processpanel-3-running.png');

  const stop = await s.execute(
    'const b = [...document.querySelectorAll(".process-item button")].find(b => b.textContent === "Stoppen"); b.click(); return true;',
  );
  assert.equal(stop, true);
  await waitFor(async () => (await count('.process-item[data-status="stopped"]')) === 1, { timeout: 20000, what: 'the stopped entry' });
  await waitFor(async () => !(await answers()), { timeout: 10000, what: 'the server to end' });
  assert.equal(await count('.bottom-tab[data-tab="processes"] .tab-badge'), 0);
  await shot('processpanel-4-stopped.png');
});
