// Fake of the local model server (Ollama): POST /api/chat (one JSON object per
// line when streaming; "stream" defaults to true as on the real server),
// GET /api/tags, GET /api/version, POST /api/embeddings.
// CORS like the real server: only its default origins (localhost, 127.0.0.1,
// 0.0.0.0 with any port, app://, file://, tauri://, vscode-webview://) and those
// given in `allowOrigins` are allowed; any other Origin gets 403. A request
// without an Origin (not from a page) is always served.
// Routes for script(): "chat" (default), "tags", "version", "embeddings", "pull".
// Items of "tags": {models: [...]}, of "version": {version}, of "embeddings":
// {embedding: [...]}; every route takes {status, body} for an error.
// Without a scripted item, "tags" lists the installed models (DEFAULT_MODELS,
// or options.models) and "embeddings" answers a deterministic vector of the
// prompt: a hashed bag of its words, so similarity follows word overlap.
// POST /api/pull {model} (what `ollama pull` sends; see fake-ollama-cli.mjs)
// adds the model to the installed list.
// Extra chat item fields: errorLine (a line {"error": …} after the text),
// noEnd (no closing line with "done": true).
import { pieces, runAsProgram, startFakeServer } from './provider-fake-core.mjs';

const DEFAULT_ORIGINS = [
  /^https?:\/\/localhost(:\d+)?$/,
  /^https?:\/\/127\.0\.0\.1(:\d+)?$/,
  /^https?:\/\/0\.0\.0\.0(:\d+)?$/,
  /^app:\/\//,
  /^file:\/\//,
  /^tauri:\/\//,
  /^vscode-webview:\/\//,
];

export const DEFAULT_MODELS = [
  { name: 'llama3.3:70b', model: 'llama3.3:70b', modified_at: '2026-11-02T10:11:12.123456789+01:00', size: 42520413916, digest: 'a6eb4748fd2990ad2952b2335a95a7f952d1a06119a0aa6a2df6cd052a93a3fa', details: { family: 'llama', parameter_size: '70.6B', quantization_level: 'Q4_K_M' } },
  { name: 'qwen2.5-coder:7b', model: 'qwen2.5-coder:7b', modified_at: '2026-10-01T08:00:00Z', size: 4683087332, digest: '2b0496514337a3d5901f1d253d01726c890b721e891335a56d6e08cedf3e2cb0', details: { family: 'qwen2', parameter_size: '7.6B', quantization_level: 'Q4_K_M' } },
];

function json(status, value) {
  return { status, headers: { 'content-type': 'application/json; charset=utf-8' }, body: typeof value === 'string' ? value : JSON.stringify(value) };
}

function errorAnswer(item) {
  return json(item.status, item.body !== undefined ? item.body : { error: item.message ?? `fake error ${item.status}` });
}

export const EMBEDDING_DIMENSIONS = 64;

/** FNV-1a hash of a word. */
function hashWord(word) {
  let h = 0x811c9dc5;
  for (let i = 0; i < word.length; i++) {
    h ^= word.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

/** A hashed bag of the lower-cased words of a text (all zeros for a text without words). */
export function bagOfWordsVector(text, dimensions = EMBEDDING_DIMENSIONS) {
  const vector = new Array(dimensions).fill(0);
  for (const word of String(text).toLowerCase().match(/[\p{L}\p{N}_]+/gu) ?? []) vector[hashWord(word) % dimensions] += 1;
  return vector;
}

export function startOllamaFake(options = {}) {
  const extra = options.allowOrigins ?? [];
  const installed = [...(options.models ?? DEFAULT_MODELS)];
  const protocol = {
    name: 'ollama',
    defaultRoute: 'chat',
    route(req, url) {
      if (req.method === 'POST' && url.pathname === '/api/chat') return 'chat';
      if (req.method === 'GET' && url.pathname === '/api/tags') return 'tags';
      if (req.method === 'GET' && url.pathname === '/api/version') return 'version';
      if (req.method === 'POST' && url.pathname === '/api/embeddings') return 'embeddings';
      if (req.method === 'POST' && url.pathname === '/api/pull') return 'pull';
      return null;
    },
    cors(req) {
      const origin = req.headers.origin;
      if (!origin) return { allowed: true, headers: {} };
      const ok = DEFAULT_ORIGINS.some((re) => re.test(origin)) || extra.includes(origin) || extra.includes('*');
      if (!ok) return { allowed: false, headers: {} };
      return {
        allowed: true,
        headers: {
          'access-control-allow-origin': origin,
          'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS',
          'access-control-allow-headers': 'Authorization, Content-Type, User-Agent, Accept, X-Requested-With',
          vary: 'Origin',
        },
      };
    },
    respond({ route, item, request }) {
      if (item.status) return errorAnswer(item);
      if (route === 'tags') return json(200, { models: item.models ?? installed });
      if (route === 'pull') {
        const name = String(request.body?.model ?? request.body?.name ?? '');
        if (name === '') return json(400, { error: 'model is required' });
        const tagged = name.includes(':') ? name : `${name}:latest`;
        if (!installed.some((m) => m.name === tagged)) {
          installed.push({ name: tagged, model: tagged, modified_at: '2026-12-01T12:00:00Z', size: 1000, digest: 'f'.repeat(64), details: { family: 'embed' } });
        }
        return json(200, { status: 'success' });
      }
      if (route === 'version') return json(200, { version: item.version ?? '0.13.5' });
      if (route === 'embeddings') {
        const prompt = String(request.body?.prompt ?? '');
        const embedding = item.embedding ?? bagOfWordsVector(prompt);
        return json(200, { embedding });
      }
      const body = request.body ?? {};
      const model = item.model ?? body.model ?? 'llama3.3';
      if (!item.model && body.model === 'missing') {
        return json(404, { error: `model "${body.model}" not found, try pulling it first` });
      }
      const usage = item.usage ?? { input: 26, output: 9 };
      const created = '2026-12-01T12:00:00.000000000Z';
      if (body.stream === false) {
        return json(200, {
          model, created_at: created, message: { role: 'assistant', content: pieces(item.text).join('') },
          done_reason: 'stop', done: true, total_duration: 1000000, prompt_eval_count: usage.input, eval_count: usage.output,
        });
      }
      const lines = pieces(item.text).map((t) => JSON.stringify({ model, created_at: created, message: { role: 'assistant', content: t }, done: false }));
      if (item.errorLine) lines.push(JSON.stringify({ error: item.errorLine }));
      else if (!item.noEnd) {
        lines.push(JSON.stringify({
          model, created_at: created, message: { role: 'assistant', content: '' }, done_reason: 'stop', done: true,
          total_duration: 1000000, prompt_eval_count: usage.input, eval_count: usage.output,
        }));
      }
      return { status: 200, stream: true, headers: { 'content-type': 'application/x-ndjson' }, body: lines.join('\n') + '\n' };
    },
  };
  const fake = startFakeServer(protocol, options);
  return fake.then((api) => Object.assign(api, { installed }));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const i = process.argv.indexOf('--allow-origin');
  const allowOrigins = i > 0 ? [process.argv[i + 1]] : [];
  // --no-models: start with an empty installed list
  const models = process.argv.includes('--no-models') ? [] : undefined;
  runAsProgram((opts) => startOllamaFake({ ...opts, allowOrigins, models }));
}
