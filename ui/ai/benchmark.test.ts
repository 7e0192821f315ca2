// @vitest-environment node
// The benchmark's evaluators, and whole runs through the real provider
// service against the loopback fakes of the Anthropic and OpenAI APIs.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAnthropicFake } from '../../tests/fakes/anthropic.mjs';
import { startOpenAIFake } from '../../tests/fakes/openai.mjs';
import { setTransport } from '../platform';
import {
  BENCHMARK_TASKS,
  evaluateArchitect,
  evaluateCoder,
  evaluateDebugger,
  evaluateResearcher,
  evaluateReviewer,
  evaluateTester,
  recommendAssignments,
  runBenchmark,
  type BenchmarkChat,
  type BenchmarkProgress,
} from './benchmark';
import { ProviderService } from './providerService';
import type { ProviderConnection } from './providers';
import { createMemoryPlatform } from '../platform/testing/memoryPlatform';

const EVALUATORS = {
  architect: evaluateArchitect,
  coder: evaluateCoder,
  reviewer: evaluateReviewer,
  tester: evaluateTester,
  debugger: evaluateDebugger,
  researcher: evaluateResearcher,
};

const SEVEN_FILES = ['app.py', 'config.py', 'models/user.py', 'models/post.py', 'routes/users.py', 'routes/posts.py', 'requirements.txt'].join('\n');
const FULL_TESTS = [
  'import pytest',
  '',
  'def test_add():',
  '    assert add(1, 2) == 3',
  '',
  'def test_negative():',
  '    assert add(-1, -1) == -2',
].join('\n');

describe('evaluators', () => {
  it.each<[string, keyof typeof EVALUATORS, string, number]>([
    // The worked examples.
    ['debugger: off by one, should use items[i]', 'debugger', 'Off by one: use items[i] instead of items[i + 1].', 100],
    ['architect: seven file lines with route, model, config', 'architect', SEVEN_FILES, 100],
    ['reviewer: two letters, no keyword', 'reviewer', 'ok', 0],
    // Architect: 8 points a line, blank lines and surrounding space dropped, at most 50.
    ['architect: three lines and a blank one', 'architect', '\n  a.txt\nb.txt\n\n c.txt \n\n', 24],
    ['architect: six lines', 'architect', 'a\nb\nc\nd\ne\nf', 48],
    ['architect: nine lines count 50', 'architect', 'a\nb\nc\nd\ne\nf\ng\nh\ni', 50],
    ['architect: app. is a literal dot', 'architect', 'appx', 8],
    // Tester: "def test_" counted as written, 25 each, at most 50.
    ['tester: one test, no assert', 'tester', 'def test_one(): pass', 40],
    ['tester: three tests capped at 50', 'tester', 'def test_a\ndef test_b\ndef test_c', 65],
    ['tester: upper case is not counted, only found', 'tester', 'DEF TEST_A\nDEF TEST_B', 15],
    ['tester: full answer', 'tester', FULL_TESTS, 100],
    // Researcher: lines starting with a bullet, a digit or a dot, 15 each, at most 45.
    ...(
      [
        ['- x', 15],
        ['• x', 15],
        ['* x', 15],
        ['3) x', 15],
        ['. x', 15],
        ['   - x', 15],
        ['x - y', 0],
      ] as const
    ).map(([text, score]) => [`researcher: ${JSON.stringify(text)}`, 'researcher', text, score] as [string, keyof typeof EVALUATORS, string, number]),
    ['researcher: four bullets count 45', 'researcher', '- a\n- b\n- c\n- d', 45],
    [
      'researcher: full answer',
      'researcher',
      '- REST uses one endpoint per resource\n- GraphQL has a typed schema and one query URL\n- GraphQL avoids over-fetching',
      100,
    ],
    // Keywords in upper case match.
    ['debugger: INDEXERROR', 'debugger', 'INDEXERROR!', 70],
    ['debugger: OFF BY ONE, ten characters', 'debugger', 'OFF BY ONE', 60],
    ['reviewer: upper-case keywords', 'reviewer', 'ZERO DIVISION ERROR, RETURN TYPE', 100],
    ['coder: full answer in upper case', 'coder', '```\nDEF FIBONACCI(N, MEMO={}):\n    IF N <= 1: RETURN N\n```', 100],
    // The dot never crosses a line break.
    ['coder: base case on one line', 'coder', 'if n <= 1', 15],
    ['coder: base case across a line break', 'coder', 'if n\n<= 1', 0],
    ['debugger: remove the + 1 on one line', 'debugger', 'remove the + 1', 40],
    ['debugger: remove the + 1 across a line break', 'debugger', 'remove the +\n1', 10],
    ['researcher: over-fetch across a line break', 'researcher', 'over\nfetch', 0],
    ['reviewer: 0 is a keyword', 'reviewer', 'x/0', 40],
  ])('%s', (_name, role, answer, score) => {
    expect(EVALUATORS[role](answer)).toBe(score);
  });

  it('six tasks in role order, each with its evaluator', () => {
    expect(BENCHMARK_TASKS.map((t) => t.role)).toEqual(['architect', 'coder', 'reviewer', 'tester', 'debugger', 'researcher']);
    for (const t of BENCHMARK_TASKS) expect(t.evaluate).toBe(EVALUATORS[t.role as keyof typeof EVALUATORS]);
  });
});

// Answers per task, in table order, with the score each gets.
const GOOD = [
  [SEVEN_FILES, 100],
  ['```python\ndef fibonacci(n, memo={}):\n    if n <= 1:\n        return n\n```', 100],
  ['Division by zero raises an error', 70],
  [FULL_TESTS, 100],
  ['Off by one: items[i] instead of items[i + 1]', 100],
  ['- REST: one endpoint per resource\n- GraphQL: one query with a schema\n- GraphQL is flexible', 100],
] as const;
// No score of WEAK ties with GOOD: a tie goes to the faster provider, which
// is left to the machine here (the tie itself has a test of its own).
const WEAK = [
  ['main.py', 8],
  ['def fibonacci(n): return n', 45],
  ['Division by zero', 40],
  ['def test_add(): pass', 40],
  ['Wrong index', 70],
  ['- one\n- two', 30],
] as const;

type Fake = Awaited<ReturnType<typeof startAnthropicFake>>;
let anthropic: Fake;
let openai: Fake;

beforeAll(async () => {
  [anthropic, openai] = await Promise.all([startAnthropicFake(), startOpenAIFake()]);
});
afterAll(async () => {
  await Promise.all([anthropic.stop(), openai.stop()]);
});

let service: ProviderService;

beforeEach(() => {
  anthropic.reset();
  openai.reset();
  setTransport(createMemoryPlatform().transport);
  for (const level of ['debug', 'info', 'warn', 'error', 'log'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  service = new ProviderService({ sleep: async () => {} });
  const conn = (providerId: string, baseUrl: string, selectedModel: string): ProviderConnection => ({
    providerId,
    authMethod: 'api_key',
    apiKey: `sk-${providerId}-bench`,
    baseUrl,
    selectedModel,
    isConnected: true,
  });
  service.loadConnections([conn('claude', anthropic.url, 'claude-haiku-4-5-20251001'), conn('openai', `${openai.url}/v1`, 'gpt-4o')]);
});
afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

// Scripted per prompt, each answer delivered in pieces with pauses.
const script = (fake: Fake, answers: ReadonlyArray<readonly [string, number]>) =>
  fake.script(answers.map(([text]) => ({ text, chunkSize: 16, delayMs: 3 })));

// A clock that moves only by what the wrapped service says each answer took.
function timed(latencies: Record<string, number>): { service: BenchmarkChat; now: () => number } {
  let t = 1000;
  return {
    now: () => t,
    service: {
      chat: async (id, messages) => {
        try {
          return await service.chat(id, messages);
        } finally {
          t += latencies[id];
        }
      },
    },
  };
}

describe('runBenchmark against the provider fakes', () => {
  it('twelve runs one after another, reported 1 to 12 of 12; each prompt alone with the selected model', async () => {
    script(anthropic, GOOD);
    script(openai, WEAK);
    const reports: BenchmarkProgress[] = [];
    const seenAtReport: number[] = [];
    const results = await runBenchmark(
      ['claude', 'openai'],
      (p) => {
        reports.push(p);
        seenAtReport.push(anthropic.requests.length + openai.requests.length);
      },
      { service },
    );

    const roles = BENCHMARK_TASKS.map((t) => t.role);
    expect(reports).toEqual(
      [...roles.map((r) => ['claude', r]), ...roles.map((r) => ['openai', r])].map(([currentProvider, currentRole], i) => ({
        current: i + 1,
        total: 12,
        currentProvider,
        currentRole,
      })),
    );
    // Each run is reported before its request and after the previous answer.
    expect(seenAtReport).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);

    const prompts = BENCHMARK_TASKS.map((t) => t.prompt);
    for (const [fake, model] of [
      [anthropic, 'claude-haiku-4-5-20251001'],
      [openai, 'gpt-4o'],
    ] as const) {
      expect(fake.requests.map((r) => r.body.model)).toEqual(Array(6).fill(model));
      expect(fake.requests.map((r) => r.body.messages)).toEqual(prompts.map((content) => [{ role: 'user', content }]));
    }

    expect(results.map(({ providerId, role, score, error }) => ({ providerId, role, score, error }))).toEqual([
      ...GOOD.map(([, score], i) => ({ providerId: 'claude', role: roles[i], score, error: undefined })),
      ...WEAK.map(([, score], i) => ({ providerId: 'openai', role: roles[i], score, error: undefined })),
    ]);
    for (const r of results) expect(r.latencyMs).toBeGreaterThan(0);
    expect(recommendAssignments(results)).toEqual(Object.fromEntries(roles.map((r) => [r, 'claude'])));
  });

  it('a provider failing every request scores 0 with its error and is recommended for nothing; a role without success is left out', async () => {
    script(anthropic, GOOD.slice(0, 4));
    anthropic.script({ status: 529, message: 'Overloaded' });
    script(anthropic, GOOD.slice(5));
    openai.script(Array.from({ length: 6 }, () => ({ status: 500, message: 'kaputt' })));
    const { service: clocked, now } = timed({ claude: 40, openai: 7.5 });

    const results = await runBenchmark(['openai', 'claude'], undefined, { service: clocked, now });

    expect(results).toHaveLength(12);
    const failed = results.filter((r) => r.error !== undefined);
    expect(failed.map((r) => `${r.providerId}/${r.role}`)).toEqual([
      ...BENCHMARK_TASKS.map((t) => `openai/${t.role}`),
      'claude/debugger',
    ]);
    for (const r of failed) {
      expect(r.score).toBe(0);
      expect(r.error).toMatch(r.providerId === 'openai' ? /kaputt/ : /Overloaded/);
      expect(r.latencyMs).toBe(r.providerId === 'openai' ? 7.5 : 40);
    }
    expect(anthropic.requests).toHaveLength(6);
    expect(openai.requests).toHaveLength(6);
    expect(recommendAssignments(results)).toEqual({
      architect: 'claude',
      coder: 'claude',
      reviewer: 'claude',
      tester: 'claude',
      researcher: 'claude',
    });
  });

  it('equal scores go to the lower latency', async () => {
    script(anthropic, GOOD);
    script(openai, GOOD);
    const slowClaude = timed({ claude: 300, openai: 120.25 });
    const results = await runBenchmark(['claude', 'openai'], undefined, slowClaude);
    expect(results.map((r) => r.latencyMs)).toEqual([...Array(6).fill(300), ...Array(6).fill(120.25)]);
    expect(new Set(Object.values(recommendAssignments(results)))).toEqual(new Set(['openai']));

    script(anthropic, GOOD);
    script(openai, GOOD);
    const slowOpenAI = timed({ claude: 80, openai: 81 });
    expect(new Set(Object.values(recommendAssignments(await runBenchmark(['claude', 'openai'], undefined, slowOpenAI))))).toEqual(
      new Set(['claude']),
    );
  });

  it('a higher score beats a lower latency', () => {
    const results = [
      { providerId: 'fast', role: 'coder', score: 60, latencyMs: 1 },
      { providerId: 'good', role: 'coder', score: 61, latencyMs: 900 },
      { providerId: 'broken', role: 'coder', score: 0, latencyMs: 0, error: 'x' },
      { providerId: 'broken', role: 'tester', score: 0, latencyMs: 0, error: 'x' },
    ];
    expect(recommendAssignments(results)).toEqual({ coder: 'good' });
  });
});
