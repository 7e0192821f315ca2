// The git and dashboard tabs in the real window, on a temporary repository
// that is the first project of the active workspace: the tab's badge, staging
// a file, a commit typed into the box and sent with Ctrl+Enter, the log, and
// the dashboard's counts and TODO list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, KEYS, makeHome, sleep, startDisplay, startSession, stopAll, waitFor, writeGeneralWorkspace } from './harness.mjs';

let display, home, s, repo;

const git = (...args) =>
  execFileSync('git', args, { cwd: repo, encoding: 'utf8', env: { PATH: process.env.PATH, HOME: home.home } });

before(async () => {
  display = await startDisplay();
  home = makeHome('gitpanel', { firstRunDone: true });
  writeFileSync(join(home.home, '.gitconfig'), '[user]\n\tname = Morvik E2E\n\temail = e2e@morvik.invalid\n[init]\n\tdefaultBranch = main\n');
  repo = join(home.base, 'Mein Projekt');
  mkdirSync(join(repo, 'src'), { recursive: true });
  writeFileSync(join(repo, 'README.md'), '# Projekt\n');
  writeFileSync(join(repo, 'src', 'app.ts'), 'export const a = 1;\n');
  git('init', '-q');
  git('add', '-A');
  git('commit', '-q', '-m', 'Anfang');
  writeFileSync(join(repo, 'README.md'), '# Projekt\n\nMehr Text.\n');
  writeFileSync(join(repo, 'src', 'app.ts'), '// TODO: aufraeumen\nexport const a = 2; // FIXME: Wert pruefen\n');
  writeFileSync(join(repo, 'neu.txt'), 'neu\n');

  writeGeneralWorkspace(home, {
    projects: [
      { id: 'p1', name: 'Mein Projekt', location: { type: 'local', path: repo }, tech_stack: null, knowledge_generated: false, last_scan: null },
    ],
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

/** A screenshot of what the DOM holds now: waits for two painted frames first. */
async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

test('git tab: badge, staging, a commit sent with Ctrl+Enter, the log; then the dashboard', async () => {
  await waitFor(async () => (await count('[data-testid="main-layout"]')) === 1, { what: 'the layout' });
  await s.click('.bottom-tab[data-tab="git"]');
  await waitFor(async () => (await q('.git-tab[data-tab="changes"] .git-badge')) === '3', { timeout: 20000, what: 'three changes' });
  assert.equal(await q('.bottom-tab[data-tab="git"] .tab-badge'), '3');
  assert.equal(await q('.git-branch-info'), 'main');
  assert.deepEqual(await texts('[data-section="unstaged"] .git-file-path'), ['README.md', 'src/app.ts', 'neu.txt']);
  await shot('gitpanel-1-changes.png');

  await s.click('.git-file-item[data-path="src/app.ts"] button');
  await waitFor(async () => (await texts('[data-section="staged"] .git-file-path')).join() === 'src/app.ts', { what: 'src/app.ts staged' });
  assert.equal(git('diff', '--cached', '--name-only'), 'src/app.ts\n');
  await waitFor(async () => (await count('.git-commit-input')) === 1, { what: 'the commit box' });

  const message = 'Aufraeumen: "Panel" & $HOME | 100%';
  await s.type('.git-commit-input', message);
  await shot('gitpanel-2-message.png');
  await s.chord(KEYS.Control, KEYS.Enter);
  await waitFor(() => git('log', '-1', '--format=%s') === `${message}\n`, { timeout: 20000, what: 'the commit in git' });
  await waitFor(async () => (await q('.bottom-tab[data-tab="git"] .tab-badge')) === '2', { what: 'two changes left' });
  assert.equal(await s.execute('return document.querySelector(".git-commit-input") === null;'), true, 'no commit box without staged files');

  await s.click('.git-tab[data-tab="log"]');
  await waitFor(async () => (await count('.git-commit-item')) === 2, { what: 'two commits in the log' });
  assert.deepEqual(await texts('.git-commit-msg'), [message, 'Anfang']);
  assert.equal(await q('.git-commit-item .git-commit-hash'), git('log', '-1', '--format=%h').trim());
  assert.equal(await q('.git-commit-item .git-commit-meta'), 'Morvik E2E · gerade eben');
  await shot('gitpanel-3-log.png');

  await s.click('.git-tab[data-tab="branches"]');
  await waitFor(async () => (await q('.git-branch-item.current')) === 'main', { what: 'the branch list' });

  await s.click('.bottom-tab[data-tab="dashboard"]');
  await waitFor(async () => (await q('.dash-card[data-card="Dateien"] .dash-card-value')) === '2', { timeout: 20000, what: 'the scan' });
  assert.equal(await q('.dash-card[data-card="Zeilen Code"] .dash-card-value'), '7');
  assert.equal(await q('.dash-card[data-card="TODOs/FIXMEs"] .dash-card-value'), '2');
  assert.deepEqual(await texts('.dash-lang-name'), ['Markdown', 'TypeScript']);
  await shot('gitpanel-4-dashboard.png');

  await s.click('.dash-tab[data-tab="todos"]');
  await waitFor(async () => (await count('.todo-item')) === 2, { what: 'the TODO list' });
  assert.deepEqual(await texts('.todo-text'), ['aufraeumen', 'export const a = 2; Wert pruefen']);
  await shot('gitpanel-5-todos.png');
});
