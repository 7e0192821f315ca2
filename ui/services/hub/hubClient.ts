// The hub client: this desktop's one connection to the maker's hub. REST
// operations for channels, messages, participants, agents and the commands of
// this device; one WebSocket on which the hub pushes messages, channel changes,
// typing notices and commands, kept alive with pings, reconnected with growing
// delays and replaced by REST polling when it cannot be held; a heartbeat that
// reports the device's presence. The client keeps no channels or messages: the
// hub store starts it, hands it the callbacks and keeps what arrives.
//
// Every command goes through `openCommand` before anything runs it: only a
// sealed command whose envelope opens, that has an id, that comes from a
// device listed in HUB_TRUSTED_DEVICES and that was not opened before (in this
// program run, or within the envelope's age window before a restart) is passed
// on. The socket's address and the token are never logged; the token goes into
// the socket's query encoded.
import { getClock, isoUtc, type TimerId } from '../../base/clock';
import { getSetting, subscribeSettings } from '../../platform/settings';
import { getAgentToken, useAuthStore } from '../auth';
import { makerRequest, MakerRequestError, makerUrl, MAKER_PATHS, NO_SERVER_TEXT, type MakerResponse } from '../makerServer';
import { useNotificationStore } from '../notifications';
import { cryptoService, type SealedPayload } from './crypto';
import { OpenedCommands, type OpenedCommandStore } from './openedCommands';

export const HUB_DEVICE = 'desktop';
export const POLL_INTERVAL_MS = 10_000;
export const HEARTBEAT_INTERVAL_MS = 60_000;
export const PING_INTERVAL_MS = 30_000;
export const WS_MAX_RETRIES = 10;
export const WS_RETRY_WHILE_POLLING_MS = 60_000;
export const MAX_CHANNEL_PAGES = 100;
export const DEFAULT_MESSAGE_LIMIT = 50;
export const NO_TOKEN_TEXT = 'Kein Agent-Token';
/** The bound of every REST call: a stalled request must not stop polling for good. */
export const REST_TIMEOUT_MS = 30_000;
export const UNREACHABLE_TEXT = 'Hub-Server nicht erreichbar';
export const REST_TIMEOUT_TEXT = 'Hub-Server antwortet nicht (Zeitlimit 30 s)';
export const NOT_JSON_TEXT = 'Hub API Fehler: Antwort ist kein JSON';

/** The wait before the reconnect after the n-th consecutive close: 2, 4, 8, 16, then 30 s. */
export function reconnectDelayMs(n: number): number {
  return Math.min(2000 * 2 ** (n - 1), 30_000);
}

/** "Command-Verifizierung fehlgeschlagen: {reason}". */
export function commandRejectedText(reason: string): string {
  return `Command-Verifizierung fehlgeschlagen: ${reason}`;
}

export const REJECT_UNSEALED = 'unversiegelt';
export const REJECT_KEYS_NOT_READY = 'Schluessel nicht bereit';
export const REJECT_NO_ID = 'ohne id';
export const rejectDeviceText = (device: string) => `Geraet nicht freigegeben: ${device}`;
export const DEVICE_TOAST_TITLE = 'Hub-Befehl abgelehnt';
export const deviceToastText = (device: string) => `Geraet "${device}" ist nicht freigegeben (Einstellungen \u2192 Konto \u2192 Hub)`;

export type HubId = number | string;

export interface HubMessageMetadata {
  is_human?: boolean;
  sender_override?: string;
  brainstorm?: boolean;
  provider?: string;
  auto_reply?: boolean;
  system_notice?: boolean;
  system_diagnostic?: boolean;
  source?: string;
  ki_target?: string;
  progress?: boolean;
  [key: string]: unknown;
}

export interface HubMessage {
  id: HubId;
  channel_id?: HubId;
  /** Some events name the channel here instead of `channel_id`. */
  channel?: HubId;
  content: string;
  message_type: string;
  sender_name?: string;
  sender_is_agent?: boolean;
  sender_avatar?: string;
  source_device?: string;
  metadata?: HubMessageMetadata;
  reply_to?: HubId;
  reply_to_preview?: { sender_name?: string; content?: string; [key: string]: unknown };
  created_at?: string;
  [key: string]: unknown;
}

export interface HubChannel {
  id: HubId;
  name?: string;
  description?: string;
  icon?: string;
  mode?: string;
  channel_type?: string;
  ki_participants?: string[];
  unread_count?: number;
  last_message?: HubMessage;
  participant_count?: number;
  project_name?: string;
  [key: string]: unknown;
}

export interface HubParticipant {
  id: HubId;
  participant_type?: string;
  is_agent?: boolean;
  agent?: { agent_id: string; [key: string]: unknown };
  display_name?: string;
  name?: string;
  is_active?: boolean;
  is_online?: boolean;
  avatar?: string;
  [key: string]: unknown;
}

export interface HubAgent {
  agent_id: string;
  display_name?: string;
  is_online?: boolean;
  agent_type?: string;
  [key: string]: unknown;
}

export interface HubCommand {
  id: HubId;
  intent?: string;
  target?: string;
  target_device?: string;
  content?: string;
  params?: Record<string, unknown>;
  sender_device?: string;
  channel_id?: HubId;
  /** A sealed command carries its envelope. */
  encrypted?: string;
  signature?: string;
  ts?: number;
  [key: string]: unknown;
}

export interface HubCommandResult {
  status: 'executed' | 'failed';
  result: {
    success: boolean;
    output: string;
    error: string | null;
    executed_at: string;
    device: string;
  };
}

/** What a command's run gives back (the direct-command router's result). */
export interface HubRunResult {
  success: boolean;
  output?: string;
  error?: string | null;
}

export interface HubCallbacks {
  onConnected?: () => void;
  onDisconnected?: () => void;
  onMessage?: (channelId: HubId, message: HubMessage) => void;
  onChannelUpdate?: (channel: Partial<HubChannel> & { id: HubId }) => void;
  onTyping?: (channelId: HubId, senderName: string) => void;
  onCommand?: (command: HubCommand) => void;
  onError?: (error: Error) => void;
}

/** The workspace part of the heartbeat, or nothing. */
export type HeartbeatSource = () => Record<string, unknown> | null | undefined;

/** The parts of the sealing service the client uses. */
export interface CommandOpener {
  readonly isReady: boolean;
  init(passphrase: string): Promise<void>;
  unseal<T = unknown>(envelope: SealedPayload, maxAgeMs?: number): Promise<T>;
}

/** The parts of a WebSocket the client uses (the web view's, or undici's in tests). */
export interface HubSocket {
  readonly readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  send(data: string): void;
  close(code?: number): void;
}

export interface HubClientOptions {
  crypto?: CommandOpener;
  /** Where opened command ids are kept between runs (default ~/.morvik). */
  openedStore?: OpenedCommandStore;
  createSocket?: (url: string) => HubSocket;
}

const SOCKET_OPEN = 1;

/** The entries of a hub list answer: an array, or an object's `results`; anything else is empty. */
export function hubList<T>(data: unknown): T[] {
  if (Array.isArray(data)) return data as T[];
  if (typeof data === 'object' && data !== null && Array.isArray((data as { results?: unknown }).results))
    return (data as { results: T[] }).results;
  return [];
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const present = (v: unknown) => v !== undefined && v !== null;
const pathId = (id: HubId) => encodeURIComponent(String(id));

function defaultSocket(url: string): HubSocket {
  return new WebSocket(url) as unknown as HubSocket;
}

/** The hub socket's address ("wss" for https, "ws" for loopback http), or "" without a server. */
export function hubSocketUrl(): string {
  const url = makerUrl(MAKER_PATHS.hubSocket);
  return url.replace(/^https:/, 'wss:').replace(/^http:/, 'ws:');
}

/** The trusted sender devices: HUB_TRUSTED_DEVICES split at commas, trimmed. */
export function trustedDevices(): string[] {
  return getSetting('HUB_TRUSTED_DEVICES')
    .split(',')
    .map((d) => d.trim())
    .filter((d) => d !== '');
}

/** An error's text with the token masked (a socket error may quote the address). */
function withoutToken(err: unknown, token: string): string {
  const text = err instanceof Error ? `${err.name}: ${err.message}` : String(err);
  return text.split(encodeURIComponent(token)).join('***').split(token).join('***');
}

export class HubClient {
  readonly WS_MAX_RETRIES = WS_MAX_RETRIES;
  private ws: HubSocket | null = null;
  private callbacks: HubCallbacks = {};
  /** The callbacks polling was started with. */
  private pollCallbacks: HubCallbacks | null = null;
  private pollTimer: TimerId | null = null;
  private heartbeatTimer: TimerId | null = null;
  private connected = false;
  private lastMessageIds = new Map<string, string>();
  private wsRetryCount = 0;
  /** The socket retry while polling. */
  private wsReconnectTimer: TimerId | null = null;
  /** The one pending delayed reconnect. */
  private reconnectTimer: TimerId | null = null;
  private wsPingTimer: TimerId | null = null;
  private _token: string | null = null;
  /** Raised by `stop`: a `start` still waiting for the keys then opens nothing. */
  private generation = 0;
  private polling = false;
  /** What the callbacks were told last: connected (true), not (false), nothing yet (null). */
  private reported: boolean | null = null;
  /** Ids of the commands passed on, in this program run and (on disk) in the minutes before it. */
  private readonly openedIds: OpenedCommands;
  /** Devices already named in a toast in this program run. */
  private toastedDevices = new Set<string>();
  /** Ends the following of the token and the settings (while started). */
  private unfollowKeys: (() => void) | null = null;
  private readonly crypto: CommandOpener;
  private readonly createSocket: (url: string) => HubSocket;

  constructor(options: HubClientOptions = {}) {
    this.crypto = options.crypto ?? cryptoService;
    this.createSocket = options.createSocket ?? defaultSocket;
    this.openedIds = new OpenedCommands(options.openedStore);
  }

  // ---- token and headers ----

  setToken(token: string | null): void {
    this._token = token;
  }

  getToken(): string | null {
    return this._token || getAgentToken();
  }

  headers(): Record<string, string> {
    const token = this.getToken();
    return { Authorization: token ? `Agent ${token}` : '', 'Content-Type': 'application/json' };
  }

  // ---- REST ----

  /** One REST call, ended after REST_TIMEOUT_MS; a call that got no answer rejects with a German text. */
  private async rest(path: string, method = 'GET', body?: unknown, absolutePath = false): Promise<MakerResponse> {
    try {
      return await makerRequest(absolutePath ? path : MAKER_PATHS.hub + path, {
        method,
        body,
        auth: { kind: 'agent', token: this.getToken() ?? '' },
        jsonContentType: true,
        timeout: { ms: REST_TIMEOUT_MS, text: REST_TIMEOUT_TEXT },
      });
    } catch (err) {
      if (err instanceof MakerRequestError && err.kind === 'network') throw new MakerRequestError('network', UNREACHABLE_TEXT);
      throw err;
    }
  }

  /** All channels in page order, following `next` on this server for at most 100 pages. */
  async getChannels(): Promise<HubChannel[]> {
    let res = await this.rest('/channels/');
    const channels: HubChannel[] = [];
    for (let page = 1; ; page++) {
      if (!res.ok) throw new Error(`Hub API Fehler: ${res.status} ${res.statusText}`);
      // A page of a proxy or portal is no channel list (and no sign of a working hub).
      if (res.data === undefined) throw new Error(NOT_JSON_TEXT);
      if (Array.isArray(res.data)) {
        channels.push(...(res.data as HubChannel[]));
        return channels;
      }
      channels.push(...hubList<HubChannel>(res.data));
      const next = isRecord(res.data) ? res.data.next : null;
      if (typeof next !== 'string' || next === '' || page >= MAX_CHANNEL_PAGES) return channels;
      const path = this.sameServerPath(next);
      if (path === null) {
        console.warn('[Hub] Naechste Seite der Channel-Liste liegt auf einem anderen Server, wird nicht abgerufen');
        return channels;
      }
      res = await this.rest(path, 'GET', undefined, true);
    }
  }

  /** Path and query of an address on SERVER_BASE_URL's origin, else null. */
  private sameServerPath(address: string): string | null {
    const base = makerUrl('');
    try {
      const url = new URL(address, base);
      if (base === '' || url.origin !== new URL(base).origin) return null;
      return url.pathname + url.search;
    } catch {
      return null;
    }
  }

  async createChannel(
    name: string,
    description?: string,
    channelType = 'group',
    icon?: string,
    mode?: string,
    agentIds?: string[],
  ): Promise<HubChannel> {
    const body: Record<string, unknown> = { name, channel_type: channelType };
    if (description !== undefined) body.description = description;
    if (icon !== undefined) body.icon = icon;
    if (mode !== undefined) body.mode = mode;
    if (agentIds && agentIds.length > 0) body.ki_participants = agentIds;
    const res = await this.rest('/channels/', 'POST', body);
    if (!res.ok) throw new Error(`Channel erstellen fehlgeschlagen: ${res.status} - ${res.text}`);
    return res.data as HubChannel;
  }

  async updateChannel(channelId: HubId, changes: Partial<HubChannel>): Promise<HubChannel> {
    const res = await this.rest(`/channels/${pathId(channelId)}/`, 'PATCH', changes);
    if (!res.ok) throw new Error(`Channel bearbeiten fehlgeschlagen: ${res.status} - ${res.text}`);
    return res.data as HubChannel;
  }

  /** A channel the hub no longer has (404) counts as deleted. */
  async deleteChannel(channelId: HubId): Promise<void> {
    const res = await this.rest(`/channels/${pathId(channelId)}/`, 'DELETE');
    if (!res.ok && res.status !== 404) throw new Error(`Channel loeschen fehlgeschlagen: ${res.status}`);
  }

  async getMessages(channelId: HubId, limit = DEFAULT_MESSAGE_LIMIT): Promise<HubMessage[]> {
    const res = await this.rest(`/channels/${pathId(channelId)}/messages/?limit=${limit}`);
    if (!res.ok) throw new Error(`Hub API Fehler: ${res.status}`);
    return hubList<HubMessage>(res.data);
  }

  async sendMessage(
    channelId: HubId,
    content: string,
    messageType = 'text',
    metadata?: HubMessageMetadata,
    replyTo?: HubId,
  ): Promise<HubMessage> {
    const body: Record<string, unknown> = { content, message_type: messageType, source_device: HUB_DEVICE };
    if (metadata !== undefined) body.metadata = metadata;
    if (replyTo !== undefined) body.reply_to = replyTo;
    const res = await this.rest(`/channels/${pathId(channelId)}/messages/`, 'POST', body);
    if (!res.ok) throw new Error(`Senden fehlgeschlagen: ${res.status}`);
    return res.data as HubMessage;
  }

  async markAsRead(channelId: HubId): Promise<void> {
    await this.rest(`/channels/${pathId(channelId)}/read/`, 'POST');
    this.wsSend({ action: 'read', channel_id: channelId });
  }

  async getParticipants(channelId: HubId): Promise<HubParticipant[]> {
    const res = await this.rest(`/channels/${pathId(channelId)}/participants/`);
    return res.ok ? hubList<HubParticipant>(res.data) : [];
  }

  async getAgents(): Promise<HubAgent[]> {
    const res = await this.rest('/agents/');
    return res.ok ? hubList<HubAgent>(res.data) : [];
  }

  async addParticipant(channelId: HubId, agentId: string): Promise<void> {
    const res = await this.rest(`/channels/${pathId(channelId)}/participants/`, 'POST', { agent_id: agentId, role: 'member' });
    if (!res.ok) throw new Error(`Teilnehmer hinzufuegen fehlgeschlagen: ${res.status} - ${res.text}`);
  }

  async removeParticipant(channelId: HubId, agentId: string): Promise<void> {
    const res = await this.rest(`/channels/${pathId(channelId)}/participants/`, 'DELETE', { agent_id: agentId });
    if (!res.ok) throw new Error(`Teilnehmer entfernen fehlgeschlagen: ${res.status} - ${res.text}`);
  }

  /** Reports a command's result; a refused report is only logged. */
  async completeCommand(commandId: HubId, result: HubRunResult): Promise<void> {
    const body: HubCommandResult = {
      status: result.success ? 'executed' : 'failed',
      result: {
        success: result.success,
        output: result.output ?? '',
        error: result.error ? result.error : null,
        executed_at: isoUtc(getClock().now()),
        device: HUB_DEVICE,
      },
    };
    const res = await this.rest(`/commands/${pathId(commandId)}/`, 'PATCH', body);
    if (!res.ok) console.warn(`[Hub] Command-Status Update fehlgeschlagen: ${res.status}`);
  }

  /** The commands waiting for this device, as the hub lists them (each still to be opened). */
  async getPendingCommands(): Promise<HubCommand[]> {
    const res = await this.rest(`/commands/?device=${HUB_DEVICE}`);
    return res.ok ? hubList<HubCommand>(res.data) : [];
  }

  async sendHeartbeat(workspace?: Record<string, unknown> | null): Promise<void> {
    try {
      const body: Record<string, unknown> = {
        device: HUB_DEVICE,
        status: 'active',
        connected_via: this.connected ? 'websocket' : 'polling',
      };
      if (workspace) body.workspace = workspace;
      await this.rest('/agents/heartbeat/', 'POST', body);
    } catch {
      // the next heartbeat tries again
    }
  }

  async sendWorkspaceContext(capabilities: unknown): Promise<void> {
    try {
      await this.rest('/agents/capabilities/', 'POST', { device: HUB_DEVICE, capabilities });
    } catch {
      // reported again on the next change
    }
  }

  async stopBrainstorm(channelId: HubId): Promise<void> {
    await this.rest(`/channels/${pathId(channelId)}/stop/`, 'POST');
    this.wsSend({ action: 'stop', channel_id: channelId });
  }

  sendTyping(channelId: HubId, activity = ''): void {
    this.wsSend({ action: 'typing', channel_id: channelId, activity });
  }

  /** Sends a socket message while the socket is open; drops it otherwise. */
  wsSend(message: Record<string, unknown>): void {
    if (this.ws && this.ws.readyState === SOCKET_OPEN) this.ws.send(JSON.stringify(message));
  }

  // ---- commands ----

  /**
   * Opens a command that reached this device (by the socket or the pending
   * list). Answers the command to run, or null: a refused command goes to
   * `onError` and is neither run nor reported; one opened before is skipped.
   */
  async openCommand(command: unknown): Promise<HubCommand | null> {
    const refuse = (reason: string): null => {
      console.warn(`[Hub] Command abgelehnt: ${reason}`);
      this.callbacks.onError?.(new Error(commandRejectedText(reason)));
      return null;
    };
    const envelope = isRecord(command) ? command : {};
    if (typeof envelope.encrypted !== 'string' || envelope.encrypted === '') return refuse(REJECT_UNSEALED);
    // The token or the salts may have come, or changed, since the last derivation.
    if (!(await this.ensureKeys())) return refuse(REJECT_KEYS_NOT_READY);
    let opened: unknown;
    try {
      opened = await this.crypto.unseal(envelope as unknown as SealedPayload);
      console.log('[Hub] Command entschluesselt + verifiziert');
    } catch (err) {
      console.error('[Hub] Command Entschluesselung fehlgeschlagen:', err);
      return refuse(err instanceof Error ? err.message : String(err));
    }
    if (!isRecord(opened) || !present(opened.id) || opened.id === '') return refuse(REJECT_NO_ID);
    const device = typeof opened.sender_device === 'string' ? opened.sender_device : String(opened.sender_device ?? '');
    if (!trustedDevices().includes(device)) {
      if (!this.toastedDevices.has(device)) {
        this.toastedDevices.add(device);
        useNotificationStore.getState().addNotification({ type: 'warning', title: DEVICE_TOAST_TITLE, message: deviceToastText(device) });
      }
      return refuse(rejectDeviceText(device));
    }
    const id = String(opened.id);
    if (!(await this.openedIds.claim(id))) {
      console.log(`[Hub] Command ${id} bereits geoeffnet, wird uebersprungen`);
      return null;
    }
    return opened as HubCommand;
  }

  /**
   * Derives the sealing keys from the token and the salts as they are now;
   * nothing happens while they are those of the current keys. Answers whether
   * the keys are ready.
   */
  private async ensureKeys(): Promise<boolean> {
    const token = this.getToken();
    if (!token) return this.crypto.isReady;
    const before = this.crypto.isReady;
    try {
      await this.crypto.init(token);
      if (!before && this.crypto.isReady) console.log('[Hub] E2E-Verschluesselung aktiv');
    } catch (err) {
      console.warn('[Hub] Crypto-Init fehlgeschlagen, weiter ohne E2E:', err);
    }
    return this.crypto.isReady;
  }

  /** Derives the keys again whenever the session's token or the settings change (the salts may come late). */
  private followKeys(): void {
    this.unfollowKeys?.();
    const again = () => void this.ensureKeys();
    const stopSettings = subscribeSettings(again);
    const stopAuth = useAuthStore.subscribe((state, previous) => {
      if (state.agentToken !== previous.agentToken) again();
    });
    this.unfollowKeys = () => {
      stopSettings();
      stopAuth();
    };
  }

  // ---- connection ----

  async start(callbacks: HubCallbacks, heartbeatSource?: HeartbeatSource): Promise<void> {
    const generation = ++this.generation;
    this.callbacks = callbacks;
    this.followKeys();
    if (this.getToken()) await this.ensureKeys();
    else console.warn('[Hub] Kein Token fuer E2E-Verschluesselung');
    if (generation !== this.generation) return; // stopped meanwhile
    this.connectWebSocket(callbacks);
    const clock = getClock();
    if (this.heartbeatTimer !== null) clock.clearInterval(this.heartbeatTimer);
    const beat = () => {
      let workspace: Record<string, unknown> | null | undefined;
      try {
        workspace = heartbeatSource?.();
      } catch {
        workspace = undefined;
      }
      void this.sendHeartbeat(workspace);
    };
    beat();
    this.heartbeatTimer = clock.setInterval(beat, HEARTBEAT_INTERVAL_MS);
  }

  stop(): void {
    this.generation += 1;
    this.unfollowKeys?.();
    this.unfollowKeys = null;
    this.disconnectWebSocket();
    this.stopPolling();
    this.reported = null;
    if (this.heartbeatTimer !== null) getClock().clearInterval(this.heartbeatTimer);
    this.heartbeatTimer = null;
  }

  isConnected(): boolean {
    return this.connected;
  }

  connectWebSocket(callbacks: HubCallbacks): void {
    this.callbacks = callbacks;
    this.disconnectWebSocket();
    const token = this.getToken();
    if (!token) {
      console.warn('[Hub] Kein Agent-Token verfuegbar, WebSocket wird nicht verbunden');
      callbacks.onError?.(new Error(NO_TOKEN_TEXT));
      return;
    }
    const base = hubSocketUrl();
    if (base === '') {
      console.warn('[Hub] Kein Server eingestellt, WebSocket wird nicht verbunden');
      callbacks.onError?.(new Error(NO_SERVER_TEXT));
      return;
    }
    let ws: HubSocket;
    try {
      ws = this.createSocket(`${base}?agent_token=${encodeURIComponent(token)}&device=${HUB_DEVICE}`);
    } catch (err) {
      console.warn('[Hub] WebSocket konnte nicht erstellt werden:', withoutToken(err, token));
      // connected as soon as a poll succeeds
      this.startPolling(callbacks);
      return;
    }
    this.ws = ws;
    const clock = getClock();
    ws.onopen = () => {
      this.connected = true;
      this.wsRetryCount = 0;
      this.clearSocketRetry();
      this.clearPing();
      this.wsPingTimer = clock.setInterval(() => this.wsSend({ action: 'ping' }), PING_INTERVAL_MS);
      console.log(`[Hub] WebSocket verbunden (device: ${HUB_DEVICE})`);
      this.reported = true;
      callbacks.onConnected?.();
    };
    ws.onerror = () => {
      console.warn('[Hub] WebSocket Verbindungsfehler');
    };
    ws.onmessage = (ev) => this.handleEvent(ev.data, callbacks);
    ws.onclose = () => {
      if (this.ws === ws) this.ws = null;
      this.connected = false;
      this.clearPing();
      this.wsRetryCount += 1;
      const n = this.wsRetryCount;
      console.log(`[Hub] WebSocket getrennt (Versuch ${n}/${this.WS_MAX_RETRIES})`);
      this.reported = false;
      callbacks.onDisconnected?.();
      if (n >= this.WS_MAX_RETRIES) {
        console.log('[Hub] WebSocket nicht erreichbar -> Wechsle auf REST Polling');
        // connected again as soon as a poll succeeds
        this.startPolling(callbacks);
        this.clearSocketRetry();
        this.wsReconnectTimer = clock.setInterval(() => {
          if (this.connected && this.ws && this.ws.readyState === SOCKET_OPEN) return;
          console.log('[Hub] WebSocket Retry aus Polling...');
          this.wsRetryCount = 0;
          this.connectWebSocket(callbacks);
        }, WS_RETRY_WHILE_POLLING_MS);
        return;
      }
      const delay = reconnectDelayMs(n);
      this.clearReconnect();
      this.reconnectTimer = clock.setTimeout(() => {
        this.reconnectTimer = null;
        if (this.connected) return;
        console.log(`[Hub] WebSocket Reconnect in ${delay / 1000}s...`);
        this.connectWebSocket(callbacks);
      }, delay);
    };
  }

  private socketOpen(): boolean {
    return this.connected && this.ws !== null && this.ws.readyState === SOCKET_OPEN;
  }

  disconnectWebSocket(): void {
    this.clearPing();
    this.clearSocketRetry();
    this.clearReconnect();
    const ws = this.ws;
    this.ws = null;
    if (ws) {
      ws.onclose = null;
      ws.onerror = null;
      ws.onmessage = null;
      ws.onopen = null;
      try {
        ws.close();
      } catch {
        // already closed
      }
    }
    this.connected = false;
  }

  private clearPing(): void {
    if (this.wsPingTimer !== null) getClock().clearInterval(this.wsPingTimer);
    this.wsPingTimer = null;
  }

  private clearSocketRetry(): void {
    if (this.wsReconnectTimer !== null) getClock().clearInterval(this.wsReconnectTimer);
    this.wsReconnectTimer = null;
  }

  private clearReconnect(): void {
    if (this.reconnectTimer !== null) getClock().clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  private handleEvent(data: unknown, callbacks: HubCallbacks): void {
    let event: unknown;
    try {
      event = JSON.parse(String(data));
    } catch (err) {
      console.warn('[Hub] WebSocket Parse-Fehler:', err);
      return;
    }
    if (!isRecord(event)) return;
    console.log('[Hub] WS Event:', event.type);
    switch (event.type) {
      case 'message':
      case 'hub_message': {
        const message = event.message;
        if (!isRecord(message)) return;
        const channelId = (present(message.channel_id) ? message.channel_id : message.channel) as HubId | undefined;
        if (!present(channelId)) return;
        callbacks.onMessage?.(channelId, message as unknown as HubMessage);
        return;
      }
      case 'channel_update':
        if (isRecord(event.channel)) callbacks.onChannelUpdate?.(event.channel as unknown as HubChannel);
        return;
      case 'typing':
      case 'hub_typing':
        if (present(event.channel_id) && present(event.sender_name))
          callbacks.onTyping?.(event.channel_id as HubId, String(event.sender_name));
        return;
      case 'hub_command': {
        const command = event.command;
        if (!isRecord(command)) return;
        const content = typeof command.content === 'string' ? command.content : '';
        console.log('[Hub] Command empfangen:', command.intent, content.slice(0, 50));
        void this.openCommand(command).then((opened) => {
          if (opened) callbacks.onCommand?.(opened);
        });
        return;
      }
      case 'hub_notification':
        if (event.notification_type === 'stop' && present(event.channel_id))
          console.log('[Hub] Brainstorm gestoppt in Channel', event.channel_id);
        return;
      case 'read_sync':
      case 'hub_read_sync':
        if (present(event.channel_id)) callbacks.onChannelUpdate?.({ id: event.channel_id as HubId, unread_count: 0 });
        return;
      case 'connected':
        if (present(event.identity) && Array.isArray(event.joined_channels))
          console.log('[Hub] Server bestaetigt Verbindung:', event.identity, 'Channels:', event.joined_channels.length);
        return;
      default:
        return;
    }
  }

  // ---- polling ----

  startPolling(callbacks: HubCallbacks): void {
    this.pollCallbacks = callbacks;
    this.stopPolling();
    console.log('[Hub] Starte REST Polling (Fallback)');
    void this.pollMessages();
    this.pollTimer = getClock().setInterval(() => void this.pollMessages(), POLL_INTERVAL_MS);
  }

  stopPolling(): void {
    if (this.pollTimer !== null) getClock().clearInterval(this.pollTimer);
    this.pollTimer = null;
  }

  /**
   * One poll: every channel to `onChannelUpdate`; for a channel whose newest
   * message changed since the poll before, the messages after the last one
   * delivered, oldest first. The first poll of a channel only records.
   * Without an open socket the callbacks hear of the connection from the
   * polls: connected after a poll that succeeds, disconnected after one that
   * fails.
   */
  async pollMessages(): Promise<void> {
    if (this.polling) return;
    this.polling = true;
    const callbacks = this.pollCallbacks ?? this.callbacks;
    try {
      let channels: HubChannel[];
      try {
        channels = await this.getChannels();
      } catch (err) {
        if (!this.socketOpen() && this.reported !== false) {
          this.reported = false;
          callbacks.onDisconnected?.();
        }
        throw err;
      }
      if (!this.socketOpen() && this.reported !== true) {
        this.reported = true;
        callbacks.onConnected?.();
      }
      for (const channel of channels) {
        callbacks.onChannelUpdate?.(channel);
        const newest = channel.last_message;
        if (!isRecord(newest) || !present(newest.id)) continue;
        const key = String(channel.id);
        const seen = this.lastMessageIds.get(key);
        if (seen === String(newest.id)) continue;
        if (seen === undefined) {
          this.lastMessageIds.set(key, String(newest.id));
          continue;
        }
        const fresh = await this.messagesSince(channel.id, seen, newest);
        for (const message of fresh) callbacks.onMessage?.(channel.id, message);
        this.lastMessageIds.set(key, String(fresh.length > 0 ? fresh[fresh.length - 1].id : newest.id));
      }
    } catch (err) {
      console.warn('[Hub] Polling Fehler:', err);
    } finally {
      this.polling = false;
    }
  }

  /** A channel's messages after the one with id `seen`, oldest first (all read when it is not among them). */
  private async messagesSince(channelId: HubId, seen: string, newest: HubMessage): Promise<HubMessage[]> {
    let list: HubMessage[];
    try {
      list = (await this.getMessages(channelId)).filter((m) => isRecord(m) && present(m.id));
    } catch (err) {
      console.warn('[Hub] Polling Fehler:', err);
      return [newest];
    }
    if (list.length === 0) return [newest];
    // the hub's order either way: newest first when the list opens with the channel's newest message
    const newestId = String(newest.id);
    if (list.length > 1 && String(list[0].id) === newestId && String(list[list.length - 1].id) !== newestId) list.reverse();
    const at = list.findIndex((m) => String(m.id) === seen);
    return at < 0 ? list : list.slice(at + 1);
  }
}

export const hubClient = new HubClient();

/** The sender name of this desktop's own answers in the hub. */
export const HUB_SELF_SENDER = 'Claude';
