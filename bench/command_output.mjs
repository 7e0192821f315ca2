// Benchmark (not a test): 100 MB of command output through the real window,
// from the page's execute_command call until the page holds the parsed answer
// (the record with its stdout and stderr texts), next to Python's
// subprocess.run(capture_output=True) of the same command lines in the same
// run (the baseline). Two lines: 50 MB on each pipe at once (the whole 100 MB
// is kept), and 100 MB on stdout (kept up to the 64 MiB cap, the rest read and
// dropped). Each figure is the median of RUNS calls; the page lets go of the
// answer before the next call. Prints `name: value` lines.
//   node bench/command_output.mjs
import { execFileSync } from 'node:child_process';
import { APP, makeHome, startDisplay, startSession, stopAll } from '../tests/e2e/harness.mjs';

const RUNS = Number(process.env.RUNS ?? 3);
const LINES = {
  '2x50mb': "head -c 50000000 /dev/zero | tr '\\0' a & head -c 50000000 /dev/zero | tr '\\0' b >&2; wait",
  '100mb_stdout': "head -c 100000000 /dev/zero | tr '\\0' a",
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Python's figures first, with the window not yet started.
const python = JSON.parse(
  execFileSync(
    'python3',
    [
      '-c',
      `import json, subprocess, sys, time
out = {}
for name, line in json.loads(sys.argv[1]).items():
    times = []
    for _ in range(int(sys.argv[2])):
        t = time.perf_counter()
        subprocess.run(["/bin/sh", "-c", line], capture_output=True)
        times.append((time.perf_counter() - t) * 1000)
    out[name] = sorted(times)[len(times) // 2]
print(json.dumps(out))`,
      JSON.stringify(LINES),
      String(RUNS),
    ],
    { encoding: 'utf8' },
  ),
);

const display = await startDisplay();
const home = makeHome('bench-command-output');
const s = await startSession(APP, { display: display.display, env: home.env });
try {
  const ours = {};
  for (const [name, line] of Object.entries(LINES)) {
    const r = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       const [line, runs] = [arguments[0], arguments[1]];
       (async () => {
         const { invoke } = window.__morvikTest;
         const ms = [];
         let sizes;
         for (let i = 0; i < runs; i++) {
           const t0 = performance.now();
           let answer = await invoke('execute_command', { command: line });
           ms.push(performance.now() - t0);
           sizes = { stdout: answer.stdout.length, stderr: answer.stderr.length, exit: answer.exit_code };
           answer = null;
         }
         return { ms, sizes };
       })().then(done, (e) => done({ error: String(e) }));`,
      line,
      RUNS,
    );
    if (r.error) throw new Error(r.error);
    if (r.sizes.exit !== 0 || r.sizes.stdout < 50000000) throw new Error(`unexpected answer: ${JSON.stringify(r.sizes)}`);
    ours[name] = median(r.ms);
  }
  console.log(`runs: ${RUNS}`);
  for (const name of Object.keys(LINES)) {
    console.log(`python_subprocess_${name}_ms: ${python[name].toFixed(1)}`);
    console.log(`page_execute_command_${name}_ms: ${ours[name].toFixed(1)}`);
    console.log(`page_execute_command_${name}_ratio: ${(ours[name] / python[name]).toFixed(2)}`);
  }
} finally {
  await s.close();
  display.stop();
  home.cleanup();
  stopAll();
}
