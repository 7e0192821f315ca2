export interface EditorBridgeItem {
  chunks?: string[];
  streamType?: 'claude_stream' | 'claude_task_stream';
  chunkId?: boolean;
  garbage?: string;
  success?: boolean;
  data?: Record<string, unknown>;
  response?: string;
  delayMs?: number;
  never?: boolean;
  close?: boolean;
}

export interface EditorBridgeFakeOptions {
  home: string;
  workspacePath?: string;
  lockName?: string;
  lockMode?: number;
  dirMode?: number;
  idleMs?: number;
  unrefIdle?: boolean;
  onIdle?: () => void;
  lockFields?: Record<string, unknown>;
}

export interface EditorBridgeFake {
  port: number;
  url: string;
  wsUrl: string;
  lockFile: string;
  workspacePath: string;
  received: Array<Record<string, any>>;
  origins: Array<string | null>;
  connections: number;
  configure(behaviour: { welcome?: boolean; ping?: boolean | null }): void;
  script(items: EditorBridgeItem | EditorBridgeItem[]): void;
  reset(): void;
  dropConnections(): void;
  stop(): Promise<void>;
}

export function startEditorBridgeFake(options: EditorBridgeFakeOptions): Promise<EditorBridgeFake>;
