// Benchmark (not a test): the app tests' runtime lookup in the real window.
// Uncached: the cache is emptied (in memory and on disk) before each lookup,
// so the candidates are probed and the cache is written. Cached: a lookup
// while the cache is held, which costs one version call. Both for Python and
// Node.js together (getPython, then getNode), median of ROUNDS each.
// Prints `name: value` lines.
//   node bench/runtime_lookup.mjs [rounds]
import { APP, makeHome, startDisplay, startSession, stopAll, waitFor } from '../tests/e2e/harness.mjs';

const ROUNDS = Number(process.argv[2] ?? 15);

const display = await startDisplay();
const home = makeHome('bench-runtime-lookup', { firstRunDone: true });
const s = await startSession(APP, { display: display.display, env: home.env });
try {
  await waitFor(() => s.execute('return !!window.__morvikTest'), { what: 'test hooks' });
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async () => {
       const rounds = arguments[0];
       const t = window.__morvikTest;
       const m = await t.appRuntimes();
       const cacheFile = t.settings.getSetting('RUNTIME_CACHE_FILE');
       const both = async () => [await m.getPython(), await m.getNode()];
       const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
       const uncached = [];
       const cached = [];
       let found = [];
       // One untimed pass first: the first calls of a fresh window are slower.
       await both();
       for (let i = 0; i < rounds; i++) {
         m.resetRuntimeCache();
         await t.invoke('write_file_content', { path: cacheFile, content: 'leer' });
         const t0 = performance.now();
         found = await both();
         uncached.push(performance.now() - t0);
         const t1 = performance.now();
         await both();
         cached.push(performance.now() - t1);
       }
       return { found, uncached: median(uncached), cached: median(cached) };
     })().then(done, (e) => done({ error: String(e) }));`,
    ROUNDS,
  );
  if (r.error) throw new Error(r.error);
  console.log(`runtime_lookup_found: ${r.found.join(', ')}`);
  console.log(`runtime_lookup_uncached_ms: ${r.uncached.toFixed(1)}`);
  console.log(`runtime_lookup_cached_ms: ${r.cached.toFixed(1)}`);
  console.log(`runtime_lookup_cached_ratio: ${(r.cached / r.uncached).toFixed(2)}`);
} finally {
  await s.close();
  display.stop();
  home.cleanup();
  stopAll();
}
