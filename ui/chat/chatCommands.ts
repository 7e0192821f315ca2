// Chat commands and @-routing, tried before a message is sent. Not built yet:
// nothing is recognised, so every message is sent as it stands.
import type { ChatMessageData } from './types';

export interface ChatCommandContext {
  workspace: string;
  text: string;
  /** Sends a prompt through the agent-loop route (used by commands that start a run). */
  sendViaAgentLoop: (prompt: string, assistantId: string, earlier: ChatMessageData[], sent: ChatMessageData) => void;
}

/** True when the text was a command and has been handled. */
export async function tryChatCommand(_context: ChatCommandContext): Promise<boolean> {
  return false;
}
