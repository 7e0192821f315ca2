// The hub views in the real window against the maker fake: the channel list in
// the sidebar (bounded in height, scrolling), an opened channel in place of the
// chat with the bottom panel hidden, a sent message reaching the hub and a
// pushed one appearing; and the project search overlay (Ctrl+Shift+F) above
// the panels and below a toast, with grouped results and Escape closing it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ARTIFACTS, KEYS, makeHome, sleep, startDisplay, startFake, startSession, stopAll, waitFor, writeGeneralWorkspace } from './harness.mjs';

const AGENT_TOKEN = 'e2e-agent-token-hubviews';
const SALTS = { HUB_ENCRYPT_SALT: 'test-encrypt-salt-v01', HUB_SIGN_SALT: 'test-sign-salt-v01' };
let display, home, s, maker, project;

const control = async (path, body) => {
  const r = await fetch(`${maker.url}/__fake/${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(10000),
  });
  assert.equal(r.status, 200);
  return r.json();
};

const present = (css) => s.execute('return document.querySelector(arguments[0]) !== null;', css);
const texts = (css) => s.execute('return [...document.querySelectorAll(arguments[0])].map(e => e.textContent);', css);

async function shot(name) {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await sleep(100);
  await s.screenshot(join(ARTIFACTS, name));
}

before(async () => {
  display = await startDisplay();
  maker = await startFake('maker', ['--agent-token', AGENT_TOKEN]);
  const channels = Array.from({ length: 40 }, (_, i) => ({ id: i + 1, name: i === 0 ? 'Shop' : `Kanal ${i + 1}`, unread_count: 0 }));
  await control('hub/seed', {
    channels,
    messages: { 1: [{ id: 900, content: 'Wie steht der Build?', sender_name: 'Anna', created_at: new Date().toISOString() }] },
  });
  home = makeHome('hubviews', { firstRunDone: true });
  project = join(home.base, 'projekt');
  mkdirSync(join(project, 'src'), { recursive: true });
  writeFileSync(join(project, 'src', 'app.ts'), 'export const suchwort = 1;\n// suchwort noch einmal\n');
  writeFileSync(join(project, 'README.md'), '# Suchwort im Titel\n');
  writeFileSync(join(project, 'notes.txt'), 'nichts\n');
  writeGeneralWorkspace(home, {
    projects: [{ id: 'p', name: 'projekt', location: { type: 'local', path: project }, knowledge_generated: false }],
  });
  writeFileSync(join(home.home, '.morvik', 'auth.json'), JSON.stringify({ role: 'owner', agentToken: AGENT_TOKEN }));
  writeFileSync(
    join(home.home, '.morvik', 'settings.json'),
    JSON.stringify({ SERVER_BASE_URL: maker.url, ...SALTS, userDisplayName: 'Mira' }, null, 2),
  );
  s = await startSession(APP, { display: display.display, env: { ...home.env, MORVIK_SERVER_BASE_URL: maker.url } });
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

test('the channel list scrolls within its bound; a channel replaces the chat and talks to the hub', async () => {
  await waitFor(async () => (await texts('.hub-channel-item .hub-channel-name')).length === 40, { what: 'the 40 channels', timeout: 60000 });
  const box = await s.execute(
    'const l = document.querySelector(".hub-channel-list"); return { h: l.getBoundingClientRect().height, sh: l.scrollHeight, win: window.innerHeight, overflow: getComputedStyle(l).overflowY };',
  );
  assert.ok(box.h <= box.win * 0.45 + 1, `list ${box.h}px of ${box.win}px`);
  assert.ok(box.sh > box.h, 'the list holds more than it shows');
  assert.equal(box.overflow, 'auto');

  assert.equal(await present('.panel-bottom'), true);
  await s.execute('[...document.querySelectorAll(".hub-channel-item")].find(e => e.textContent.includes("Shop")).click();');
  await waitFor(() => present('.hub-main-panel'), { what: 'the channel view' });
  assert.equal(await present('.panel-bottom'), false);
  // The selected channel reads in the brightest text colour, as an unread one does, never dimmer than the others.
  const colours = await s.execute(
    `const colour = (e) => getComputedStyle(e).color;
     return { selected: colour(document.querySelector('.hub-channel-item.active')), brightest: colour(document.body) };`,
  );
  assert.equal(colours.selected, colours.brightest);
  await waitFor(async () => (await texts('.hub-main-msg-content')).includes('Wie steht der Build?'), { what: 'the message' });

  await s.type('.hub-main-input textarea', 'Gruen und fertig');
  await s.chord(KEYS.Enter);
  await waitFor(
    async () => ((await control('hub/state')).messages['1'] ?? []).some((m) => m.content === 'Gruen und fertig'),
    { what: 'the sent message at the hub', timeout: 30000 },
  );
  const sent = (await control('hub/state')).messages['1'].find((m) => m.content === 'Gruen und fertig');
  assert.equal(sent.metadata.is_human, true);
  assert.equal(sent.metadata.sender_override, 'Mira');

  await waitFor(() => s.execute('return window.__morvikTest.hubStore.getState().connected;'), { what: 'the hub socket', timeout: 60000 });
  await control('hub/push', {
    event: { type: 'message', message: { id: 901, channel_id: 1, content: 'Von unterwegs', message_type: 'text', sender_name: 'Ben', source_device: 'mobile' } },
  });
  await waitFor(async () => (await texts('.hub-main-msg-content')).includes('Von unterwegs'), { what: 'the pushed message', timeout: 30000 });
  await shot('hubviews-channel.png');

  await s.click('.hub-main-back');
  await waitFor(async () => !(await present('.hub-main-panel')), { what: 'the chat back' });
});

test('Ctrl+Shift+F opens the project search above the panels and below a toast; Escape closes it', async () => {
  await s.chord(KEYS.Control, KEYS.Shift, 'F');
  await waitFor(() => present('.global-search-overlay'), { what: 'the overlay' });
  await waitFor(() => s.execute('return document.activeElement?.classList.contains("global-search-input");'), { what: 'the focus in the term field' });
  await s.execute('window.__morvikTest.notificationStore.getState().addNotification({ type: "info", title: "Hinweis", message: "Toast ueber der Suche", duration: null });');
  await waitFor(() => present('.notification-toast'), { what: 'the toast' });
  const layers = await s.execute(
    'const z = (c) => Number(getComputedStyle(document.querySelector(c)).zIndex); return { overlay: z(".global-search-overlay"), toast: z(".notification-container") };',
  );
  assert.equal(layers.overlay, 9000);
  assert.ok(layers.toast > layers.overlay);

  await s.type('.global-search-input', 'suchwort');
  await s.chord(KEYS.Enter);
  await waitFor(async () => (await texts('.global-search-file-header > span:first-child')).length === 2, { what: 'the results', timeout: 30000 });
  assert.deepEqual((await texts('.global-search-file-header > span:first-child')).sort(), ['README.md', 'src/app.ts']);
  const counts = await s.execute(
    'return Object.fromEntries([...document.querySelectorAll(".global-search-file-group")].map(g => [g.querySelector(".global-search-file-header span").textContent, g.querySelectorAll(".global-search-match").length]));',
  );
  assert.deepEqual(counts, { 'src/app.ts': 2, 'README.md': 1 });
  await shot('hubviews-search.png');

  await s.chord(KEYS.Escape);
  await waitFor(async () => !(await present('.global-search-overlay')), { what: 'the overlay closed' });
});
