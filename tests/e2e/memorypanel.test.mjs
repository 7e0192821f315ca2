// The memory panel in the real window with a temporary HOME. With the fake of
// the local model server (admitting the page's origin, an embedding model
// installed): badge "🧠 semantisch", entries added through the form land in
// index.json, a search answers by meaning with similarity badges, and closing
// the window writes index.json again. Without a model server: index.json
// merged at opening, badge "lexikalisch" and the word search.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { bagOfWordsVector } from '../fakes/ollama.mjs';
import { APP_ORIGIN, APP, ARTIFACTS, findWindows, freePort, makeHome, sleep, startDisplay, startFake, startSession, stopAll, waitFor, x11 } from './harness.mjs';

const EMBED_MODEL = 'paraphrase-multilingual';
let display;

before(async () => {
  display = await startDisplay();
});
after(() => {
  display?.stop();
  stopAll();
});

function helpers(s) {
  const q = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
  const texts = (css) => s.execute('return [...document.querySelectorAll(arguments[0])].map(e => e.textContent);', css);
  const attr = (css, name) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) : null;', css, name);
  /** A screenshot of what the DOM holds now: waits for two painted frames first. */
  const shot = async (name) => {
    await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    await sleep(100);
    await s.screenshot(join(ARTIFACTS, name));
  };
  const openPanel = async () => {
    await waitFor(async () => (await q('[data-testid="main-layout"]')) !== null, { timeout: 20000, what: 'the layout' });
    await s.click('.bottom-tab[data-tab="memory"]');
    await waitFor(async () => (await q('.memory-panel')) !== null, { timeout: 20000, what: 'the memory panel' });
  };
  return { q, texts, attr, shot, openPanel };
}

const memoryFolder = (home) => join(home.home, '.morvik', 'memory');
const readIndex = (home) => {
  const file = join(memoryFolder(home), 'index.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
};

function cosine(a, b) {
  let dot = 0;
  let na = 0;
  let nb = 0;
  for (let i = 0; i < a.length; i++) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  return na === 0 || nb === 0 ? 0 : dot / Math.sqrt(na * nb);
}

test('with the local model server: semantic badge, entries added through the form, search by meaning, saved at close', async () => {
  const ollama = await startFake('ollama');
  const pulled = await fetch(`${ollama.url}/api/pull`, { method: 'POST', body: JSON.stringify({ model: EMBED_MODEL }) });
  assert.equal(pulled.status, 200);
  const home = makeHome('memorypanel', { firstRunDone: true });
  const s = await startSession(APP, { display: display.display, env: { ...home.env, MORVIK_OLLAMA_BASE_URL: ollama.url } });
  try {
    const { q, texts, attr, shot, openPanel } = helpers(s);
    await openPanel();
    await waitFor(async () => (await q('.memory-header [data-embed]')) === '🧠 semantisch', { timeout: 15000, what: 'the semantic badge' });
    assert.equal(await attr('.memory-header [data-embed]', 'title'), `Semantisches Gedaechtnis aktiv – lokales Modell: ${EMBED_MODEL}:latest`);
    assert.equal(await q('.memory-empty'), 'Keine Eintraege');

    const add = async (title, content, tags, type) => {
      await s.click('.mem-tab[data-tab="add"]');
      if (type) await s.click(`.memory-type-select option[value="${type}"]`);
      await s.type('.memory-add .memory-input[placeholder="Titel..."]', title);
      await s.type('.memory-add .memory-textarea', content);
      await s.type('.memory-add .memory-input[placeholder="Tags (kommagetrennt)..."]', tags);
    };
    await add('Docker statt VM', 'Wir deployen mit docker compose auf dem Server.', 'docker, deploy', 'decision');
    await shot('memorypanel-1-add-form.png');
    await s.click('.memory-add-actions .btn-small:not(.secondary)');
    await waitFor(() => readIndex(home)?.entries.length === 1, { what: 'index.json with the first entry' });
    const first = readIndex(home).entries[0];
    assert.equal(first.title, 'Docker statt VM');
    assert.equal(first.type, 'decision');
    assert.deepEqual(first.tags, ['docker', 'deploy']);
    assert.equal(first.workspace, 'Allgemein');
    assert.equal(first.relevanceScore, 50);
    assert.match(first.id, /^mem-\d+-[0-9a-z]{3}$/);
    assert.equal(await q('.mem-tab.active'), 'Eintraege (1)');

    await add('Tabs statt Leerzeichen', 'Einrueckung mit zwei Leerzeichen in allen Dateien.', 'stil');
    await s.click('.memory-add-actions .btn-small:not(.secondary)');
    await waitFor(() => readIndex(home)?.entries.length === 2, { what: 'index.json with both entries' });

    // the memory store gives new entries their vectors a few seconds after the change
    await waitFor(
      () => s.execute('return window.__morvikTest.memoryStore.getState().entries.every((e) => Array.isArray(e.embedding) && e.embedding.length === 64);'),
      { timeout: 20000, what: 'vectors of both entries' },
    );
    const query = 'docker compose';
    await s.type('.memory-search', query);
    await waitFor(async () => (await texts('.memory-entry .memory-type-badge.similarity')).length === 2, { timeout: 10000, what: 'similarity badges' });
    const expected = (title, content) => `${Math.round(Math.max(0, cosine(bagOfWordsVector(query), bagOfWordsVector(`${title}\n${content}`))) * 100)}%`;
    assert.deepEqual(await texts('.memory-entry .memory-entry-title'), ['Docker statt VM', 'Tabs statt Leerzeichen']);
    assert.deepEqual(await texts('.memory-entry .memory-type-badge.similarity'), [
      expected('Docker statt VM', 'Wir deployen mit docker compose auf dem Server.'),
      expected('Tabs statt Leerzeichen', 'Einrueckung mit zwei Leerzeichen in allen Dateien.'),
    ]);
    const embeds = (await ollama.requests()).filter((r) => r.path === '/api/embeddings');
    assert.ok(embeds.some((r) => r.body.prompt === query && r.headers.origin === APP_ORIGIN), 'the query was embedded by the page');
    await shot('memorypanel-2-semantic.png');

    // closing the window writes the file again
    rmSync(join(memoryFolder(home), 'index.json'));
    x11(display.display, 'wmctrl', ['-c', 'Morvik Desktop']);
    await waitFor(() => readIndex(home) !== null, { timeout: 5000, what: 'index.json written at close' });
    assert.deepEqual(readIndex(home).entries.map((e) => e.title), ['Tabs statt Leerzeichen', 'Docker statt VM']);
    await waitFor(() => findWindows(display.display, 'Morvik Desktop').length === 0, { timeout: 6000, what: 'window closed' });
  } finally {
    await s.close();
    home.cleanup();
  }
});

test('without a model server: index.json merged at opening, badge "lexikalisch", the word search', async () => {
  const home = makeHome('memorypanel-lex', { firstRunDone: true });
  const entry = (id, title, content, relevanceScore, workspace) => ({
    id,
    type: 'context',
    title,
    content,
    tags: [],
    ...(workspace ? { workspace } : {}),
    createdAt: Date.parse('2026-11-20T12:00:00Z'),
    lastAccessed: Date.parse('2026-11-20T12:00:00Z'),
    accessCount: 0,
    relevanceScore,
  });
  mkdirSync(memoryFolder(home), { recursive: true });
  writeFileSync(
    join(memoryFolder(home), 'index.json'),
    JSON.stringify(
      {
        entries: [
          entry('mem-1-aaa', 'Docker statt VM', 'Wir deployen mit docker compose.', 40, 'Allgemein'),
          entry('mem-2-bbb', 'Tabs statt Leerzeichen', 'Zwei Leerzeichen.', 70),
          entry('mem-3-ccc', 'Compose-Datei', 'Die docker-compose.yml liegt im Wurzelordner.', 90),
          entry('mem-4-ddd', 'Anderer Workspace', 'Auch hier docker.', 99, 'Shop'),
        ],
        sessions: [{ id: 'sess-1', workspace: 'Allgemein', startedAt: Date.parse('2026-11-20T12:00:00Z'), summary: 'Deployment eingerichtet', keyDecisions: ['docker compose'], filesModified: [], tasksCompleted: [] }],
        lastSaved: 1,
      },
      null,
      2,
    ),
  );
  const closed = `http://127.0.0.1:${await freePort()}`;
  const s = await startSession(APP, { display: display.display, env: { ...home.env, MORVIK_OLLAMA_BASE_URL: closed } });
  try {
    const { q, texts, attr, shot, openPanel } = helpers(s);
    await openPanel();
    await waitFor(async () => (await q('.memory-header [data-embed]')) === 'lexikalisch', { timeout: 15000, what: 'the lexical badge' });
    assert.equal(await attr('.memory-header [data-embed]', 'title'), 'Ollama nicht aktiv – lexikalische Suche');
    assert.deepEqual(await texts('.mem-tab'), ['Eintraege (4)', 'Sessions (1)', ' Neu']);
    assert.deepEqual(await texts('.memory-entry .memory-entry-title'), ['Docker statt VM', 'Tabs statt Leerzeichen', 'Compose-Datei', 'Anderer Workspace']);

    await s.type('.memory-search', 'docker');
    // the word search of the active workspace "Allgemein" and of entries without one, by relevance
    await waitFor(async () => (await texts('.memory-entry .memory-entry-title')).length === 2, { timeout: 10000, what: 'the word search' });
    await sleep(600);
    assert.deepEqual(await texts('.memory-entry .memory-entry-title'), ['Compose-Datei', 'Docker statt VM']);
    assert.deepEqual(await texts('.memory-type-badge.similarity'), []);
    await shot('memorypanel-3-lexical.png');

    await s.type('.memory-search', 'x', { clear: true });
    await waitFor(async () => (await q('.memory-empty')) === 'Keine Eintraege gefunden', { what: 'nothing found' });
    await s.click('.mem-tab[data-tab="sessions"]');
    assert.equal(await q('.session-summary'), 'Deployment eingerichtet');
    assert.deepEqual(await texts('.session-decision'), ['• docker compose']);
    await shot('memorypanel-4-sessions.png');
  } finally {
    await s.close();
    home.cleanup();
  }
});
