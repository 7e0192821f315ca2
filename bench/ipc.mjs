// Benchmark (not a test): round trip of a no-op call in the real window next
// to a bare WebKitGTK window whose raw script-message-with-reply handler
// answers at once (the baseline, measured in the same run), and event
// throughput in the real window. Prints `name: value` lines.
//   node bench/ipc.mjs
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, TEST_APP, makeHome, startDisplay, startSession, stopAll, waitFor } from '../tests/e2e/harness.mjs';

const RUNS = Number(process.env.RUNS ?? 3);

// The same page code times both windows: 200 warm-up calls, then blocks of
// 100 calls (the page's clock is coarse, about 1 ms); the median block and
// the slowest, divided by 100.
const rttBody = (cmd) => `
  (async () => {
    const post = () => window.webkit.messageHandlers.morvik.postMessage({cmd: ${JSON.stringify(cmd)}, args: {}});
    for (let i = 0; i < 200; i++) await post();
    const blocks = [];
    for (let b = 0; b < 100; b++) {
      const t0 = performance.now();
      for (let i = 0; i < 100; i++) await post();
      blocks.push((performance.now() - t0) / 100);
    }
    blocks.sort((a, b) => a - b);
    return {median: blocks[50], p99: blocks[99]};
  })().then(done);`;

async function bareRtt(bin, display, home) {
  const child = spawn(bin, [rttBody('test_noop_sync')], {
    env: { ...process.env, ...home.env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  });
  try {
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    const line = await waitFor(() => /^result: (.*)$/m.exec(out)?.[1], { timeout: 60000, what: 'bare round trips' });
    return JSON.parse(line);
  } finally {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const dir = mkdtempSync(join(tmpdir(), 'morvik-bench-bare-'));
const bare = join(dir, 'bare_webview');
execFileSync('sh', ['-c', `gcc -O1 -o ${bare} ${join(ROOT, 'bench', 'bare_webview.c')} $(pkg-config --cflags --libs webkit2gtk-4.1)`]);

const display = await startDisplay();
const home = makeHome('bench-ipc');
const bareHome = makeHome('bench-ipc-bare');
const s = await startSession(TEST_APP, { display: display.display, env: home.env });
try {
  const ours = [];
  const base = [];
  for (let i = 0; i < RUNS; i++) {
    ours.push(await s.executeAsync(`const done = arguments[arguments.length - 1];${rttBody('test_noop_sync')}`));
    base.push(await bareRtt(bare, display.display, bareHome));
  }
  const rtt = median(ours.map((r) => r.median));
  const baseRtt = median(base.map((r) => r.median));
  console.log(`runs: ${RUNS}`);
  console.log(`noop_call_rtt_median_ms: ${rtt.toFixed(3)}`);
  console.log(`noop_call_rtt_slowest_block_ms: ${median(ours.map((r) => r.p99)).toFixed(3)}`);
  console.log(`bare_reply_handler_rtt_median_ms: ${baseRtt.toFixed(3)}`);
  console.log(`noop_call_rtt_ratio: ${(rtt / baseRtt).toFixed(2)}`);
  for (const [label, size, count] of [['80B', 80, 50000], ['4KiB', 4096, 10000]]) {
    const r = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       const [count, text] = [arguments[0], 'x'.repeat(arguments[1] - 20)];
       let got = 0, bytes = 0; const deliver = window.__morvikDeliver;
       window.__morvikDeliver = (batch) => { for (const e of batch) if (e[0] === 'bench:ev') { got++; bytes += JSON.stringify(e[1]).length; } };
       const t0 = performance.now();
       window.webkit.messageHandlers.morvik.postMessage({cmd: 'test_emit_events', args: {name: 'bench:ev', count, text}});
       const check = () => { if (got >= count) { const s = (performance.now() - t0) / 1000; window.__morvikDeliver = deliver; done({s, bytes}); } else setTimeout(check, 5); };
       check();`,
      count,
      size,
    );
    console.log(`events_${label}_per_s: ${Math.round(count / r.s)}`);
    console.log(`events_${label}_mb_per_s: ${(r.bytes / 1e6 / r.s).toFixed(2)}`);
  }
} finally {
  await s.close();
  display.stop();
  home.cleanup();
  bareHome.cleanup();
  stopAll();
}
