// Fake of the Gemini API: POST <base>/models/{model}:generateContent?key=… and
// …:streamGenerateContent?alt=sse&key=… (events separated by CRLF like the real
// service); GET <base>/models/{model}?key=… (route "model") describes one model.
// A request without a key is refused with 403. CORS echoes the origin.
// Extra item fields: events (list of event objects or raw strings sent as the
// whole stream), noEnd (no event carries a finish reason).
import { openCors, pieces, runAsProgram, startFakeServer } from './provider-fake-core.mjs';

function errorAnswer(item) {
  const body =
    item.body !== undefined
      ? item.body
      : { error: { code: item.status, message: item.message ?? `fake error ${item.status}`, status: 'INVALID_ARGUMENT' } };
  return {
    status: item.status,
    headers: { 'content-type': 'application/json; charset=UTF-8' },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  };
}

function candidate(text, finish) {
  const c = { content: { parts: [{ text }], role: 'model' }, index: 0 };
  if (finish) c.finishReason = finish;
  return c;
}

const protocol = {
  name: 'gemini',
  defaultRoute: 'generate',
  route(req, url) {
    if (req.method === 'GET') return /\/models\/[^/:]+$/.test(url.pathname) ? 'model' : null;
    if (req.method !== 'POST') return null;
    if (/\/models\/[^/]+:streamGenerateContent$/.test(url.pathname)) return 'generate';
    if (/\/models\/[^/]+:generateContent$/.test(url.pathname)) return 'generate';
    return null;
  },
  cors: (req) => openCors(req, { echoOrigin: true }),
  respond({ route, item, request, url }) {
    if (!url.searchParams.get('key')) {
      return errorAnswer({ status: 403, message: "Method doesn't allow unregistered callers (callers without established identity). Please use API Key or other form of API consumer identity to call this API." });
    }
    if (item.status) return errorAnswer(item);
    const model = decodeURIComponent(url.pathname.split('/models/')[1].split(':')[0]);
    if (route === 'model') {
      const info = { name: `models/${model}`, version: '001', displayName: model, inputTokenLimit: 1048576, outputTokenLimit: 65536 };
      return { status: 200, headers: { 'content-type': 'application/json; charset=UTF-8' }, body: JSON.stringify(info) };
    }
    const usage = item.usage ?? { input: 8, output: 4 };
    const usageMetadata = { promptTokenCount: usage.input, candidatesTokenCount: usage.output, totalTokenCount: usage.input + usage.output };
    if (url.pathname.endsWith(':streamGenerateContent')) {
      const texts = pieces(item.text);
      const events = item.events ?? texts.map((t, i) => ({
        candidates: [candidate(t, i === texts.length - 1 && !item.noEnd ? 'STOP' : undefined)],
        usageMetadata,
        modelVersion: model,
      }));
      const sseMode = url.searchParams.get('alt') === 'sse';
      const body = sseMode
        ? events.map((e) => `data: ${typeof e === 'string' ? e : JSON.stringify(e)}\r\n\r\n`).join('')
        : JSON.stringify(events);
      return {
        status: 200,
        stream: true,
        headers: { 'content-type': sseMode ? 'text/event-stream' : 'application/json; charset=UTF-8' },
        body,
      };
    }
    const reply = { candidates: [candidate(pieces(item.text).join(''), 'STOP')], usageMetadata, modelVersion: model };
    return { status: 200, headers: { 'content-type': 'application/json; charset=UTF-8' }, body: JSON.stringify(reply) };
  },
};

export function startGeminiFake(options = {}) {
  return startFakeServer(protocol, options);
}

if (import.meta.url === `file://${process.argv[1]}`) runAsProgram(startGeminiFake);
