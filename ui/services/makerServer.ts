// Requests to the maker's server: SERVER_BASE_URL followed by the path, one of
// the server's kinds of authentication, JSON bodies, the caller's own time-out
// through an abort signal and no retry. Every answer that arrives is handed to
// the caller with its status (the caller words its own texts); a request that
// never got an answer rejects with a MakerRequestError. While SERVER_BASE_URL is
// empty every request fails at once, without being sent.
//
// Log lines name the method, the path without its query and the status; no
// header and no token is ever logged.
import { getClock } from '../base/clock';
import { agentAuthorization } from './auth';
import { debugLog } from './logger';
import { getServerBaseUrl, getSetting } from '../platform/settings';

/** Paths below SERVER_BASE_URL. */
export const MAKER_PATHS = {
  hub: '/api/v1/hub',
  hubSocket: '/ws/hub/',
  tasks: '/api/v1/tasks/',
  taskLists: '/api/v1/tasks/lists/',
  automations: '/api/v1/automations/',
  tools: '/api/v1/tools/',
  toolsBlocked: '/api/v1/tools/blocked/',
  hosting: '/api/v1/hosting',
  relayUnread: '/api/v1/telegram/messages/?unread=true',
  relayMarkRead: '/api/v1/telegram/messages/mark-read/',
  relaySend: '/api/v1/telegram/messages/send/',
  relayAlert: '/api/telegram/send',
  policy: '/api/v1/heart/herz/',
  briefing: '/api/v1/devlog/briefing/',
  communicationTrigger: '/api/v1/communication/trigger/',
  syncFiles: '/api/sync/files',
  syncKnowledge: '/api/sync/knowledge',
  updateFeed: '/static/downloads/desktop-latest.json',
  installer: '/static/downloads/MorvikDesktop-setup.exe',
  downloadPage: '/desktop/',
} as const;

/**
 * How a request authenticates:
 * - agent: "Authorization: Agent <token>" with the account session's agent
 *   token (or the given one), the empty value when there is none;
 * - relay: "X-API-Token" with a workspace's relay token;
 * - shared: "X-API-Token" with SHARED_API_TOKEN (also the sync token);
 * - none: no credential header at all.
 */
export type MakerAuth = { kind: 'agent'; token?: string } | { kind: 'relay'; token: string } | { kind: 'shared' } | { kind: 'none' };

export interface MakerRequestOptions {
  method?: string;
  auth: MakerAuth;
  /** Sent as JSON. */
  body?: unknown;
  /** "Content-Type: application/json" also without a body (some services ask for it on every request). */
  jsonContentType?: boolean;
  /** The caller's time-out or cancellation. */
  signal?: AbortSignal;
  /** Ends the request after `ms` on the app clock; it then rejects as 'aborted' with `text`. */
  timeout?: { ms: number; text: string };
}

export interface MakerResponse {
  status: number;
  /** The reason text of the status line ("Not Found"); may be empty. */
  statusText: string;
  ok: boolean;
  /** The body as text. */
  text: string;
  /** The body parsed as JSON, or undefined when it is not JSON. */
  data: unknown;
}

export type MakerFailure = 'no-server' | 'aborted' | 'network';

export class MakerRequestError extends Error {
  constructor(
    readonly kind: MakerFailure,
    message: string,
  ) {
    super(message);
    this.name = 'MakerRequestError';
  }
}

export const NO_SERVER_TEXT = 'Kein Server eingestellt (SERVER_BASE_URL ist leer)';
/** What a caller hears when the server gave no answer; the web view's own words go to the log. */
export const UNREACHABLE_SERVER_TEXT = 'Server nicht erreichbar';

function credentialHeaders(auth: MakerAuth): Record<string, string> {
  switch (auth.kind) {
    case 'agent':
      return { Authorization: auth.token !== undefined ? (auth.token ? `Agent ${auth.token}` : '') : agentAuthorization() };
    case 'relay':
      return { 'X-API-Token': auth.token };
    case 'shared':
      return { 'X-API-Token': getSetting('SHARED_API_TOKEN') };
    case 'none':
      return {};
  }
}

function pathForLog(path: string): string {
  const cut = path.search(/[?#]/);
  return cut < 0 ? path : path.slice(0, cut);
}

/** The full address of a path, or "" while no server is set. */
export function makerUrl(path: string): string {
  const base = getServerBaseUrl();
  return base === '' ? '' : base + path;
}

/** Sends one request to the maker's server. Resolves with every answer; rejects only when none came. */
export async function makerRequest(path: string, options: MakerRequestOptions): Promise<MakerResponse> {
  const { timeout } = options;
  if (!timeout) return sendRequest(path, options);
  const clock = getClock();
  const controller = new AbortController();
  const timer = clock.setTimeout(() => controller.abort(), timeout.ms);
  try {
    return await sendRequest(path, { ...options, signal: controller.signal });
  } catch (err) {
    if (err instanceof MakerRequestError && err.kind === 'aborted') throw new MakerRequestError('aborted', timeout.text);
    throw err;
  } finally {
    clock.clearTimeout(timer);
  }
}

async function sendRequest(path: string, options: MakerRequestOptions): Promise<MakerResponse> {
  const method = (options.method ?? 'GET').toUpperCase();
  const url = makerUrl(path);
  if (url === '') throw new MakerRequestError('no-server', NO_SERVER_TEXT);
  const headers: Record<string, string> = credentialHeaders(options.auth);
  const hasBody = options.body !== undefined;
  if (hasBody || options.jsonContentType) headers['Content-Type'] = 'application/json';
  const started = Date.now();
  let res: Response;
  try {
    res = await fetch(url, {
      method,
      headers,
      body: hasBody ? JSON.stringify(options.body) : undefined,
      signal: options.signal,
      credentials: 'omit',
    });
  } catch (err) {
    const aborted = options.signal?.aborted === true;
    const message = aborted ? 'Zeitlimit oder Abbruch' : err instanceof Error ? err.message : String(err);
    debugLog.warn('maker', `${method} ${pathForLog(path)} ohne Antwort`, { error: message, ms: Date.now() - started });
    throw new MakerRequestError(aborted ? 'aborted' : 'network', aborted ? message : UNREACHABLE_SERVER_TEXT);
  }
  let text: string;
  try {
    text = await res.text();
  } catch (err) {
    const aborted = options.signal?.aborted === true;
    const message = aborted ? 'Zeitlimit oder Abbruch' : err instanceof Error ? err.message : String(err);
    debugLog.warn('maker', `${method} ${pathForLog(path)} Antwort abgebrochen`, { status: res.status, error: message });
    throw new MakerRequestError(aborted ? 'aborted' : 'network', aborted ? message : UNREACHABLE_SERVER_TEXT);
  }
  let data: unknown;
  try {
    data = text === '' ? undefined : JSON.parse(text);
  } catch {
    data = undefined;
  }
  debugLog.debug('maker', `${method} ${pathForLog(path)} -> ${res.status}`, { ms: Date.now() - started });
  return { status: res.status, statusText: res.statusText, ok: res.ok, text, data };
}

/**
 * The entries of a list answer in the shapes the server uses: a JSON array, or
 * an object holding the array under `results` or `messages`; anything else is
 * no entries.
 */
export function readList<T = unknown>(data: unknown): T[] {
  if (Array.isArray(data)) return data as T[];
  if (typeof data === 'object' && data !== null) {
    const record = data as Record<string, unknown>;
    if (Array.isArray(record.results)) return record.results as T[];
    if (Array.isArray(record.messages)) return record.messages as T[];
  }
  return [];
}
