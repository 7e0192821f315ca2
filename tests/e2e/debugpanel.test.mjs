// The debug tab in the real window, on a temporary project that is the first
// project of the active workspace: a failing build whose compiler lines become
// entries (one opened in the editor), a console command, and audit records
// written through the test hooks with the state of their chain.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, KEYS, makeHome, sleep, startDisplay, startSession, stopAll, waitFor, writeGeneralWorkspace } from './harness.mjs';

let display, home, s, project;

before(async () => {
  display = await startDisplay();
  home = makeHome('debugpanel', { firstRunDone: true });
  project = join(home.base, 'Debug Projekt');
  mkdirSync(join(project, 'src'), { recursive: true });
  writeFileSync(join(project, 'src', 'app.ts'), 'export const a: string = 1;\n');
  writeFileSync(
    join(project, 'build-output.txt'),
    [
      'vite v8.0.0 building for production...',
      "src/app.ts(1,14): error TS2322: Type 'number' is not assignable to type 'string'.",
      'src/util.c:3:1: warning unused variable x',
      '',
    ].join('\n'),
  );
  writeFileSync(join(project, 'build-errors.txt'), 'src/late.ts:9:2: error late failure\n');
  // npm prints the script before running it: the compiler lines come from files.
  writeFileSync(
    join(project, 'package.json'),
    JSON.stringify({ name: 'debug-e2e', private: true, scripts: { build: 'cat build-output.txt; cat build-errors.txt >&2; exit 1' } }),
  );
  writeGeneralWorkspace(home, {
    projects: [{ id: 'p1', name: 'Debug Projekt', location: { type: 'local', path: project }, tech_stack: null, knowledge_generated: false, last_scan: null }],
  });
  s = await startSession(APP, { display: display.display, env: home.env });
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

const q = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const count = (css) => s.execute('return document.querySelectorAll(arguments[0]).length;', css);
const texts = (css) => s.execute('return [...document.querySelectorAll(arguments[0])].map(e => e.textContent);', css);
const colour = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.style.color : null;', css);

/** A screenshot of what the DOM holds now: waits for two painted frames first. */
async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

test('debug tab: a failing build, a console command, the audit trail', async () => {
  await waitFor(async () => (await count('[data-testid="main-layout"]')) === 1, { what: 'the layout' });
  await s.click('.bottom-tab[data-tab="debug"]');
  await waitFor(async () => (await count('.debug-panel')) === 1, { what: 'the debug panel' });
  assert.equal(await q('.debug-empty'), 'Keine Fehler gefunden');

  await s.click('button[title="Build Check"]');
  await waitFor(async () => (await count('.debug-error-item')) === 3, { timeout: 30000, what: 'three build entries' });
  assert.deepEqual(await texts('.debug-error-msg'), ["TS2322: Type 'number' is not assignable to type 'string'.", 'unused variable x', 'late failure']);
  assert.equal(await q('.debug-badge.error'), '2');
  assert.equal(await q('.debug-badge.warning'), '1');
  await s.click('.debug-error-item .debug-error-header');
  await waitFor(async () => (await q('.debug-error-file')) === 'src/app.ts:1', { what: 'the expanded entry' });
  await shot('debugpanel-1-build.png');
  await s.click('.debug-error-file');
  const opened = () => s.execute('return window.__morvikTest.editorStore.getState().tabs.map(t => t.filePath);');
  await waitFor(async () => (await opened()).join() === join(project, 'src', 'app.ts'), { what: 'the file in the editor' });

  await s.click('.debug-tab[data-tab="console"]');
  await s.type('.debug-console-input', 'echo "Hallo aus $(basename "$PWD")"');
  await s.chord(KEYS.Enter);
  await waitFor(async () => (await count('.console-line')) === 2, { timeout: 20000, what: 'the console output' });
  assert.deepEqual(await texts('.console-line'), ['$ echo "Hallo aus $(basename "$PWD")"', 'Hallo aus Debug Projekt']);
  await s.type('.debug-console-input', 'ls keine-datei');
  await s.chord(KEYS.Enter);
  await waitFor(async () => (await count('.console-line')) === 4, { timeout: 20000, what: 'the failing command' });
  assert.match((await texts('.console-line'))[3], /keine-datei/);
  await shot('debugpanel-2-console.png');

  await s.executeAsync(`const done = arguments[0];
    const log = window.__morvikTest.auditLog;
    const base = { actor: 'agent', outputLen: 10, durationMs: 3 };
    log.record({ ...base, tool: 'read_file', input: { path: '/tmp/a.txt' }, securityLevel: 'green', securityRule: 'read-only', status: 'ok' });
    log.record({ ...base, tool: 'write_file', input: { path: '/tmp/b.txt', content: 'x'.repeat(400) }, securityLevel: 'yellow', securityRule: 'write-in-project', status: 'ok' });
    log.record({ ...base, tool: 'execute_command', input: { command: 'rm -rf /' }, securityLevel: 'red', securityRule: 'destructive', status: 'blocked' });
    log.idle().then(() => done(true));`);
  await s.click('.debug-tab[data-tab="audit"]');
  await waitFor(async () => (await count('.debug-audit-table tbody tr')) === 3, { what: 'three audit rows' });
  assert.equal(await q('.debug-audit-status'), '✓ Kette intakt (3 Eintraege, unveraendert)');
  assert.deepEqual(await texts('.debug-audit-table tbody tr td:nth-child(3)'), ['execute_command', 'write_file', 'read_file']);
  assert.equal(await colour('.debug-audit-table tbody tr .debug-audit-level'), 'rgb(224, 108, 86)');
  await shot('debugpanel-3-audit.png');
});
