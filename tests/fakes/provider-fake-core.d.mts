// Types of the fake model services, for the TypeScript tests that start them.
export interface FakeRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string | string[] | undefined>;
  body: any;
  rawBody: string;
}

export interface FakeItem {
  status?: number;
  body?: unknown;
  message?: string;
  text?: string | string[];
  model?: string;
  usage?: { input: number; output: number };
  toolCalls?: Array<{ id: string; name: string; input?: Record<string, unknown>; argumentPieces?: string[] }>;
  stopReason?: string;
  raw?: string;
  chunkSize?: number;
  splitAt?: number[];
  cutAfterBytes?: number;
  hold?: boolean;
  delayMs?: number;
  waitMs?: number;
  stall?: boolean;
  headers?: Record<string, string>;
  [extra: string]: unknown;
}

export interface FakeServer {
  port: number;
  host: string;
  url: string;
  touch(): void;
  requests: FakeRequest[];
  script(items: FakeItem | FakeItem[], route?: string): FakeServer;
  reset(): void;
  releaseHeld(count?: number): void;
  stop(): Promise<void>;
}

export interface FakeOptions {
  idleMs?: number;
  unrefIdle?: boolean;
  onIdle?: () => void;
  /** A loopback address (default 127.0.0.1). */
  host?: string;
  /** The port to listen on (default 0: an ephemeral one). */
  port?: number;
}

export function startFakeServer(protocol: unknown, options?: FakeOptions): Promise<FakeServer>;
export function openCors(req: unknown, options?: { echoOrigin?: boolean }): { allowed: boolean; headers: Record<string, string> };
export function halves(text: string): [string, string];
export function pieces(text: string | string[] | undefined): string[];
export function runAsProgram(start: (options: FakeOptions) => Promise<FakeServer>): Promise<void>;
