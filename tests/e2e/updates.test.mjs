// The update item of the status bar in the real window: the maker's-server fake
// on 127.0.0.2 (the page reaches it only once the settings exempted its origin)
// offers a newer version before the start; the item shows it, and a click
// without an update keyring opens the download page through the opener.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, makeHome, openerLines, sleep, startDisplay, startFake, startSession, stopAll, waitFor } from './harness.mjs';

const FEED = '/static/downloads/desktop-latest.json';
const ITEM = '.status-item.update-available';
let display, home, s, maker, opened;

const q = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const attr = (css, name) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) : null;', css, name);

before(async () => {
  display = await startDisplay();
  maker = await startFake('maker', ['--host', '127.0.0.2']);
  // One answer per start of the page: the test may reload it once (below).
  await maker.script([0, 1].map(() => ({ body: { version: '9.9.9', notes: 'Neue Version' } })), FEED);
  home = makeHome('updates', { firstRunDone: true });
  opened = join(home.base, 'opened');
  const opener = join(home.base, 'opener.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(opener, 0o755);
  s = await startSession(APP, {
    display: display.display,
    env: { ...home.env, MORVIK_SERVER_BASE_URL: maker.url, MORVIK_OPENER: opener },
  });
});

after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('the status bar offers the newer version and a click opens the download page', async () => {
  const offered = async () => (await q(ITEM)) === 'v9.9.9';
  await waitFor(offered, { what: 'the update item', timeout: 30000 }).catch(async () => {
    // The check at start gives up after 10 s, which a loaded machine can take; a new start of the page asks again.
    await s.execute('setTimeout(() => location.reload(), 0); return true;');
    await waitFor(offered, { what: 'the update item after a reload', timeout: 60000 });
  });
  assert.equal(await attr(ITEM, 'title'), 'Update auf v9.9.9 verfuegbar. Klicken zum Installieren.');
  const feed = (await maker.requests()).filter((r) => r.path === FEED);
  assert.ok(feed.length >= 1 && /^\d+$/.test(feed[0].query._), 'the feed was asked with a "_" stamp');
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, 'update-item.png'));

  // Every text the item shows from the click on.
  await s.execute(
    `const e = document.querySelector(arguments[0]);
     window.__updateTexts = [];
     new MutationObserver(() => window.__updateTexts.push(e.textContent)).observe(e, { childList: true, characterData: true, subtree: true });`,
    ITEM,
  );
  await s.click(ITEM);
  await waitFor(() => openerLines(opened).length > 0, { what: 'the opener', timeout: 30000 });
  assert.deepEqual(openerLines(opened), [`${maker.url}/desktop/`]);
  await waitFor(async () => (await q(ITEM)) === 'v9.9.9', { what: 'the item back', timeout: 30000 });
  const texts = await s.execute('return window.__updateTexts;');
  assert.ok(texts.includes('Installiere...'), `the item read ${JSON.stringify(texts)}`);
});
