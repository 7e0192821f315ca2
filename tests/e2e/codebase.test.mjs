// The codebase tools in the real window: codebase_map through the test hooks'
// executeTool on a small project answers the map. The graph lives in its own
// chunk, which the main script does not hold; the service that answered is
// that chunk's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ROOT, makeHome, startDisplay, startSession, stopAll, waitFor } from './harness.mjs';

let display, home, s, project;

before(async () => {
  display = await startDisplay();
  home = makeHome('codebase', { firstRunDone: true });
  project = join(home.home, 'Projekte', 'laden');
  mkdirSync(join(project, 'src'), { recursive: true });
  mkdirSync(join(project, 'node_modules', 'paket'), { recursive: true });
  writeFileSync(join(project, 'src', 'kasse.ts'), '// Die Kasse des Ladens\nexport class Kasse {}\nexport function bezahle() {}\n');
  writeFileSync(join(project, 'server.py'), 'def starte():\n    pass\n');
  writeFileSync(join(project, 'node_modules', 'paket', 'index.js'), 'export function nie() {}\n');
  s = await startSession(APP, { display: display.display, env: home.env });
  await waitFor(() => s.execute('return !!window.__morvikTest'), { what: 'test hooks' });
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('codebase_map answers the map of a small project from the graph\'s own chunk', async () => {
  const assets = readdirSync(join(ROOT, 'ui', 'dist', 'assets'));
  const chunk = assets.find((f) => /^codebaseGraph-[\w-]+\.js$/.test(f));
  assert.ok(chunk, 'the build has the graph chunk');
  for (const main of assets.filter((f) => /^index-[\w-]+\.js$/.test(f))) {
    assert.equal(readFileSync(join(ROOT, 'ui', 'dist', 'assets', main), 'utf8').includes('Codebase-Karte'), false, `${main} holds no graph code`);
  }

  const result = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__morvikTest.executeTool({ id: 'e2e-map', name: 'codebase_map', input: { path: arguments[0] } }, null)
       .then(done, (e) => done({ thrown: String(e) }));`,
    project,
  );
  assert.equal(result.isError, false, result.output ?? result.thrown);
  const lines = result.output.split('\n');
  assert.match(lines[0], /^Codebase-Karte: 2 Code-Dateien \(gebaut \d{4}-\d\d-\d\dT\d\d:\d\d\)$/);
  assert.deepEqual(lines.slice(1), ['', 'src/kasse.ts :: Kasse, bezahle', 'server.py :: starte']);
  assert.ok(existsSync(join(project, '.morvik-graph.json')));

  // With the project gone, the chunk's shared service still answers from the index it keeps.
  rmSync(project, { recursive: true });
  const again = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     import('/assets/' + arguments[0]).then((m) => m.codebaseGraph.map(arguments[1])).then(done, (e) => done('Fehler: ' + e));`,
    chunk,
    project,
  );
  assert.equal(again, result.output);
});
