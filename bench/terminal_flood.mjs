// Benchmark (not a test): output floods in the terminal panel of the real
// window against bash on a bare pseudo-terminal read by Python as fast as it
// can (the baseline of the same run). Prints `name: value` lines:
// - `seq 1 1000000` until the line after it is shown (goal: <= 1.5x the bare
//   pseudo-terminal, `terminal_seq_ratio`);
// - during a flood that keeps redrawing the top row (`yes` with a cursor-home
//   sequence, so the rest of the screen stays put): a typed key until its echo
//   is shown, and Ctrl+C until the next prompt is shown (goal: <= 200 ms each).
// Times in the window run from the key's keydown to the change in the drawn
// rows, both taken in the page. Medians of BENCH_RUNS (3) runs.
//   node bench/terminal_flood.mjs
import { execFileSync } from 'node:child_process';
import { APP, KEYS, makeHome, sleep, startDisplay, startSession, stopAll, waitFor } from '../tests/e2e/harness.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const SEQ = 'seq 1 1000000; echo FERTIG-$((6*7))';
const FLOOD = "yes $'\\e[1;1H0123456789'";
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The same three figures on a bare pseudo-terminal.
const BARE = String.raw`
import os, pty, select, sys, time, json
pid, fd = pty.fork()
if pid == 0:
    os.execvpe('bash', ['bash', '--norc', '--noprofile', '-i'], {**os.environ, 'PS1': 'BEREIT> ', 'TERM': 'xterm-256color'})
seen = b''
def until(pattern):
    global seen
    while pattern not in seen:
        seen = (seen + os.read(fd, 65536))[-65536:]
    seen = seen[seen.index(pattern) + len(pattern):]
until(b'BEREIT> ')
runs = int(sys.argv[1]); seq, key, stop = [], [], []
for _ in range(runs):
    t = time.perf_counter(); os.write(fd, sys.argv[2].encode() + b'\r'); until(b'FERTIG-42'); until(b'BEREIT> ')
    seq.append((time.perf_counter() - t) * 1000)
    os.write(fd, sys.argv[3].encode() + b'\r'); until(b'0123456789'); time.sleep(0.5)
    t = time.perf_counter(); os.write(fd, b'Q'); until(b'Q'); key.append((time.perf_counter() - t) * 1000)
    t = time.perf_counter(); os.write(fd, b'\x03'); until(b'BEREIT> '); stop.append((time.perf_counter() - t) * 1000)
print(json.dumps({'seq': seq, 'key': key, 'stop': stop}))
`;

// In the page: from the next keydown in the terminal until the rows show every text of `needles`, the ms in __watched.
const WATCH = `const [needles] = arguments;
  const done = (ms) => { window.__watched = ms; };
  const test = (text) => needles.every((n) => text.includes(n));
  const rows = document.querySelector('.xterm-rows');
  const area = document.querySelector('.xterm-helper-textarea');
  let t0 = null;
  const onKey = () => { if (t0 === null) t0 = performance.now(); };
  area.addEventListener('keydown', onKey, true);
  const check = () => {
    if (t0 === null || !test(rows.textContent.replace(/\\u00a0/g, ' '))) return;
    observer.disconnect();
    area.removeEventListener('keydown', onKey, true);
    done(performance.now() - t0);
  };
  const observer = new MutationObserver(check);
  observer.observe(rows, { childList: true, subtree: true, characterData: true });`;

const display = await startDisplay();
const home = makeHome('bench-terminal', { firstRunDone: true });
try {
  console.error('# bare pseudo-terminal');
  const bare = JSON.parse(execFileSync('python3', ['-c', BARE, String(RUNS), SEQ, FLOOD], { encoding: 'utf8', timeout: 600000 }));

  console.error('# the window');
  const s = await startSession(APP, { display: display.display, env: home.env });
  await s.cmd('POST', '/timeouts', { script: 600000 });
  await waitFor(() => s.execute('return !!document.querySelector(".bottom-tab[data-tab=\\"terminal\\"]");'), { timeout: 60000, what: 'the bottom panel' });
  if (!(await s.execute('return !!document.querySelector(".xterm-rows");'))) await s.click('.bottom-tab[data-tab="terminal"]');
  await waitFor(() => s.execute('return !!document.querySelector(".xterm-rows");'), { what: 'the terminal' });
  await s.click('.terminal-container');
  const keys = async (...parts) => {
    const actions = [];
    for (const part of parts) for (const k of [...part]) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
    await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await s.cmd('DELETE', '/actions');
  };
  const ctrlC = async () => {
    const actions = [
      { type: 'keyDown', value: KEYS.Control },
      { type: 'keyDown', value: 'c' },
      { type: 'keyUp', value: 'c' },
      { type: 'keyUp', value: KEYS.Control },
    ];
    await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await s.cmd('DELETE', '/actions');
  };
  const rowsText = () => s.execute('return document.querySelector(".xterm-rows").textContent.replace(/\\u00a0/g, " ");');
  await waitFor(async () => /[#$] *$/.test((await rowsText()).trimEnd()), { timeout: 30000, what: 'the prompt' });
  await keys("PS1='BEREIT> '; clear", KEYS.Enter);
  await waitFor(async () => (await rowsText()).includes('BEREIT> '), { what: 'the new prompt' });

  /** Starts watching for `needles`, then does `act`; resolves with the page's figure. */
  const timed = async (needles, act) => {
    await s.execute('window.__watched = null;');
    await s.execute(WATCH, needles);
    await act();
    return waitFor(() => s.execute('return window.__watched;'), { timeout: 120000, interval: 100, what: needles.join(' and ') }).catch(async (e) => {
      throw new Error(`${e.message}; the terminal shows:\n${await rowsText()}`);
    });
  };
  const app = { seq: [], key: [], stop: [] };
  for (let i = 0; i < RUNS; i++) {
    console.error(`# run ${i + 1}`);
    await keys('clear', KEYS.Enter);
    await sleep(500);
    app.seq.push(await timed(['FERTIG-42'], () => keys(SEQ, KEYS.Enter)));
    await keys('clear', KEYS.Enter);
    await sleep(500);
    await keys(FLOOD, KEYS.Enter);
    await waitFor(async () => (await rowsText()).includes('0123456789'), { what: 'the flood' });
    await sleep(500);
    app.key.push(await timed(['Q'], () => keys('Q')));
    app.stop.push(await timed(['^C', 'BEREIT>'], ctrlC));
    await sleep(500);
  }
  await s.close();

  const ms = (xs) => Math.round(median(xs));
  console.log(`terminal_seq_1000000_ms: ${ms(app.seq)}`);
  console.log(`bare_pty_seq_1000000_ms: ${ms(bare.seq)}`);
  console.log(`terminal_seq_ratio: ${(median(app.seq) / median(bare.seq)).toFixed(2)}`);
  console.log(`terminal_key_during_flood_ms: ${ms(app.key)}`);
  console.log(`bare_pty_key_during_flood_ms: ${ms(bare.key)}`);
  console.log(`terminal_ctrl_c_during_flood_ms: ${ms(app.stop)}`);
  console.log(`bare_pty_ctrl_c_during_flood_ms: ${ms(bare.stop)}`);
} finally {
  display.stop();
  stopAll();
  home.cleanup();
}
