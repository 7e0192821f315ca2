// App test runs in the real window: run_task "test" through the test hooks'
// executeTool starts the small web API of the fixture on a free port (named in
// its capability record), probes it, takes the "webapp" screenshot of the
// screen and leaves the project's test tool. The test-run code lives in its
// own chunk, loaded on the first call.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, ROOT, freePort, makeHome, pageValue, startDisplay, startSession, stopAll, waitFor } from './harness.mjs';

const FIXTURE = join(ROOT, 'ui', 'tools', 'apptesting', 'fixtures', 'rest_api', 'main.py');
const PNG_MAGIC = '89504e470d0a1a0a';

let display, home, s, project, port;

/** The capability record's file name of a project path. */
const recordName = (path) => `${path.toLowerCase().replace(/[^a-z0-9]/g, '_').replace(/_+/g, '_').slice(-60)}.json`;

before(async () => {
  display = await startDisplay();
  home = makeHome('apptesting', { firstRunDone: true });
  project = join(home.home, 'Projekte', 'bestell-api');
  mkdirSync(project, { recursive: true });
  copyFileSync(FIXTURE, join(project, 'main.py'));
  port = await freePort();
  writeFileSync(join(project, 'server.json'), JSON.stringify({ port, ok: ['/health'] }));
  const records = join(home.home, '.morvik', 'capabilities');
  mkdirSync(records, { recursive: true });
  writeFileSync(join(records, recordName(project)), JSON.stringify({ project_path: project, app_type: 'rest_api', port }, null, 2));
  // Under Xvfb the web view's accelerated compositing draws where a capture of
  // the X screen does not see it (the window then shows empty); without it the
  // screenshot shows the window as it is.
  s = await startSession(APP, { display: display.display, env: { ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' } });
  await waitFor(() => s.execute('return !!window.__morvikTest'), { what: 'test hooks' });
});
after(async () => {
  // The run leaves the server running, as it does for the user; this test ends it.
  const pidFile = join(project, 'server.pid');
  if (existsSync(pidFile)) {
    try {
      process.kill(Number(readFileSync(pidFile, 'utf8').trim()));
    } catch {}
  }
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('run_task "test" of a web API starts it, probes it, takes the "webapp" screenshot and passes', async () => {
  const result = await pageValue(
    s,
    `return t.executeTool({ id: 'e2e-run', name: 'run_task', input: { project_path: arguments[0], task: 'test' } }, null);`,
    project,
  );
  assert.equal(result.isError, false, result.output);
  const lines = result.output.split('\n');
  assert.equal(lines[0], '## Test-Ergebnis: ✅ Bestanden');
  assert.match(lines[2], /^\*\*App-Typ:\*\* rest_api \| \*\*Dauer:\*\* \d+\.\ds \| \*\*Schritte:\*\* 2\/2 OK$/);
  assert.match(result.output, new RegExp(`✅ \\*\\*Server-Start\\*\\* \\(\\d+ms\\)\\n   Port ${port} offen nach \\d+ms`));
  assert.match(result.output, /✅ \*\*API \/health\*\* \(\d+ms\)\n {3}HTTP 200 ✓/);
  assert.ok(lines.includes('Tool `test_bestell_api` wurde gespeichert und kann wiederverwendet werden.'), result.output);

  const shotLine = lines.find((l) => l.startsWith('📸 '));
  const shot = /^📸 `(.+)`$/.exec(shotLine ?? '')?.[1];
  assert.match(shot ?? '', new RegExp(`^${join(home.home, '.morvik', 'screenshots', 'tests')}/webapp_\\d+\\.png$`));
  const png = readFileSync(shot);
  assert.equal(png.subarray(0, 8).toString('hex'), PNG_MAGIC);
  // The whole 1400x900 screen.
  assert.equal(png.readUInt32BE(16), 1400);
  assert.equal(png.readUInt32BE(20), 900);
  // A picture of the screen with the program's window on it, not an empty one.
  assert.ok(Number(execFileSync('identify', ['-format', '%k', shot], { encoding: 'utf8' })) > 50, 'the screenshot shows the window');
  mkdirSync(ARTIFACTS, { recursive: true });
  copyFileSync(shot, join(ARTIFACTS, 'apptesting-webapp.png'));

  const record = JSON.parse(readFileSync(join(home.home, '.morvik', 'capabilities', recordName(project)), 'utf8'));
  assert.equal(record.test_count, 1);
  assert.equal(record.last_test_passed, true);
  assert.equal(record.last_screenshot_path, shot);
});
