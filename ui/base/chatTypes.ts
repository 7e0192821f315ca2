// One stored chat message, as save_chat and load_chat carry it, with the
// front-end fields that only the in-memory list holds.

export interface ChatUsage {
  inputTokens: number;
  outputTokens: number;
}

export type ToolCallStatus = 'running' | 'done' | 'error';

export interface ToolCallRecord {
  id: string;
  name: string;
  input: Record<string, unknown>;
  inputPreview?: string;
  status: ToolCallStatus | string;
  output?: string;
  isError?: boolean;
  startedAt?: number;
  completedAt?: number;
}

export type MessageRating = 'up' | 'down';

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
  /** Data URLs of attached images; the chat file does not keep them. */
  images?: string[];
  /** The user's rating; the chat file does not keep it. */
  rating?: MessageRating;
}
