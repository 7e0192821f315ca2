// Benchmark (not a test): the agent loop's own overhead per tool round, in the
// real window against the loopback Anthropic fake, which answers at once.
// One run of N rounds of read_file on a small file, offered the built-in tools
// as a chat run is, is timed next to N bare
// streamed round trips to the same fake and N bare read_file_content calls;
// the overhead is what a round costs beyond those two. The loop's requests grow
// with the conversation (the tools offered and every earlier round), so the same
// request texts are also sent again as bare round trips, answered alike: beyond
// those, what is left is the loop's own work. Each round is also timed on its
// own (from one iteration's start to the next), and so is each replayed
// request: the rounds around round 10 and around round 190 of the same run
// (median of 11 rounds each), side by side with the replays of their own
// requests, show whether a round's cost grows with the run beyond what its
// growing request explains. Prints `name: value` lines.
//   node bench/agent_loop.mjs [rounds]   (at most 199: the loop's iteration limit; default 199)
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, makeHome, startDisplay, startFake, startSession, stopAll } from '../tests/e2e/harness.mjs';

const ROUNDS = Number(process.argv[2] ?? 199);
/** Rounds compared early and late in the run, each the median of the 11 rounds around it. */
const EARLY = 10;
const LATE = 190;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const around = (xs, round) => median(xs.slice(Math.max(0, round - 6), round + 5));
if (!(ROUNDS >= 1 && ROUNDS <= 199)) throw new Error('rounds: 1 to 199 (the loop ends after 200 iterations)');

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

  // The loop's rounds, then the bare round trips (the fake's plain answer), then
  // the replayed requests, answered with the same tool calls as in the loop.
  await anthropic.script([...rounds, { text: 'fertig' }, ...rounds.map(() => ({})), ...rounds]);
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
  const replayPer = r.replayMs / ROUNDS;
  console.log(`agent_loop_overhead_per_round_ms: ${(perRound - fetchPer - readPer).toFixed(3)}`);
  console.log(`agent_loop_request_bytes_first_last: ${r.firstBytes} ${r.lastBytes}`);
  console.log(`same_requests_round_trip_ms: ${replayPer.toFixed(3)}`);
  console.log(`agent_loop_own_work_per_round_ms: ${(perRound - replayPer - readPer).toFixed(3)}`);
  // r.roundMs[i] and r.replayEachMs[i] belong to round i + 1.
  for (const round of [EARLY, LATE]) {
    if (round + 5 > ROUNDS) continue;
    const own = around(r.roundMs.map((ms, i) => ms - r.replayEachMs[i]), round);
    console.log(`agent_loop_round_${round}_ms: ${around(r.roundMs, round).toFixed(3)}`);
    console.log(`agent_loop_round_${round}_request_round_trip_ms: ${around(r.replayEachMs, round).toFixed(3)}`);
    console.log(`agent_loop_round_${round}_beyond_its_request_ms: ${own.toFixed(3)}`);
    console.log(`agent_loop_round_${round}_request_bytes: ${r.bytes[round - 1]}`);
  }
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
       // The request texts the loop sends, kept for the replay below.
       const sent = [];
       // When each iteration started: a round is the time to the next one.
       const starts = [];
       const pageFetch = window.fetch;
       window.fetch = (input, init) => {
         if (init && typeof init.body === 'string') sent.push(init.body);
         return pageFetch(input, init);
       };
       const t0 = performance.now();
       await loop.runClaude('Lies die Datei', [], conn, {
         onTextDelta() {}, onToolStart() {}, onIteration() { starts.push(performance.now()); },
         onToolResult(r) { if (!r.isError) results++; },
         onDone(s) { iterations = s.iterations; },
         onError(e) { failure = e.message; },
       }, null, {});
       const loopMs = performance.now() - t0;
       window.fetch = pageFetch;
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

       const replayEachMs = [];
       const t3 = performance.now();
       for (let i = 0; i < n; i++) {
         const t = performance.now();
         const res = await fetch(url + '/v1/messages', { method: 'POST', headers, body: sent[i] });
         await res.text();
         replayEachMs.push(performance.now() - t);
       }
       const replayMs = performance.now() - t3;
       const roundMs = starts.slice(1).map((t, i) => t - starts[i]);
       return { loopMs, fetchMs, readMs, replayMs, iterations, results, firstBytes: sent[0].length, lastBytes: sent[n - 1].length,
                roundMs, replayEachMs, bytes: sent.map((b) => b.length) };
     })().then(done, (e) => done({ error: String(e && e.message || e) }));`,
    n,
    anthropic.url,
    file,
  );
}
