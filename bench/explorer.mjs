// Benchmark (not a test): the file explorer on a project of 50,000 entries at
// its top and one folder of 5,000 entries, in the real window. Prints
// `name: value` lines, medians of three:
// - the list: from showing the project's tree afresh (the workspace's project
//   list given back to the explorer) until its first row is in the page, and
//   the longest stall of the page's main thread meanwhile (the largest gap of
//   a 0 ms timer chain);
// - idle: the longest stall over 10 s while the tree is shown (three polls of
//   an unchanged folder), against the same 10 s with no project shown (what
//   the machine's load alone gives);
// - expanding the folder of 5,000 entries: until its first entry is in the
//   page, and the longest stall meanwhile;
// - rows in the page, and as the baseline in the same run, the ways of
//   listing the folder through the page's `invoke`: read_directory's list of
//   records, the compact listing the tree reads, and the digest a poll reads
//   (time and longest stall each).
// Goals: the list within 1,000 ms, idle stalls at most 50 ms, expanding at
// most 100 ms of stall.
//   node bench/explorer.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, makeHome, startDisplay, startSession, stopAll, waitFor, writeGeneralWorkspace } from '../tests/e2e/harness.mjs';

const TOP = Number(process.env.BENCH_ENTRIES ?? 50000);
const INNER = 5000;
const pad = (i) => String(i).padStart(5, '0');

const display = await startDisplay();
const home = makeHome('bench-explorer', { firstRunDone: true });
const project = join(home.base, 'gross-projekt');
mkdirSync(join(project, 'ordner'), { recursive: true });
for (let i = 0; i < TOP - 1; i++) writeFileSync(join(project, `f${pad(i)}.txt`), '');
for (let i = 0; i < INNER; i++) writeFileSync(join(project, 'ordner', `g${pad(i)}.txt`), '');
writeGeneralWorkspace(home, {
  projects: [{ id: 'gross', name: 'gross-projekt', location: { type: 'local', path: project }, knowledge_generated: false }],
});
const s = await startSession(APP, { display: display.display, env: home.env });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
try {
  await waitFor(async () => s.execute('return !!document.querySelector(".file-tree-item[data-path$=\'/f00000.txt\']")'), {
    timeout: 120000,
    what: 'the first row',
  });
  await s.cmd('POST', '/timeouts', { script: 600000 });
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
    const project = arguments[0];
    (async () => {
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const stalls = () => {
        let max = 0, last = performance.now(), on = true;
        const tick = () => { const now = performance.now(); max = Math.max(max, now - last); last = now; if (on) setTimeout(tick, 0); };
        setTimeout(tick, 0);
        return () => { on = false; return Math.max(max, performance.now() - last); };
      };
      const until = async (css) => { while (!document.querySelector(css)) await new Promise((r) => setTimeout(r, 0)); };
      const header = () => document.querySelector('.project-tree-header');
      const first = ".file-tree-item[data-path$='/f00000.txt']";
      const inner = ".file-tree-item[data-path$='/g00000.txt']";
      const folder = () => document.querySelector(".file-tree-item[data-path$='/ordner']");
      const out = { list: [], listStall: [], idle: [], expand: [], expandStall: [], full: [], fullStall: [], compact: [], compactStall: [], digest: [], digestStall: [] };
      const wsStore = window.__morvikTest.workspaceStore;
      const ws = wsStore.getState().activeWorkspace;
      for (let run = 0; run < 3; run++) {
        wsStore.setState({ activeWorkspace: { ...ws, projects: [] } });
        while (document.querySelector(first)) await frame();
        await sleep(300);
        if (run === 0) {
          const stop = stalls();
          await sleep(10000);
          out.idleBare = stop();
        }
        const stop = stalls();
        const t0 = performance.now();
        wsStore.setState({ activeWorkspace: ws });
        await until(first);
        void document.body.offsetHeight;
        out.list.push(performance.now() - t0);
        await frame();
        out.listStall.push(stop());
        await sleep(500);
      }
      out.rows = document.querySelectorAll('.file-tree-item').length;
      for (let run = 0; run < 3; run++) {
        const stop = stalls();
        await sleep(10000);
        out.idle.push(stop());
      }
      for (let run = 0; run < 3; run++) {
        await sleep(300);
        const stop = stalls();
        const t0 = performance.now();
        folder().click();
        await until(inner);
        void document.body.offsetHeight;
        out.expand.push(performance.now() - t0);
        await frame();
        out.expandStall.push(stop());
        out.rowsExpanded = document.querySelectorAll('.file-tree-item').length;
        await sleep(300);
        folder().click();
        while (document.querySelector(inner)) await frame();
      }
      const invoke = window.__morvikTest.invoke;
      for (let run = 0; run < 3; run++) {
        await sleep(300);
        let stop = stalls();
        let t0 = performance.now();
        const list = await invoke('read_directory', { path: project });
        out.full.push(performance.now() - t0);
        out.fullStall.push(stop());
        out.entries = list.length;
        await sleep(300);
        stop = stalls();
        t0 = performance.now();
        JSON.parse(await invoke('read_directory_compact', { path: project }));
        out.compact.push(performance.now() - t0);
        out.compactStall.push(stop());
        await sleep(300);
        stop = stalls();
        t0 = performance.now();
        await invoke('read_directory_digest', { path: project });
        out.digest.push(performance.now() - t0);
        out.digestStall.push(stop());
      }
      return out;
    })().then(done, (e) => done({ error: String(e) }));`,
    project,
  );
  if (r.error) throw new Error(r.error);
  const f = (xs) => median(xs).toFixed(1);
  console.log(`explorer_top_level_entries: ${r.entries}`);
  console.log(`explorer_list_shown_ms: ${f(r.list)}`);
  console.log(`explorer_list_longest_stall_ms: ${f(r.listStall)}`);
  console.log(`explorer_list_goal_ms: 1000`);
  console.log(`explorer_idle_longest_stall_ms: ${f(r.idle)}`);
  console.log(`baseline_idle_longest_stall_no_project_ms: ${r.idleBare.toFixed(1)}`);
  console.log(`explorer_idle_stall_goal_ms: 50`);
  console.log(`explorer_expand_${INNER}_shown_ms: ${f(r.expand)}`);
  console.log(`explorer_expand_${INNER}_longest_stall_ms: ${f(r.expandStall)}`);
  console.log(`explorer_expand_stall_goal_ms: 100`);
  console.log(`explorer_rows_in_page: ${r.rows}`);
  console.log(`explorer_rows_in_page_expanded: ${r.rowsExpanded}`);
  console.log(`baseline_read_directory_call_ms: ${f(r.full)}`);
  console.log(`baseline_read_directory_longest_stall_ms: ${f(r.fullStall)}`);
  console.log(`explorer_compact_listing_call_ms: ${f(r.compact)}`);
  console.log(`explorer_compact_listing_longest_stall_ms: ${f(r.compactStall)}`);
  console.log(`explorer_poll_digest_call_ms: ${f(r.digest)}`);
  console.log(`explorer_poll_digest_longest_stall_ms: ${f(r.digestStall)}`);
} finally {
  await s.close();
  display.stop();
  home.cleanup();
  stopAll();
}
