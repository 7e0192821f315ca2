// The tasks panel's "Loops" tab in the real window, with the pinned Claude
// Code CLI (tests/tools) first on PATH against the Anthropic fake: a task
// created in the tab lands in the scheduler's file, and "Jetzt ausfuehren"
// stores the fake's answer in the file and shows it on the card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync, symlinkSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { APP, ARTIFACTS, ROOT, makeHome, sleep, startDisplay, startFake, startSession, stopAll, waitFor } from './harness.mjs';

const CLI = join(ROOT, 'tests', 'tools', 'node_modules', '.bin', 'claude');
const ANSWER = 'Zwei neue Mails: Anna fragt nach dem Termin, Ben schickt die Rechnung.';

let display, home, s, anthropic, morvikDir, tasksFile, botFolder;

before(async () => {
  if (!existsSync(CLI)) throw new Error(`The pinned CLI is missing (${CLI}); run: cd tests/tools && npm ci`);
  display = await startDisplay();
  anthropic = await startFake('anthropic');
  home = makeHome('loops', { firstRunDone: true });
  const bin = join(home.base, 'bin');
  mkdirSync(bin);
  symlinkSync(CLI, join(bin, 'claude'));
  botFolder = join(home.home, 'morvik-bot');
  mkdirSync(botFolder);
  morvikDir = join(home.env.XDG_DATA_HOME, 'com.morvik.desktop', '.morvik');
  tasksFile = join(morvikDir, 'scheduled-tasks.json');
  const env = {
    ...home.env,
    PATH: `${bin}:${dirname(process.execPath)}:/usr/bin:/bin`,
    ANTHROPIC_BASE_URL: anthropic.url,
    ANTHROPIC_API_KEY: 'sk-ant-e2e-loops',
    CLAUDE_CODE_MAX_RETRIES: '1',
    DISABLE_AUTOUPDATER: '1',
    DISABLE_TELEMETRY: '1',
    DISABLE_ERROR_REPORTING: '1',
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
  };
  s = await startSession(APP, { display: display.display, env });
  await waitFor(() => present('[data-testid="main-layout"]'), { what: 'the layout' });
});

after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

const present = (css) => s.execute('return document.querySelector(arguments[0]) !== null;', css);
const q = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', css);
const fileTasks = () => (existsSync(tasksFile) ? JSON.parse(readFileSync(tasksFile, 'utf8')) : null);

async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

test('a task created in the "Loops" tab runs at once through Claude Code and keeps the answer', async () => {
  await s.click('[data-tab="tasks"]');
  await waitFor(() => present('[data-inner-tab="scheduler"]'), { what: 'the tasks panel', timeout: 30_000 });
  await s.click('[data-inner-tab="scheduler"]');
  await waitFor(() => present('[data-testid="loops-tab"]'), { what: 'the loops tab' });
  await waitFor(async () => (await q('[data-testid="loops-tab"]'))?.includes('Keine autonomen Tasks konfiguriert.'), { what: 'the empty list' });
  assert.equal((statSync(morvikDir).mode & 0o777).toString(8), '700');

  await s.click('[data-testid="loop-new"]');
  await s.type('[data-testid="loop-form"] input[placeholder^="Task-Name"]', 'E-Mail pruefen');
  await s.type('[data-testid="loop-form"] textarea', 'Pruefe ob neue E-Mails da sind und fasse sie zusammen');
  await s.click('[data-testid="loop-create"]');
  await waitFor(() => present('[data-testid="loop-card"]'), { what: 'the new card' });
  await waitFor(() => fileTasks()?.length === 1, { what: 'the task in the file' });
  const [created] = fileTasks();
  assert.deepEqual(
    { name: created.name, prompt: created.prompt, workspacePath: created.workspacePath, intervalMinutes: created.intervalMinutes, enabled: created.enabled, runCount: created.runCount },
    { name: 'E-Mail pruefen', prompt: 'Pruefe ob neue E-Mails da sind und fasse sie zusammen', workspacePath: botFolder, intervalMinutes: 60, enabled: true, runCount: 0 },
  );
  assert.equal(await q('[data-testid="loop-line"]'), 'Alle 1 Stunde(n)');
  assert.equal(await q('[data-testid="loops-counts"]'), '1 aktiv | 0 Laeufe');

  await anthropic.script([{ text: ANSWER }]);
  await s.click('[data-testid="loop-card"] [data-action="run"]');
  await waitFor(async () => (await q('[data-testid="loop-result"]')) === ANSWER, { what: 'the answer on the card', timeout: 120_000 });
  await waitFor(() => fileTasks()?.[0]?.lastResult === ANSWER, { what: 'the answer in the file' });
  const [ran] = fileTasks();
  assert.equal(ran.runCount, 1);
  assert.equal(ran.errorCount, 0);
  assert.equal(ran.lastError, null);
  assert.match(await q('[data-testid="loop-line"]'), /^Alle 1 Stunde\(n\) \| Letzter Lauf: \d\d\.\d\d\., \d\d:\d\d \| 1x ausgefuehrt$/);
  const asked = (await anthropic.requests()).filter((r) => r.path === '/v1/messages' && JSON.stringify(r.body ?? '').includes('fasse sie zusammen'));
  assert.ok(asked.length >= 1, 'the prompt reached the Messages API');
  await waitFor(async () => (await q('[data-testid="loops-counts"]')) === '1 aktiv | 1 Lauf', { what: 'the counts' });
  await shot('loops-tab.png');
});
