// The live diagnostics in the real window: files written through the tool
// executor into a temporary project are checked at once (JSON by the page's
// parser, Python by python3 through the back end); the answers carry the
// check note and the "Diagnostik" tab shows both problems with its badge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, makeHome, sleep, startDisplay, startSession, stopAll, waitFor } from './harness.mjs';

let display, home, s, project;

before(async () => {
  display = await startDisplay();
  home = makeHome('diagnostics', { firstRunDone: true });
  project = join(home.base, "Projekt mit 'Quote'");
  mkdirSync(project, { recursive: true });
  s = await startSession(APP, { display: display.display, env: home.env });
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

const q = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const texts = (css) => s.execute('return [...document.querySelectorAll(arguments[0])].map(e => e.textContent);', css);

/** Writes one file through the tool executor, with the temporary project active. */
function write(name, content) {
  return s.executeAsync(
    `const [path, content, root, done] = arguments;
     const project = { id: 'p1', name: 'Projekt', location: { type: 'local', path: root }, tech_stack: [], knowledge_generated: false, last_scan: null };
     window.__morvikTest.executeTool({ id: 'w-' + path, name: 'write_file', input: { path, content } }, project)
       .then(done, (e) => done({ thrown: String(e) }));`,
    join(project, name),
    content,
    project,
  );
}

test('written JSON and Python files with errors answer with the check note and fill the diagnostics tab', async () => {
  await waitFor(async () => (await s.execute('return document.querySelectorAll(\'[data-testid="main-layout"]\').length;')) === 1, {
    what: 'the layout',
  });

  const json = await write('config.json', '{\n  "name": "demo",\n  "port": 8080,\n}\n');
  assert.equal(json.isError, false, json.output);
  const jsonLines = json.output.split('\n');
  assert.equal(jsonLines[0], `Datei geschrieben: ${join(project, 'config.json')}`);
  assert.equal(jsonLines[2], '⚠️ Fehler-Check (1 Fehler, 0 Warnungen) in dieser Datei:');
  assert.match(jsonLines[3], /^ {2}- config\.json:\d+ \[Error\] JSON: /);
  assert.equal(jsonLines[4], '=> Behebe diese Fehler direkt in config.json, bevor du weitermachst.');

  const py = await write('app.py', 'import os\n\ndef main()\n    print(os.getcwd())\n');
  assert.equal(py.isError, false, py.output);
  const pyLines = py.output.split('\n');
  assert.equal(pyLines[2], '⚠️ Fehler-Check (1 Fehler, 0 Warnungen) in dieser Datei:');
  assert.match(pyLines[3], /^ {2}- app\.py:3 \[Error\] SyntaxError: /);
  assert.equal(pyLines[4], '=> Behebe diese Fehler direkt in app.py, bevor du weitermachst.');

  const good = await write('ok.py', 'print("ok")\n');
  assert.match(good.output, /\n✓ Fehler-Check: keine Syntaxfehler in dieser Datei\.$/);

  await s.click('.bottom-tab[data-tab="diagnostics"]');
  await waitFor(async () => (await q('.bottom-tab[data-tab="diagnostics"] .tab-badge')) === '2', { what: 'the badge with 2' });
  const badgeClass = await s.execute('return document.querySelector(\'.bottom-tab[data-tab="diagnostics"] .tab-badge\').className;');
  assert.match(badgeClass, /\berror\b/);
  const locations = await texts('.diagnostic-entry .diagnostic-location');
  assert.deepEqual([...locations].sort(), ['app.py:3:0', `config.json:${json.output.match(/config\.json:(\d+)/)[1]}:0`].sort());
  const messages = await texts('.diagnostic-entry .diagnostic-message');
  assert.ok(messages.some((m) => m.startsWith('JSON: ')), messages.join(' | '));
  assert.ok(messages.some((m) => m.startsWith('SyntaxError: ')), messages.join(' | '));
  // py_compile leaves its byte code beside the file; nothing else appears in the project
  assert.deepEqual(readdirSync(project).filter((n) => n !== '__pycache__').sort(), ['app.py', 'config.json', 'ok.py']);

  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, 'diagnostics-tab.png'));
});
