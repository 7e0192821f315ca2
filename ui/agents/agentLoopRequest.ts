// One request of the agent loop: retries with back-off, the retry-after wait,
// the bound of one attempt (its streamed answer included) and safe reads of
// the streamed body. Every wait runs on the shared clock.
import { getClock } from '../base/clock';
import { debugLog } from '../services/logger';
import { MAX_RETRIES, REQUEST_TIMEOUT_MS, RETRY_AFTER_CAP_MS, RETRY_BASE_DELAY_MS, RETRYABLE_STATUS_CODES } from './agentLoopTypes';

export function abortError(): Error {
  const err = new Error('Aborted');
  err.name = 'AbortError';
  return err;
}

export function isAbortError(err: unknown): boolean {
  return typeof err === 'object' && err !== null && (err as { name?: unknown }).name === 'AbortError';
}

export function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function toError(err: unknown): Error {
  if (err instanceof Error) return err;
  if (typeof err === 'object' && err !== null && typeof (err as { message?: unknown }).message === 'string') {
    const copy = new Error((err as { message: string }).message);
    const name = (err as { name?: unknown }).name;
    if (typeof name === 'string') copy.name = name;
    return copy;
  }
  return new Error(String(err));
}

export function sleep(ms: number): Promise<void> {
  if (ms <= 0) return Promise.resolve();
  return new Promise((resolve) => getClock().setTimeout(resolve, ms));
}

function timeoutError(): Error {
  const err = new Error('The operation timed out.');
  err.name = 'TimeoutError';
  return err;
}

/** Seconds of a retry-after header: a number, NaN when it is none, undefined without the header. */
function retryAfterSeconds(res: Response): number | undefined {
  const value = res.headers.get('retry-after');
  if (value === null) return undefined;
  const trimmed = value.trim();
  return trimmed === '' ? Number.NaN : Number(trimmed);
}

async function errorBodyMessage(res: Response): Promise<string | undefined> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(await res.text());
  } catch {
    return undefined;
  }
  const error = typeof parsed === 'object' && parsed !== null ? (parsed as { error?: unknown }).error : undefined;
  const message = typeof error === 'object' && error !== null ? (error as { message?: unknown }).message : undefined;
  return typeof message === 'string' && message !== '' ? message : undefined;
}

/** The body's `error.message`, when the body is JSON and has one. */
export const providerErrorMessage = errorBodyMessage;

/** Ends the bound of the attempt that produced a reply (once its body is read). */
const attemptReleases = new WeakMap<Response, () => void>();

export function releaseAttempt(res: Response): void {
  const release = attemptReleases.get(res);
  attemptReleases.delete(res);
  release?.();
}

type Fetch = (url: string, init: RequestInit) => Promise<Response>;

/**
 * Sends one request, up to 4 attempts. The reply's attempt bound stays armed
 * until `releaseAttempt` is called for it: a body still streaming 90 s after
 * its attempt began is cut off with a time-out error.
 */
export async function fetchWithRetry(
  fetchFn: Fetch,
  url: string,
  request: RequestInit,
  label: string,
  signal: AbortSignal,
): Promise<Response> {
  let lastError: unknown;
  for (let attempt = 0; attempt <= MAX_RETRIES; attempt++) {
    if (signal.aborted) throw abortError();
    const clock = getClock();
    const bound = new AbortController();
    const follow = () => bound.abort(signal.reason ?? abortError());
    signal.addEventListener('abort', follow, { once: true });
    const timer = clock.setTimeout(() => bound.abort(timeoutError()), REQUEST_TIMEOUT_MS);
    const release = () => {
      clock.clearTimeout(timer);
      signal.removeEventListener('abort', follow);
    };
    const backoff = RETRY_BASE_DELAY_MS * 2 ** attempt;

    let res: Response;
    try {
      res = await fetchFn(url, { ...request, signal: bound.signal });
    } catch (err) {
      release();
      if (isAbortError(err) || signal.aborted) throw isAbortError(err) ? err : abortError();
      lastError = err;
      if (attempt < MAX_RETRIES) {
        debugLog.warn('api', `Netzwerk-Fehler, Retry ${attempt + 1}/${MAX_RETRIES}`, { error: messageOf(err), waitMs: backoff });
        await sleep(backoff);
      }
      continue;
    }

    if (res.ok || !RETRYABLE_STATUS_CODES.includes(res.status)) {
      debugLog.apiResponse(res.status, label);
      if (res.ok) attemptReleases.set(res, release);
      else release();
      return res;
    }

    release();
    debugLog.apiRetry(attempt + 1, MAX_RETRIES, res.status, backoff);
    const seconds = retryAfterSeconds(res);
    if (attempt < MAX_RETRIES) {
      res.body?.cancel().catch(() => {});
      const wait = seconds === undefined ? backoff : Number.isFinite(seconds) ? Math.min(Math.max(0, seconds * 1000), RETRY_AFTER_CAP_MS) : 0;
      await sleep(wait);
      continue;
    }
    const detail = await errorBodyMessage(res);
    const retry = seconds !== undefined && Number.isFinite(seconds) && seconds !== 0 ? ` (retry-after: ${seconds}s)` : '';
    throw new Error(`${label} API Fehler: HTTP ${res.status}${retry}${detail ? ` - ${detail}` : ''} (nach ${MAX_RETRIES} Retries)`);
  }
  throw lastError !== undefined ? toError(lastError) : new Error(`${label} API nicht erreichbar nach ${MAX_RETRIES} Retries`);
}

export type SafeRead = { done: false; value: Uint8Array } | { done: true; value?: undefined; error?: unknown };

/** The next chunk of a body, or {done: true, error} when reading fails. */
export async function readStreamSafely(reader: ReadableStreamDefaultReader<Uint8Array>): Promise<SafeRead> {
  try {
    const { done, value } = await reader.read();
    return done ? { done: true } : { done: false, value };
  } catch (error) {
    debugLog.streamError('Stream read fehlgeschlagen', messageOf(error));
    return { done: true, error };
  }
}

/**
 * The request body as JSON.stringify writes it, with each element of its lists
 * (tools, messages) written once and taken from `cache` in later rounds: a run
 * sends the same tools and a conversation that only grows, round after round.
 * The elements must not change once written (the loop only appends).
 */
export function bodyJson(body: Record<string, unknown>, cache: WeakMap<object, string>): string {
  const parts: string[] = [];
  for (const [key, value] of Object.entries(body)) {
    if (value === undefined || typeof value === 'function' || typeof value === 'symbol') continue;
    const text = Array.isArray(value) ? `[${value.map((el) => elementJson(el, cache)).join(',')}]` : JSON.stringify(value);
    parts.push(`${JSON.stringify(key)}:${text}`);
  }
  return `{${parts.join(',')}}`;
}

function elementJson(value: unknown, cache: WeakMap<object, string>): string {
  if (value === null || typeof value !== 'object') return JSON.stringify(value) ?? 'null';
  let text = cache.get(value);
  if (text === undefined) {
    text = JSON.stringify(value);
    cache.set(value, text);
  }
  return text;
}
