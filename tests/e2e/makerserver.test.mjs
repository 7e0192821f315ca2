// The maker's server in the real window: the fake on 127.0.0.2, which the web
// view's loopback exemption does not cover and which answers no cross-origin
// headers. A page request to it is refused while no setting names it and goes
// through once SERVER_BASE_URL is saved, without a restart; the settings file
// keeps the address and the token protected; the account tab shows the section.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, APP_ORIGIN, ARTIFACTS, makeHome, sleep, startDisplay, startFake, startSession, stopAll, waitFor, pageValue, runInPage } from './harness.mjs';

const SHARED_TOKEN = 'e2e-shared-token-4711';
let display, home, s, maker, other;

const run = (body, ...args) => runInPage(s, body, ...args);
const page = (body, ...args) => pageValue(s, body, ...args);

// A plain page fetch: {status, cors} or {failed}.
const pageFetch = (url, init = {}) =>
  page(
    `try {
       const r = await fetch(arguments[0], arguments[1]);
       return { status: r.status, cors: r.headers.get('access-control-allow-origin'), text: await r.text() };
     } catch (e) { return { failed: String(e) }; }`,
    url,
    init,
  );

const present = (css) => s.execute('return document.querySelector(arguments[0]) !== null;', css);
const settingsFile = () => join(home.home, '.morvik', 'settings.json');

before(async () => {
  display = await startDisplay();
  maker = await startFake('maker', ['--host', '127.0.0.2', '--shared-token', SHARED_TOKEN]);
  other = await startFake('maker', ['--host', '127.0.0.3']);
  home = makeHome('maker', { firstRunDone: true });
  s = await startSession(APP, { display: display.display, env: home.env });
  await waitFor(() => present('[data-testid="main-layout"]'), { what: 'the layout' });
});

after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('the fake listens on 127.0.0.2 and answers no cross-origin header', async () => {
  assert.match(maker.url, /^http:\/\/127\.0\.0\.2:\d+$/);
  const res = await fetch(`${maker.url}/api/v1/tools/blocked/`, { headers: { origin: APP_ORIGIN } });
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('access-control-allow-origin'), null);
});

test('a page request to the server is refused until SERVER_BASE_URL names it, then it goes through without a restart', async () => {
  const blocked = `${maker.url}/api/v1/tools/blocked/`;
  assert.ok((await pageFetch(blocked)).failed, 'refused while no setting names the server');
  assert.equal(await page("return t.settings.getServerBaseUrl();"), '');
  const noServer = await page(
    "return t.makerServer.makerRequest('/api/v1/tools/blocked/', { auth: { kind: 'none' } }).then(() => 'sent', (e) => e.kind);",
  );
  assert.equal(noServer, 'no-server');

  await maker.reset();
  const saved = await page('return t.settings.saveSettings(arguments[0]);', { SERVER_BASE_URL: `${maker.url}/`, SHARED_API_TOKEN: SHARED_TOKEN });
  assert.deepEqual(saved, { ok: true });

  const open = await pageFetch(blocked);
  assert.equal(open.status, 200, JSON.stringify(open));
  assert.equal(open.cors, null, 'the answer carries no cross-origin header');

  // a JSON POST with a credential header, which would otherwise need a preflight
  const sent = await page(
    "const r = await t.makerServer.makerRequest('/api/telegram/send', { method: 'POST', auth: { kind: 'shared' }, body: { message: 'hallo' } }); return r.status;",
  );
  assert.equal(sent, 200);
  const log = await maker.requests();
  const post = log.find((r) => r.method === 'POST');
  assert.equal(post.path, '/api/telegram/send');
  assert.equal(post.headers['x-api-token'], SHARED_TOKEN);
  assert.deepEqual(post.body, { message: 'hallo' });
  assert.equal(log.filter((r) => r.method === 'OPTIONS').length, 0, 'no preflight for an exempt origin');

  // nothing else is exempt: another loopback address stays refused
  assert.ok((await pageFetch(`${other.url}/api/v1/tools/blocked/`)).failed, 'a server no setting names stays refused');

  const stored = readFileSync(settingsFile(), 'utf8');
  const parsed = JSON.parse(stored);
  assert.equal(stored, `${JSON.stringify(parsed, null, 2)}\n`);
  assert.equal(parsed.SERVER_BASE_URL, maker.url);
  assert.match(parsed.SHARED_API_TOKEN, /^morvik-protected:/);
  assert.ok(!stored.includes(SHARED_TOKEN), 'the token is not in the file in plain form');

  // Back to no server: the request module sends nothing. (The web view keeps
  // an exemption once given until the program ends; a narrower list only stops
  // new origins.)
  await maker.reset();
  assert.deepEqual(await page('return t.settings.saveSettings({ SERVER_BASE_URL: "" });'), { ok: true });
  const none = await page(
    "return t.makerServer.makerRequest('/api/v1/tools/blocked/', { auth: { kind: 'none' } }).then(() => 'sent', (e) => e.kind);",
  );
  assert.equal(none, 'no-server');
  assert.deepEqual(await maker.requests(), []);
  assert.deepEqual(await page('return t.settings.saveSettings(arguments[0]);', { SERVER_BASE_URL: maker.url }), { ok: true });
});

test('the exemption operation takes only http and https origins', async () => {
  for (const origin of ['*://*/*', 'https://*', 'file:///etc', 'https://maker.example/api']) {
    const answer = await s.invoke('plugin:cors|allow_origins', { origins: [origin] });
    assert.deepEqual(answer, { ok: false, error: `Ungueltiger Ursprung: ${origin}` }, origin);
  }
  // a refused list changed nothing
  assert.equal((await pageFetch(`${maker.url}/api/v1/tools/blocked/`)).status, 200);
});

test('a refused address is not stored; the account tab shows the section', async () => {
  const refused = await page('return t.settings.saveSettings({ SERVER_BASE_URL: "http://maker.example" });');
  assert.equal(refused.ok, false);
  assert.match(refused.error, /nur fuer lokale Adressen/);
  assert.equal(JSON.parse(readFileSync(settingsFile(), 'utf8')).SERVER_BASE_URL, maker.url);

  await s.click('.sidebar-footer .icon-btn');
  await waitFor(() => present('.settings-panel'), { what: 'the settings panel' });
  await s.click('.settings-tab[data-tab="account"]');
  await waitFor(() => present('[data-testid="maker-server-section"]'), { what: 'the section' });
  assert.equal(await s.execute('return document.querySelector("#maker-setting-SERVER_BASE_URL").value;'), maker.url);
  assert.equal(await s.execute('return document.querySelector("#maker-setting-SHARED_API_TOKEN").type;'), 'password');
  await s.execute('document.querySelector("[data-testid=maker-server-section]").scrollIntoView({ block: "start" });');
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, 'makerserver-section.png'));
});
