// The messenger relay poller: fetches the unread messages of the user's
// messenger chats from the maker's server every 2.5 s and hands each new
// incoming one to the messenger router, which answers, forwards and marks it
// read. The router sits in a higher layer; the app registers its loader with
// `setMessengerRouter`, and it is loaded at the first message.
import { getClock, type TimerId } from '../../base/clock';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { relayTokenOf } from '../../platform/settings';
import { debugLog } from '../logger';
import { MAKER_PATHS } from '../makerServer';
import { useWorkspaceStore } from '../workspaces/workspaceStore';
import { relayRequest } from './relayRequest';

const LOG = 'TelegramPoller';

export const FIRST_POLL_MS = 500;
export const POLL_INTERVAL_MS = 2_500;
export const NO_TOKEN_INTERVAL_MS = 10_000;
export const NOT_FOUND_INTERVAL_MS = 30_000;
export const MAX_BACKOFF_MS = 30_000;
/** Failures in a row after which the poll interval grows. */
const BACKOFF_AFTER = 5;
/** Failures in a row that are logged. */
const LOGGED_FAILURES = 3;
const MAX_SEEN_IDS = 500;
const SEEN_IDS_KEPT = 200;
const MESSENGER_MARK = '[MESSENGER]';
export const NOT_JSON_TEXT = 'Antwort ist kein JSON';

/** One relay message. */
export interface TelegramMessage {
  id: string | number;
  telegram_message_id?: string | number | null;
  chat_id: string | number;
  text?: string | null;
  sender_username?: string | null;
  username?: string;
  direction?: string | null;
  metadata?: { photo_url?: string | null; [key: string]: unknown } | null;
}

/** What the poller needs of the messenger router. */
export interface MessengerRouter {
  route(message: TelegramMessage, token: string): Promise<boolean>;
}

let loadRouter: (() => Promise<MessengerRouter>) | null = null;

/** Registers how the messenger router is loaded (the app does this at start). */
export function setMessengerRouter(loader: (() => Promise<MessengerRouter>) | null): void {
  loadRouter = loader;
}

function hasTokenedMessenger(ws: WorkspaceConfig): boolean {
  return ws.telegram?.enabled === true && relayTokenOf(ws.name) !== '';
}

/**
 * The relay token: the active workspace's, else that of the first workspace
 * in the list whose messenger settings are enabled and carry a token, else "".
 */
export function findRelayToken(): string {
  const { activeWorkspace, workspaces } = useWorkspaceStore.getState();
  if (activeWorkspace) {
    const own = relayTokenOf(activeWorkspace.name);
    if (own !== '') return own;
  }
  const first = workspaces.find(hasTokenedMessenger);
  return first ? relayTokenOf(first.name) : '';
}

/** The messages of a relay answer: a JSON array, or an object's `messages`; anything else is none. */
function messagesOf(data: unknown): TelegramMessage[] {
  if (Array.isArray(data)) return data as TelegramMessage[];
  if (typeof data === 'object' && data !== null && Array.isArray((data as { messages?: unknown }).messages))
    return (data as { messages: TelegramMessage[] }).messages;
  return [];
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export class TelegramPollerService {
  private running = false;
  private timer: TimerId | null = null;
  /** A poll under way; the next is scheduled only when it has finished. */
  private polling: Promise<number> | null = null;
  private processedIds = new Set<string>();
  private consecutiveErrors = 0;
  readonly stats = { received: 0, routed: 0, errors: 0, lastPoll: 0 };

  start(): void {
    if (this.running) return;
    this.running = true;
    this.consecutiveErrors = 0;
    debugLog.info(LOG, 'Gestartet');
    // A poll still running from before a stop schedules the next itself.
    if (!this.polling) this.schedule(FIRST_POLL_MS);
  }

  stop(): void {
    this.running = false;
    this.clearTimer();
    debugLog.info(LOG, 'Gestoppt');
  }

  isRunning(): boolean {
    return this.running;
  }

  private clearTimer(): void {
    if (this.timer !== null) getClock().clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(ms: number): void {
    this.clearTimer();
    if (!this.running) return;
    this.timer = getClock().setTimeout(() => {
      this.timer = null;
      const poll = this.poll().finally(() => {
        this.polling = null;
      });
      this.polling = poll;
      void poll.then((next) => this.schedule(next));
    }, ms);
  }

  /** One poll; answers the wait before the next. */
  private async poll(): Promise<number> {
    if (!this.running) return POLL_INTERVAL_MS;
    const token = findRelayToken();
    if (token === '') return NO_TOKEN_INTERVAL_MS;
    try {
      this.stats.lastPoll = getClock().now();
      const res = await relayRequest(MAKER_PATHS.relayUnread, token);
      if (res.status === 404) {
        debugLog.warn(LOG, 'Telegram API Endpoint nicht gefunden');
        return NOT_FOUND_INTERVAL_MS;
      }
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      // A proxy's or portal's page is no answer of the relay.
      if (res.data === undefined) throw new Error(NOT_JSON_TEXT);
      this.consecutiveErrors = 0;
      for (const message of messagesOf(res.data)) this.take(message, token);
    } catch (err) {
      this.consecutiveErrors += 1;
      this.stats.errors += 1;
      if (this.consecutiveErrors <= LOGGED_FAILURES) debugLog.warn(LOG, `Poll-Fehler: ${errorText(err)}`);
    }
    return this.consecutiveErrors > BACKOFF_AFTER ? Math.min(MAX_BACKOFF_MS, POLL_INTERVAL_MS * this.consecutiveErrors) : POLL_INTERVAL_MS;
  }

  private take(raw: TelegramMessage, token: string): void {
    if (typeof raw !== 'object' || raw === null) return;
    const id = String(raw.id);
    if (this.processedIds.has(id)) return;
    const text = typeof raw.text === 'string' ? raw.text : '';
    const marked = text.startsWith(MESSENGER_MARK);
    if (raw.direction != null && raw.direction !== 'incoming' && !marked) {
      this.remember(id);
      return;
    }
    const message: TelegramMessage = {
      ...raw,
      text: marked ? text.replace(`${MESSENGER_MARK} `, '') : raw.text,
      username: raw.sender_username || raw.username || '',
    };
    this.remember(id);
    this.stats.received += 1;
    const shown = raw.telegram_message_id ?? raw.id;
    debugLog.info(LOG, `Nachricht #${shown} von @${message.username}: ${(message.text ?? '').slice(0, 60)}`);
    void this.route(message, token);
  }

  private remember(id: string): void {
    this.processedIds.add(id);
    if (this.processedIds.size > MAX_SEEN_IDS) this.processedIds = new Set([...this.processedIds].slice(-SEEN_IDS_KEPT));
  }

  private async route(message: TelegramMessage, token: string): Promise<void> {
    try {
      if (!loadRouter) throw new Error('Messenger-Router nicht angebunden');
      const router = await loadRouter();
      if (await router.route(message, token)) this.stats.routed += 1;
    } catch (err) {
      debugLog.warn(LOG, `Route-Fehler: ${errorText(err)}`);
      this.stats.errors += 1;
    }
  }
}

export const telegramPollerService = new TelegramPollerService();
