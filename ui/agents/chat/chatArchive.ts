// The chat archive of a workspace ("Chat-Verlauf", "Neuer Chat") and clearing
// the chat, which archives it first. Each operation awaits the back end step by step; a failure is
// written to the console and what was done before it stays done.
import { claudeCodeService } from '../../ai/claudeCodeService';
import { invoke } from '../../platform';
import { orchestratorPipeline } from '../orchestrator/orchestratorPipeline';
import { abortReply } from './chatSend';
import { useChatStore } from '../../services/chat/chatStore';

export interface ChatHistoryEntry {
  id: string;
  title: string;
  date: string;
  message_count: number;
}

const chat = () => useChatStore.getState();

function entryOf(record: Record<string, unknown>): ChatHistoryEntry {
  return {
    id: String(record.id ?? ''),
    title: String(record.title ?? ''),
    date: String(record.date ?? ''),
    message_count: Number(record.message_count ?? 0),
  };
}

/** The archived chats of the workspace, newest first; empty after a failure. */
export async function refreshChatList(workspace: string): Promise<ChatHistoryEntry[]> {
  try {
    return (await invoke('list_chats', { workspace })).map(entryOf);
  } catch (err) {
    console.error('[ChatPanel] Fehler beim Laden der Chat-Liste:', err);
    return [];
  }
}

async function saveThenArchive(workspace: string): Promise<void> {
  if (!(await chat().saveChat(workspace))) throw new Error('Chat konnte nicht gespeichert werden');
  await invoke('archive_chat', { workspace, title: '' });
  chat().setMessages(workspace, []);
  claudeCodeService.resetSession();
}

const hasMessages = (workspace: string) => (chat().messages[workspace] ?? []).length > 0;

/** "Neuer Chat": archives the current chat (when it holds messages) and starts an empty one. */
export async function archiveCurrentChat(workspace: string): Promise<ChatHistoryEntry[]> {
  if (!workspace || !hasMessages(workspace)) return refreshChatList(workspace);
  try {
    await saveThenArchive(workspace);
  } catch (err) {
    console.error('[ChatPanel] Fehler beim Archivieren:', err);
  }
  return refreshChatList(workspace);
}

/**
 * Opens an archived chat as the current one. The current chat is archived
 * first; the entry leaves the archive only after the loaded chat was saved
 * as current, so a failed save loses nothing.
 */
export async function loadArchivedChat(workspace: string, chatId: string): Promise<ChatHistoryEntry[]> {
  try {
    if (hasMessages(workspace)) await saveThenArchive(workspace);
    const messages = await invoke('load_archived_chat', { workspace, chatId });
    chat().setMessages(workspace, messages);
    if (!(await chat().saveChat(workspace))) throw new Error('Chat konnte nicht als aktueller Chat gespeichert werden');
    await invoke('delete_archived_chat', { workspace, chatId });
    claudeCodeService.resetSession();
  } catch (err) {
    console.error('[ChatPanel] Fehler beim Laden des archivierten Chats:', err);
  }
  return refreshChatList(workspace);
}

export async function deleteArchivedChat(workspace: string, chatId: string): Promise<ChatHistoryEntry[]> {
  try {
    await invoke('delete_archived_chat', { workspace, chatId });
  } catch (err) {
    console.error('[ChatPanel] Fehler beim Loeschen:', err);
  }
  return refreshChatList(workspace);
}

/**
 * "Chat leeren" (Ctrl+Shift+N): stops the reply and the pipeline, then
 * archives the chat as "Neuer Chat" does, so a slip of the fingers loses
 * nothing; an empty chat is cleared with its stored file. When the chat
 * cannot be archived it stays as it is.
 */
export async function clearChat(workspace: string): Promise<void> {
  if (!workspace) return;
  if (chat().isStreaming) await abortReply();
  orchestratorPipeline.abort();
  if (!hasMessages(workspace)) {
    chat().clearMessages(workspace);
    claudeCodeService.resetSession();
    return;
  }
  try {
    await saveThenArchive(workspace);
  } catch (err) {
    console.error('[ChatPanel] Fehler beim Archivieren:', err);
  }
}
