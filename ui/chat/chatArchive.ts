// The archive menu's operations and clearing the chat. The archive is not
// built yet: the list stays empty and archiving does nothing; clearing
// empties the current chat and forgets the Claude Code session.
import { claudeCodeService } from '../ai/claudeCodeService';
import { useChatStore } from './chatStore';

export interface ChatHistoryEntry {
  id: string;
  title: string;
  date: string;
  message_count: number;
}

export async function refreshChatList(_workspace: string): Promise<ChatHistoryEntry[]> {
  return [];
}

export async function archiveCurrentChat(_workspace: string): Promise<void> {}

export async function loadArchivedChat(_workspace: string, _id: string): Promise<void> {}

export async function deleteArchivedChat(_workspace: string, _id: string): Promise<void> {}

export function clearChat(workspace: string): void {
  useChatStore.getState().clearMessages(workspace);
  claudeCodeService.resetSession();
}
