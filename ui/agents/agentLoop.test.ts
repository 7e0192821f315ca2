// @vitest-environment node
// The agent loop against the fake Anthropic and OpenAI-compatible services,
// with the real tool executor, real files and the real audit log through the
// command host, on the manual clock.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAnthropicFake } from '../../tests/fakes/anthropic.mjs';
import { startOpenAIFake } from '../../tests/fakes/openai.mjs';
import type { FakeItem, FakeServer } from '../../tests/fakes/provider-fake-core.mjs';
import { auditLog } from '../services/audit';
import { setClock } from '../base/clock';
import { debugLog } from '../services/logger';
import type { Diagnostic } from '../services/chat/activityStore';
import { liveDiagnostics } from '../services/panels/liveDiagnostics';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { executeTool } from '../tools/toolExecutor';
import type { ProjectConfig } from '../base/workspaceTypes';
import {
  AgentLoop,
  ALREADY_RUNNING,
  SCHEDULE_NUDGE,
  TIME_LIMIT_ERROR,
  type AgentLoopDeps,
  type AgentLoopOptions,
  type HistoryEntry,
} from './agentLoop';
import {
  ANTHROPIC_KEY,
  anthropicEvents as ev,
  connection,
  OPENAI_KEY,
  realPause,
  recorder,
  sse,
  WaitClock,
  type Recorder,
} from './testing/agentLoopHarness';
import type { AgentToolDefinition, ToolCall } from '../ai/wire';
import { AGENT_TOOLS } from '../tools/agentTools';

let host: CommandHost;
let anthropic: FakeServer;
let openai: FakeServer;
let clock: WaitClock;
let logged: string[];

beforeAll(async () => {
  [host, anthropic, openai] = await Promise.all([startCommandHost(), startAnthropicFake(), startOpenAIFake()]);
});
afterAll(async () => {
  await Promise.all([anthropic.stop(), openai.stop()]);
  await host.stop();
});
beforeEach(() => {
  anthropic.reset();
  openai.reset();
  clock = new WaitClock();
  setClock(clock);
  logged = [];
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')));
  }
  // The executor's syntax check after a write runs real checkers; the loop does not read it.
  vi.spyOn(liveDiagnostics, 'checkFile').mockResolvedValue([]);
});
afterEach(() => {
  setClock(null);
  vi.restoreAllMocks();
});

const claude = () => connection('claude', anthropic.url, ANTHROPIC_KEY, 'claude-test');
const deepseek = () => connection('deepseek', `${openai.url}/v1`, OPENAI_KEY, 'deepseek-test');

/** Test defaults: no lessons, no custom tools, no type check; everything else real. */
function loop(deps: Partial<AgentLoopDeps> = {}): AgentLoop {
  return new AgentLoop({
    lessons: async () => ({ formatForPrompt: async () => '' }),
    customToolDefinitions: async () => [],
    liveDiagnostics: async () => ({ checkProject: async () => [] }),
    ...deps,
  });
}

const localProject = (path: string): ProjectConfig => ({ id: 'p1', name: 'Projekt', location: { type: 'local', path }, knowledge_generated: false });
const remoteProject: ProjectConfig = { id: 'p2', name: 'Fern', location: { type: 'remote', server_id: 's1', path: '/srv/app' }, knowledge_generated: false };

function file(name: string, content: string): string {
  const path = `${host.home}/${name}`;
  writeFileSync(path, content);
  return path;
}

const runClaude = (l: AgentLoop, rec: Recorder, message = 'Lies die Notiz', history: HistoryEntry[] = [], project: ProjectConfig | null = null, options?: AgentLoopOptions) =>
  l.runClaude(message, history, claude(), rec.callbacks, project, options);

const bodies = (fake: FakeServer) => fake.requests.map((r) => r.body as Record<string, any>);

describe('a run in each protocol', () => {
  it('Anthropic: a read_file round, the result sent back under its id, system messages in "system"', async () => {
    const path = file('notiz.txt', 'Inhalt 42');
    anthropic.script([
      { text: ['Ich lese ', 'die Datei.'], toolCalls: [{ id: 'toolu_1', name: 'read_file', input: { path } }] },
      { text: 'Da steht 42.' },
    ]);
    const rec = recorder();
    const history: HistoryEntry[] = [
      { role: 'system', content: 'Du bist Morvik.' },
      { role: 'user', content: 'Hallo' },
      { role: 'assistant', content: 'Hallo!' },
      { role: 'system', content: 'Zweiter Teil.' },
    ];
    await runClaude(loop(), rec, 'Lies die Notiz', history);

    expect(rec.seen).toEqual([
      ['iteration', 1],
      ['text', 'Ich lese '],
      ['text', 'die Datei.'],
      ['toolStart', { id: 'toolu_1', name: 'read_file', input: { path } }],
      ['toolResult', { toolCallId: 'toolu_1', output: 'Inhalt 42', isError: false }],
      ['iteration', 2],
      ['text', 'Da steht 42.'],
      ['done', { totalText: 'Ich lese die Datei.Da steht 42.', iterations: 2, aborted: false }],
    ]);
    const [first, second] = anthropic.requests;
    expect(first.path).toBe('/v1/messages');
    expect(first.headers).toMatchObject({
      'x-api-key': ANTHROPIC_KEY,
      'anthropic-version': '2023-06-01',
      'anthropic-dangerous-direct-browser-access': 'true',
    });
    expect(Object.keys(first.body)).toEqual(['model', 'max_tokens', 'stream', 'tools', 'messages', 'system']);
    expect(first.body).toMatchObject({ model: 'claude-test', max_tokens: 4096, stream: true, system: 'Du bist Morvik.\nZweiter Teil.' });
    expect(first.body.tools[0]).toMatchObject({ name: 'read_file', input_schema: { type: 'object' } });
    expect(second.body.system).toBe('Du bist Morvik.\nZweiter Teil.');
    expect(second.body.messages).toEqual([
      { role: 'user', content: 'Hallo' },
      { role: 'assistant', content: 'Hallo!' },
      { role: 'user', content: 'Lies die Notiz' },
      {
        role: 'assistant',
        content: [
          { type: 'text', text: 'Ich lese die Datei.' },
          { type: 'tool_use', id: 'toolu_1', name: 'read_file', input: { path } },
        ],
      },
      { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'toolu_1', content: 'Inhalt 42', is_error: false }] },
    ]);

    // The call is audited under this run's log session; the key is in no log line.
    await auditLog.idle();
    const records = await auditLog.readRecent(1000);
    expect(records.at(-1)).toMatchObject({ tool: 'read_file', status: 'ok', sessionId: debugLog.currentSession });
    const logDir = `${host.dataHome}/com.morvik.desktop/logs`;
    const logText = readdirSync(logDir).map((f) => readFileSync(`${logDir}/${f}`, 'utf8')).join('');
    expect(logText).toContain('Claude Agent Loop gestartet');
    expect(logText).toContain('Claude Loop fertig');
    expect(logText).not.toContain(ANTHROPIC_KEY);
    expect(logged.join('\n')).not.toContain(ANTHROPIC_KEY);
  });

  it('OpenAI-compatible: fragments split across chunks, "[DONE]", one "tool" message per result, system messages in place', async () => {
    const a = file('a.txt', 'AAA');
    const b = file('b.txt', 'BBB');
    const argsA = JSON.stringify({ path: a });
    const argsB = JSON.stringify({ path: b });
    openai.script([
      {
        text: ['Moment'],
        toolCalls: [
          { id: 'call_a', name: 'read_file', argumentPieces: [argsA.slice(0, 5), argsA.slice(5, 12), argsA.slice(12)] },
          { id: 'call_b', name: 'read_file', argumentPieces: [argsB.slice(0, 9), argsB.slice(9)] },
        ],
        chunkSize: 7,
        delayMs: 0,
      },
      { text: ['Fertig'] },
    ]);
    const rec = recorder();
    const history: HistoryEntry[] = [
      { role: 'system', content: 'S1' },
      { role: 'user', content: 'u' },
      { role: 'system', content: 'S2' },
    ];
    await loop().runOpenAI('Lies beide', history, deepseek(), 'deepseek', rec.callbacks, null);

    expect(rec.of('toolStart')).toEqual([
      { id: 'call_a', name: 'read_file', input: { path: a } },
      { id: 'call_b', name: 'read_file', input: { path: b } },
    ]);
    expect(rec.of('toolResult').map((r) => r.output)).toEqual(['AAA', 'BBB']);
    expect(rec.of('done')).toEqual([{ totalText: 'MomentFertig', iterations: 2, aborted: false }]);
    const [first, second] = openai.requests;
    expect(first.path).toBe('/v1/chat/completions');
    expect(first.headers.authorization).toBe(`Bearer ${OPENAI_KEY}`);
    expect(Object.keys(first.body)).toEqual(['model', 'messages', 'tools', 'max_tokens', 'stream']);
    expect(first.body.tools[0]).toMatchObject({ type: 'function', function: { name: 'read_file' } });
    expect(second.body.messages).toEqual([
      { role: 'system', content: 'S1' },
      { role: 'user', content: 'u' },
      { role: 'system', content: 'S2' },
      { role: 'user', content: 'Lies beide' },
      {
        role: 'assistant',
        content: 'Moment',
        tool_calls: [
          { id: 'call_a', type: 'function', function: { name: 'read_file', arguments: argsA } },
          { id: 'call_b', type: 'function', function: { name: 'read_file', arguments: argsB } },
        ],
      },
      { role: 'tool', tool_call_id: 'call_a', content: 'AAA' },
      { role: 'tool', tool_call_id: 'call_b', content: 'BBB' },
    ]);
  });

  it('OpenAI-compatible: reading ends with the chunk that holds "[DONE]", even on a connection left open', async () => {
    const chunk = (delta: Record<string, unknown>, finish: string | null = null) =>
      `data: ${JSON.stringify({ choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
    const head = chunk({ content: 'Hallo' }) + chunk({}, 'stop') + 'data: [DONE]\n\n';
    // What follows the chunk with "[DONE]" is never read: the connection stays open after it.
    openai.script({ raw: `${head}data: {kaputt\n\n`, splitAt: [head.length], delayMs: 50, hold: true });
    const rec = recorder();
    await loop().runOpenAI('Hallo', [], deepseek(), 'deepseek', rec.callbacks, null);
    expect(rec.of('done')).toEqual([{ totalText: 'Hallo', iterations: 1, aborted: false }]);
    expect(logged.join('\n')).not.toContain('SSE Parse Fehler');
  });

  it('OpenAI-compatible without a base address fails with a clear text and sends nothing', async () => {
    const rec = recorder();
    await loop().runOpenAI('Hallo', [], { ...deepseek(), baseUrl: '' }, 'mistral', rec.callbacks, null);
    expect(rec.seen).toEqual([['error', 'Keine Base-URL fuer Provider "mistral" konfiguriert']]);
    expect(openai.requests).toHaveLength(0);
  });
});

describe('stream endings', () => {
  const rows: Array<{
    name: string;
    items: (a: string, b: string) => FakeItem[];
    options?: AgentLoopOptions;
    throwing?: boolean;
    check: (rec: Recorder, a: string, b: string) => void;
  }> = [
    {
      name: 'a stream cut after two complete calls runs both',
      items: (a, b) => {
        const whole = [ev.start(), ...ev.tool(1, 'tu_a', 'read_file', { path: a }), ...ev.tool(2, 'tu_b', 'read_file', { path: b })].map(sse).join('');
        const partial = sse({ type: 'content_block_start', index: 3, content_block: { type: 'tool_use', id: 'tu_c', name: 'read_file', input: {} } });
        return [{ raw: whole + partial, cutAfterBytes: whole.length + 40 }, { text: 'ok' }];
      },
      check: (rec) => {
        expect(rec.of('toolStart').map((c) => c.id)).toEqual(['tu_a', 'tu_b']);
        expect(rec.of('toolResult').map((r) => r.output)).toEqual(['AAA', 'BBB']);
        expect(rec.of('done')).toEqual([{ totalText: 'ok', iterations: 2, aborted: false }]);
        expect(anthropic.requests[1].body.messages.at(-1).content.map((b: { tool_use_id: string }) => b.tool_use_id)).toEqual(['tu_a', 'tu_b']);
        expect(logged.join('\n')).toContain('Stream-Fehler aber Tool-Calls vorhanden - fahre fort');
      },
    },
    {
      name: 'a closed tool-use block followed by "end_turn" is announced, not run',
      items: (a) => [{ raw: [ev.start(), ...ev.text(0, 'Erledigt'), ...ev.tool(1, 'tu_w', 'write_file', { path: `${a}.neu`, content: 'x' }), ...ev.stop('end_turn')].map(sse).join('') }],
      check: (rec, a) => {
        expect(rec.kinds()).toEqual(['iteration', 'text', 'toolStart', 'done']);
        expect(rec.of('done')).toEqual([{ totalText: 'Erledigt', iterations: 1, aborted: false }]);
        expect(anthropic.requests).toHaveLength(1);
        expect(() => readFileSync(`${a}.neu`)).toThrow();
      },
    },
    {
      name: 'unparsable payloads are counted, logged and skipped',
      items: () => [{ raw: [ev.start(), 'data: {kaputt', ...ev.text(0, 'Hallo'), 'data: nicht json', ...ev.stop('end_turn')].map(sse).join('') }],
      check: (rec) => {
        expect(rec.of('done')).toEqual([{ totalText: 'Hallo', iterations: 1, aborted: false }]);
        const text = logged.join('\n');
        expect(text).toContain('Stream-Fehler: SSE Parse Fehler #1 | {"rawData":"{kaputt"}');
        expect(text).toContain('Stream-Fehler: SSE Parse Fehler #2 | {"rawData":"nicht json"}');
      },
    },
    {
      name: 'an onTextDelta that throws is counted like a bad payload; the tool still runs',
      items: (a) => [{ text: ['a', 'b'], toolCalls: [{ id: 'tu_1', name: 'read_file', input: { path: a } }] }, { text: 'c' }],
      throwing: true,
      check: (rec) => {
        expect(rec.of('toolResult').map((r) => r.output)).toEqual(['AAA']);
        expect(rec.of('done')).toEqual([{ totalText: 'abc', iterations: 2, aborted: false }]);
        expect(logged.filter((l) => l.includes('SSE Parse Fehler #')).length).toBe(3);
      },
    },
    {
      name: 'maxIterations 1 runs the tools once and does not send their results',
      items: (a) => [{ toolCalls: [{ id: 'tu_1', name: 'read_file', input: { path: a } }] }],
      options: { maxIterations: 1 },
      check: (rec) => {
        expect(rec.of('toolResult').map((r) => r.output)).toEqual(['AAA']);
        expect(rec.of('done')).toEqual([{ totalText: 'OK', iterations: 1, aborted: false }]);
        expect(anthropic.requests).toHaveLength(1);
      },
    },
  ];

  it.each(rows)('$name', async ({ items, options, throwing, check }) => {
    const a = file('a.txt', 'AAA');
    const b = file('b.txt', 'BBB');
    anthropic.script(items(a, b));
    const rec = recorder(
      throwing
        ? {
            onTextDelta: () => {
              throw new Error('Anzeige kaputt');
            },
          }
        : {},
    );
    await runClaude(loop(), rec, 'Lies', [], null, options);
    check(rec, a, b);
  });
});

/** An address on 127.0.0.1 where nothing listens. */
async function closedAddress(): Promise<string> {
  const { createServer } = await import('node:net');
  const server = createServer();
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  const { port } = server.address() as { port: number };
  await new Promise<void>((r) => server.close(() => r()));
  return `http://127.0.0.1:${port}`;
}

async function advanceWaits(expected: number[]): Promise<void> {
  for (const ms of expected) {
    expect(await clock.nextWait()).toBe(ms);
    await clock.advanceAsync(ms);
  }
}

describe('replies', () => {
  const empty503: FakeItem = { status: 503, body: '' };
  const rows: Array<{
    name: string;
    items: FakeItem[];
    closed?: boolean;
    drive: (rec: Recorder) => Promise<void>;
    seen: (rec: Recorder) => void;
    requests: number;
  }> = [
    {
      name: '429 with retry-after 120 waits 30 s, then goes on',
      items: [{ status: 429, body: '', headers: { 'retry-after': '120' } }, { text: 'Weiter' }],
      drive: async () => {
        expect(await clock.nextWait()).toBe(30_000);
        await clock.advanceAsync(29_999);
        await realPause(50);
        expect(anthropic.requests).toHaveLength(1);
        await clock.advanceAsync(1);
      },
      seen: (rec) => expect(rec.of('done')).toEqual([{ totalText: 'Weiter', iterations: 1, aborted: false }]),
      requests: 2,
    },
    {
      name: 'four 503 without header or message end with the composed text',
      items: [empty503, empty503, empty503, empty503],
      drive: () => advanceWaits([1000, 2000, 4000]),
      seen: (rec) => {
        expect(rec.seen).toEqual([['iteration', 1], ['error', 'claude API Fehler: HTTP 503 (nach 3 Retries)']]);
        expect(logged.join('\n')).toContain('Retry 3/3 nach HTTP 503, warte 4000ms');
      },
      requests: 4,
    },
    {
      name: 'four 429 with retry-after 7 and a message name both in the text',
      items: Array.from({ length: 4 }, () => ({ status: 429, message: 'rate limited', headers: { 'retry-after': '7' } })),
      drive: () => advanceWaits([7000, 7000, 7000]),
      seen: (rec) => expect(rec.of('error')).toEqual(['claude API Fehler: HTTP 429 (retry-after: 7s) - rate limited (nach 3 Retries)']),
      requests: 4,
    },
    {
      name: '401 is not retried and reports the provider\'s message',
      items: [{ status: 401, message: 'invalid x-api-key' }],
      drive: async () => {},
      seen: (rec) => expect(rec.seen).toEqual([['iteration', 1], ['error', 'invalid x-api-key']]),
      requests: 1,
    },
    {
      name: '529 is not retried',
      items: [{ status: 529, body: '' }],
      drive: async () => {},
      seen: (rec) => expect(rec.of('error')).toEqual(['Claude API Fehler: HTTP 529']),
      requests: 1,
    },
    {
      name: 'four network failures end with the last one',
      items: [],
      closed: true,
      drive: () => advanceWaits([1000, 2000, 4000]),
      seen: (rec) => {
        expect(rec.of('error')).toEqual(['fetch failed']);
        expect(logged.join('\n')).toContain('Netzwerk-Fehler, Retry 3/3');
      },
      requests: 0,
    },
    {
      name: 'a stream stalled before its end is cut 90 s after the attempt began',
      items: [{ raw: [ev.start(), { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } }, { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: 'Hal' } }].map(sse).join(''), hold: true }],
      drive: async (rec) => {
        await expect.poll(() => rec.of('text')).toEqual(['Hal']);
        await clock.advanceAsync(89_999);
        await realPause(30);
        expect(rec.of('error')).toEqual([]);
        await clock.advanceAsync(1);
      },
      seen: (rec) => {
        expect(rec.kinds()).toEqual(['iteration', 'text', 'error']);
        expect(rec.of('error')[0]).toMatch(/timed out/);
        expect(logged.join('\n')).toContain('Stream abgebrochen');
      },
      requests: 1,
    },
  ];

  it.each(rows)('$name', async ({ items, closed, drive, seen, requests }) => {
    anthropic.script(items);
    const rec = recorder();
    const conn = closed ? { ...claude(), baseUrl: await closedAddress() } : claude();
    const run = loop().runClaude('Hallo', [], conn, rec.callbacks, null);
    await drive(rec);
    await run;
    seen(rec);
    expect(anthropic.requests).toHaveLength(requests);
    expect(JSON.stringify(rec.seen)).not.toContain(ANTHROPIC_KEY);
  });
});

/** A gate a test opens when it wants. */
function gate(): { wait: Promise<void>; open: () => void } {
  let open = () => {};
  const wait = new Promise<void>((r) => (open = r));
  return { wait, open };
}

describe('running, aborting, limits', () => {
  it('a second start only reports "Agent Loop laeuft bereits"; the first run goes on', async () => {
    anthropic.script({ text: 'Erste Antwort', chunkSize: 20 });
    const l = loop();
    const first = recorder();
    const second = recorder();
    const run = runClaude(l, first);
    expect(l.isRunning).toBe(true);
    await runClaude(l, second);
    expect(second.seen).toEqual([['error', ALREADY_RUNNING]]);
    await run;
    expect(first.of('done')).toEqual([{ totalText: 'Erste Antwort', iterations: 1, aborted: false }]);
    expect(l.isRunning).toBe(false);
    expect(l.abortController).toBeNull();
    expect(anthropic.requests).toHaveLength(1);
  });

  it('an abort during a slow tool lets it finish, runs no further tool and ends aborted', async () => {
    const a = file('a.txt', 'AAA');
    const b = file('b.txt', 'BBB');
    anthropic.script({ toolCalls: [{ id: 'tu_a', name: 'read_file', input: { path: a } }, { id: 'tu_b', name: 'read_file', input: { path: b } }] });
    const slow = gate();
    const ran: string[] = [];
    const l = loop({
      executeTool: async (call, project) => {
        ran.push(call.id);
        if (call.id === 'tu_a') await slow.wait;
        return executeTool(call, project);
      },
    });
    const rec = recorder();
    const run = runClaude(l, rec);
    await expect.poll(() => ran).toEqual(['tu_a']);
    l.abort();
    slow.open();
    await run;
    expect(ran).toEqual(['tu_a']);
    expect(rec.of('toolResult')).toEqual([{ toolCallId: 'tu_a', output: 'AAA', isError: false }]);
    expect(rec.of('done')).toEqual([{ totalText: 'OK', iterations: 1, aborted: true }]);
    expect(anthropic.requests).toHaveLength(1);
    expect(logged.join('\n')).toContain('Abort angefordert');
  });

  it('the time limit reports the 24 h text, then done without abort', async () => {
    const a = file('a.txt', 'AAA');
    anthropic.script([{ toolCalls: [{ id: 'tu_a', name: 'read_file', input: { path: a } }] }, { text: 'nie' }]);
    const rec = recorder({ onToolStart: () => clock.set(clock.now() + 1001) });
    await runClaude(loop(), rec, 'Lies', [], null, { timeoutMs: 1000 });
    expect(rec.kinds().slice(-2)).toEqual(['error', 'done']);
    expect(rec.of('error')).toEqual([TIME_LIMIT_ERROR]);
    expect(rec.of('done')).toEqual([{ totalText: 'OK', iterations: 1, aborted: false }]);
    expect(anthropic.requests).toHaveLength(1);
    expect(logged.join('\n')).toContain('Notbremse: 24h Limit erreicht (1 Iterations)');
  });

  it('an external signal aborts a stream under way', async () => {
    anthropic.script({ raw: [ev.start(), ...ev.text(0, 'Hal')].map(sse).join(''), hold: true });
    const external = new AbortController();
    const rec = recorder({ onTextDelta: () => external.abort() });
    await loop().runClaude('Hallo', [], claude(), rec.callbacks, null, { externalSignal: external.signal });
    expect(rec.seen).toEqual([
      ['iteration', 1],
      ['text', 'Hal'],
      ['done', { totalText: 'Hal', iterations: 1, aborted: true }],
    ]);
    expect(logged.join('\n')).toContain('Claude Loop abgebrochen (AbortError)');
  });
});

describe('nudges before the end', () => {
  it('sends the schedule nudge once when schedule_task was not called', async () => {
    anthropic.script([{ text: 'Mache ich.' }, { text: 'Wirklich.' }]);
    const rec = recorder();
    await runClaude(loop(), rec, 'Erinnere mich täglich an den Bericht');
    expect(rec.of('done')).toEqual([{ totalText: 'Mache ich.Wirklich.', iterations: 2, aborted: false }]);
    expect(anthropic.requests).toHaveLength(2);
    expect(anthropic.requests[1].body.messages.slice(-2)).toEqual([
      { role: 'assistant', content: [{ type: 'text', text: 'Mache ich.' }] },
      { role: 'user', content: [{ type: 'text', text: SCHEDULE_NUDGE }] },
    ]);
  });

  it('sends no schedule nudge after a successful schedule_task (OpenAI-compatible: plain strings)', async () => {
    openai.script([{ toolCalls: [{ id: 'c1', name: 'schedule_task', input: { name: 'Bericht', prompt: 'p', interval_minutes: 60 } }] }, { text: 'Angelegt.' }]);
    const rec = recorder();
    const l = loop({
      executeTool: async (call, project) =>
        call.name === 'schedule_task' ? { toolCallId: call.id, output: 'Task angelegt', isError: false } : executeTool(call, project),
    });
    await l.runOpenAI('Jeden Morgen um 8 den Bericht', [], deepseek(), 'deepseek', rec.callbacks, null);
    expect(rec.of('done')).toEqual([{ totalText: 'OKAngelegt.', iterations: 2, aborted: false }]);
    expect(openai.requests).toHaveLength(2);
  });

  it.each([
    ['Anthropic', 'claude'],
    ['OpenAI-compatible', 'deepseek'],
  ])('%s: a run not offered schedule_task gets no schedule nudge', async (_side, providerId) => {
    const fake = providerId === 'claude' ? anthropic : openai;
    fake.script([{ text: 'Fertig.' }, { text: 'nie gefragt' }]);
    const tools = AGENT_TOOLS.filter((t) => t.name === 'read_file' || t.name === 'write_file');
    const rec = recorder();
    const l = loop();
    if (providerId === 'claude') await runClaude(l, rec, 'Baue einen stündlichen Bericht', [], null, { toolDefinitions: tools });
    else await l.runOpenAI('Baue einen stündlichen Bericht', [], deepseek(), 'deepseek', rec.callbacks, null, { toolDefinitions: tools });
    expect(rec.of('done')).toEqual([{ totalText: 'Fertig.', iterations: 1, aborted: false }]);
    expect(fake.requests).toHaveLength(1);
  });

  it('the OpenAI-compatible nudge is a plain string', async () => {
    openai.script([{ text: 'Gern.' }, { text: 'Ok.' }]);
    await loop().runOpenAI('jede Stunde pruefen', [], deepseek(), 'deepseek', recorder().callbacks, null);
    expect(openai.requests[1].body.messages.slice(-2)).toEqual([
      { role: 'assistant', content: 'Gern.' },
      { role: 'user', content: SCHEDULE_NUDGE },
    ]);
  });

  const diag = (severity: Diagnostic['severity'], n: number): Diagnostic => ({ file: 'main.ts', line: n, column: 5, severity, message: `Typ fehlt ${n}` });
  const errors31 = Array.from({ length: 31 }, (_, i) => diag('Error', i + 1));
  const writeRound = (path: string, n: number): FakeItem => ({ toolCalls: [{ id: `w${n}`, name: 'write_file', input: { path, content: `v${n}` } }] });

  const rows: Array<{ name: string; project: 'local' | 'remote' | 'none'; write: boolean; found: Diagnostic[]; requests: number; checks: number }> = [
    { name: 'errors after writes send the model back at most twice', project: 'local', write: true, found: errors31, requests: 6, checks: 2 },
    { name: 'warnings never do', project: 'local', write: true, found: [diag('Warning', 1)], requests: 2, checks: 1 },
    { name: 'no written file, no check', project: 'local', write: false, found: errors31, requests: 2, checks: 0 },
    { name: 'a remote project is never checked', project: 'remote', write: true, found: errors31, requests: 2, checks: 0 },
    { name: 'no project, no check', project: 'none', write: true, found: errors31, requests: 2, checks: 0 },
  ];

  it.each(rows)('type check: $name', async ({ project, write, found, requests, checks }) => {
    const path = `${host.home}/proj/main.ts`;
    const a = file('a.txt', 'AAA');
    const round = (n: number): FakeItem => (write ? writeRound(path, n) : { toolCalls: [{ id: `r${n}`, name: 'read_file', input: { path: a } }] });
    anthropic.script([round(1), { text: 'fertig' }, round(2), { text: 'fertig' }, round(3), { text: 'fertig' }]);
    const checked: string[] = [];
    const l = loop({
      liveDiagnostics: async () => ({ checkProject: async (folder) => (checked.push(folder), found) }),
      // A remote write succeeds without a server here.
      executeTool: async (call, p) =>
        p?.location.type === 'remote' ? { toolCallId: call.id, output: `Datei geschrieben: ${path}`, isError: false } : executeTool(call, p),
    });
    const active = project === 'local' ? localProject(`${host.home}/proj`) : project === 'remote' ? remoteProject : null;
    const rec = recorder();
    await runClaude(l, rec, 'Schreib main.ts', [], active);

    expect(anthropic.requests).toHaveLength(requests);
    expect(checked).toEqual(Array(checks).fill(`${host.home}/proj`));
    expect(rec.of('done')[0]).toMatchObject({ iterations: requests, aborted: false });
    if (requests === 6) {
      const nudge = anthropic.requests[2].body.messages.at(-1).content[0].text as string;
      const lines = nudge.split('\n');
      expect(lines[0]).toBe(
        'PRUEFUNG VOR FERTIG: Der projektweite Typcheck (tsc --noEmit) hat 31 Fehler gefunden, bevor du fertig bist. Behebe sie und pruefe dann nochmal - erst dann bist du wirklich fertig:',
      );
      expect(lines.slice(1)).toHaveLength(30);
      expect(lines[1]).toBe('  - main.ts:1:5 Typ fehlt 1');
      expect(anthropic.requests[2].body.messages.at(-2)).toEqual({ role: 'assistant', content: [{ type: 'text', text: 'fertig' }] });
      expect(logged.join('\n')).toContain('Pruefung vor Fertig: 31 Typfehler -> KI fixt (Runde 2/2)');
      expect(readFileSync(path, 'utf8')).toBe('v3');
    }
  });

  it('a failing check is a warning and the run finishes', async () => {
    const path = `${host.home}/proj/main.ts`;
    anthropic.script([writeRound(path, 1), { text: 'fertig' }]);
    const l = loop({ liveDiagnostics: async () => ({ checkProject: async () => Promise.reject(new Error('npx fehlt')) }) });
    const rec = recorder();
    await runClaude(l, rec, 'Schreib', [], localProject(`${host.home}/proj`));
    expect(rec.of('done')).toEqual([{ totalText: 'OKfertig', iterations: 2, aborted: false }]);
    expect(logged.join('\n')).toContain('Pruefung vor Fertig fehlgeschlagen: npx fehlt');
  });
});

describe('what the loop adds to a request', () => {
  const lessons = { lessons: async () => ({ formatForPrompt: async (text: string) => `LEHRE fuer ${text}` }) };

  it('lessons end the system text (Anthropic) and open the message list (OpenAI-compatible)', async () => {
    anthropic.script({ text: 'ok' });
    openai.script({ text: 'ok' });
    const history: HistoryEntry[] = [{ role: 'system', content: 'Basis' }, { role: 'user', content: 'u' }];
    await loop(lessons).runClaude('Frage', history, claude(), recorder().callbacks, null);
    await loop(lessons).runOpenAI('Frage', history, deepseek(), 'deepseek', recorder().callbacks, null);
    expect(anthropic.requests[0].body.system).toBe('Basis\nLEHRE fuer Frage');
    expect(openai.requests[0].body.messages.slice(0, 2)).toEqual([
      { role: 'system', content: 'LEHRE fuer Frage' },
      { role: 'system', content: 'Basis' },
    ]);
    expect(logged.join('\n')).toContain('Morvik-Lehren injiziert (OpenAI)');
  });

  it('a failing lessons store leaves the request without them', async () => {
    anthropic.script({ text: 'ok' });
    const rec = recorder();
    await loop({ lessons: async () => Promise.reject(new Error('kaputt')) }).runClaude('Frage', [], claude(), rec.callbacks, null);
    expect(anthropic.requests[0].body.system).toBeUndefined();
    expect(rec.of('done')).toHaveLength(1);
  });

  it('custom tools are appended, also to a restricted tool list', async () => {
    anthropic.script({ text: 'ok' });
    const restricted: AgentToolDefinition[] = [{ name: 'read_file', description: 'liest', parameters: { type: 'object' } }];
    const custom: AgentToolDefinition[] = [{ name: 'custom_gruss', description: '[Custom Tool] gruesst', parameters: { type: 'object' } }];
    await loop({ customToolDefinitions: async () => custom }).runClaude('Hallo', [], claude(), recorder().callbacks, null, { toolDefinitions: restricted });
    expect(anthropic.requests[0].body.tools.map((t: { name: string }) => t.name)).toEqual(['read_file', 'custom_gruss']);
    expect(logged.join('\n')).toContain('1 Custom Tools hinzugefuegt');
  });

  it('learning hooks start without delaying the next request', async () => {
    const a = file('a.txt', 'AAA');
    anthropic.script([{ toolCalls: [{ id: 'tu_a', name: 'read_file', input: { path: a } }] }, { text: 'Das war eine lange Antwort mit mehr als fuenfzig Zeichen Text darin.' }]);
    const hooks: ToolCall[] = [];
    const sessions: number[] = [];
    const never = new Promise<void>(() => {});
    const project = localProject(host.home);
    const l = loop({
      learnFromToolResult: (call, result, p) => {
        hooks.push(call);
        expect(result.output).toBe('AAA');
        expect(p).toBe(project);
        return never;
      },
      recordAgentSession: (_p, _text, iterations) => {
        sessions.push(iterations);
        return never;
      },
    });
    const rec = recorder();
    await runClaude(l, rec, 'Lies', [], project);
    expect(hooks.map((c) => c.id)).toEqual(['tu_a']);
    expect(anthropic.requests).toHaveLength(2);
    expect(rec.of('done')[0]).toMatchObject({ iterations: 2 });
    expect(sessions).toEqual([2]);
  });
});
