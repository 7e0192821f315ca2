// One stored chat message, as save_chat and load_chat carry it.

export interface ChatUsage {
  inputTokens: number;
  outputTokens: number;
}

export interface ToolCallRecord {
  id: string;
  name: string;
  input: Record<string, unknown>;
  inputPreview?: string;
  status: string;
  output?: string;
  isError?: boolean;
  startedAt?: number;
  endedAt?: number;
}

export interface ChatMessageData {
  id: string;
  role: string;
  content: string;
  timestamp: number;
  provider?: string;
  sessionId?: string;
  cost?: number;
  usage?: ChatUsage;
  toolCalls?: ToolCallRecord[];
}
