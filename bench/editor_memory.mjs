// Benchmark (not a test): the web process's memory for large files in the
// editor panel, in the real window. Each figure comes from a fresh program
// (PSS of its web process, as the kernel counts it), the same text opened as
// `.ts` and, as the baseline of the same run, as `.txt`:
// - a 5 MB file opened and closed five times: the web process afterwards
//   (`editor_5mb_x5_ts_mib` against `editor_5mb_x5_txt_mib`, their ratio; goal
//   <= 1.15), also its figure while the first open tab is shown;
// - a 20 MB file open (`editor_20mb_open_ts_mib` against the `.txt`; goal <= 2),
//   with the time until the editor shows its first lines.
// The 20 MB runs take much memory: the four programs run one after the other.
//   node bench/editor_memory.mjs            (both)
//   BENCH_ONLY=5 node bench/editor_memory.mjs  (or 20: one of them)
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, makeHome, sleep, startDisplay, startSession, stopAll, waitFor } from '../tests/e2e/harness.mjs';

const ONLY = process.env.BENCH_ONLY;
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS ?? 6000);

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return -1;
  }
}
function processTree(root) {
  const all = readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
  const tree = [root];
  for (let i = 0; i < tree.length; i++) for (const p of all) if (parentOf(p) === tree[i]) tree.push(p);
  return tree;
}
function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
  } catch {
    return '';
  }
}
function pssMiB(pids) {
  let kib = 0;
  for (const pid of pids) {
    try {
      kib += Number(/^Pss:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
    } catch {}
  }
  return Math.round(kib / 1024);
}

/** In the page: a text of about `mb` MB of TypeScript lines, opened as a tab; resolves with ms until lines show. */
const OPEN = `const [path, mb, done] = arguments;
  const lines = [];
  let size = 0;
  for (let i = 0; size < mb * 1e6; i++) {
    const line = 'export function rechne' + i + '(wert: number, text: string): string { return text.repeat(wert % 3) + "' + i + '"; }\\n';
    lines.push(line);
    size += line.length;
  }
  const text = lines.join('');
  const t0 = performance.now();
  window.__morvikTest.editorStore.getState().openFile(path, text);
  const check = () => document.querySelector('.editor-container .monaco-editor .view-lines .view-line')
    ? requestAnimationFrame(() => done(performance.now() - t0)) : setTimeout(check, 20);
  check();`;
const CLOSE = `const st = window.__morvikTest.editorStore.getState(); for (const t of st.tabs) st.closeTab(t.id);`;

async function run(display, label, body) {
  const home = makeHome(`bench-editor-${label}`, { firstRunDone: true });
  const s = await startSession(APP, { display, env: home.env });
  try {
    await waitFor(() => s.execute('return !!window.__morvikTest && !!document.querySelector(\'[data-testid="main-layout"]\');'), {
      timeout: 60000,
      what: 'the layout',
    });
    await s.cmd('POST', '/timeouts', { script: 600000 });
    const app = await waitFor(() => processTree(s.driver.pid).find((p) => commandOf(p) === APP), { what: 'program pid' });
    const web = () => processTree(app).filter((p) => commandOf(p).endsWith('/WebKitWebProcess'));
    await sleep(SETTLE_MS);
    return await body(s, () => pssMiB(web()), home.base);
  } finally {
    await s.close();
    home.cleanup();
  }
}

async function openCloseFive(display, ext) {
  return run(display, `5mb-${ext}`, async (s, pss, base) => {
    const before = pss();
    let open = 0;
    for (let i = 0; i < 5; i++) {
      await s.executeAsync(OPEN, join(base, `gross${i}.${ext}`), 5);
      await sleep(SETTLE_MS);
      if (i === 0) open = pss();
      await s.execute(CLOSE);
      await sleep(1000);
    }
    await sleep(SETTLE_MS);
    return { before, open, after: pss() };
  });
}

async function openLarge(display, ext) {
  return run(display, `20mb-${ext}`, async (s, pss, base) => {
    const before = pss();
    const shownMs = await s.executeAsync(OPEN, join(base, `gross.${ext}`), 20);
    await sleep(2 * SETTLE_MS);
    return { before, open: pss(), shownMs: Math.round(shownMs) };
  });
}

const display = await startDisplay();
try {
  if (ONLY !== '20') {
    const txt = await openCloseFive(display.display, 'txt');
    const ts = await openCloseFive(display.display, 'ts');
    console.log(`editor_before_open_mib: ${txt.before} (txt run), ${ts.before} (ts run)`);
    console.log(`editor_5mb_first_open_txt_mib: ${txt.open}`);
    console.log(`editor_5mb_first_open_ts_mib: ${ts.open}`);
    console.log(`editor_5mb_x5_txt_mib: ${txt.after}`);
    console.log(`editor_5mb_x5_ts_mib: ${ts.after}`);
    console.log(`editor_5mb_x5_ratio: ${(ts.after / txt.after).toFixed(2)}`);
  }
  if (ONLY !== '5') {
    const txt = await openLarge(display.display, 'txt');
    const ts = await openLarge(display.display, 'ts');
    console.log(`editor_20mb_open_txt_mib: ${txt.open} (before: ${txt.before}; lines shown after ${txt.shownMs} ms)`);
    console.log(`editor_20mb_open_ts_mib: ${ts.open} (before: ${ts.before}; lines shown after ${ts.shownMs} ms)`);
    console.log(`editor_20mb_open_ratio: ${(ts.open / txt.open).toFixed(2)}`);
  }
} finally {
  display.stop();
  stopAll();
}
