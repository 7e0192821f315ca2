// Editor bridges: small WebSocket servers that an editor extension runs on
// 127.0.0.1 for an open editor workspace, each announced by a lock file in
// ~/.morvik/bridges. Here: finding the bridges that answer, a request client
// with time-outs and streamed text, and a manager that picks the bridge of a
// workspace folder.
//
// A lock file is taken only when the bridges folder and the file belong to the
// user who owns the home folder and nobody else may write them: whoever can
// place a lock file there receives the user's chat text and can answer in the
// assistant's name.
import { fs, path as paths } from '../platform';
import { getClock, type Clock, type TimerId } from '../base/clock';
import { debugLog } from '../services/logger';

/** The content of one lock file; fields beyond these two are kept as read. */
export interface BridgeInfo {
  port: number;
  workspacePath: string;
  [field: string]: unknown;
}

/** A message from a bridge: a reply (with the request's id), streamed text or a greeting. */
export interface BridgeMessage {
  id?: string;
  type?: string;
  success?: boolean;
  data?: Record<string, unknown> & { response?: string };
  chunk?: string;
  [field: string]: unknown;
}

export type BridgeStreamCallback = (message: BridgeMessage) => void;

/** The part of a WebSocket the bridge code uses. */
export interface BridgeSocket {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  send(text: string): void;
  close(): void;
}

export interface BridgeOptions {
  /** Opens a socket to the address (the web view's WebSocket unless replaced). */
  createSocket?: (url: string) => BridgeSocket;
  /** Makes request ids (random UUIDs unless replaced). */
  randomId?: () => string;
}

const OPEN = 1;
const DISCOVERY_CHECK_MS = 2000;
const CONNECT_TIMEOUT_MS = 5000;
const DEFAULT_TIMEOUT_MS = 30_000;
const STREAM_TYPES = new Set(['claude_stream', 'claude_task_stream']);

const defaultSocket = (url: string): BridgeSocket => new WebSocket(url) as unknown as BridgeSocket;
const defaultId = () => crypto.randomUUID();

function bridgeUrl(port: number): string {
  return `ws://127.0.0.1:${port}`;
}

/** The message as an object, or null for text that is not a JSON object. */
function parseMessage(data: unknown): BridgeMessage | null {
  if (typeof data !== 'string') return null;
  try {
    const value: unknown = JSON.parse(data);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as BridgeMessage) : null;
  } catch {
    return null;
  }
}

// ---- discovery ----

/** Whether the bridge on the port greets or answers a ping with success, within 2 s. */
export function checkBridge(port: number, options: BridgeOptions = {}): Promise<boolean> {
  const clock = getClock();
  return new Promise((resolve) => {
    let socket: BridgeSocket;
    try {
      socket = (options.createSocket ?? defaultSocket)(bridgeUrl(port));
    } catch {
      resolve(false);
      return;
    }
    let done = false;
    const finish = (ok: boolean) => {
      if (done) return;
      done = true;
      clock.clearTimeout(timer);
      try {
        socket.close();
      } catch {
        // already closed
      }
      resolve(ok);
    };
    const timer: TimerId = clock.setTimeout(() => finish(false), DISCOVERY_CHECK_MS);
    socket.onopen = () => {
      try {
        socket.send(JSON.stringify({ id: 'ping-check', type: 'ping', payload: {} }));
      } catch {
        finish(false);
      }
    };
    socket.onmessage = (event) => {
      const message = parseMessage(event.data);
      finish(message !== null && (message.success === true || message.type === 'welcome'));
    };
    socket.onerror = () => finish(false);
    socket.onclose = () => finish(false);
  });
}

const WRITABLE_BY_OTHERS = 0o022;

/** A folder or file the user alone controls: the expected kind, the home folder's owner, not writable by others. */
function trusted(info: fs.FileInfo, kind: 'file' | 'folder', uid: number): boolean {
  const rightKind = kind === 'file' ? info.isFile : info.isDirectory;
  return rightKind && !info.isSymlink && info.uid === uid && (info.mode & WRITABLE_BY_OTHERS) === 0;
}

/** The bridges whose lock files can be trusted and which answer, in listing order. Never fails. */
export async function discoverBridges(options: BridgeOptions = {}): Promise<BridgeInfo[]> {
  let folder: string;
  let uid: number;
  try {
    const home = await paths.homeDir();
    folder = paths.join(home, '.morvik', 'bridges');
    uid = (await fs.stat(home)).uid;
    const folderInfo = await fs.lstat(folder);
    if (!trusted(folderInfo, 'folder', uid)) {
      debugLog.warn('bridge', 'Bridge-Ordner nicht vertrauenswuerdig (fremder Besitzer oder fuer andere beschreibbar)', { folder });
      return [];
    }
  } catch {
    return [];
  }
  let entries: fs.DirEntry[];
  try {
    entries = await fs.readDir(folder);
  } catch {
    return [];
  }
  const found: BridgeInfo[] = [];
  for (const entry of entries) {
    if (!entry.name.endsWith('.json')) continue;
    const file = paths.join(folder, entry.name);
    try {
      if (!trusted(await fs.lstat(file), 'file', uid)) {
        debugLog.warn('bridge', 'Bridge-Datei nicht vertrauenswuerdig (fremder Besitzer oder fuer andere beschreibbar)', { file });
        continue;
      }
      const info = JSON.parse(await fs.readTextFile(file)) as BridgeInfo;
      if (info === null || typeof info !== 'object' || typeof info.port !== 'number') continue;
      if (await checkBridge(info.port, options)) found.push(info);
    } catch {
      // one unreadable lock file only shortens the list
    }
  }
  return found;
}

// ---- the request client ----

interface Pending {
  resolve: (message: BridgeMessage) => void;
  reject: (err: Error) => void;
  timer: TimerId;
  clock: Clock;
}

export class BridgeClient {
  private socket: BridgeSocket | null = null;
  private pending = new Map<string, Pending>();
  private streamCallback: BridgeStreamCallback | null = null;
  private isOpen = false;
  private createSocket: (url: string) => BridgeSocket;
  private randomId: () => string;

  constructor(
    readonly port: number,
    options: BridgeOptions = {},
  ) {
    this.createSocket = options.createSocket ?? defaultSocket;
    this.randomId = options.randomId ?? defaultId;
  }

  get connected(): boolean {
    return this.isOpen;
  }

  /** Opens the connection; fails with "Verbindungstimeout" after 5 s, or with "WebSocket Fehler". */
  connect(): Promise<void> {
    const clock = getClock();
    if (this.socket) {
      // A new connection replaces the old one; what waited on the old one gets no reply.
      this.dropSocket();
      this.failPending('Verbindung geschlossen');
    }
    return new Promise((resolve, reject) => {
      let socket: BridgeSocket;
      try {
        socket = this.createSocket(bridgeUrl(this.port));
      } catch {
        reject(new Error('WebSocket Fehler'));
        return;
      }
      this.socket = socket;
      let settled = false;
      const settle = (err: Error | null) => {
        if (settled) return;
        settled = true;
        clock.clearTimeout(timer);
        if (err) reject(err);
        else resolve();
      };
      const timer: TimerId = clock.setTimeout(() => {
        settle(new Error('Verbindungstimeout'));
        // A connection that opens after its time-out is not used.
        if (this.socket === socket) this.dropSocket();
      }, CONNECT_TIMEOUT_MS);
      socket.onopen = () => {
        if (this.socket !== socket || settled) return;
        this.isOpen = true;
        settle(null);
      };
      socket.onerror = () => {
        if (this.socket !== socket) return;
        this.isOpen = false;
        settle(new Error('WebSocket Fehler'));
      };
      socket.onclose = () => {
        if (this.socket !== socket) return;
        this.isOpen = false;
        this.socket = null;
        settle(new Error('Verbindung geschlossen'));
        this.failPending('Verbindung geschlossen');
      };
      socket.onmessage = (event) => {
        if (this.socket === socket) this.receive(event.data);
      };
    });
  }

  /** Closes the connection; pending requests fail with "Manuell getrennt". */
  disconnect(): void {
    this.dropSocket();
    this.failPending('Manuell getrennt');
  }

  /** Sets the one callback for streamed text (replacing an earlier one); null removes it. */
  onStream(callback: BridgeStreamCallback | null): void {
    this.streamCallback = callback;
  }

  /** Removes the stream callback if it is still the given one. */
  removeStream(callback: BridgeStreamCallback): void {
    if (this.streamCallback === callback) this.streamCallback = null;
  }

  /** Sends one request; resolves with the whole reply message. */
  send(type: string, payload: Record<string, unknown> = {}, timeoutMs = DEFAULT_TIMEOUT_MS): Promise<BridgeMessage> {
    const socket = this.socket;
    if (!socket || !this.isOpen || socket.readyState !== OPEN) return Promise.reject(new Error('Nicht verbunden mit VS Code Bridge'));
    const clock = getClock();
    const id = this.randomId();
    return new Promise((resolve, reject) => {
      const timer = clock.setTimeout(() => {
        if (!this.pending.delete(id)) return;
        reject(new Error(`Timeout nach ${timeoutMs}ms`));
      }, timeoutMs);
      this.pending.set(id, { resolve, reject, timer, clock });
      try {
        socket.send(JSON.stringify({ id, type, payload }));
      } catch (err) {
        clock.clearTimeout(timer);
        this.pending.delete(id);
        reject(err instanceof Error ? err : new Error(String(err)));
      }
    });
  }

  async ping(): Promise<boolean> {
    try {
      return (await this.send('ping', {}, 3000)).success === true;
    } catch {
      return false;
    }
  }

  getWorkspaceInfo(): Promise<BridgeMessage> {
    return this.send('get_workspace_info', {});
  }

  openFile(path: string, line?: number): Promise<BridgeMessage> {
    return this.send('open_file', { path, line });
  }

  editFile(path: string, content: string, options: Record<string, unknown> = {}): Promise<BridgeMessage> {
    return this.send('edit_file', { path, content, ...options });
  }

  runTerminal(command: string, name?: string): Promise<BridgeMessage> {
    return this.send('run_terminal', { command, name });
  }

  claudeChat(message: string, model?: string): Promise<BridgeMessage> {
    return this.send('claude_chat', { message, model }, 120_000);
  }

  claudeTask(task: string, model?: string, allowedTools?: string[]): Promise<BridgeMessage> {
    return this.send('claude_task', { task, model, allowedTools }, 300_000);
  }

  getDiagnostics(path?: string): Promise<BridgeMessage> {
    return this.send('get_diagnostics', path === undefined ? {} : { path });
  }

  getGitStatus(): Promise<BridgeMessage> {
    return this.send('get_git_status', {});
  }

  private receive(data: unknown): void {
    const message = parseMessage(data);
    if (!message) return;
    if (typeof message.type === 'string' && STREAM_TYPES.has(message.type)) {
      this.streamCallback?.(message);
      return;
    }
    if (message.type === 'welcome') return;
    const request = typeof message.id === 'string' ? this.pending.get(message.id) : undefined;
    if (!request) return;
    this.pending.delete(message.id as string);
    request.clock.clearTimeout(request.timer);
    request.resolve(message);
  }

  private dropSocket(): void {
    const socket = this.socket;
    this.socket = null;
    this.isOpen = false;
    if (!socket) return;
    try {
      socket.close();
    } catch {
      // already closed
    }
  }

  private failPending(text: string): void {
    const requests = [...this.pending.values()];
    this.pending.clear();
    for (const r of requests) {
      r.clock.clearTimeout(r.timer);
      r.reject(new Error(text));
    }
  }
}

// ---- the manager ----

function normalisePath(p: string): string {
  const slashed = p.replace(/\\/g, '/').toLowerCase();
  const trimmed = slashed.replace(/\/+$/, '');
  return trimmed === '' ? slashed : trimmed;
}

/** Equal, or one lies inside the other (the longer continues with "/" right after the shorter). */
export function bridgePathsMatch(a: string, b: string): boolean {
  const x = normalisePath(a);
  const y = normalisePath(b);
  if (x === y) return true;
  const [longer, shorter] = x.length > y.length ? [x, y] : [y, x];
  return longer.startsWith(shorter.endsWith('/') ? shorter : `${shorter}/`);
}

export class BridgeManager {
  /** The bridges of the last discovery. */
  bridges: BridgeInfo[] = [];
  private clients = new Map<string, BridgeClient>();
  private connecting = new Map<string, Promise<BridgeClient | null>>();

  constructor(private options: BridgeOptions = {}) {}

  async discover(): Promise<BridgeInfo[]> {
    this.bridges = await discoverBridges(this.options);
    return this.bridges;
  }

  /** A connected client for the bridge of the folder, or null; uses the last discovery's list. */
  async getClient(workspacePath: string): Promise<BridgeClient | null> {
    if (typeof workspacePath !== 'string') return null;
    const kept = this.clients.get(workspacePath);
    if (kept?.connected) return kept;
    // Callers asking for the same folder at once share one connection attempt.
    let attempt = this.connecting.get(workspacePath);
    if (!attempt) {
      attempt = this.connectFor(workspacePath).finally(() => this.connecting.delete(workspacePath));
      this.connecting.set(workspacePath, attempt);
    }
    return attempt;
  }

  private async connectFor(workspacePath: string): Promise<BridgeClient | null> {
    const bridge = this.bridges.find((b) => typeof b.workspacePath === 'string' && bridgePathsMatch(b.workspacePath, workspacePath));
    if (!bridge) return null;
    const client = new BridgeClient(bridge.port, this.options);
    try {
      await client.connect();
    } catch (err) {
      debugLog.info('bridge', 'Verbindung zur Editor-Bridge fehlgeschlagen', { port: bridge.port, error: (err as Error).message });
      return null;
    }
    this.clients.set(workspacePath, client);
    return client;
  }
}

export const bridgeManager = new BridgeManager();
