// The live provider benchmark: six short tasks, one per agent role, sent to
// every given provider in turn. Each answer is scored 0 to 100 by a keyword
// evaluator; the best provider per role can then become that role's default.
//
// Runs never overlap, so one provider's latency does not disturb another's.
// A failing request scores 0 with its error and never stops the run.
import { getClock, systemClock } from '../base/clock';
import { providerService } from './providerService';
import type { ProviderMessage } from './wire';

export interface BenchmarkResult {
  providerId: string;
  role: string;
  score: number;
  /** Milliseconds from the request to its answer (or its failure). */
  latencyMs: number;
  /** Only when the request failed. */
  error?: string;
}

export interface BenchmarkProgress {
  /** 1-based number of the run about to start. */
  current: number;
  total: number;
  currentProvider: string;
  currentRole: string;
}

export interface BenchmarkTask {
  role: string;
  prompt: string;
  evaluate: (answer: string) => number;
}

/** What the benchmark needs of the provider service. */
export interface BenchmarkChat {
  chat(providerId: string, messages: ProviderMessage[]): Promise<{ content: string }>;
}

export interface BenchmarkOptions {
  /** The provider service to ask; the application's own one when left out. */
  service?: BenchmarkChat;
  /** Milliseconds for latencies (tests give their own). */
  now?: () => number;
}

const MAX_SCORE = 100;

// Every keyword test is a plain search: no flag but "i", so the dot never
// crosses a line break.
const has = (answer: string, pattern: RegExp) => pattern.test(answer);

function lines(answer: string): string[] {
  return answer.split(/\r\n|\r|\n/);
}

function countOccurrences(text: string, needle: string): number {
  let count = 0;
  for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + needle.length)) count++;
  return count;
}

function capped(score: number): number {
  return Math.min(score, MAX_SCORE);
}

export function evaluateArchitect(answer: string): number {
  const fileLines = lines(answer.trim()).filter((l) => l.trim() !== '').length;
  let score = Math.min(8 * fileLines, 50);
  if (has(answer, /route|controller|endpoint/i)) score += 20;
  if (has(answer, /model|schema|entity/i)) score += 20;
  if (has(answer, /config|env|app\./i)) score += 10;
  return capped(score);
}

export function evaluateCoder(answer: string): number {
  let score = 0;
  if (has(answer, /def fibonacci/i)) score += 30;
  if (has(answer, /memo|cache|dict|lru_cache/i)) score += 30;
  if (has(answer, /return/i)) score += 15;
  if (has(answer, /if.*n.*[<=>].*[01]|base.*case/i)) score += 15;
  if (answer.includes('```')) score += 10;
  return capped(score);
}

export function evaluateReviewer(answer: string): number {
  let score = 0;
  if (has(answer, /zero|null|none|0/i)) score += 40;
  if (has(answer, /type|int|float|string/i)) score += 20;
  if (has(answer, /error|exception|try|except/i)) score += 20;
  if (has(answer, /return|result/i)) score += 10;
  if (answer.length > 20) score += 10;
  return capped(score);
}

export function evaluateTester(answer: string): number {
  // "def test_" is counted as written: case matters here, and only here.
  let score = Math.min(25 * countOccurrences(answer, 'def test_'), 50);
  if (has(answer, /assert/i)) score += 25;
  if (has(answer, /import.*pytest|from.*pytest|def test_/i)) score += 15;
  if (has(answer, /negative|edge|zero|none/i)) score += 10;
  return capped(score);
}

export function evaluateDebugger(answer: string): number {
  let score = 0;
  if (has(answer, /i \+ 1|off.by.one|index|out of range|IndexError/i)) score += 60;
  if (has(answer, /items\[i\]|should be i not i\+1|remove.*\+.*1/i)) score += 30;
  if (answer.length > 10) score += 10;
  return capped(score);
}

export function evaluateResearcher(answer: string): number {
  const bullets = lines(answer).filter((l) => /^[\s]*[-•*\d.]/.test(l)).length;
  let score = Math.min(15 * bullets, 45);
  if (has(answer, /endpoint|url|resource/i)) score += 15;
  if (has(answer, /query|schema|type/i)) score += 15;
  if (has(answer, /over.?fetch|under.?fetch|flexible/i)) score += 15;
  if (answer.length > 50) score += 10;
  return capped(score);
}

export const BENCHMARK_TASKS: readonly BenchmarkTask[] = Object.freeze([
  {
    role: 'architect',
    prompt: 'Plan the file structure for a REST API with users and posts. List only the files (one per line), no explanation.',
    evaluate: evaluateArchitect,
  },
  {
    role: 'coder',
    prompt: 'Write a Python function `fibonacci(n)` that returns the nth Fibonacci number using memoization. Only code, no explanation.',
    evaluate: evaluateCoder,
  },
  {
    role: 'reviewer',
    prompt: 'Review this code for bugs: `def divide(a, b): return a / b`. List issues briefly.',
    evaluate: evaluateReviewer,
  },
  {
    role: 'tester',
    prompt: 'Write 3 pytest test cases for a function `add(a, b)` that adds two numbers. Only code.',
    evaluate: evaluateTester,
  },
  {
    role: 'debugger',
    prompt:
      'Find the bug: `def sum_list(items): total = 0; for i in range(len(items)): total += items[i + 1]; return total`. One line answer.',
    evaluate: evaluateDebugger,
  },
  {
    role: 'researcher',
    prompt: 'What is the difference between REST and GraphQL? Answer in exactly 3 bullet points.',
    evaluate: evaluateResearcher,
  },
]);

// Latencies come with fractions from the monotonic clock; a test's replaced
// clock is used as it is.
function defaultNow(): number {
  const clock = getClock();
  return clock === systemClock ? performance.now() : clock.now();
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/**
 * Sends every task to every provider, one run after another, and gives one
 * result per provider and task in run order. The caller loads the current
 * connections into the provider service first.
 */
export async function runBenchmark(
  providerIds: string[],
  onProgress?: (progress: BenchmarkProgress) => void,
  options: BenchmarkOptions = {},
): Promise<BenchmarkResult[]> {
  const service = options.service ?? providerService;
  const now = options.now ?? defaultNow;
  const total = providerIds.length * BENCHMARK_TASKS.length;
  const results: BenchmarkResult[] = [];
  let counter = 0;
  for (const providerId of providerIds) {
    for (const task of BENCHMARK_TASKS) {
      counter++;
      onProgress?.({ current: counter, total, currentProvider: providerId, currentRole: task.role });
      const started = now();
      try {
        const answer = await service.chat(providerId, [{ role: 'user', content: task.prompt }]);
        const latencyMs = now() - started;
        const content = typeof answer?.content === 'string' ? answer.content : '';
        results.push({ providerId, role: task.role, score: task.evaluate(content), latencyMs });
      } catch (err) {
        results.push({ providerId, role: task.role, score: 0, latencyMs: now() - started, error: messageOf(err) });
      }
    }
  }
  return results;
}

/**
 * The best provider per role: highest score, then lowest latency. Failed
 * requests do not count; a role without a successful result is left out.
 */
export function recommendAssignments(results: BenchmarkResult[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const { role } of BENCHMARK_TASKS) {
    const ok = results.filter((r) => r.role === role && r.error === undefined);
    if (ok.length === 0) continue;
    const best = [...ok].sort((a, b) => b.score - a.score || a.latencyMs - b.latencyMs)[0];
    out[role] = best.providerId;
  }
  return out;
}
