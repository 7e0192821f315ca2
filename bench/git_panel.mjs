// Benchmark (not a test): the git panel with 5,000 changed files, in the real
// window. Prints `name: value` lines, medians of three, each the longest stall
// of the page's main thread (the largest gap of a 0 ms timer chain) from the
// click until the page shows the result:
// - switching from "Branches" back to the changes tab;
// - a refresh (the button "Aktualisieren", until the load has ended);
// - staging one file (its "Stage" button, until it stands under "Staged").
// Also the rows in the page, and as the baseline in the same run the longest
// stall over 2 s with nothing done. Goal: at most 50 ms of stall each.
//   node bench/git_panel.mjs
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, makeHome, startDisplay, startSession, stopAll, waitFor, writeGeneralWorkspace } from '../tests/e2e/harness.mjs';

const CHANGED = Number(process.env.BENCH_CHANGES ?? 5000);
const pad = (i) => String(i).padStart(5, '0');

const display = await startDisplay();
const home = makeHome('bench-git', { firstRunDone: true });
writeFileSync(join(home.home, '.gitconfig'), '[user]\n\tname = Morvik Bench\n\temail = bench@morvik.invalid\n[init]\n\tdefaultBranch = main\n');
const repo = join(home.base, 'repo');
mkdirSync(repo);
const git = (...args) => execFileSync('git', args, { cwd: repo, encoding: 'utf8', env: { PATH: process.env.PATH, HOME: home.home } });
// Half tracked and modified, half new.
const half = CHANGED / 2;
for (let i = 0; i < half; i++) writeFileSync(join(repo, `m${pad(i)}.txt`), 'a\n');
git('init', '-q');
git('add', '-A');
git('commit', '-q', '-m', 'Anfang');
for (let i = 0; i < half; i++) writeFileSync(join(repo, `m${pad(i)}.txt`), 'b\n');
for (let i = 0; i < CHANGED - half; i++) writeFileSync(join(repo, `n${pad(i)}.txt`), 'n\n');
writeGeneralWorkspace(home, {
  projects: [{ id: 'repo', name: 'repo', location: { type: 'local', path: repo }, knowledge_generated: false }],
});
const s = await startSession(APP, { display: display.display, env: home.env });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
try {
  await waitFor(async () => s.execute('return !!document.querySelector("[data-testid=main-layout]")'), { timeout: 30000, what: 'the layout' });
  await s.click('.bottom-tab[data-tab="git"]');
  await waitFor(async () => (await s.execute('const e = document.querySelector(".git-tab[data-tab=changes] .git-badge"); return e ? e.textContent : null;')) === String(CHANGED), {
    timeout: 60000,
    what: 'the changes',
  });
  await s.cmd('POST', '/timeouts', { script: 600000 });
  // Each phase is its own call: a WebDriver call may take at most 120 s.
  const helpers = `
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const stalls = () => {
        let max = 0, last = performance.now(), on = true;
        const tick = () => { const now = performance.now(); max = Math.max(max, now - last); last = now; if (on) setTimeout(tick, 0); };
        setTimeout(tick, 0);
        return () => { on = false; return Math.max(max, performance.now() - last); };
      };
      const until = async (ok) => { while (!ok()) await new Promise((r) => setTimeout(r, 0)); };
      const q = (css) => document.querySelector(css);`;
  const phase = (body) =>
    s.executeAsync(`const done = arguments[arguments.length - 1];
      ${helpers}
      (async () => { ${body} })().then(done, (e) => done({ error: String(e) }));`);
  const r = { switching: [], refresh: [], stage: [], refreshMs: [], stageMs: [] };
  // The baseline: the longest stall over 2 s with nothing done (what the machine's load alone gives).
  const idle = await phase(`const stop = stalls(); await sleep(2000); return stop();`);
  for (let run = 0; run < 3; run++) {
    const one = await phase(`
        q('.git-tab[data-tab=branches]').click();
        await until(() => q('.git-branches'));
        await sleep(300);
        const stop = stalls();
        q('.git-tab[data-tab=changes]').click();
        await until(() => q('[data-section=unstaged] .git-file-item'));
        void document.body.offsetHeight;
        await sleep(20);
        return { stall: stop(), rows: document.querySelectorAll('.git-file-item').length };`);
    if (one.error) throw new Error(one.error);
    r.switching.push(one.stall);
    r.rows = one.rows;
  }
  for (let run = 0; run < 3; run++) {
    const one = await phase(`
        await sleep(300);
        const stop = stalls();
        const t0 = performance.now();
        q('.git-actions button[title=Aktualisieren]').click();
        await until(() => q('.git-actions button[title=Aktualisieren] .spinning'));
        await until(() => !q('.git-actions button[title=Aktualisieren] .spinning'));
        void document.body.offsetHeight;
        const ms = performance.now() - t0;
        await sleep(20);
        return { stall: stop(), ms };`);
    if (one.error) throw new Error(one.error);
    r.refresh.push(one.stall);
    r.refreshMs.push(one.ms);
  }
  for (let run = 0; run < 3; run++) {
    const one = await phase(`
        await sleep(300);
        const row = q('[data-section=unstaged] .git-file-item');
        const path = row.dataset.path;
        const stop = stalls();
        const t0 = performance.now();
        row.querySelector('button').click();
        await until(() => [...document.querySelectorAll('[data-section=staged] .git-file-item')].some((e) => e.dataset.path === path));
        void document.body.offsetHeight;
        const ms = performance.now() - t0;
        await sleep(20);
        return { stall: stop(), ms };`);
    if (one.error) throw new Error(one.error);
    r.stage.push(one.stall);
    r.stageMs.push(one.ms);
  }
  const f = (xs) => median(xs).toFixed(1);
  console.log(`git_changed_files: ${CHANGED}`);
  console.log(`git_switch_to_changes_longest_stall_ms: ${f(r.switching)}`);
  console.log(`git_refresh_longest_stall_ms: ${f(r.refresh)}`);
  console.log(`git_refresh_until_shown_ms: ${f(r.refreshMs)}`);
  console.log(`git_stage_one_file_longest_stall_ms: ${f(r.stage)}`);
  console.log(`git_stage_one_file_until_shown_ms: ${f(r.stageMs)}`);
  console.log(`git_rows_in_page: ${r.rows}`);
  console.log(`baseline_idle_2s_longest_stall_ms: ${idle.toFixed(1)}`);
  console.log(`git_stall_goal_ms: 50`);
} finally {
  await s.close();
  display.stop();
  home.cleanup();
  stopAll();
}
