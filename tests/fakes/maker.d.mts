import type { FakeOptions, FakeServer } from './provider-fake-core.mjs';

export interface MakerTokens {
  agentToken: string;
  sharedToken: string;
  relayTokens: string[];
  communicationToken: string;
}

export interface MakerFakeOptions extends FakeOptions, Partial<MakerTokens> {}

export interface MakerFake extends FakeServer {
  tokens: MakerTokens;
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
