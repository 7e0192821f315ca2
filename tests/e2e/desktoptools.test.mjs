// desktop_screenshot in the real window: called through the executor, as an
// assistant's call runs, the real take_desktop_screenshot writes the file the
// answer names (the default file in the test screenshot folder), a PNG of the
// whole 1400 x 900 screen, the window drawn in it. A copy is kept in the
// artifacts to look at. Xvfb has no GPU: content the web view composites with
// GL never reaches the X server's picture of the screen (the capture shows an
// empty window), so the window here draws without compositing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, makeHome, pageValue, startDisplay, startSession, stopAll, waitFor } from './harness.mjs';

let display, home, s;

before(async () => {
  display = await startDisplay();
  home = makeHome('desktoptools', { firstRunDone: true });
  s = await startSession(APP, { display: display.display, env: { ...home.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' } });
  await waitFor(() => s.execute('return !!window.__morvikTest'), { what: 'test hooks' });
  await waitFor(() => s.execute('return document.querySelector(\'[data-testid="main-layout"]\') !== null;'), { what: 'the layout' });
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

test('desktop_screenshot writes the PNG of the screen that its answer names', async () => {
  const result = await pageValue(s, 'return t.executeTool({ id: "e2e", name: "desktop_screenshot", input: {} }, null);');
  assert.equal(result.isError, false, result.output);
  const m = /^Screenshot gespeichert: (.+)\n\nFuer Vision-Analyse: Lese die Datei mit read_file\("(.+)"\) - ich sehe Bilder!$/.exec(result.output);
  assert.ok(m, result.output);
  const [, file, again] = m;
  assert.equal(again, file);
  assert.match(file, new RegExp(`^${home.home}/\\.morvik/screenshots/tests/screenshot_\\d{13}\\.png$`));

  const png = readFileSync(file);
  assert.deepEqual(png.subarray(0, 8), PNG_SIGNATURE);
  assert.equal(png.toString('latin1', 12, 16), 'IHDR');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1400, 900]);
  // the window's page, not a screen of one colour
  const colours = Number(execFileSync('identify', ['-format', '%k', file], { encoding: 'utf8' }));
  assert.ok(colours > 100, `${colours} colours`);
  mkdirSync(ARTIFACTS, { recursive: true });
  copyFileSync(file, join(ARTIFACTS, 'desktop-screenshot.png'));
});
