// Fake of OpenAI-compatible chat completions: POST <base>/chat/completions (the
// test's base address may carry any path, e.g. /v1), whole answers and
// server-sent events ending with "data: [DONE]"; GET <base>/models (route
// "models") lists models, refusing a request without a bearer key with 401.
// CORS open to any origin.
// Extra item fields: chunks (list of chunk objects or raw strings sent as the
// whole stream, each as one "data:" line), textWithToolCalls (the first text
// piece and the first tool-call fragment travel in one chunk), noEnd (the stream
// ends without a finish reason and without "[DONE]").
import { openCors, pieces, runAsProgram, startFakeServer } from './provider-fake-core.mjs';

function errorAnswer(item) {
  const body =
    item.body !== undefined
      ? item.body
      : { error: { message: item.message ?? `fake error ${item.status}`, type: 'invalid_request_error', param: null, code: null } };
  return {
    status: item.status,
    headers: { 'content-type': 'application/json' },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  };
}

function chunk(model, delta, finish = null) {
  return { id: 'chatcmpl-fake', object: 'chat.completion.chunk', created: 1700000000, model, choices: [{ index: 0, delta, finish_reason: finish }] };
}

function streamChunks(item, model) {
  const out = [chunk(model, { role: 'assistant', content: '' })];
  const texts = pieces(item.text);
  const calls = item.toolCalls ?? [];
  const fragments = [];
  calls.forEach((call, index) => {
    const args = call.argumentPieces ?? [JSON.stringify(call.input ?? {})];
    fragments.push({ index, id: call.id, type: 'function', function: { name: call.name, arguments: args[0] ?? '' } });
    for (const more of args.slice(1)) fragments.push({ index, function: { arguments: more } });
  });
  texts.forEach((text, i) => {
    const delta = { content: text };
    if (i === 0 && item.textWithToolCalls && fragments.length > 0) delta.tool_calls = [fragments.shift()];
    out.push(chunk(model, delta));
  });
  for (const fragment of fragments) out.push(chunk(model, { tool_calls: [fragment] }));
  if (!item.noEnd) out.push(chunk(model, {}, item.stopReason ?? (calls.length ? 'tool_calls' : 'stop')));
  return out;
}

const protocol = {
  name: 'openai',
  defaultRoute: 'chat',
  route(req, url) {
    if (req.method === 'POST' && url.pathname.endsWith('/chat/completions')) return 'chat';
    if (req.method === 'GET' && url.pathname.endsWith('/models')) return 'models';
    return null;
  },
  cors: (req) => openCors(req),
  respond({ route, item, request }) {
    if (route === 'models' && !/^Bearer \S/.test(String(request.headers.authorization ?? ''))) {
      return errorAnswer({ status: 401, message: 'You didn\'t provide an API key.' });
    }
    if (item.status) return errorAnswer(item);
    if (route === 'models') {
      const ids = item.models ?? ['gpt-4o', 'o1'];
      const data = ids.map((id) => ({ id, object: 'model', created: 1700000000, owned_by: 'fake' }));
      return { status: 200, headers: { 'content-type': 'application/json' }, body: JSON.stringify({ object: 'list', data }) };
    }
    const body = request.body ?? {};
    const model = item.model ?? body.model ?? 'gpt-fake';
    const usage = item.usage ?? { input: 12, output: 7 };
    if (body.stream) {
      const list = item.chunks ?? streamChunks(item, model);
      const lines = list.map((c) => `data: ${typeof c === 'string' ? c : JSON.stringify(c)}\n\n`);
      return {
        status: 200,
        stream: true,
        headers: { 'content-type': 'text/event-stream; charset=utf-8', 'cache-control': 'no-cache' },
        body: lines.join('') + (item.noEnd ? '' : 'data: [DONE]\n\n'),
      };
    }
    const message = { role: 'assistant', content: item.toolCalls && item.text === undefined ? null : pieces(item.text).join('') };
    if (item.toolCalls) {
      message.tool_calls = item.toolCalls.map((c) => ({ id: c.id, type: 'function', function: { name: c.name, arguments: JSON.stringify(c.input ?? {}) } }));
    }
    const reply = {
      id: 'chatcmpl-fake', object: 'chat.completion', created: 1700000000, model,
      choices: [{ index: 0, message, finish_reason: item.stopReason ?? (item.toolCalls ? 'tool_calls' : 'stop') }],
      usage: { prompt_tokens: usage.input, completion_tokens: usage.output, total_tokens: usage.input + usage.output },
    };
    return { status: 200, headers: { 'content-type': 'application/json' }, body: JSON.stringify(reply) };
  },
};

export function startOpenAIFake(options = {}) {
  return startFakeServer(protocol, options);
}

if (import.meta.url === `file://${process.argv[1]}`) runAsProgram(startOpenAIFake);
