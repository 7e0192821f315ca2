// The security policy and the long-term memory in the real window: the policy
// fetched from the fake of the maker's server and cached on disk, the local
// model server's embedding model pulled through the real execute_command (a
// fake `ollama` program first on PATH), and memory saved to entries.json.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, ROOT, makeHome, sleep, startDisplay, startFake, startSession, stopAll, waitFor, pageValue, runInPage } from './harness.mjs';

let display, home, s, maker, ollama;

const run = (body, ...args) => runInPage(s, body, ...args);
const page = (body, ...args) => pageValue(s, body, ...args);

async function reload() {
  await s.cmd('POST', '/refresh', {});
  await waitFor(async () => (await s.execute('return document.readyState === "complete" && !!window.__morvikTest')) === true, {
    what: 'page after reload',
  });
}

before(async () => {
  display = await startDisplay();
  maker = await startFake('maker');
  ollama = await startFake('ollama', ['--no-models']);
  home = makeHome('policy');
  s = await startSession(APP, {
    display: display.display,
    env: {
      ...home.env,
      MORVIK_SERVER_BASE_URL: maker.url,
      MORVIK_OLLAMA_BASE_URL: ollama.url,
      OLLAMA_HOST: ollama.url,
      MORVIK_NEW_PROJECTS_DIR: '/srv/projekte/',
      MORVIK_EXTRA_SECRET: 'not-for-the-page',
      PATH: `${join(ROOT, 'tests', 'fakes', 'bin')}:${process.env.PATH}`,
    },
  });
});

after(async () => {
  await s?.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('the first load writes herz_cache.json; after a reload the policy comes from it without a request', async () => {
  const text = await page('return t.heartService.load();');
  assert.match(text, /GG_001 - Schutz des Besitzers:/);
  const cacheFile = join(home.home, '.morvik', 'herz_cache.json');
  assert.ok(existsSync(cacheFile), 'cache written');
  const raw = readFileSync(cacheFile, 'utf8');
  const cache = JSON.parse(raw);
  assert.deepEqual(Object.keys(cache), ['systemPrompt', 'toolCategories', 'securityLevels', 'hash', 'fetchedAt']);
  assert.equal(raw, JSON.stringify(cache, null, 2));
  assert.equal(cache.systemPrompt, text);
  assert.equal(cache.hash, 'fake-hash-1');
  // The status bar's update check asks the same server for its feed; only the policy's requests count here.
  const requests = (await maker.requests()).filter((r) => r.path.startsWith('/api/v1/heart/'));
  assert.deepEqual(requests.map((r) => `${r.method} ${r.path}`), ['GET /api/v1/heart/herz/']);
  assert.equal(requests[0].headers['content-type'], 'application/json');
  assert.deepEqual(await page("return t.heartService.classifyTool('run_command');"), {
    level: 'red',
    requiresApproval: true,
    rule: 'GG: Owner-Genehmigung erforderlich',
  });

  await reload();
  assert.equal(await page('return t.heartService.load();'), text);
  assert.equal((await maker.requests()).filter((r) => r.path.startsWith('/api/v1/heart/')).length, 1);
  assert.equal(await page("return t.heartService.classifyTool('run_command').level;"), 'red');
});

test('the shell passes the address keys and NEW_PROJECTS_DIR, nothing else of its environment', async () => {
  const settings = await s.execute('return window.__MORVIK_SETTINGS__;');
  assert.equal(settings.NEW_PROJECTS_DIR, '/srv/projekte/');
  assert.equal(settings.SERVER_BASE_URL, maker.url);
  assert.equal(settings.EXTRA_SECRET, undefined);
  const prompt = await page(
    "return t.heartService.buildSystemPrompt({name: 'Srv', type: 'server', local_paths: [], servers: [], ki: {primary: 'claude', provider_config: {}}, telegram: {enabled: false, notifications: []}});",
  );
  assert.match(prompt, /Kein Projekt-Pfad gesetzt - erstelle neue Projekte unter \/srv\/projekte\/\n/);
});

test('ensureEmbedModelPulled runs the fake ollama through execute_command; the status then names the model', async () => {
  await page('await (await t.memoryEmbeddings()).ensureEmbedModelPulled();');
  const pulls = (await ollama.requests()).filter((r) => r.path === '/api/pull');
  assert.deepEqual(pulls.map((r) => r.body.model), ['paraphrase-multilingual']);
  assert.equal(pulls[0].headers.origin, undefined, 'the pull comes from the program, not the page');
  const after = await page('return (await t.memoryEmbeddings()).getEmbedStatus();');
  assert.deepEqual(after, { available: true, model: 'paraphrase-multilingual', ollamaUp: true });
  const vector = await page("return (await t.memoryEmbeddings()).embedText('Docker Compose Setup');");
  assert.equal(vector.length, 64);
});

test('a memory change reaches entries.json 5 s later and is back after a reload', async () => {
  const file = join(home.home, '.morvik', 'memory', 'entries.json');
  const entry = {
    id: 'mem-1-abcd',
    type: 'decision',
    title: 'Docker statt VM',
    content: 'Wir deployen mit docker compose.',
    tags: ['docker'],
    workspace: 'Shop',
    createdAt: 1,
    lastAccessed: 1,
    accessCount: 0,
    relevanceScore: 50,
  };
  const started = Date.now();
  await page('t.memoryStore.getState().addEntry(arguments[0]);', entry);
  await sleep(2500);
  assert.equal(existsSync(file), false, 'not saved before 5 s');
  await waitFor(() => existsSync(file), { timeout: 15000, what: 'entries.json' });
  assert.ok(Date.now() - started >= 4500, `saved after ${Date.now() - started} ms`);
  const saved = JSON.parse(readFileSync(file, 'utf8'));
  assert.deepEqual(Object.keys(saved), ['entries', 'sessions', 'savedAt', 'removedIds']);
  assert.equal(saved.entries[0].id, 'mem-1-abcd');

  await reload();
  await page('await t.loadMemoryFromDisk();');
  const ids = await page('return t.memoryStore.getState().entries.map((e) => e.id);');
  assert.deepEqual(ids, ['mem-1-abcd']);
});
