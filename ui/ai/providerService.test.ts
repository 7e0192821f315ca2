// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAnthropicFake } from '../../tests/fakes/anthropic.mjs';
import { startOpenAIFake } from '../../tests/fakes/openai.mjs';
import { startGeminiFake } from '../../tests/fakes/gemini.mjs';
import { startOllamaFake } from '../../tests/fakes/ollama.mjs';
import { setTransport } from '../platform';
import { ProviderService, type ChatResult } from './providerService';
import type { ProviderConnection } from './providers';
import type { ProviderMessage } from './wire';
import { createMemoryPlatform, type MemoryPlatform } from '../platform/testing/memoryPlatform';
import { createOllamaEmbedding, getOllamaVersion, listOllamaModels } from './ollamaClient';

type Fake = Awaited<ReturnType<typeof startAnthropicFake>>;
let anthropic: Fake, openai: Fake, gemini: Fake, ollama: Fake;

beforeAll(async () => {
  [anthropic, openai, gemini, ollama] = await Promise.all([startAnthropicFake(), startOpenAIFake(), startGeminiFake(), startOllamaFake()]);
});
afterAll(async () => {
  await Promise.all([anthropic, openai, gemini, ollama].map((f) => f.stop()));
});

const GEMINI_KEY = 'AIza-GEMINI-SECRET';
let service: ProviderService;
let waits: number[];
let platform: MemoryPlatform;
const logged: string[] = [];

beforeEach(() => {
  for (const f of [anthropic, openai, gemini, ollama]) f.reset();
  waits = [];
  service = new ProviderService({ sleep: async (ms) => void waits.push(ms) });
  service.loadConnections(connections());
  platform = createMemoryPlatform();
  setTransport(platform.transport);
  logged.length = 0;
  for (const level of ['debug', 'info', 'warn', 'error', 'log'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')));
  }
});
afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

function connections(): ProviderConnection[] {
  const c = (providerId: string, baseUrl: string, selectedModel: string, apiKey?: string): ProviderConnection => ({
    providerId,
    authMethod: providerId === 'ollama' ? 'local' : 'api_key',
    apiKey,
    baseUrl,
    selectedModel,
    isConnected: true,
  });
  return [
    c('claude', anthropic.url, 'claude-opus-4-6', 'sk-ant-test'),
    c('openai', `${openai.url}/v1`, 'gpt-4o', 'sk-openai-test'),
    c('deepseek', openai.url, 'deepseek-v4-flash', 'sk-ds-test'),
    c('gemini', `${gemini.url}/v1beta`, 'gemini-2.5-pro', GEMINI_KEY),
    c('ollama', ollama.url, 'llama3.3'),
  ];
}

const fakeOf = (id: string) => ({ claude: anthropic, openai, deepseek: openai, gemini, ollama })[id]!;

interface StreamOutcome {
  tokens: string[];
  done?: ChatResult;
  error?: Error;
}

function streamOnce(id: string, messages: ProviderMessage[], model?: string, svc = service) {
  const outcome: StreamOutcome = { tokens: [] };
  const settled = new Promise<StreamOutcome>((resolve) => {
    svc.stream(
      id,
      messages,
      {
        onToken: (t) => outcome.tokens.push(t),
        onDone: (r) => resolve({ ...outcome, done: r }),
        onError: (e) => resolve({ ...outcome, error: e }),
      },
      model,
    );
  });
  return { outcome, settled };
}

const convo: ProviderMessage[] = [
  { role: 'system', content: 'Du bist hilfreich.' },
  { role: 'user', content: 'Hallo' },
];

describe('whole answers', () => {
  it.each([
    ['claude', 'claude-opus-4-6', { inputTokens: 31, outputTokens: 4 }],
    ['openai', 'gpt-4o', { inputTokens: 31, outputTokens: 4 }],
    ['deepseek', 'deepseek-v4-flash', { inputTokens: 31, outputTokens: 4 }],
    ['gemini', 'gemini-2.5-pro', { inputTokens: 31, outputTokens: 4 }],
    ['ollama', 'llama3.3', { inputTokens: 31, outputTokens: 4 }],
  ])('%s', async (id, model, usage) => {
    fakeOf(id).script({ text: 'Grüße 👋 zurück', usage: { input: 31, output: 4 } });
    const result = await service.chat(id, convo);
    expect(result).toEqual({ content: 'Grüße 👋 zurück', model, provider: id, usage });
  });

  it('sends each protocol its own request', async () => {
    await service.chat('claude', convo);
    await service.chat('openai', convo, 'o1');
    await service.chat('gemini', convo);
    await service.chat('ollama', convo);
    const [a] = anthropic.requests;
    expect(a.path).toBe('/v1/messages');
    expect(a.headers).toMatchObject({ 'x-api-key': 'sk-ant-test', 'anthropic-version': '2023-06-01', 'anthropic-dangerous-direct-browser-access': 'true' });
    expect(a.body).toEqual({ model: 'claude-opus-4-6', max_tokens: 4096, messages: [{ role: 'user', content: 'Hallo' }], system: 'Du bist hilfreich.' });
    const [o] = openai.requests;
    expect(o.path).toBe('/v1/chat/completions');
    expect(o.headers.authorization).toBe('Bearer sk-openai-test');
    expect(o.body).toEqual({ model: 'o1', messages: convo, max_tokens: 4096 });
    const [g] = gemini.requests;
    expect(g.path).toBe('/v1beta/models/gemini-2.5-pro:generateContent');
    expect(g.query).toEqual({ key: GEMINI_KEY });
    expect(g.headers.authorization).toBeUndefined();
    expect(g.body).toEqual({ contents: [{ role: 'user', parts: [{ text: 'Hallo' }] }], systemInstruction: { parts: [{ text: 'Du bist hilfreich.' }] } });
    const [l] = ollama.requests;
    expect(l.path).toBe('/api/chat');
    expect(l.body).toEqual({ model: 'llama3.3', messages: convo, stream: false });
  });

  it('generateSimple sends one user message and gives the text', async () => {
    openai.script({ text: 'Antwort' });
    await expect(service.generateSimple('deepseek', 'Frage?')).resolves.toBe('Antwort');
    expect(openai.requests[0].path).toBe('/chat/completions');
    expect(openai.requests[0].body.messages).toEqual([{ role: 'user', content: 'Frage?' }]);
  });

  it('a Gemini conversation of only a system message sends empty contents', async () => {
    await service.chat('gemini', [{ role: 'system', content: 'S' }]);
    expect(gemini.requests[0].body).toEqual({ contents: [], systemInstruction: { parts: [{ text: 'S' }] } });
  });
});

describe('streamed answers', () => {
  const text = ['Grüße ', '👋', ' aus ', 'dem Stream'];
  it.each([
    ['claude', 'claude-sonnet-4-6', { inputTokens: 12, outputTokens: 34 }],
    ['openai', 'gpt-4o', undefined],
    ['gemini', 'gemini-2.5-pro', undefined],
    ['ollama', 'llama3.3', undefined],
  ])('%s, delivered byte by byte', async (id, model, usage) => {
    fakeOf(id).script({ text, chunkSize: 1, delayMs: 0, usage: { input: 12, output: 34 }, model: id === 'claude' ? 'claude-sonnet-4-6' : undefined });
    const { settled } = streamOnce(id, convo);
    const out = await settled;
    expect(out.error).toBeUndefined();
    expect(out.tokens.join('')).toBe(text.join(''));
    expect(out.tokens).toEqual(text);
    expect(out.done).toEqual({ content: text.join(''), model, provider: id, ...(usage ? { usage } : {}) });
    const req = fakeOf(id).requests[0];
    if (id === 'gemini') expect(req.path).toBe('/v1beta/models/gemini-2.5-pro:streamGenerateContent');
    if (id === 'gemini') expect(req.query).toEqual({ alt: 'sse', key: GEMINI_KEY });
    if (id === 'ollama') expect(req.body.stream).toBe(true);
    if (id === 'claude' || id === 'openai') expect(req.body.stream).toBe(true);
  });

  it('Claude without a usage event reports 0 and 0, and the requested model when none is reported', async () => {
    anthropic.script({
      events: [
        { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: 'x' } },
        'data: {kaputt',
        { type: 'message_stop' },
      ],
    });
    const out = await streamOnce('claude', convo).settled;
    expect(out.done).toEqual({ content: 'x', model: 'claude-opus-4-6', provider: 'claude', usage: { inputTokens: 0, outputTokens: 0 } });
  });

  it('OpenAI-compatible: tool-call fragments and odd chunks do not disturb the text', async () => {
    openai.script({
      chunks: [
        { choices: [{ index: 0, delta: { content: 'A', tool_calls: [{ index: 0, id: 'c', function: { name: 'n', arguments: '{}' } }] } }] },
        '{nicht json',
        { choices: [] },
        { choices: [{ index: 0, delta: { content: 'B' }, finish_reason: 'stop' }] },
      ],
    });
    const out = await streamOnce('openai', convo).settled;
    expect(out.done?.content).toBe('AB');
  });

  it.each([
    ['claude', { errorEvent: { type: 'overloaded_error', message: 'Overloaded' } }, 'Overloaded'],
    ['ollama', { errorLine: 'model runner has unexpectedly stopped' }, 'Ollama Fehler: model runner has unexpectedly stopped'],
  ])('%s: an error inside the stream is an error, not a short answer', async (id, item, message) => {
    fakeOf(id).script({ text: ['teil'], ...item });
    const out = await streamOnce(id, convo).settled;
    expect(out.tokens).toEqual(['teil']);
    expect(out.error?.message).toBe(message);
  });

  it.each([
    ['claude', 'Claude API Fehler: Stream ohne Abschluss beendet (Antwort unvollstaendig)'],
    ['openai', 'openai API Fehler: Stream ohne Abschluss beendet (Antwort unvollstaendig)'],
    ['gemini', 'Gemini API Fehler: Stream ohne Abschluss beendet (Antwort unvollstaendig)'],
    ['ollama', 'Ollama Fehler: Stream ohne Abschluss beendet (Antwort unvollstaendig)'],
  ])('%s: a body that ends without the end marker is an error, the text so far passed on', async (id, message) => {
    fakeOf(id).script({ text: ['erster ', 'Teil'], noEnd: true });
    const out = await streamOnce(id, convo).settled;
    expect(out.done).toBeUndefined();
    expect(out.tokens).toEqual(['erster ', 'Teil']);
    expect(out.error?.message).toBe(message);
  });

  it.each([
    [
      'openai',
      { chunks: [{ choices: [{ index: 0, delta: { content: 'teil' } }] }, { error: { message: 'Rate limit reached', type: 'requests' } }] },
      'Rate limit reached',
    ],
    ['openai', { chunks: [{ choices: [{ index: 0, delta: { content: 'teil' } }] }, { error: 'kaputt' }] }, 'openai API Fehler: Fehler im Stream'],
    [
      'gemini',
      { events: [{ candidates: [{ content: { parts: [{ text: 'teil' }] } }] }, { error: { code: 500, message: 'Internal error', status: 'INTERNAL' } }] },
      'Internal error',
    ],
  ])('%s: an error object in the stream is an error, not a short answer (%#)', async (id, item, message) => {
    fakeOf(id).script(item);
    const out = await streamOnce(id, convo).settled;
    expect(out.tokens).toEqual(['teil']);
    expect(out.done).toBeUndefined();
    expect(out.error?.message).toBe(message);
  });

  it('OpenAI-compatible: a finish reason without "[DONE]", or "[DONE]" without a finish reason, ends the answer', async () => {
    const text = { choices: [{ index: 0, delta: { content: 'ganz' } }] };
    openai.script({ chunks: [text, { choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] }] });
    expect((await streamOnce('openai', convo).settled).done?.content).toBe('ganz');
    openai.script({ chunks: [text] });
    expect((await streamOnce('openai', convo).settled).done?.content).toBe('ganz');
  });

  it('Claude takes the input tokens from message_start and the output tokens from message_delta', async () => {
    anthropic.script({
      events: [
        { type: 'message_start', message: { model: 'claude-sonnet-4-6', usage: { input_tokens: 21, output_tokens: 1 } } },
        { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: 'x' } },
        { type: 'message_delta', delta: { stop_reason: 'end_turn' }, usage: { output_tokens: 7 } },
        { type: 'message_stop' },
      ],
    });
    const out = await streamOnce('claude', convo).settled;
    expect(out.done?.usage).toEqual({ inputTokens: 21, outputTokens: 7 });
  });

  it.each(['claude', 'openai', 'gemini', 'ollama'])('%s: a stream cut in the middle ends in onError', async (id) => {
    fakeOf(id).script({ text: ['erster Teil', 'zweiter Teil', 'dritter Teil'], cutAfterBytes: id === 'ollama' ? 120 : 700 });
    const out = await streamOnce(id, convo).settled;
    expect(out.done).toBeUndefined();
    expect(out.error).toBeInstanceOf(Error);
  });
});

describe('error texts', () => {
  it.each([
    ['claude', { status: 400, message: 'max_tokens: too large' }, 'max_tokens: too large'],
    ['claude', { status: 529, body: '<html>overloaded</html>' }, 'Claude API Fehler: HTTP 529'],
    ['claude', { status: 500, body: { error: {} } }, 'Claude API Fehler: HTTP 500'],
    ['openai', { status: 401, message: 'Incorrect API key provided' }, 'Incorrect API key provided'],
    ['openai', { status: 502, body: '' }, 'openai API Fehler: HTTP 502'],
    ['deepseek', { status: 402, body: 'Insufficient Balance' }, 'deepseek API Fehler: HTTP 402'],
    ['gemini', { status: 400, message: 'API key not valid. Please pass a valid API key.' }, 'API key not valid. Please pass a valid API key.'],
    ['gemini', { status: 503, body: 'unavailable' }, 'Gemini API Fehler: HTTP 503'],
    ['ollama', { status: 404, body: { error: 'model "x" not found, try pulling it first' } }, 'Ollama Fehler: HTTP 404'],
    ['ollama', { status: 500, message: 'boom' }, 'Ollama Fehler: HTTP 500'],
  ])('%s %j', async (id, item, message) => {
    fakeOf(id).script([item, item]);
    await expect(service.chat(id, convo)).rejects.toThrow(message);
    const out = await streamOnce(id, convo).settled;
    expect(out.error?.message).toBe(message);
    expect(out.tokens).toEqual([]);
  });

  it('configuration errors', async () => {
    service.loadConnections([
      { providerId: 'mistral', authMethod: 'api_key', apiKey: 'k', selectedModel: 'mistral-large-latest', isConnected: true },
      { providerId: 'foo', authMethod: 'api_key', apiKey: 'k', selectedModel: 'x', isConnected: true },
    ]);
    await expect(service.chat('openai', convo)).rejects.toThrow('Provider "openai" nicht konfiguriert');
    await expect(service.generateSimple('gemini', 'x')).rejects.toThrow('Provider "gemini" nicht konfiguriert');
    await expect(service.chat('foo', convo)).rejects.toThrow('Kein Adapter fuer Provider "foo"');
    await expect(service.chat('mistral', convo)).rejects.toThrow('Keine Base-URL fuer Provider "mistral" konfiguriert');
    expect((await streamOnce('openai', convo).settled).error?.message).toBe('Provider "openai" nicht konfiguriert');
    expect((await streamOnce('foo', convo).settled).error?.message).toBe('Kein Adapter fuer Provider "foo"');
    expect((await streamOnce('mistral', convo).settled).error?.message).toBe('Keine Base-URL fuer Provider "mistral" konfiguriert');
  });

  it('a network failure passes the fetch error on', async () => {
    const dead = await startOpenAIFake();
    const url = dead.url;
    await dead.stop();
    service.loadConnections([{ providerId: 'openai', authMethod: 'api_key', apiKey: 'k', baseUrl: url, selectedModel: 'gpt-4o', isConnected: true }]);
    await expect(service.chat('openai', convo)).rejects.toThrow('fetch failed');
    expect((await streamOnce('openai', convo).settled).error?.message).toBe('fetch failed');
  });

  it('the Gemini key never reaches the log', async () => {
    gemini.script([{ text: 'ok' }, { status: 400, message: 'kaputt' }, { text: ['a', 'b'] }]);
    await service.chat('gemini', convo);
    await expect(service.chat('gemini', convo)).rejects.toThrow('kaputt');
    await streamOnce('gemini', convo).settled;
    expect(logged.length).toBeGreaterThan(0);
    expect(logged.join('\n')).not.toContain(GEMINI_KEY);
  });
});

describe('abort', () => {
  it('abort ends a stream with no callback at all', async () => {
    anthropic.script({ text: ['eins'], hold: true });
    const { outcome, settled } = streamOnce('claude', convo);
    await vi.waitFor(() => expect(outcome.tokens).toEqual(['eins']));
    service.abort('claude');
    const result = await Promise.race([settled, new Promise((r) => setTimeout(() => r('still open'), 150))]);
    expect(result).toBe('still open');
    expect(service.abortControllers.has('claude')).toBe(false);
  });

  it('abort makes a whole answer reject with an AbortError', async () => {
    ollama.script({ hold: true, raw: '' });
    const pending = service.chat('ollama', convo);
    await vi.waitFor(() => expect(ollama.requests.length).toBe(1));
    service.abort('ollama');
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
  });

  it('a second stream for the same provider settles the first caller and runs itself', async () => {
    openai.script([{ text: ['alt'], hold: true }, { text: ['neu'] }]);
    const first = streamOnce('openai', convo);
    await vi.waitFor(() => expect(first.outcome.tokens).toEqual(['alt']));
    const second = streamOnce('openai', convo);
    const firstOut = await first.settled;
    expect(firstOut.error?.name).toBe('AbortError');
    expect(firstOut.done).toBeUndefined();
    const secondOut = await second.settled;
    expect(secondOut.done?.content).toBe('neu');
    expect(secondOut.tokens).toEqual(['neu']);
  });

  it('a finished older request does not take away the newer registration', async () => {
    openai.script([{ text: 'alt', hold: true }, { text: ['lang'], hold: true }]);
    const older = service.chat('openai', convo);
    await vi.waitFor(() => expect(openai.requests.length).toBe(1));
    // A newer whole answer replaces the registration without aborting the older one.
    const newer = service.chat('openai', convo);
    await vi.waitFor(() => expect(openai.requests.length).toBe(2));
    openai.releaseHeld(1);
    await expect(older).resolves.toMatchObject({ content: 'alt' });
    expect(service.abortControllers.has('openai')).toBe(true);
    service.abort('openai');
    await expect(newer).rejects.toMatchObject({ name: 'AbortError' });
  });
});

describe('Claude through the editor bridge path (command-line fallback)', () => {
  const bridged = (): ProviderConnection => ({ providerId: 'claude', authMethod: 'vscode_bridge', selectedModel: 'claude-sonnet-4-6', isConnected: true });
  let runs: any[];

  beforeEach(() => {
    service.loadConnections([bridged()]);
    runs = [];
    platform.commands.set('get_claude_binary_path', () => '/usr/bin/claude');
    platform.commands.set('run_claude_print', (args) => {
      runs.push(args);
      return 'Hallo von der CLI';
    });
  });

  it.each([
    ['one user message goes alone', [{ role: 'user', content: 'Wie spaet?' }], 'Wie spaet?', null],
    [
      'a conversation goes whole, assistant turns marked',
      [
        { role: 'system', content: 'Sys A' },
        { role: 'user', content: 'Frage 1' },
        { role: 'assistant', content: 'Antwort 1' },
        { role: 'system', content: 'Sys B' },
        { role: 'user', content: 'Frage 2' },
      ],
      'Frage 1\n\n[Morvik Desktop]: Antwort 1\n\nFrage 2',
      'Sys A',
    ],
  ])('%s', async (_name, messages, prompt, systemPrompt) => {
    const result = await service.chat('claude', messages as ProviderMessage[]);
    expect(result).toEqual({ content: 'Hallo von der CLI', model: 'claude-sonnet-4-6', provider: 'claude' });
    expect(runs).toEqual([{ prompt, systemPrompt, model: 'claude-sonnet-4-6' }]);
    expect(anthropic.requests).toEqual([]);
  });

  it('retries runs that could not start with growing waits and fails with the last run message', async () => {
    let n = 0;
    platform.commands.set('run_claude_print', () => {
      n += 1;
      throw new Error(`Claude CLI Start fehlgeschlagen: Lauf ${n}`);
    });
    await expect(service.chat('claude', convo)).rejects.toThrow('VS Code Bridge Fehler: Claude CLI Start fehlgeschlagen: Lauf 5');
    expect(waits).toEqual([1000, 2000, 3000, 4000]);
  });

  it.each([
    ['the tool ended with an error', 'Claude CLI Fehler (code 1): Usage limit reached'],
    ['the prompt could not be sent', 'Prompt senden fehlgeschlagen: Broken pipe'],
  ])('a run that started is not sent again: %s', async (_name, message) => {
    platform.commands.set('run_claude_print', (args) => {
      runs.push(args);
      throw new Error(message);
    });
    await expect(service.chat('claude', convo)).rejects.toThrow(`VS Code Bridge Fehler: ${message}`);
    expect(runs).toHaveLength(1);
    expect(waits).toEqual([]);
  });

  it.each(['run', 'wait'] as const)('abort ends the command-line route during its %s: no further run, no callback', async (hang) => {
    const never = new Promise<never>(() => {});
    platform.commands.set('run_claude_print', (args) => {
      runs.push(args);
      if (hang === 'run') return never;
      throw new Error('Claude Code CLI nicht gefunden');
    });
    service = new ProviderService({ sleep: (ms) => (waits.push(ms), never) });
    service.loadConnections([bridged()]);
    const reached = (n: number) => (hang === 'run' ? runs.length : waits.length) === n;
    const caught = service.chat('claude', convo).catch((e) => e);
    await vi.waitFor(() => expect(reached(1)).toBe(true));
    expect(service.abortControllers.has('claude')).toBe(true);
    service.abort('claude');
    expect(await caught).toMatchObject({ name: 'AbortError' });
    expect(runs).toHaveLength(1);

    const { outcome, settled } = streamOnce('claude', convo);
    await vi.waitFor(() => expect(reached(2)).toBe(true));
    service.abort('claude');
    const late = await Promise.race([settled, new Promise((r) => setTimeout(() => r('nichts'), 50))]);
    expect(late).toBe('nichts');
    expect(outcome).toEqual({ tokens: [] });
    expect(runs).toHaveLength(2);
  });

  it('without the tool every lookup fails: 15 s of waits and the first run message', async () => {
    platform.commands.set('get_claude_binary_path', () => {
      throw new Error('Claude Code CLI nicht gefunden. Bitte installiere Claude Code ueber VS Code oder npm.');
    });
    platform.commands.set('run_claude_print', () => {
      throw new Error('Claude Code CLI nicht gefunden');
    });
    await expect(service.chat('claude', convo)).rejects.toThrow('VS Code Bridge Fehler: Claude Code CLI nicht gefunden');
    expect(waits).toEqual([1000, 2000, 3000, 4000, 5000]);
  });

  it('a run that works on the second attempt answers', async () => {
    let n = 0;
    platform.commands.set('run_claude_print', () => {
      n += 1;
      if (n === 1) throw new Error('Claude CLI Start fehlgeschlagen: Resource temporarily unavailable');
      return 'zweiter Versuch';
    });
    await expect(service.generateSimple('claude', 'x')).resolves.toBe('zweiter Versuch');
    expect(waits).toEqual([1000]);
  });

  it('streams the answer word by word, then onDone', async () => {
    platform.commands.set('run_claude_print', () => 'eins zwei drei');
    const out = await streamOnce('claude', convo).settled;
    expect(out.tokens).toEqual(['eins', ' zwei', ' drei']);
    expect(out.done).toEqual({ content: 'eins zwei drei', model: 'claude-sonnet-4-6', provider: 'claude' });
    expect(waits).toEqual([15, 15]);
  });

  it('without a user message', async () => {
    await expect(service.chat('claude', [{ role: 'system', content: 'S' }])).rejects.toThrow('Keine User-Nachricht gefunden');
    expect((await streamOnce('claude', [{ role: 'assistant', content: 'A' }]).settled).error?.message).toBe('Keine User-Nachricht');
  });

  it('an editor bridge that answers is used first and gets only the last user message', async () => {
    const sent: unknown[] = [];
    service.setEditorBridgeAccess({
      discoverBridges: async () => [{ workspacePath: '/work/projekt' }],
      getClient: async () => ({
        isConnected: () => true,
        onStream(handler) {
          setTimeout(() => handler({ chunk: 'Bri' }), 0);
          setTimeout(() => handler({ chunk: 'dge' }), 1);
          return () => {};
        },
        claudeChat: async (message, model) => {
          sent.push({ message, model });
          await new Promise((r) => setTimeout(r, 10));
          return { success: true, data: { response: '' } };
        },
      }),
    });
    const out = await streamOnce('claude', convo).settled;
    expect(out.tokens).toEqual(['Bri', 'dge']);
    expect(out.done).toEqual({ content: 'Bridge', model: 'claude-sonnet-4-6', provider: 'claude' });
    expect(sent).toEqual([{ message: 'Hallo', model: 'claude-sonnet-4-6' }]);
    expect(runs).toEqual([]);
  });
});

describe('local model server', () => {
  it('lists models, reads the version and makes embeddings', async () => {
    const models = await listOllamaModels({ baseUrl: ollama.url });
    expect(models.map((m) => m.name)).toEqual(['llama3.3:70b', 'qwen2.5-coder:7b']);
    expect(models[0]).toMatchObject({ size: 42520413916, digest: expect.any(String), modified_at: expect.any(String) });
    await expect(getOllamaVersion({ baseUrl: ollama.url })).resolves.toBe('0.13.5');
    ollama.script({ embedding: [0.1, 0.2] }, 'embeddings');
    await expect(createOllamaEmbedding('nomic-embed-text', 'Text', { baseUrl: ollama.url })).resolves.toEqual([0.1, 0.2]);
    expect(ollama.requests.at(-1)).toMatchObject({ method: 'POST', path: '/api/embeddings', body: { model: 'nomic-embed-text', prompt: 'Text' } });
  });

  it('reports error statuses and unreachable servers', async () => {
    ollama.script({ status: 500 }, 'tags');
    await expect(listOllamaModels({ baseUrl: ollama.url })).rejects.toThrow('Ollama Fehler: HTTP 500');
    ollama.script({ status: 404, body: { error: 'model not found' } }, 'embeddings');
    await expect(createOllamaEmbedding('x', 'y', { baseUrl: ollama.url })).rejects.toThrow('Ollama Fehler: HTTP 404');
    ollama.script({ hold: true, raw: '' }, 'version');
    await expect(getOllamaVersion({ baseUrl: ollama.url, timeoutMs: 100 })).rejects.toMatchObject({ name: 'TimeoutError' });
  });
});

describe('CORS answers of the fakes', () => {
  it('cloud fakes allow any origin; the local model server only its own, the app\'s among them', async () => {
    const preflight = (url: string, origin: string) =>
      fetch(url, { method: 'OPTIONS', headers: { origin, 'access-control-request-method': 'POST', 'access-control-request-headers': 'content-type,x-api-key' } });
    const a = await preflight(`${anthropic.url}/v1/messages`, 'app://localhost');
    expect(a.headers.get('access-control-allow-origin')).toBe('*');
    expect(a.headers.get('access-control-allow-headers')).toContain('x-api-key');
    const g = await preflight(`${gemini.url}/v1beta/models/m:generateContent`, 'app://localhost');
    expect(g.headers.get('access-control-allow-origin')).toBe('app://localhost');

    for (const origin of ['https://example.org', 'morvik://localhost']) {
      const refused = await fetch(`${ollama.url}/api/tags`, { headers: { origin } });
      expect(refused.status, origin).toBe(403);
      expect(refused.headers.get('access-control-allow-origin'), origin).toBeNull();
    }
    for (const origin of ['app://localhost', 'http://localhost:5173']) {
      const admitted = await fetch(`${ollama.url}/api/tags`, { headers: { origin } });
      expect(admitted.status, origin).toBe(200);
      expect(admitted.headers.get('access-control-allow-origin'), origin).toBe(origin);
    }

    const page = await fetch(`${anthropic.url}/v1/messages`, { method: 'POST', headers: { origin: 'app://localhost' }, body: '{}' });
    expect(page.status).toBe(401);
  });
});
