// The tool executor in the real window: a failing tool call takes a
// screenshot of each monitor of the display (one, 1400x900) into the folder
// of the setting TOOL_ERRORS_DIR and names it in the failure text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { TEST_APP, makeHome, startDisplay, startSession } from './harness.mjs';

let display, home, s;
before(async () => {
  display = await startDisplay();
  home = makeHome('toolexec', { firstRunDone: true });
  s = await startSession(TEST_APP, {
    display: display.display,
    env: { ...home.env, MORVIK_TOOL_ERRORS_DIR: join(home.base, 'fehlerbilder') },
  });
});
after(async () => {
  await s?.close();
  display?.stop();
  home?.cleanup();
});

test('a failing tool call answers the screenshot note with the monitor picture', async () => {
  const missing = `${home.home}/fehlt.txt`;
  const result = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__morvikTest.executeTool({ id: 'e2e-1', name: 'read_file', input: { path: arguments[0] } }, null)
       .then(done, (e) => done({ thrown: String(e) }));`,
    missing,
  );
  assert.equal(result.isError, true);
  const dir = join(home.base, 'fehlerbilder');
  const match = new RegExp(
    `^Fehler: Datei existiert nicht: ${missing.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\n\\nScreenshots \\(1 Monitor\\):\\n  (${dir}/error_\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d_monitor0\\.png)$`,
  ).exec(result.output);
  assert.ok(match, result.output);
  assert.ok(existsSync(match[1]));
  const size = execFileSync('identify', ['-format', '%wx%h', match[1]], { encoding: 'utf8' });
  assert.equal(size, '1400x900');
});
