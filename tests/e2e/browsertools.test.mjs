// The screenshot tool in the real window: a page of the fake web site on
// 127.0.0.1 is captured by Playwright (tests/tools, linked into
// NEW_PROJECTS_DIR, the working folder of a workspace without local paths)
// with Debian's chromium, into SCREENSHOTS_DIR, a folder that does not exist
// yet. A copy of the picture goes to tests/e2e/artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, ROOT, makeHome, startDisplay, startFake, startSession, stopAll, waitFor } from './harness.mjs';

let display, home, s, site, shots;

before(async () => {
  display = await startDisplay();
  site = await startFake('web-pages');
  home = makeHome('browsertools', { firstRunDone: true });
  const projects = join(home.home, 'projekte');
  mkdirSync(projects, { recursive: true });
  symlinkSync(join(ROOT, 'tests', 'tools', 'node_modules'), join(projects, 'node_modules'));
  shots = join(home.home, 'bilder', 'neu');
  s = await startSession(APP, {
    display: display.display,
    env: { ...home.env, MORVIK_NEW_PROJECTS_DIR: projects, MORVIK_SCREENSHOTS_DIR: shots },
  });
  await waitFor(() => s.execute('return !!window.__morvikTest'), { what: 'test hooks' });
  await waitFor(() => s.execute('return document.querySelector(\'[data-testid="main-layout"]\') !== null;'), { what: 'the layout' });
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('screenshot writes a full-page PNG of the page under SCREENSHOTS_DIR', async () => {
  const result = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__morvikTest.executeTool({ id: 'e2e-shot', name: 'screenshot', input: { url: arguments[0], name: 'seite' } }, null)
       .then(done, (e) => done({ thrown: String(e) }));`,
    `${site.url}/`,
  );
  const file = join(shots, 'seite.png');
  assert.equal(result.isError, false, result.output ?? result.thrown);
  assert.ok(
    result.output.startsWith(`Screenshot gespeichert: ${file}\nTitel: Morvik & Testseite\nH1: Willkommen bei Morvik\n\nSichtbarer Text (Auszug):\n`),
    result.output,
  );
  assert.ok(existsSync(file));
  const png = readFileSync(file);
  assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
  assert.equal(png.readUInt32BE(16), 1280);
  // a drawn page, not an empty picture: the heading, buttons and text give many colours
  const colours = Number(execFileSync('identify', ['-format', '%k', file], { encoding: 'utf8' }));
  assert.ok(colours > 10, `${colours} colours`);
  mkdirSync(ARTIFACTS, { recursive: true });
  copyFileSync(file, join(ARTIFACTS, 'browsertools-screenshot.png'));
  const asked = (await site.requests()).map((r) => r.path);
  assert.ok(asked.includes('/'), JSON.stringify(asked));
});
