// Hub sealing in the real window: the page on the app's own scheme derives the
// keys with the web view's cryptography and opens an envelope made elsewhere
// (the fixed vector of ui/services/hub/crypto.test.ts).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { APP, APP_ORIGIN, makeHome, startDisplay, startSession, stopAll, waitFor } from './harness.mjs';

const PASSPHRASE = 'test-agent-token-0123456789abcdef';
const SALTS = { HUB_ENCRYPT_SALT: 'test-encrypt-salt-v01', HUB_SIGN_SALT: 'test-sign-salt-v01' };
const ENVELOPE = {
  encrypted:
    'AAECAwQFBgcICQoL1NTsRAUnHqNGgtHTayj/BFi4O7HtLGxfYmlDGIFia2mLqIpr0GIQrCXxShUvI4q6z6NY+NgVZUaqixSsntwYxwNektOglxggwTH2JQkdfzy8mQI/Nk+2174hxVk8B7QozJyl6E2x8UXO3aY7UKtgVNMRQT+YvU/E7YVaEfpz5Hnddib0klYgWEAPLwEmwz9MSLjFBYhoDlIkk3E=',
  signature: 'Q8JHAyAk/z/yzSXxUZ90FxYycukmyVd+HXhuvSWmROI=',
  ts: 1700000000000,
};
const INNER_DATA = { id: 'cmd-1', intent: 'query_status', target: 'local', content: 'status', params: {}, sender_device: 'mobile' };

let display, home, s;

before(async () => {
  display = await startDisplay();
  home = makeHome('hubsealing', { firstRunDone: true });
  s = await startSession(APP, { display: display.display, env: home.env });
  await waitFor(() => s.execute('return !!window.__morvikTest && !!document.querySelector(\'[data-testid="main-layout"]\');'), {
    what: 'the layout',
  });
});

after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('the page derives the keys from the pass phrase and the salts and opens the vector envelope', async () => {
  const out = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [passphrase, salts, envelope] = arguments;
     const t = window.__morvikTest;
     (async () => {
       t.settings.setSettingOverrides(salts);
       const before = t.cryptoService.isReady;
       await t.cryptoService.init(passphrase);
       const data = await t.cryptoService.unseal(envelope, 0);
       return { origin: location.origin, secure: isSecureContext, before, ready: t.cryptoService.isReady, data };
     })().then((value) => done({ value }), (e) => done({ error: String((e && e.message) || e) }));`,
    PASSPHRASE,
    SALTS,
    ENVELOPE,
  );
  assert.equal(out.error, undefined, out.error);
  assert.deepEqual(out.value, { origin: APP_ORIGIN, secure: true, before: false, ready: true, data: INNER_DATA });
});
