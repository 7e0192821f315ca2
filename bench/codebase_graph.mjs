// Benchmark (not a test): the codebase graph in the real window on a
// generated project of 2,000 source files of 60 lines each (TypeScript,
// Python, Rust and Go) in 40 folders: the time of `build` (walk, reads through
// the back end, extraction, writing the index), of `query` on the built index,
// and of the first `query` of a fresh service, which loads the index file.
// Baseline in the same run: the back-end calls of a build alone (listing every
// folder and reading every file through the page's `invoke`, nothing else),
// after one untimed pass of them.
// Prints `name: value` lines.
//   node bench/codebase_graph.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, makeHome, startDisplay, startSession, stopAll, waitFor } from '../tests/e2e/harness.mjs';

const FILES = 2000;
const FOLDERS = 40;
const LINES = 60;

function source(i) {
  const kind = i % 4;
  const body = [];
  if (kind === 0) {
    body.push(`// Modul ${i}: Bestellungen, Kunden und Rechnungen`, `import { helfer${i} } from './helfer${i}';`, "import fs from 'node:fs';");
    for (let n = 0; body.length < LINES; n++) body.push(`export function rechne${i}_${n}(a: number): number {`, `  return a * ${n};`, '}');
  } else if (kind === 1) {
    body.push(`# Dienst ${i} fuer die Lagerverwaltung`, 'from os import path', 'import json');
    for (let n = 0; body.length < LINES; n++) body.push(`def lager_${i}_${n}(menge):`, `    return menge + ${n}`, '');
  } else if (kind === 2) {
    body.push(`// Kern ${i} der Preisberechnung`, 'use std::collections::HashMap;');
    for (let n = 0; body.length < LINES; n++) body.push(`pub fn preis_${i}_${n}(x: u32) -> u32 {`, `    x + ${n}`, '}');
  } else {
    body.push('package dienst', `// Handler ${i} der Schnittstelle`);
    for (let n = 0; body.length < LINES; n++) body.push(`func (h *Handler${i}) Verarbeite${n}() error {`, '	return nil', '}');
  }
  return `${body.slice(0, LINES).join('\n')}\n`;
}

const display = await startDisplay();
const home = makeHome('bench-codebase', { firstRunDone: true });
const project = join(home.home, 'grossprojekt');
const ext = ['ts', 'py', 'rs', 'go'];
for (let i = 0; i < FILES; i++) {
  const folder = join(project, `paket${String(i % FOLDERS).padStart(2, '0')}`, i % 3 === 0 ? 'intern' : '');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, `datei${i}.${ext[i % 4]}`), source(i));
}
const s = await startSession(APP, { display: display.display, env: home.env });
try {
  await waitFor(() => s.execute('return !!window.__morvikTest'), { what: 'test hooks' });
  const r = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async () => {
       const m = await window.__morvikTest.codebaseGraph();
       const root = arguments[0];
       const invoke = window.__morvikTest.invoke;
       const bare = async (folder) => {
         for (const e of await invoke('read_directory', { path: folder })) {
           if (e.is_dir) await bare(e.path);
           else if (!e.name.endsWith('.json')) await invoke('read_file_content', { path: e.path });
         }
       };
       // One untimed pass first: the first reads of a fresh window are slower.
       await bare(root);
       const t0 = performance.now();
       const index = await m.codebaseGraph.build(root);
       const build = performance.now() - t0;
       const t3 = performance.now();
       await bare(root);
       const calls = performance.now() - t3;
       const queries = ['rechne1999', 'Lager', 'preis', 'HashMap', 'nirgends'];
       const times = [];
       for (let round = 0; round < 5; round++) {
         for (const q of queries) {
           const t = performance.now();
           await m.codebaseGraph.query(root, q);
           times.push(performance.now() - t);
         }
       }
       times.sort((a, b) => a - b);
       const fresh = new m.CodebaseGraphService();
       const t1 = performance.now();
       await fresh.query(root, 'Lager');
       const loadQuery = performance.now() - t1;
       return { files: index.fileCount, build, calls, median: times[Math.floor(times.length / 2)], slowest: times[times.length - 1], loadQuery };
     })().then(done, (e) => done({ error: String(e) }));`,
    project,
  );
  if (r.error) throw new Error(r.error);
  console.log(`codebase_graph_files: ${r.files}`);
  console.log(`codebase_graph_build_ms: ${r.build.toFixed(0)}`);
  console.log(`codebase_graph_backend_calls_ms: ${r.calls.toFixed(0)}`);
  console.log(`codebase_graph_build_ratio: ${(r.build / r.calls).toFixed(2)}`);
  console.log(`codebase_graph_query_median_ms: ${r.median.toFixed(2)}`);
  console.log(`codebase_graph_query_slowest_ms: ${r.slowest.toFixed(2)}`);
  console.log(`codebase_graph_first_query_from_file_ms: ${r.loadQuery.toFixed(1)}`);
} finally {
  await s.close();
  display.stop();
  home.cleanup();
  stopAll();
}
