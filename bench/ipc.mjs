// Benchmark (not a test): round trip of a no-op call and event throughput in
// the real window. Prints `name: value` lines.
//   node bench/ipc.mjs
import { TEST_APP, makeHome, startDisplay, startSession, stopAll } from '../tests/e2e/harness.mjs';

const display = await startDisplay();
const home = makeHome('bench-ipc');
const s = await startSession(TEST_APP, { display: display.display, env: home.env });
try {
  const rtt = await s.executeAsync(`const done = arguments[arguments.length - 1];
    (async () => {
      const post = (c, a) => window.webkit.messageHandlers.morvik.postMessage({cmd: c, args: a});
      for (let i = 0; i < 200; i++) await post('test_noop_sync', {});
      // The page's clock is coarse (about 1 ms): time blocks of 100 calls and
      // take the median block, divided by 100.
      const blocks = [];
      for (let b = 0; b < 100; b++) {
        const t0 = performance.now();
        for (let i = 0; i < 100; i++) await post('test_noop_sync', {});
        blocks.push((performance.now() - t0) / 100);
      }
      blocks.sort((a, b) => a - b);
      return {median: blocks[50], p99: blocks[99]};
    })().then(done);`);
  console.log(`noop_call_rtt_median_ms: ${rtt.median.toFixed(3)}`);
  console.log(`noop_call_rtt_slowest_block_ms: ${rtt.p99.toFixed(3)}`);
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
  stopAll();
}
