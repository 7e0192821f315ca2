// The chat store: each workspace's conversation, keyed by workspace name.
// So far it holds the conversations and offers the immediate operations the
// application root needs; composing, streaming and the delayed saves come
// with the chat panel.
import { create } from 'zustand';
import { invoke } from '../platform';
import type { ChatMessageData } from './types';

export interface ChatState {
  messages: Record<string, ChatMessageData[]>;
  /** Appends a message to a workspace's conversation. */
  addMessage: (workspace: string, message: ChatMessageData) => void;
  /** Replaces a workspace's conversation without saving it. */
  setMessages: (workspace: string, list: ChatMessageData[]) => void;
  /**
   * Writes a workspace's conversation at once when it holds messages. Resolves
   * false when the write failed (the failure is logged), true otherwise.
   */
  saveChat: (workspace: string) => Promise<boolean>;
  /** Empties a workspace's conversation and deletes its stored chat. */
  clearMessages: (workspace: string) => void;
}

export const useChatStore = create<ChatState>()((set, get) => ({
  messages: {},

  addMessage: (workspace, message) =>
    set((s) => ({ messages: { ...s.messages, [workspace]: [...(s.messages[workspace] ?? []), message] } })),

  setMessages: (workspace, list) => set((s) => ({ messages: { ...s.messages, [workspace]: list } })),

  saveChat: async (workspace) => {
    const list = get().messages[workspace] ?? [];
    if (list.length === 0) return true;
    try {
      await invoke('save_chat', { workspace, messages: list });
      return true;
    } catch (err) {
      console.error('[ChatStore] Fehler beim sofortigen Speichern:', err);
      return false;
    }
  },

  clearMessages: (workspace) => {
    invoke('delete_chat', { workspace }).catch(() => {});
    set((s) => ({ messages: { ...s.messages, [workspace]: [] } }));
  },
}));

export function resetChatStore(): void {
  useChatStore.setState({ messages: {} });
}
