import type { FakeOptions, FakeServer } from './provider-fake-core.mjs';

export interface MakerTokens {
  agentToken: string;
  sharedToken: string;
  relayTokens: string[];
  communicationToken: string;
}

export interface MakerFakeOptions extends FakeOptions, Partial<MakerTokens> {}

/** One seed of the in-memory hub: the parts given replace the hub's. */
export interface HubSeed {
  idKind?: 'number' | 'text';
  pageSize?: number | null;
  nextBase?: string | null;
  messageOrder?: 'oldest-first' | 'newest-first';
  channels?: Array<Record<string, any>>;
  /** channel id → messages, oldest first */
  messages?: Record<string, Array<Record<string, any>>>;
  participants?: Record<string, Array<Record<string, any>>>;
  agents?: Array<Record<string, any>>;
  /** device → commands */
  commands?: Record<string, Array<Record<string, any>>>;
}

export interface FakeHub {
  idKind: 'number' | 'text';
  pageSize: number | null;
  nextBase: string | null;
  messageOrder: 'oldest-first' | 'newest-first';
  channels: Array<Record<string, any>>;
  messages: Map<string, Array<Record<string, any>>>;
  participants: Map<string, Array<Record<string, any>>>;
  agents: Array<Record<string, any>>;
  commands: Map<string, Array<Record<string, any>>>;
  commandUpdates: Array<{ id: string; body: any }>;
  heartbeats: any[];
  capabilities: any[];
  seed(seed: HubSeed): void;
  reset(): void;
  /** Stores a message written by someone else; answers it. */
  addMessage(channelId: string | number, fields?: Record<string, any>): Record<string, any>;
  channel(id: string | number): Record<string, any> | undefined;
}

/** The fake's in-memory task service. */
export interface MakerTaskService {
  seed(state: { tasks?: any[]; automations?: any[]; lists?: any[]; idStyle?: 'number' | 'text'; nextId?: number }): void;
  snapshot(): { tasks: any[]; lists: any[]; automations: any[]; runs: any[] };
  reset(): void;
}

/** The messenger relay, per relay token. */
export interface FakeRelay {
  shape: 'array' | 'messages';
  /** Mark-read requests, oldest first. */
  markedRead: Array<{ token: string; ids: string[] }>;
  /** Replies sent, oldest first. */
  sent: Array<{ token: string; chat_id: unknown; text: unknown }>;
  /** Adds unread messages for a token. */
  seed(token: string, messages: Array<Record<string, any>>): void;
  setShape(shape: 'array' | 'messages'): void;
  unread(token: string): Array<Record<string, any>>;
  reset(): void;
}

export interface MakerFake extends FakeServer {
  /** The messenger relay's unread messages, mark-reads and replies. */
  relay: FakeRelay;
  tokens: MakerTokens;
  /** The in-memory hub behind the hub's REST routes. */
  hub: FakeHub;
  taskService: MakerTaskService;
  hubFrames: Array<{ device: string; message: any }>;
  /** The relay alerts the fake accepted, oldest first. */
  relayAlerts: Array<{ message: string; bot: unknown }>;
  wsUrl: string;
  pushHub(event: unknown, device?: string): number;
  closeHub(code?: number, device?: string): void;
  hubDevices(): string[];
  /** The tools collection by name, in order of arrival. */
  tools: Map<string, Record<string, any>>;
  /** Adds or replaces an entry (`blocked: true` lists it as blocked); true when the name was known. */
  addTool(entry: Record<string, any>): boolean;
  /** How GET /api/v1/tools/ answers: a bare array (default) or {results}. */
  setToolsShape(shape: 'array' | 'results'): void;
}

export const DEFAULT_POLICY: Record<string, any>;
export const FAKE_TOKENS: MakerTokens;
export function pathFamily(path: string): 'agent' | 'communication' | 'relay' | 'shared' | 'none' | null;
export function startMakerFake(options?: MakerFakeOptions): Promise<MakerFake>;
