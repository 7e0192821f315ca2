import { describe, expect, it } from 'vitest';
import {
  anthropicChatBody,
  createAnthropicStreamState,
  createOpenAIStreamState,
  geminiBody,
  geminiUrl,
  openAIChatBody,
  processAnthropicStreamEvent,
  processOpenAIStreamChunk,
  readBodyLines,
  readSseEvents,
  splitCompleteLines,
  ssePayload,
  toAnthropicToolResults,
  toAnthropicTools,
  toOpenAIToolMessages,
  toOpenAITools,
  type ProviderMessage,
} from './wire';

const start = (index: number, id = `tu_${index}`, name = 'read_file') => ({
  type: 'content_block_start',
  index,
  content_block: { type: 'tool_use', id, name, input: {} },
});
const json = (index: number, partial_json: string) => ({ type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json } });
const stop = (index: number) => ({ type: 'content_block_stop', index });
const text = (t: string) => ({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: t } });

describe('processAnthropicStreamEvent', () => {
  it.each([
    ['text delta', [text('Hallo')], [{ textDelta: 'Hallo' }]],
    ['text delta without text', [{ type: 'content_block_delta', index: 0, delta: { type: 'text_delta' } }], [{ textDelta: '' }]],
    ['text block start yields nothing', [{ type: 'content_block_start', index: 0, content_block: { type: 'text', text: 'x' } }], [{}]],
    [
      'tool block with arguments in pieces',
      [start(1), json(1, '{"pa'), json(1, 'th":"a.ts"}'), stop(1)],
      [{}, {}, {}, { toolCalls: [{ id: 'tu_1', name: 'read_file', input: { path: 'a.ts' } }] }],
    ],
    ['empty arguments → empty object', [start(1), stop(1)], [{}, { toolCalls: [{ id: 'tu_1', name: 'read_file', input: {} }] }]],
    ['cut-off arguments → empty object', [start(1), json(1, '{"path":"a'), stop(1)], [{}, {}, { toolCalls: [{ id: 'tu_1', name: 'read_file', input: {} }] }]],
    ['arguments that are no object → empty object', [start(1), json(1, '[1,2]'), stop(1)], [{}, {}, { toolCalls: [{ id: 'tu_1', name: 'read_file', input: {} }] }]],
    [
      'two interleaved blocks stay apart and close in stop order',
      [start(1, 'a', 'one'), start(2, 'b', 'two'), json(2, '{"y":2}'), json(1, '{"x":1}'), stop(2), stop(1)],
      [{}, {}, {}, {}, { toolCalls: [{ id: 'b', name: 'two', input: { y: 2 } }] }, { toolCalls: [{ id: 'a', name: 'one', input: { x: 1 } }] }],
    ],
    ['stop of an untracked block', [stop(0)], [{}]],
    ['delta for an unknown block is dropped', [json(5, '{"x":1}')], [{}]],
    ['message_delta stop reason', [{ type: 'message_delta', delta: { stop_reason: 'tool_use' }, usage: { output_tokens: 3 } }], [{ stopReason: 'tool_use' }]],
    ['message_delta without stop reason', [{ type: 'message_delta', delta: {} }], [{}]],
    [
      'other kinds yield nothing',
      [{ type: 'ping' }, { type: 'message_stop' }, { type: 'error', error: { message: 'x' } }, { type: 'content_block_delta', index: 0, delta: { type: 'thinking_delta', thinking: 'hm' } }, null],
      [{}, {}, {}, {}, {}],
    ],
  ])('%s', (_name, events, expected) => {
    const state = createAnthropicStreamState();
    expect(events.map((e) => processAnthropicStreamEvent(state, e))).toEqual(expected);
  });

  it('collects text and drops a block that never closes', () => {
    const state = createAnthropicStreamState();
    for (const e of [text('a'), start(1), json(1, '{"x":'), text('b')]) processAnthropicStreamEvent(state, e);
    expect(state.textContent).toBe('ab');
    expect(state.activeToolCalls.get(1)?.inputJson).toBe('{"x":');
  });
});

const chunk = (delta: unknown, finish_reason: string | null = null) => ({ choices: [{ index: 0, delta, finish_reason }] });
const frag = (index: number, args?: string, id?: string, name?: string) => ({
  index,
  ...(id ? { id, type: 'function' } : {}),
  function: { ...(name ? { name } : {}), ...(args !== undefined ? { arguments: args } : {}) },
});

describe('processOpenAIStreamChunk', () => {
  it.each([
    ['no choices', [{}, { choices: [] }], [{}, {}]],
    ['text', [chunk({ content: 'Hi' })], [{ textDelta: 'Hi' }]],
    ['empty text is nothing', [chunk({ content: '' }), chunk({ content: null })], [{}, {}]],
    ['stop', [chunk({}, 'stop')], [{ stopReason: 'stop' }]],
    ['length yields nothing', [chunk({}, 'length')], [{}]],
    ['text and stop in one chunk: only the text', [chunk({ content: 'x' }, 'stop')], [{ textDelta: 'x' }]],
    [
      'fragments joined, later id and name ignored, all calls at the finish',
      [
        chunk({ tool_calls: [frag(0, '{"a":', 'c1', 'one')] }),
        chunk({ tool_calls: [frag(1, '', 'c2', 'two')] }),
        chunk({ tool_calls: [frag(0, '1}', 'other', 'renamed')] }),
        chunk({}, 'tool_calls'),
      ],
      [
        {},
        {},
        {},
        { toolCalls: [{ id: 'c1', name: 'one', input: { a: 1 } }, { id: 'c2', name: 'two', input: {} }], stopReason: 'tool_calls' },
      ],
    ],
    [
      'malformed arguments → empty object',
      [chunk({ tool_calls: [frag(0, '{"a":', 'c1', 'one')] }), chunk({}, 'tool_calls')],
      [{}, { toolCalls: [{ id: 'c1', name: 'one', input: {} }], stopReason: 'tool_calls' }],
    ],
    [
      'a chunk with text and a tool fragment keeps both',
      [chunk({ content: 'Ich lese', tool_calls: [frag(0, '{"p":"x"}', 'c1', 'read')] }), chunk({}, 'tool_calls')],
      [{ textDelta: 'Ich lese' }, { toolCalls: [{ id: 'c1', name: 'read', input: { p: 'x' } }], stopReason: 'tool_calls' }],
    ],
    [
      'text, fragment and tool_calls finish in one chunk',
      [chunk({ content: 'x', tool_calls: [frag(0, '{}', 'c1', 'read')] }, 'tool_calls')],
      [{ textDelta: 'x', toolCalls: [{ id: 'c1', name: 'read', input: {} }], stopReason: 'tool_calls' }],
    ],
  ])('%s', (_name, chunks, expected) => {
    const state = createOpenAIStreamState();
    expect(chunks.map((c) => processOpenAIStreamChunk(state, c))).toEqual(expected);
  });

  it('a stream that ends without the tool_calls finish yields no calls', () => {
    const state = createOpenAIStreamState();
    const out = [chunk({ tool_calls: [frag(0, '{}', 'c1', 'read')] }), chunk({}, 'stop')].map((c) => processOpenAIStreamChunk(state, c));
    expect(out.some((r) => r.toolCalls)).toBe(false);
  });
});

describe('conversions', () => {
  const tools = [{ name: 'read_file', description: 'liest', parameters: { type: 'object', properties: { path: { type: 'string' } } } }];
  const results = [
    { toolCallId: 'a', output: 'ok', isError: false },
    { toolCallId: 'b', output: 'Fehler: weg', isError: true },
  ];

  it('tool definitions and results', () => {
    expect(toAnthropicTools(tools)).toEqual([{ name: 'read_file', description: 'liest', input_schema: tools[0].parameters }]);
    expect(toOpenAITools(tools)).toEqual([{ type: 'function', function: tools[0] }]);
    expect(toAnthropicToolResults(results)).toEqual([
      { type: 'tool_result', tool_use_id: 'a', content: 'ok', is_error: false },
      { type: 'tool_result', tool_use_id: 'b', content: 'Fehler: weg', is_error: true },
    ]);
    expect(toOpenAIToolMessages(results)).toEqual([
      { role: 'tool', tool_call_id: 'a', content: 'ok' },
      { role: 'tool', tool_call_id: 'b', content: 'Fehler: weg' },
    ]);
  });

  const withSystem: ProviderMessage[] = [
    { role: 'system', content: 'S1' },
    { role: 'user', content: 'U1' },
    { role: 'assistant', content: 'A1' },
    { role: 'system', content: 'S2' },
    { role: 'user', content: 'U2' },
  ];

  it('Anthropic: system joined into `system`, body keys in order, none without system messages', () => {
    const body = anthropicChatBody('m', withSystem, true);
    expect(Object.keys(body)).toEqual(['model', 'max_tokens', 'stream', 'messages', 'system']);
    expect(body.system).toBe('S1\nS2');
    expect(body.messages).toEqual([
      { role: 'user', content: 'U1' },
      { role: 'assistant', content: 'A1' },
      { role: 'user', content: 'U2' },
    ]);
    const plain = anthropicChatBody('m', [{ role: 'user', content: 'U' }], false);
    expect(Object.keys(plain)).toEqual(['model', 'max_tokens', 'messages']);
    expect(plain.max_tokens).toBe(4096);
  });

  it('OpenAI-compatible: messages keep their roles and places', () => {
    expect(openAIChatBody('m', withSystem, false)).toEqual({ model: 'm', messages: withSystem, max_tokens: 4096 });
    expect(Object.keys(openAIChatBody('m', withSystem, true))).toEqual(['model', 'messages', 'max_tokens', 'stream']);
  });

  it('Gemini: assistant → model, system → systemInstruction, none without system; only system → empty contents', () => {
    expect(geminiBody(withSystem)).toEqual({
      contents: [
        { role: 'user', parts: [{ text: 'U1' }] },
        { role: 'model', parts: [{ text: 'A1' }] },
        { role: 'user', parts: [{ text: 'U2' }] },
      ],
      systemInstruction: { parts: [{ text: 'S1\nS2' }] },
    });
    expect(geminiBody([{ role: 'user', content: 'U' }])).not.toHaveProperty('systemInstruction');
    expect(geminiBody([{ role: 'system', content: 'S' }])).toEqual({ contents: [], systemInstruction: { parts: [{ text: 'S' }] } });
  });

  it('Gemini addresses carry the key as a query parameter, escaped', () => {
    expect(geminiUrl('http://h/v1beta/', 'gemini-2.5-pro', 'k&x=1', false)).toBe('http://h/v1beta/models/gemini-2.5-pro:generateContent?key=k%26x%3D1');
    expect(geminiUrl('http://h/v1beta', 'g', 'k', true)).toBe('http://h/v1beta/models/g:streamGenerateContent?alt=sse&key=k');
  });
});

function bodyOf(pieces: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(controller) {
      for (const p of pieces) controller.enqueue(p);
      controller.close();
    },
  });
}

function cutAt(bytes: Uint8Array, offsets: number[]): Uint8Array[] {
  const out: Uint8Array[] = [];
  let from = 0;
  for (const at of [...offsets].sort((a, b) => a - b)) {
    out.push(bytes.subarray(from, at));
    from = at;
  }
  out.push(bytes.subarray(from));
  return out;
}

async function collect<T>(gen: AsyncGenerator<T>): Promise<T[]> {
  const out: T[] = [];
  for await (const v of gen) out.push(v);
  return out;
}

describe('stream framing', () => {
  it.each([
    ['', [], ''],
    ['a\nb\n', ['a', 'b'], ''],
    ['a\nb', ['a'], 'b'],
    ['\n\n', ['', ''], ''],
  ])('splitCompleteLines(%j)', (buffer, lines, rest) => {
    expect(splitCompleteLines(buffer)).toEqual({ lines, rest });
  });

  it.each([
    ['data: {"a":1}', '{"a":1}'],
    ['data: {"a":1}\r', '{"a":1}'],
    ['data:{"a":1}', null],
    ['data: ', null],
    ['data: [DONE]', null],
    ['event: ping', null],
    [': comment', null],
    ['', null],
  ])('ssePayload(%j)', (line, payload) => {
    expect(ssePayload(line)).toBe(payload);
  });

  const sse = 'event: x\ndata: {"t":"Grüße 👋"}\n\ndata: kaputt\n\ndata: [DONE]\n\ndata: {"t":"ende"}';
  const bytes = new TextEncoder().encode(sse);
  const emoji = sse.indexOf('👋');
  const emojiByte = new TextEncoder().encode(sse.slice(0, emoji)).length;

  it.each([
    ['one chunk', []],
    ['every byte alone', Array.from({ length: bytes.length - 1 }, (_, i) => i + 1)],
    ['inside the emoji and inside a line', [emojiByte + 1, emojiByte + 3, 12]],
    ['inside "ü"', [new TextEncoder().encode('event: x\ndata: {"t":"Gr').length + 1]],
  ])('events survive chunk splits: %s', async (_name, offsets) => {
    const events = await collect(readSseEvents(bodyOf(cutAt(bytes, offsets as number[]))));
    expect(events).toEqual([{ t: 'Grüße 👋' }, { t: 'ende' }]);
  });

  it('a line split across chunks is handed on once, whole', async () => {
    const lines = await collect(readBodyLines(bodyOf(cutAt(new TextEncoder().encode('abc\ndef\n'), [5]))));
    expect(lines).toEqual(['abc', 'def']);
  });

  it('invalid UTF-8 becomes U+FFFD and reading goes on', async () => {
    const lines = await collect(readBodyLines(bodyOf([new Uint8Array([0x61, 0xff, 0x0a, 0x62, 0x0a])])));
    expect(lines).toEqual(['a\uFFFD', 'b']);
  });
});
