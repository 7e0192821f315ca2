// Benchmark (not a test): the cost of one audit record in the real window,
// at the start of a day and after 4,550 records of the same day, in one run.
// A record is timed from the page's `auditLog.record` until the log is idle
// again (the chain's hash, the line appended to the day file and synced);
// each figure is the median of the means of blocks of 10 records in a row,
// SAMPLE records in all (the page's clock is coarse; the day's first record,
// which also prepares the folder and looks for an earlier day file, is left
// out). Baseline in the same run: Node appending a line of the same length
// to a file in the same folder (O_APPEND, one write, fsync), the same way. At the end the day file's chain is checked whole. Prints
// `name: value` lines.
//   node bench/audit.mjs [records]   (default 4550)
import { closeSync, fsyncSync, openSync, readdirSync, readFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { APP, makeHome, startDisplay, startSession, stopAll } from '../tests/e2e/harness.mjs';

const RECORDS = Number(process.argv[2] ?? 4550);
const SAMPLE = Number(process.env.SAMPLE ?? 100);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
if (!(RECORDS >= SAMPLE + 1)) throw new Error(`records: at least ${SAMPLE + 1}`);

const display = await startDisplay();
const home = makeHome('bench-audit', { firstRunDone: true });
const s = await startSession(APP, { display: display.display, env: home.env });
try {
  await s.cmd('POST', '/timeouts', { script: 600000 });
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [records, sample] = [arguments[0], arguments[1]];
     (async () => {
       const { auditLog } = window.__morvikTest;
       const entry = (i) => ({ actor: 'agent', tool: 'read_file', input: { path: '/home/nutzer/projekt/src/datei-' + i + '.ts' },
                               securityLevel: 'safe', status: 'ok', outputLen: 1200 + (i % 97), durationMs: 3 });
       // The means of blocks of 10 records, each awaited before the next.
       const timed = async (from, n) => {
         const blocks = [];
         for (let b = from; b < from + n; b += 10) {
           const t0 = performance.now();
           for (let i = b; i < Math.min(b + 10, from + n); i++) {
             auditLog.record(entry(i));
             await auditLog.idle();
           }
           blocks.push((performance.now() - t0) / (Math.min(b + 10, from + n) - b));
         }
         return blocks;
       };
       await timed(0, 1);
       const startMs = await timed(1, sample);
       // The rest of the day up to the given count, as fast as the log takes them.
       for (let i = 1 + sample; i < records; i++) auditLog.record(entry(i));
       await auditLog.idle();
       const laterMs = await timed(records, sample);
       const t0 = performance.now();
       const check = await auditLog.verify();
       return { startMs, laterMs, check, verifyMs: performance.now() - t0 };
     })().then(done, (e) => done({ error: String(e && e.message || e) }));`,
    RECORDS,
    SAMPLE,
  );
  if (r.error) throw new Error(r.error);
  if (!r.check.ok || r.check.total !== RECORDS + SAMPLE) throw new Error(`the day file's chain: ${JSON.stringify(r.check)}`);

  const dir = join(home.env.XDG_DATA_HOME, ...findAuditDir(home.env.XDG_DATA_HOME));
  const dayFile = readdirSync(dir).find((n) => /^audit-\d{4}-\d{2}-\d{2}\.jsonl$/.test(n));
  const lines = readFileSync(join(dir, dayFile), 'utf8').split('\n').filter(Boolean);
  const line = `${lines[lines.length - 1]}\n`;
  const fd = openSync(join(dir, 'bench-node.jsonl'), 'a');
  const nodeBlocks = [];
  try {
    for (let b = 0; b < SAMPLE; b += 10) {
      const t0 = performance.now();
      for (let i = b; i < Math.min(b + 10, SAMPLE); i++) {
        writeSync(fd, line);
        fsyncSync(fd);
      }
      nodeBlocks.push((performance.now() - t0) / (Math.min(b + 10, SAMPLE) - b));
    }
  } finally {
    closeSync(fd);
  }

  const [start, later, node] = [median(r.startMs), median(r.laterMs), median(nodeBlocks)];
  console.log(`records_of_the_day: ${lines.length}`);
  console.log(`day_file_bytes: ${lines.reduce((n, l) => n + l.length + 1, 0)}`);
  console.log(`audit_record_start_of_day_ms: ${start.toFixed(3)}`);
  console.log(`audit_record_after_${RECORDS}_ms: ${later.toFixed(3)}`);
  console.log(`audit_record_growth_ratio: ${(later / start).toFixed(2)}`);
  console.log(`node_append_line_fsync_ms: ${node.toFixed(3)}`);
  console.log(`audit_record_after_${RECORDS}_ratio_to_node: ${(later / node).toFixed(2)}`);
  console.log(`audit_verify_whole_day_ms: ${r.verifyMs.toFixed(0)}`);
} finally {
  await s.close();
  display.stop();
  home.cleanup();
  stopAll();
}

/** The audit folder below the data home: the one folder named "audit" that holds a day file. */
function findAuditDir(root, path = []) {
  for (const entry of readdirSync(join(root, ...path), { withFileTypes: true })) {
    if (!entry.isDirectory()) continue;
    const sub = [...path, entry.name];
    if (entry.name === 'audit' && readdirSync(join(root, ...sub)).some((n) => n.startsWith('audit-'))) return sub;
    const found = path.length < 4 ? findAuditDir(root, sub) : null;
    if (found) return found;
  }
  if (path.length === 0) throw new Error('no audit folder below the data home');
  return null;
}
