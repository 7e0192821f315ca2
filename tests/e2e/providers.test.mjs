// The provider service in the real window: answers streamed from the loopback
// fakes of the Anthropic API and of the local model server, and the web view's
// cross-origin rule (loopback exempt, every other origin checked).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { APP, APP_ORIGIN, makeHome, startDisplay, startFake, startSession, stopAll, waitFor } from './harness.mjs';
import { bagOfWordsVector } from '../fakes/ollama.mjs';

// A local model server that sends no CORS headers at all, on a given loopback
// address: whether the page may read its answer is up to the web view alone.
function startBareModelServer(host) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let size = 0;
    req.on('data', (d) => {
      size += d.length;
      if (size > 64 * 1024) req.destroy();
    });
    req.on('end', () => {
      requests.push({ method: req.method, path: req.url, origin: req.headers.origin });
      if (req.method !== 'POST') {
        res.writeHead(204);
        res.end();
        return;
      }
      const line = (content, done) => `${JSON.stringify({ model: 'bare', message: { role: 'assistant', content }, done })}\n`;
      res.writeHead(200, { 'content-type': 'application/x-ndjson' });
      res.end(line('Hal', false) + line('lo', true));
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, () => resolve({ server, requests, port: server.address().port }));
  });
}

// Runs providerService.stream (or chat) in the page and gives {tokens, result} or {tokens, error, name}.
const RUN = `const done = arguments[arguments.length - 1];
  const [connections, providerId, mode] = arguments;
  const ps = window.__morvikTest.providerService;
  ps.loadConnections(connections);
  const messages = [{ role: 'user', content: 'Sag Hallo' }];
  const tokens = [];
  const fail = (e) => done({ tokens, error: String(e && e.message), name: e && e.name });
  if (mode === 'chat') ps.chat(providerId, messages).then((result) => done({ tokens, result }), fail);
  else ps.stream(providerId, messages, { onToken: (t) => tokens.push(t), onDone: (result) => done({ tokens, result }), onError: fail });`;

const claude = { providerId: 'claude', authMethod: 'api_key', apiKey: 'sk-ant-e2e-key', selectedModel: 'claude-sonnet-4-5', isConnected: true };
const ollama = (baseUrl) => ({ providerId: 'ollama', authMethod: 'none', selectedModel: 'llama3.3:70b', isConnected: true, ...(baseUrl ? { baseUrl } : {}) });

const OLLAMA_CARD = '.wizard-provider-card[data-provider="ollama"]';
const text = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const startupProbe = () => s.execute('const p = window.__morvikTest.providerStore.getState(); return [p.ollamaDetected, p.ollamaModels];');

let display, home, s, anthropic, local, bare;
before(async () => {
  display = await startDisplay();
  anthropic = await startFake('anthropic');
  // Started as its makers ship it: it admits only its default origins.
  local = await startFake('ollama');
  bare = {
    '127.0.0.1': await startBareModelServer('127.0.0.1'),
    '127.0.0.2': await startBareModelServer('127.0.0.2'),
  };
  home = makeHome('providers');
  s = await startSession(APP, {
    display: display.display,
    env: { ...home.env, MORVIK_ANTHROPIC_BASE_URL: anthropic.url, MORVIK_OLLAMA_BASE_URL: local.url },
  });
  // A fresh home: the first-run wizard opens, and it and the start-up probe ask
  // the local model server. Both are done before the tests read its log.
  await waitFor(async () => (await text(`${OLLAMA_CARD} .provider-card-name`))?.endsWith('Erkannt'), { what: 'the wizard finding the server' });
  await waitFor(async () => (await startupProbe())[0] === true, { what: 'the start-up probe finding the server' });
});
after(async () => {
  await s?.close();
  for (const b of Object.values(bare ?? {})) b.server.close();
  display?.stop();
  stopAll();
  home?.cleanup();
});

test('the page streams and fetches answers of the Anthropic fake named by MORVIK_ANTHROPIC_BASE_URL', async () => {
  await anthropic.reset();
  // "Grüße" cut into 3-byte pieces: the split falls inside the two-byte characters.
  await anthropic.script([
    { text: ['Grü', 'ße aus ', 'der Leitung'], usage: { input: 12, output: 7 }, chunkSize: 3 },
    { text: 'Ganze Antwort', usage: { input: 3, output: 2 } },
  ]);
  const streamed = await s.executeAsync(RUN, [claude], 'claude', 'stream');
  assert.equal(streamed.error, undefined, streamed.error);
  assert.equal(streamed.tokens.join(''), 'Grüße aus der Leitung');
  assert.ok(streamed.tokens.length >= 3, `tokens: ${JSON.stringify(streamed.tokens)}`);
  assert.deepEqual(streamed.result, {
    content: 'Grüße aus der Leitung',
    model: 'claude-sonnet-4-5',
    provider: 'claude',
    usage: { inputTokens: 12, outputTokens: 7 },
  });

  const whole = await s.executeAsync(RUN, [claude], 'claude', 'chat');
  assert.equal(whole.error, undefined, whole.error);
  assert.equal(whole.result.content, 'Ganze Antwort');
  assert.deepEqual(whole.result.usage, { inputTokens: 3, outputTokens: 2 });

  const requests = await anthropic.requests();
  assert.deepEqual(requests.map((r) => `${r.method} ${r.path}`), ['POST /v1/messages', 'POST /v1/messages']);
  const [first, second] = requests;
  assert.equal(first.headers.origin, APP_ORIGIN);
  assert.equal(first.headers['x-api-key'], 'sk-ant-e2e-key');
  assert.equal(first.headers['anthropic-version'], '2023-06-01');
  assert.equal(first.headers['anthropic-dangerous-direct-browser-access'], 'true');
  assert.equal(first.body.model, 'claude-sonnet-4-5');
  assert.equal(first.body.stream, true);
  assert.deepEqual(first.body.messages, [{ role: 'user', content: 'Sag Hallo' }]);
  assert.notEqual(second.body.stream, true);
});

test('the page streams an answer of the local model server on 127.0.0.1 without a preflight', async () => {
  await local.reset();
  await local.script([{ text: ['Lokal ', 'gerechnet ', 'äöü'], chunkSize: 5 }]);
  const out = await s.executeAsync(RUN, [ollama()], 'ollama', 'stream');
  assert.equal(out.error, undefined, out.error);
  assert.equal(out.tokens.join(''), 'Lokal gerechnet äöü');
  assert.equal(out.result.content, 'Lokal gerechnet äöü');
  assert.equal(out.result.provider, 'ollama');

  // The loopback rule lifts the check in the page only: the request still carries
  // our origin, and it goes out at once (no OPTIONS first).
  const requests = await local.requests();
  assert.deepEqual(requests.map((r) => `${r.method} ${r.path}`), ['POST /api/chat']);
  assert.equal(requests[0].headers.origin, APP_ORIGIN);
  assert.equal(requests[0].headers['sec-fetch-mode'], 'no-cors');
  assert.equal(requests[0].body.model, 'llama3.3:70b');
  assert.equal(requests[0].body.stream, true);
});

test('loopback answers without CORS headers reach the page; another origin without them is refused', async () => {
  const cases = [
    { host: '127.0.0.1', via: '127.0.0.1', allowed: true },
    { host: '127.0.0.1', via: 'localhost', allowed: true },
    { host: '127.0.0.2', via: '127.0.0.2', allowed: false },
  ];
  for (const c of cases) {
    const srv = bare[c.host];
    srv.requests.length = 0;
    const out = await s.executeAsync(RUN, [ollama(`http://${c.via}:${srv.port}`)], 'ollama', 'stream');
    const label = `http://${c.via}`;
    if (c.allowed) {
      assert.equal(out.error, undefined, `${label}: ${out.error}`);
      assert.equal(out.result.content, 'Hallo', label);
      assert.deepEqual(srv.requests.map((r) => r.method), ['POST'], label);
    } else {
      // The preflight gets no CORS answer, so the request itself is never sent.
      assert.equal(out.name, 'TypeError', `${label}: ${JSON.stringify(out)}`);
      assert.deepEqual(out.tokens, [], label);
      assert.equal(out.result, undefined, label);
      assert.deepEqual(srv.requests.map((r) => `${r.method} ${r.origin}`), [`OPTIONS ${APP_ORIGIN}`], label);
    }
  }
});

test('a local model server with its default origins answers the page: found at start, a streamed answer, a vector', async () => {
  // The wizard and the start-up probe found it when the page started.
  assert.equal(await text(`${OLLAMA_CARD} .provider-card-name`), 'Ollama (Lokal)Erkannt');
  assert.equal(await text(`${OLLAMA_CARD} .provider-card-desc`), '2 Modelle installiert: Llama 3.3, Qwen 2.5-coder');
  assert.deepEqual(await startupProbe(), [true, ['llama3.3:70b', 'qwen2.5-coder:7b']]);

  await local.reset();
  await local.script([{ text: ['Hal', 'lo'] }]);
  const out = await s.executeAsync(RUN, [ollama(local.url)], 'ollama', 'stream');
  assert.equal(out.error, undefined, out.error);
  assert.deepEqual(out.tokens, ['Hal', 'lo']);
  assert.equal(out.result.content, 'Hallo');

  // An embedding model installed, the memory's vectors come from the server.
  const pulled = await fetch(`${local.url}/api/pull`, { method: 'POST', body: JSON.stringify({ model: 'bge-m3' }) });
  assert.equal(pulled.status, 200);
  const vector = await s.executeAsync(`const done = arguments[arguments.length - 1];
    window.__morvikTest.memoryEmbeddings()
      .then((m) => { m.resetEmbedState(); return m.embedText(arguments[0]); })
      .then((v) => done({ v }), (e) => done({ error: String(e) }));`, 'docker compose auf dem Server');
  assert.deepEqual(vector, { v: bagOfWordsVector('docker compose auf dem Server') });

  const requests = (await local.requests()).filter((r) => r.method === 'POST' && r.path !== '/api/pull');
  assert.deepEqual(requests.map((r) => `${r.path} ${r.headers.origin}`), [`/api/chat ${APP_ORIGIN}`, `/api/embeddings ${APP_ORIGIN}`]);
  assert.deepEqual(requests[1].body, { model: 'bge-m3:latest', prompt: 'docker compose auf dem Server' });
});
