import type { FakeOptions, FakeServer } from './provider-fake-core.mjs';

export interface MakerTokens {
  agentToken: string;
  sharedToken: string;
  relayTokens: string[];
  communicationToken: string;
}

export interface MakerFakeOptions extends FakeOptions, Partial<MakerTokens> {}

/** The fake's in-memory task service. */
export interface MakerTaskService {
  seed(state: { tasks?: any[]; automations?: any[]; lists?: any[]; idStyle?: 'number' | 'text'; nextId?: number }): void;
  snapshot(): { tasks: any[]; lists: any[]; automations: any[]; runs: any[] };
  reset(): void;
}

export interface MakerFake extends FakeServer {
  tokens: MakerTokens;
  taskService: MakerTaskService;
  hubFrames: Array<{ device: string; message: any }>;
  /** The relay alerts the fake accepted, oldest first. */
  relayAlerts: Array<{ message: string; bot: unknown }>;
  wsUrl: string;
  pushHub(event: unknown, device?: string): number;
  closeHub(code?: number, device?: string): void;
  hubDevices(): string[];
}

export const DEFAULT_POLICY: Record<string, any>;
export const FAKE_TOKENS: MakerTokens;
export function pathFamily(path: string): 'agent' | 'communication' | 'relay' | 'shared' | 'none' | null;
export function startMakerFake(options?: MakerFakeOptions): Promise<MakerFake>;
