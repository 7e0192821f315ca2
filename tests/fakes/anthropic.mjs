// Fake of the Anthropic Messages API: POST /v1/messages, whole answers and
// server-sent events. CORS like the real service: open, but a request from a
// page (with an Origin) must carry "anthropic-dangerous-direct-browser-access".
// Extra item fields: events (list of event objects or raw strings sent as the
// whole stream, each as "event:/data:" block), errorEvent {type, message}
// (an error event after the text), noEnd (the stream ends without message_stop).
import { halves, openCors, pieces, runAsProgram, startFakeServer } from './provider-fake-core.mjs';

function sse(event) {
  if (typeof event === 'string') return `${event}\n\n`;
  return `event: ${event.type}\ndata: ${JSON.stringify(event)}\n\n`;
}

function errorAnswer(item, type = 'api_error') {
  const body =
    item.body !== undefined
      ? item.body
      : { type: 'error', error: { type, message: item.message ?? `fake error ${item.status}` } };
  return {
    status: item.status,
    headers: { 'content-type': 'application/json' },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  };
}

function streamEvents(item, model, inputTokens) {
  const usage = item.usage ?? { input: 10, output: 5 };
  const events = [
    {
      type: 'message_start',
      message: {
        id: 'msg_fake', type: 'message', role: 'assistant', model, content: [],
        stop_reason: null, usage: { input_tokens: inputTokens ?? usage.input, output_tokens: 1 },
      },
    },
    { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } },
    { type: 'ping' },
  ];
  for (const piece of pieces(item.text)) {
    events.push({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: piece } });
  }
  events.push({ type: 'content_block_stop', index: 0 });
  (item.toolCalls ?? []).forEach((call, i) => {
    const index = i + 1;
    events.push({ type: 'content_block_start', index, content_block: { type: 'tool_use', id: call.id, name: call.name, input: {} } });
    const args = call.argumentPieces ?? halves(JSON.stringify(call.input ?? {}));
    for (const partial of args) {
      events.push({ type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: partial } });
    }
    events.push({ type: 'content_block_stop', index });
  });
  if (item.errorEvent) {
    events.push({ type: 'error', error: { type: item.errorEvent.type ?? 'overloaded_error', message: item.errorEvent.message } });
    return events;
  }
  events.push({
    type: 'message_delta',
    delta: { stop_reason: item.stopReason ?? (item.toolCalls?.length ? 'tool_use' : 'end_turn'), stop_sequence: null },
    usage: { input_tokens: usage.input, output_tokens: usage.output },
  });
  if (!item.noEnd) events.push({ type: 'message_stop' });
  return events;
}

const protocol = {
  name: 'anthropic',
  defaultRoute: 'messages',
  route: (req, url) => (req.method === 'POST' && url.pathname === '/v1/messages' ? 'messages' : null),
  cors: (req) => openCors(req),
  respond({ item, request }) {
    if (request.headers.origin && request.headers['anthropic-dangerous-direct-browser-access'] !== 'true') {
      return errorAnswer(
        { status: 401, message: "CORS requests must set 'anthropic-dangerous-direct-browser-access' header" },
        'authentication_error',
      );
    }
    if (item.status) return errorAnswer(item);
    const body = request.body ?? {};
    const model = item.model ?? body.model ?? 'claude-fake';
    if (body.stream) {
      const events = item.events ?? streamEvents(item, model);
      return {
        status: 200,
        stream: true,
        headers: { 'content-type': 'text/event-stream; charset=utf-8', 'cache-control': 'no-cache' },
        body: events.map(sse).join(''),
      };
    }
    const usage = item.usage ?? { input: 10, output: 5 };
    const content = [];
    if (item.text !== undefined || !item.toolCalls) content.push({ type: 'text', text: pieces(item.text).join('') });
    for (const call of item.toolCalls ?? []) content.push({ type: 'tool_use', id: call.id, name: call.name, input: call.input ?? {} });
    const reply = {
      id: 'msg_fake', type: 'message', role: 'assistant', model, content,
      stop_reason: item.stopReason ?? (item.toolCalls?.length ? 'tool_use' : 'end_turn'), stop_sequence: null,
      usage: { input_tokens: usage.input, output_tokens: usage.output },
    };
    return { status: 200, headers: { 'content-type': 'application/json' }, body: JSON.stringify(reply) };
  },
};

export function startAnthropicFake(options = {}) {
  return startFakeServer(protocol, options);
}

if (import.meta.url === `file://${process.argv[1]}`) runAsProgram(startAnthropicFake);
