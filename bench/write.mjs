// Benchmark (not a test): writing 10 MB through the real window, next to two
// baselines of Node in the same run: fs.writeFileSync of the same bytes
// (neither atomic nor synced), and the durable write that matches ours (a
// temporary file beside the target, fsyncSync, renameSync over the target,
// the folder synced). Ours:
//   - write_file_content with a 10 MB text, called through the page's
//     platform adapter (invoke), as the page calls it;
//   - a binary write of 10 MB through the page's fs.writeFile.
// Each figure is the median of RUNS writes, from the page's call to its
// answer. Two parts of the cost are measured on their own: carrying the 10 MB
// text (the web view encodes it as UTF-8) and the 10 MB of bytes to the shell
// and back, as requests the shell refuses before it reads the body. Prints
// `name: value` lines.
//   node bench/write.mjs
import { randomBytes } from 'node:crypto';
import { closeSync, fsyncSync, openSync, readFileSync, renameSync, statSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { APP, makeHome, startDisplay, startSession, stopAll } from '../tests/e2e/harness.mjs';

const RUNS = Number(process.env.RUNS ?? 5);
const SIZE = 10 * 1000 * 1000;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const display = await startDisplay();
const home = makeHome('bench-write');
const s = await startSession(APP, { display: display.display, env: home.env });
try {
  const textFile = join(home.home, 'bench-text.txt');
  const binFile = join(home.home, 'bench-bytes.bin');
  const nodeFile = join(home.home, 'bench-node.bin');
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [size, runs, textFile, binFile] = [arguments[0], arguments[1], arguments[2], arguments[3]];
     (async () => {
       const text = 'Zeile mit Text fuer den Schreibtest 0123456789\\n'.repeat(Math.ceil(size / 40)).slice(0, size);
       const bytes = new Uint8Array(size);
       for (let i = 0; i < size; i++) bytes[i] = Math.imul(i, 2654435761) >>> 24;
       const { invoke, fs } = window.__morvikTest;
       const textMs = [], binMs = [], carryTextMs = [], carryMs = [];
       for (let i = 0; i < runs; i++) {
         let t0 = performance.now();
         await invoke('write_file_content', {path: textFile, content: text});
         textMs.push(performance.now() - t0);
         t0 = performance.now();
         await fs.writeFile(binFile, bytes);
         binMs.push(performance.now() - t0);
         t0 = performance.now();
         await fetch('/call', {method: 'POST', body: text}).then((r) => r.text());
         carryTextMs.push(performance.now() - t0);
         t0 = performance.now();
         await fetch('/call', {method: 'POST', body: bytes}).then((r) => r.text());
         carryMs.push(performance.now() - t0);
       }
       return {textMs, binMs, carryTextMs, carryMs};
     })().then(done, (e) => done({error: String(e)}));`,
    SIZE,
    RUNS,
    textFile,
    binFile,
  );
  if (r.error) throw new Error(r.error);
  // The page's bytes, rebuilt here, must be what was written.
  const bytes = Buffer.alloc(SIZE);
  for (let i = 0; i < SIZE; i++) bytes[i] = Math.imul(i, 2654435761) >>> 24;
  if (statSync(textFile).size !== SIZE || !readFileSync(binFile).equals(bytes))
    throw new Error(`written files differ: text ${statSync(textFile).size}, bytes ${statSync(binFile).size}`);
  const nodeMs = [];
  for (let i = 0; i < RUNS; i++) {
    const data = i % 2 ? bytes : randomBytes(SIZE);
    const t0 = performance.now();
    writeFileSync(nodeFile, data);
    nodeMs.push(performance.now() - t0);
  }
  // The durable write: what write_file_content does, and the folder synced as well.
  const durableFile = join(home.home, 'bench-durable.bin');
  const durableMs = [];
  const syncMs = [];
  for (let i = 0; i < RUNS; i++) {
    const data = i % 2 ? bytes : randomBytes(SIZE);
    const t0 = performance.now();
    const tmp = `${durableFile}.tmp-${process.pid}-${i}`;
    const fd = openSync(tmp, 'wx', 0o644);
    writeSync(fd, data);
    const t1 = performance.now();
    fsyncSync(fd);
    syncMs.push(performance.now() - t1);
    closeSync(fd);
    renameSync(tmp, durableFile);
    const dirFd = openSync(home.home, 'r');
    fsyncSync(dirFd);
    closeSync(dirFd);
    durableMs.push(performance.now() - t0);
  }
  const [text, bin, node, durable] = [median(r.textMs), median(r.binMs), median(nodeMs), median(durableMs)];
  console.log(`runs: ${RUNS}`);
  console.log(`node_write_file_sync_10mb_ms: ${node.toFixed(1)}`);
  console.log(`node_durable_write_10mb_ms: ${durable.toFixed(1)}`);
  console.log(`node_durable_write_10mb_fsync_part_ms: ${median(syncMs).toFixed(1)}`);
  console.log(`write_file_content_10mb_ms: ${text.toFixed(1)}`);
  console.log(`write_file_content_10mb_ratio: ${(text / node).toFixed(2)}`);
  console.log(`write_file_content_10mb_ratio_to_durable: ${(text / durable).toFixed(2)}`);
  console.log(`binary_write_file_10mb_ms: ${bin.toFixed(1)}`);
  console.log(`binary_write_file_10mb_ratio: ${(bin / node).toFixed(2)}`);
  console.log(`binary_write_file_10mb_ratio_to_durable: ${(bin / durable).toFixed(2)}`);
  console.log(`carry_10mb_text_to_shell_ms: ${median(r.carryTextMs).toFixed(1)}`);
  console.log(`carry_10mb_to_shell_ms: ${median(r.carryMs).toFixed(1)}`);
} finally {
  await s.close();
  display.stop();
  home.cleanup();
  stopAll();
}
