// The web arms: web_search (the back end's search), api_test (one HTTP
// request with curl, locally or on a remote project's server) and tech_news
// (trending repositories, the AI providers' status pages, the npm audit of the
// workspace's first local folder).
import { getClock } from '../../base/clock';
import { invoke } from '../../platform';
import { httpGetLine, httpRequestLine, npmAuditLine } from '../../platform/commandLines';
import { getSetting } from '../../platform/settings';
import { sshManager } from '../../services/panels/sshManager';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { truncateToolOutput } from '../toolGuards';
import type { CommandOutput } from '../types';
import { inputText, type ToolArm } from './armTypes';

// ---- web_search ----

interface SearchResult {
  title?: unknown;
  url?: unknown;
  snippet?: unknown;
}

/** A positive number of results, or null for the back end's default. */
function maxResultsOf(value: unknown): number | null {
  const n = typeof value === 'number' ? value : Number(value ?? NaN);
  return Number.isFinite(n) && n >= 1 ? Math.floor(n) : null;
}

const text = (v: unknown): string => (v === undefined || v === null ? '' : String(v));

export const webSearch: ToolArm = async (input) => {
  const query = inputText(input, 'query');
  if (!query) throw new Error('query is required');
  const results = (await invoke('web_search', { query, maxResults: maxResultsOf(input.max_results) })) as SearchResult[];
  if (!Array.isArray(results) || results.length === 0) return 'Keine Suchergebnisse gefunden.';
  return results.map((r, i) => `${i + 1}. ${text(r.title)}\n   ${text(r.url)}\n   ${text(r.snippet)}`).join('\n\n');
};

// ---- api_test ----

export const DEFAULT_API_TIMEOUT_SECONDS = 30;
const HEADERS_JSON_TEXT = 'headers muss gueltiges JSON sein';

/** The headers of the JSON text as name and value pairs (an array's entries are named 0, 1, ...). */
function headerPairs(json: string): Array<[string, string]> {
  if (!json) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(json);
  } catch {
    throw new Error(HEADERS_JSON_TEXT);
  }
  if (parsed === null || typeof parsed !== 'object') return [];
  return Object.entries(parsed as Record<string, unknown>).map(([name, value]) => [
    name,
    typeof value === 'string' ? value : (JSON.stringify(value) ?? String(value)),
  ]);
}

function secondsOf(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value ?? NaN);
  return Number.isFinite(n) && n > 0 ? n : DEFAULT_API_TIMEOUT_SECONDS;
}

/** The write-out block at the very end of curl's output; a body holding the markers changes nothing. */
const WRITE_OUT_BLOCK = /\n---HTTP_STATUS:(\d+)---\nTIME_TOTAL:([0-9.,]+)s$/;

export interface HttpReading {
  status: string;
  time: string;
  body: string;
}

/** Status, time and body of curl's output with the write-out block. */
export function readHttpOutput(stdout: string): HttpReading {
  const m = WRITE_OUT_BLOCK.exec(stdout);
  if (!m) return { status: 'unknown', time: 'unknown', body: stdout };
  return { status: m[1], time: m[2], body: stdout.slice(0, m.index) };
}

export const apiTest: ToolArm = async (input, ctx) => {
  const url = inputText(input, 'url');
  if (!url) throw new Error('url is required');
  const method = inputText(input, 'method') || 'GET';
  const seconds = secondsOf(input.timeout);
  const headers = headerPairs(inputText(input, 'headers'));
  const body = text(input.body) === '' ? null : text(input.body);
  const line = httpRequestLine({ url, method, maxTimeSeconds: seconds, headers, body });
  const timeoutMs = (seconds + 5) * 1000;
  const out: CommandOutput = ctx.serverId
    ? await sshManager.executeCommand(ctx.serverId, line, null, timeoutMs)
    : await invoke('execute_command', { command: line, cwd: null, timeoutMs });
  const r = readHttpOutput(out.stdout ?? '');
  return `${method} ${url}\nStatus: ${r.status}\nZeit: ${r.time}s\n\nResponse:\n${truncateToolOutput(r.body)}`;
};

// ---- tech_news ----

export const DEFAULT_NEWS_LIMIT = 10;
const TRENDING_TIMEOUT_MS = 15_000;
const STATUS_TIMEOUT_MS = 5_000;
const AUDIT_TIMEOUT_MS = 15_000;
const DAY_MS = 86_400_000;
export const TRENDING_DAYS = 30;
export const TRENDING_FAILED = 'GitHub Trending konnte nicht geladen werden';
export const AUDIT_FAILED = 'Security-Check: Konnte npm audit nicht ausfuehren';

function limitOf(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value ?? NaN);
  return Number.isInteger(n) && n >= 1 ? n : DEFAULT_NEWS_LIMIT;
}

/** The day (YYYY-MM-DD, UTC) from which pushes count as trending. */
export function trendingSince(nowMs: number): string {
  return new Date(nowMs - TRENDING_DAYS * DAY_MS).toISOString().slice(0, 10);
}

/** The repository search address for the trending list. */
export function trendingUrl(apiBase: string, limit: number, nowMs: number): string {
  return `${apiBase}/search/repositories?q=stars:>100+pushed:>${trendingSince(nowMs)}&sort=stars&order=desc&per_page=${limit}`;
}

function firstChars(value: string, n: number): string {
  return Array.from(value).slice(0, n).join('');
}

async function trendingLines(limit: number): Promise<string[]> {
  const url = trendingUrl(getSetting('GITHUB_API_URL'), limit, getClock().now());
  const out = await invoke('execute_command', { command: httpGetLine(url), cwd: null, timeoutMs: TRENDING_TIMEOUT_MS });
  if (out.exit_code !== 0) return [TRENDING_FAILED];
  let items: unknown;
  try {
    items = (JSON.parse(out.stdout) as { items?: unknown } | null)?.items;
  } catch {
    return [TRENDING_FAILED];
  }
  if (!Array.isArray(items)) return [TRENDING_FAILED];
  return items.slice(0, limit).map((item) => {
    const r = (item ?? {}) as { full_name?: unknown; stargazers_count?: unknown; description?: unknown };
    const description = typeof r.description === 'string' ? firstChars(r.description, 80) : '';
    return `${text(r.full_name)} (${text(r.stargazers_count)} Stars) — ${description}`;
  });
}

/** One provider's status line: its description, "OK", or nothing when the page answers with an error status. */
async function statusLine(name: string, base: string): Promise<string | null> {
  const controller = new AbortController();
  const clock = getClock();
  const timer = clock.setTimeout(() => controller.abort(), STATUS_TIMEOUT_MS);
  try {
    const res = await fetch(`${base}/api/v2/status.json`, { signal: controller.signal, credentials: 'omit' });
    if (!res.ok) return null;
    const data = (await res.json()) as { status?: { description?: unknown } } | null;
    const description = data?.status?.description;
    return `${name}: ${typeof description === 'string' && description !== '' ? description : 'OK'}`;
  } catch {
    return `${name}: Status nicht erreichbar`;
  } finally {
    clock.clearTimeout(timer);
  }
}

async function providerLines(): Promise<string[]> {
  const [anthropic, openai] = await Promise.all([
    statusLine('Anthropic', getSetting('ANTHROPIC_STATUS_URL')),
    statusLine('OpenAI', getSetting('OPENAI_STATUS_URL')),
  ]);
  const lines = ['=== KI-Provider Updates ==='];
  if (anthropic) lines.push(anthropic);
  if (openai) lines.push(openai);
  lines.push(
    '',
    `Tipp: Pruefe ${getSetting('ANTHROPIC_CHANGELOG_URL')} und ${getSetting('OPENAI_CHANGELOG_URL')} fuer neue Features`,
  );
  return lines;
}

/**
 * npm's counts of high, moderate and low findings. npm exits 1 when it finds
 * any, so its output is read whatever the exit code; an answer without the
 * counts (npm's error object, no output) is a failed check.
 */
async function securityLines(): Promise<string[]> {
  const folder = useWorkspaceStore.getState().activeWorkspace?.local_paths?.[0];
  if (!folder) return [];
  const out = await invoke('execute_command', { command: npmAuditLine(folder), cwd: null, timeoutMs: AUDIT_TIMEOUT_MS });
  let counts: unknown;
  try {
    const report = JSON.parse(out.stdout || '{}') as { metadata?: { vulnerabilities?: unknown } } | null;
    counts = report?.metadata?.vulnerabilities;
  } catch {
    return [AUDIT_FAILED];
  }
  if (counts === null || typeof counts !== 'object') return [AUDIT_FAILED];
  const v = counts as Record<string, unknown>;
  const n = (key: string) => (typeof v[key] === 'number' ? v[key] : 0);
  return [`npm Security: ${n('high')} hoch, ${n('moderate')} mittel, ${n('low')} niedrig`];
}

export const techNews: ToolArm = async (input) => {
  const topic = inputText(input, 'topic') || 'trending';
  let lines: string[] = [];
  if (topic === 'trending') lines = await trendingLines(limitOf(input.limit));
  else if (topic === 'releases' || topic === 'updates') lines = await providerLines();
  else if (topic === 'security') lines = await securityLines();
  return lines.length > 0 ? lines.join('\n') : `Keine Ergebnisse fuer "${topic}"`;
};

export const WEB_ARMS: Record<string, ToolArm> = {
  web_search: webSearch,
  api_test: apiTest,
  tech_news: techNews,
};
