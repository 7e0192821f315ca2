// Benchmark (not a test): time of proactiveRecall, which runs before every
// send, over 200 and 2,000 memory entries, with and without vectors, in the
// real window against the loopback fake of the local model server (its
// vectors have 64 dimensions). Prints `name: value` lines.
//   node bench/recall.mjs
import { APP, makeHome, startDisplay, startFake, startSession, stopAll } from '../tests/e2e/harness.mjs';

const display = await startDisplay();
const ollama = await startFake('ollama');
await ollama.script([{ models: [{ name: 'bge-m3:latest' }] }], 'tags');
const home = makeHome('bench-recall');
const s = await startSession(APP, { display: display.display, env: { ...home.env, MORVIK_OLLAMA_BASE_URL: ollama.url } });
try {
  for (const count of [200, 2000]) {
    for (const vectors of [false, true]) {
      const r = await s.executeAsync(
        `const done = arguments[arguments.length - 1];
         const [count, vectors] = [arguments[0], arguments[1]];
         (async () => {
           const t = window.__morvikTest;
           const m = await t.memoryEmbeddings();
           const words = ['docker', 'compose', 'deploy', 'server', 'react', 'vite', 'test', 'fehler', 'build', 'datenbank', 'login', 'api', 'cache', 'shop', 'rechnung', 'nginx'];
           let seed = 7;
           const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
           const pick = (n) => Array.from({ length: n }, () => words[Math.floor(rnd() * words.length)]).join(' ');
           const now = Date.now();
           const entries = Array.from({ length: count }, (_, i) => ({
             id: 'mem-' + i, type: 'context', title: pick(4), content: pick(40), tags: [words[i % words.length]],
             workspace: i % 3 === 0 ? '' : 'Shop', createdAt: now - i * 3600000, lastAccessed: now - i * 3600000,
             accessCount: 0, relevanceScore: 20 + (i % 60), entities: [words[i % words.length]],
             ...(vectors ? { embedding: Array.from({ length: 64 }, () => Math.floor(rnd() * 3)) } : {}),
           }));
           t.memoryStore.setState({ entries });
           const query = 'Wie deploye ich den Shop mit docker compose auf den server?';
           await m.proactiveRecall(query, 'Shop');
           const times = [];
           for (let i = 0; i < 30; i++) {
             const t0 = performance.now();
             await m.proactiveRecall(query, 'Shop');
             times.push(performance.now() - t0);
           }
           times.sort((a, b) => a - b);
           return { median: times[15], slowest: times[29] };
         })().then(done, (e) => done({ error: String(e) }));`,
        count,
        vectors,
      );
      if (r.error) throw new Error(r.error);
      const label = `proactive_recall_${count}_${vectors ? 'with' : 'without'}_vectors`;
      console.log(`${label}_median_ms: ${r.median.toFixed(2)}`);
      console.log(`${label}_slowest_ms: ${r.slowest.toFixed(2)}`);
    }
  }
} finally {
  await s.close();
  display.stop();
  home.cleanup();
  stopAll();
}
