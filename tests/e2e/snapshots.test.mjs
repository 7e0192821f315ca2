// The snapshots tab in the real window with a temporary HOME: a snapshot file
// placed under ~/.morvik/snapshots for the active workspace's project shows in
// the tab; "Wiederherstellen" and "Ja, Rollback" put the file's old content
// back on disk. The German dates of the tools come from the web view's own
// locale data, in the program's local time zone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, makeHome, sleep, startDisplay, startSession, stopAll, waitFor, writeGeneralWorkspace } from './harness.mjs';

const TZ = 'Europe/Berlin';
let display, home, s, project, taken, snapId;

before(async () => {
  display = await startDisplay();
  home = makeHome('snapshots', { firstRunDone: true });
  project = join(home.base, 'Mein Projekt');
  mkdirSync(project, { recursive: true });
  writeFileSync(join(project, 'app.ts'), 'export const wert = 2; // von der KI geaendert\n');

  writeGeneralWorkspace(home, {
    projects: [
      { id: 'p1', name: 'Mein Projekt', location: { type: 'local', path: project }, tech_stack: null, knowledge_generated: false, last_scan: null },
    ],
  });

  taken = Date.now() - 90 * 60_000;
  snapId = `snap-${taken}-e2e0`;
  const key = project.replace(/[^A-Za-z0-9]/g, '_');
  const folder = join(home.home, '.morvik', 'snapshots', key);
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    join(folder, `${snapId}.json`),
    JSON.stringify({
      id: snapId,
      label: 'Vor KI-Aenderung',
      timestamp: taken,
      files: [
        { path: `${project}/app.ts`, content: 'export const wert = 1;\n', timestamp: taken },
        { path: `${project}/neu.ts`, content: '', timestamp: taken },
      ],
      agentRole: 'coder',
      projectPath: project,
    }),
  );
  s = await startSession(APP, { display: display.display, env: { ...home.env, TZ } });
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
const tool = (name, input) =>
  s.executeAsync(
    'const done = arguments[arguments.length - 1]; window.__morvikTest.executeTool({ id: "e2e", name: arguments[0], input: arguments[1] }, null).then(done, (e) => done({ output: String(e), isError: true }));',
    name,
    input,
  );
const germanLocal = (ms) => new Date(ms).toLocaleString('de-DE', { timeZone: TZ });

/** A screenshot of what the DOM holds now: waits for two painted frames first. */
async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

test('snapshots tab: the stored snapshot, its files, the question and the rollback on disk', async () => {
  await waitFor(async () => (await count('[data-testid="main-layout"]')) === 1, { what: 'the layout' });
  await s.click('.bottom-tab[data-tab="snapshots"]');
  await waitFor(async () => (await count('.snapshot-item')) === 1, { timeout: 20000, what: 'the stored snapshot' });
  assert.equal(await q('.snapshot-count'), '1');
  assert.equal(await q('.snapshot-label'), 'Vor KI-Aenderung');
  assert.equal(await q('.snapshot-agent'), '💻');
  assert.equal(await q('.snapshot-files'), '2 Dateien');
  assert.equal(await q('.snapshot-time'), 'vor 1h');
  await shot('snapshots-1-list.png');

  await s.click('.snapshot-item-header');
  await waitFor(async () => (await count('.snapshot-file')) === 2, { what: 'the file list' });
  assert.deepEqual(await texts('.snapshot-file'), ['app.ts0.0KB', 'neu.tsneu']);
  await s.click('.snapshot-actions > button.btn-small');
  await waitFor(async () => (await q('.snapshot-confirm')) === 'Wirklich wiederherstellen?Ja, RollbackAbbrechen', { what: 'the question' });
  await shot('snapshots-2-question.png');

  await s.click('.snapshot-confirm button.danger');
  await waitFor(() => readFileSync(join(project, 'app.ts'), 'utf8') === 'export const wert = 1;\n', { what: 'the old content on disk' });
  await waitFor(async () => (await q('.notification-title')) === 'Rollback durchgefuehrt: Vor KI-Aenderung (1/2 Dateien)', { what: 'the notification' });
  assert.equal(await count('.snapshot-confirm'), 0);
  await shot('snapshots-3-restored.png');
});

test('German local dates from the web view: snapshot_list and file_watch status', async () => {
  const list = await tool('snapshot_list', { path: project });
  assert.equal(list.isError, false, list.output);
  const date = list.output.split('\n').find((l) => l.startsWith('   Datum: '))?.slice('   Datum: '.length);
  assert.match(date, /^\d{1,2}\.\d{1,2}\.\d{4}, \d{2}:\d{2}:\d{2}$/);
  assert.equal(date, germanLocal(taken));
  assert.notEqual(date, new Date(taken).toLocaleString('de-DE', { timeZone: 'UTC' }), 'local time, not UTC');

  const before = Date.now();
  assert.equal((await tool('file_watch', { path: project, action: 'start' })).isError, false);
  const status = (await tool('file_watch', { path: project, action: 'status' })).output.split('\n');
  const since = status[0].replace('File Watcher aktiv seit: ', '');
  const candidates = [before, before + 1000, before + 2000].map((t) => germanLocal(Math.floor(t / 1000) * 1000));
  assert.ok(candidates.includes(since), `${since} not in ${candidates}`);
  assert.deepEqual(status.slice(1), ['Pattern: *', 'Ueberwachte Dateien: 1']);
});
