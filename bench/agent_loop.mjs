// Benchmark (not a test): the agent loop's own overhead per tool round, in the
// real window against the loopback Anthropic fake, which answers at once.
// One run of N rounds of read_file on a small file, offered the built-in tools
// as a chat run is, is timed next to N bare
// streamed round trips to the same fake and N bare read_file_content calls;
// the overhead is what a round costs beyond those two. Prints `name: value` lines.
//   node bench/agent_loop.mjs [rounds]
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, makeHome, startDisplay, startFake, startSession, stopAll } from '../tests/e2e/harness.mjs';

const ROUNDS = Number(process.argv[2] ?? 100);

const display = await startDisplay();
const anthropic = await startFake('anthropic');
const home = makeHome('bench-agent-loop', { firstRunDone: true });
const dir = join(home.env.HOME, 'bench');
mkdirSync(dir, { recursive: true });
const file = join(dir, 'klein.txt');
writeFileSync(file, 'Eine kleine Datei fuer den Benchmark.\n');
const s = await startSession(APP, { display: display.display, env: home.env });
try {
  const rounds = Array.from({ length: ROUNDS }, (_, i) => ({ toolCalls: [{ id: `tu_${i}`, name: 'read_file', input: { path: file } }] }));
  // Warm-up: a short run and a few bare calls, not counted.
  await anthropic.script([...rounds.slice(0, 3), { text: 'fertig' }]);
  const warm = await runInPage(3);
  if (warm.error) throw new Error(warm.error);

  await anthropic.script([...rounds, { text: 'fertig' }]);
  const r = await runInPage(ROUNDS);
  if (r.error) throw new Error(r.error);
  if (r.iterations !== ROUNDS + 1 || r.results !== ROUNDS) throw new Error(`unexpected run: ${JSON.stringify(r)}`);

  const perRound = r.loopMs / ROUNDS;
  const fetchPer = r.fetchMs / ROUNDS;
  const readPer = r.readMs / ROUNDS;
  console.log(`agent_loop_rounds: ${ROUNDS}`);
  console.log(`agent_loop_round_ms: ${perRound.toFixed(3)}`);
  console.log(`bare_fake_round_trip_ms: ${fetchPer.toFixed(3)}`);
  console.log(`bare_read_file_content_ms: ${readPer.toFixed(3)}`);
  console.log(`agent_loop_overhead_per_round_ms: ${(perRound - fetchPer - readPer).toFixed(3)}`);
} finally {
  await s.close();
  display.stop();
  home.cleanup();
  stopAll();
}

function runInPage(n) {
  return s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [n, url, file] = [arguments[0], arguments[1], arguments[2]];
     (async () => {
       const t = window.__morvikTest;
       const { AgentLoop } = await t.agentLoop();
       const loop = new AgentLoop({ lessons: async () => ({ formatForPrompt: async () => '' }) });
       const conn = { providerId: 'claude', authMethod: 'api_key', apiKey: 'sk-bench', baseUrl: url, selectedModel: 'bench', isConnected: true };
       let results = 0, iterations = 0, failure = null;
       const t0 = performance.now();
       await loop.runClaude('Lies die Datei', [], conn, {
         onTextDelta() {}, onToolStart() {}, onIteration() {},
         onToolResult(r) { if (!r.isError) results++; },
         onDone(s) { iterations = s.iterations; },
         onError(e) { failure = e.message; },
       }, null, {});
       const loopMs = performance.now() - t0;
       if (failure) return { error: failure };

       const headers = { 'x-api-key': 'sk-bench', 'anthropic-version': '2023-06-01', 'content-type': 'application/json', 'anthropic-dangerous-direct-browser-access': 'true' };
       const body = JSON.stringify({ model: 'bench', max_tokens: 4096, stream: true, messages: [{ role: 'user', content: 'Hallo' }] });
       const t1 = performance.now();
       for (let i = 0; i < n; i++) {
         const res = await fetch(url + '/v1/messages', { method: 'POST', headers, body });
         await res.text();
       }
       const fetchMs = performance.now() - t1;

       const channel = window.webkit.messageHandlers.morvik;
       const t2 = performance.now();
       for (let i = 0; i < n; i++) await channel.postMessage({ cmd: 'read_file_content', args: { path: file } });
       const readMs = performance.now() - t2;
       return { loopMs, fetchMs, readMs, iterations, results };
     })().then(done, (e) => done({ error: String(e && e.message || e) }));`,
    n,
    anthropic.url,
    file,
  );
}
