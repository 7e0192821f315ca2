// Benchmark (not a test): from process start to the first painted layout, and
// the resident memory (PSS) of the process tree 6 s after start-up (the whole
// tree, and the web process on its own), next to the same figures for a bare
// WebKitGTK window with an empty page, measured in the same run, with their
// ratios. Prints `name: value` lines (medians of RUNS runs after one warm-up
// run each).
//   node bench/startup.mjs             a user's usual start (first run done)
//   FIRST_RUN=1 node bench/startup.mjs the very first start, first-run wizard open
// The program runs under WebDriver (automation on) so the page's own mark of
// its first painted layout can be read; the bare window reports its paint on
// its standard output. Both run in the end-to-end harness's temporary home
// environment (Xvfb, private XDG folders).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { APP, ROOT, makeHome, sleep, startDisplay, startSession, stopAll, waitFor } from '../tests/e2e/harness.mjs';

const RUNS = Number(process.env.RUNS ?? 3);
const FIRST_RUN = process.env.FIRST_RUN === '1';
const SETTLE_MS = 6000;
const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());
// Boot time in epoch ms from the uptime (1/100 s), not /proc/stat's whole-second btime.
const BOOT_MS = Date.now() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;

/** Start time of a process in epoch milliseconds (resolution 1/CLK_TCK s). */
function startedAtMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return BOOT_MS + (Number(fields[19]) / CLK_TCK) * 1000;
}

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

function pssKiB(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      sum += Number(/^Pss:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
    } catch {}
  }
  return sum;
}

/** PSS of the whole tree under `root` and of its web process. */
function memoryOf(root) {
  const tree = processTree(root);
  const web = tree.filter((p) => commandOf(p).endsWith('/WebKitWebProcess'));
  return { pss: pssKiB(tree), webPss: pssKiB(web) };
}

function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
  } catch {
    return '';
  }
}

function childWithExe(parent, exe) {
  return processTree(parent).find((p) => commandOf(p) === exe);
}

async function measureApp(display, home) {
  const s = await startSession(APP, { display, env: home.env });
  try {
    const pid = await waitFor(() => childWithExe(s.driver.pid, APP), { what: 'program pid' });
    const painted = await s.executeAsync(`const done = arguments[arguments.length - 1];
      const check = () => { const m = performance.getEntriesByName('morvik:layout-painted')[0];
        if (m) done(performance.timeOrigin + m.startTime); else setTimeout(check, 20); }; check();`);
    await sleep(SETTLE_MS);
    // The web view keeps no resource timing for its own scheme: the files the first screen
    // loaded are read from the document's scripts, style sheets and module preloads.
    const loaded = await s.execute("return [...document.querySelectorAll('script[src], link[href]')].map((e) => e.src || e.href);");
    return { paintMs: painted - startedAtMs(pid), ...memoryOf(pid), loaded };
  } finally {
    await s.close();
  }
}

async function measureBare(display, bin, home) {
  const child = spawn(bin, [], { env: { ...process.env, ...home.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  try {
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    const painted = await waitFor(() => Number(/^painted: ([\d.]+)$/m.exec(out)?.[1]) || null, { timeout: 20000, what: 'bare paint' });
    await sleep(SETTLE_MS);
    return { paintMs: painted - startedAtMs(child.pid), ...memoryOf(child.pid) };
  } finally {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
    await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)));
  }
}

/** Size in bytes of the built front-end file behind an app://localhost address (0 when unknown). */
function builtSize(url) {
  try {
    return statSync(join(ROOT, 'ui', 'dist', decodeURIComponent(new URL(url).pathname))).size;
  } catch {
    return 0;
  }
}

// The code editor's files: its panel chunk, the editor chunk, its workers and its icon font.
const EDITOR_FILE = /EditorPanel|monaco|\.worker|codicon/;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const dir = mkdtempSync(join(tmpdir(), 'morvik-bench-bare-'));
const bare = join(dir, 'bare_webview');
execFileSync('sh', ['-c', `gcc -O1 -o ${bare} ${join(ROOT, 'bench', 'bare_webview.c')} $(pkg-config --cflags --libs webkit2gtk-4.1)`]);

// One home each, kept across runs; the first run of each warms the font and
// web view caches of that home and is not counted.
const display = await startDisplay();
const appHome = makeHome('bench-startup', { firstRunDone: !FIRST_RUN });
const bareHome = makeHome('bench-bare');
const app = [];
const base = [];
try {
  await measureBare(display.display, bare, bareHome);
  await measureApp(display.display, appHome);
  for (let i = 0; i < RUNS; i++) {
    base.push(await measureBare(display.display, bare, bareHome));
    app.push(await measureApp(display.display, appHome));
  }
} finally {
  display.stop();
  stopAll();
  appHome.cleanup();
  bareHome.cleanup();
}
const mib = (kib) => (kib / 1024).toFixed(1);
const paint = median(app.map((r) => r.paintMs));
const barePaint = median(base.map((r) => r.paintMs));
const pss = median(app.map((r) => r.pss));
const barePss = median(base.map((r) => r.pss));
console.log(`runs: ${RUNS}`);
console.log(`first_run_wizard_open: ${FIRST_RUN ? 1 : 0}`);
console.log(`morvik_first_painted_layout_ms: ${Math.round(paint)}`);
console.log(`bare_webkitgtk_first_paint_ms: ${Math.round(barePaint)}`);
console.log(`first_paint_ratio: ${(paint / barePaint).toFixed(2)}`);
console.log(`morvik_pss_tree_mib: ${mib(pss)}`);
console.log(`bare_webkitgtk_pss_tree_mib: ${mib(barePss)}`);
console.log(`pss_tree_ratio: ${(pss / barePss).toFixed(2)}`);
console.log(`morvik_pss_web_process_mib: ${mib(median(app.map((r) => r.webPss)))}`);
console.log(`bare_webkitgtk_pss_web_process_mib: ${mib(median(base.map((r) => r.webPss)))}`);
const firstScreen = app[app.length - 1].loaded;
console.log(`morvik_first_screen_files: ${firstScreen.length}`);
console.log(`morvik_first_screen_files_kib: ${(firstScreen.reduce((n, u) => n + builtSize(u), 0) / 1024).toFixed(1)}`);
console.log(`morvik_first_screen_editor_files: ${firstScreen.filter((u) => EDITOR_FILE.test(u)).length}`);
