// generate_image in the real window: the image-service fake listens on
// 127.0.0.2 and answers no cross-origin headers, so the page reaches it only
// because the settings exempt OPENAI_API_URL's origin. The OpenAI key comes
// from the user's providers.json; the picture the service names is downloaded
// with curl to save_path.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { FAKE_PNG, OPENAI_PATH, PICTURE_PATH } from '../fakes/image-service.mjs';
import { APP, makeHome, pageValue, startDisplay, startFake, startSession, stopAll, waitFor } from './harness.mjs';

const KEY = 'sk-e2eBildSchluessel0123456789';
let display, home, s, images;

before(async () => {
  display = await startDisplay();
  images = await startFake('image-service', ['--host', '127.0.0.2']);
  home = makeHome('media', { firstRunDone: true });
  mkdirSync(join(home.home, '.morvik'), { recursive: true });
  writeFileSync(
    join(home.home, '.morvik', 'providers.json'),
    JSON.stringify({ connections: [], wizardCompleted: true, externalApiKeys: { openai: KEY } }, null, 2),
  );
  s = await startSession(APP, { display: display.display, env: { ...home.env, MORVIK_OPENAI_API_URL: images.url } });
  await waitFor(() => s.execute('return !!window.__morvikTest'), { what: 'test hooks', timeout: 90000 });
  await waitFor(() => s.execute('return document.querySelector(\'[data-testid="main-layout"]\') !== null;'), { what: 'the layout', timeout: 90000 });
  await pageValue(s, 'await t.settings.loadSettings();');
  await waitFor(() => s.execute('return window.__morvikTest.providerStore.getState().externalApiKeys.openai === arguments[0];', KEY), {
    what: 'the stored OpenAI key',
    timeout: 60000,
  });
});
after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

/** Width and height of a PNG from its header. */
function pngSize(bytes) {
  assert.equal(bytes.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', 'a PNG signature');
  assert.equal(bytes.subarray(12, 16).toString(), 'IHDR');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

test('generate_image asks OpenAI\'s image service on another loopback address and saves the picture', async () => {
  assert.match(images.url, /^http:\/\/127\.0\.0\.2:\d+$/);
  const target = join(home.home, 'bilder', 'leuchtturm.png');
  mkdirSync(join(home.home, 'bilder'));
  const result = await pageValue(
    s,
    `return t.executeTool({ id: 'e2e-bild', name: 'generate_image', input: { prompt: 'Ein Leuchtturm', style: 'sketch', save_path: arguments[0] } }, null);`,
    target,
  );
  assert.deepEqual(result, { toolCallId: 'e2e-bild', output: `Bild generiert und gespeichert: ${target}`, isError: false });
  const asked = await images.requests();
  assert.deepEqual(
    asked.map((r) => `${r.method} ${r.path}`),
    [`POST ${OPENAI_PATH}`, `GET ${PICTURE_PATH}`],
  );
  assert.equal(asked[0].headers.authorization, `Bearer ${KEY}`);
  assert.deepEqual(asked[0].body, { model: 'dall-e-3', prompt: 'sketch style: Ein Leuchtturm', n: 1, size: '1024x1024' });
  assert.ok(existsSync(target));
  const saved = readFileSync(target);
  assert.deepEqual(pngSize(saved), [8, 6]);
  assert.ok(saved.equals(FAKE_PNG), 'the picture the service named');
});
