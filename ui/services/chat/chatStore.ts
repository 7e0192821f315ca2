// The chat store: each workspace's conversation, keyed by workspace name, and
// the chat's streaming state. Content changes are saved after the workspace
// has been quiet for CHAT_SAVE_DEBOUNCE_MS; finishing a message and an
// explicit save write at once; an empty list is never saved (clearing deletes
// the file instead).
//
// A workspace's stored conversation is read before anything is saved over
// it: the first change of a workspace whose stored chat has not been read yet
// starts that read, and every save of the workspace waits for it. Messages
// added before the read stay in the list and follow the stored ones once it
// has landed, so nothing stored is lost and nothing added is dropped.
import { create } from 'zustand';
import { getClock, type TimerId } from '../../base/clock';
import { invoke, path } from '../../platform';
import type { ChatMessageData, ToolCallRecord } from '../../base/chatTypes';
import { keepDamagedAside } from '../damagedFiles';
import { reportSaveFailure, reportSaveSuccess } from '../saveFailures';

export const CHAT_SAVE_DEBOUNCE_MS = 2000;

/** The timer of each workspace's pending debounced save. */
export const pendingChatSaves = new Map<string, TimerId>();

/** Workspaces whose stored conversation has been read in this run (or deleted by clearing). */
const readChats = new Set<string>();
/** The read of a workspace's stored conversation that is under way. */
const chatReads = new Map<string, Promise<boolean>>();
/** Bumped when a workspace is cleared: a read under way then brings nothing back. */
const clearCounts = new Map<string, number>();

export interface ChatState {
  messages: Record<string, ChatMessageData[]>;
  isStreaming: boolean;
  currentActivity: string | null;

  addMessage: (workspace: string, message: ChatMessageData) => void;
  updateStreamingMessage: (workspace: string, id: string, content: string, provider?: string) => void;
  addToolCall: (workspace: string, messageId: string, record: ToolCallRecord) => void;
  updateToolCall: (workspace: string, messageId: string, toolCallId: string, patch: Partial<ToolCallRecord>) => void;
  /** Merges the patch into the message and saves the workspace's chat at once. */
  finalizeMessage: (workspace: string, id: string, patch: Partial<ChatMessageData>) => Promise<void>;
  /** Empties a workspace's conversation and deletes its stored chat. */
  clearMessages: (workspace: string) => void;
  setStreaming: (flag: boolean) => void;
  setCurrentActivity: (text: string | null) => void;
  /**
   * Reads the workspace's stored conversation into the store. Never fails;
   * resolves false when the stored chat could not be read (the failure is
   * logged), as `saveChat` does for a write.
   */
  loadChat: (workspace: string) => Promise<boolean>;
  /**
   * Writes a workspace's conversation at once when it holds messages. Never
   * fails; resolves false when the write failed (the failure is logged).
   */
  saveChat: (workspace: string) => Promise<boolean>;
  /** Replaces a workspace's conversation without saving it. */
  setMessages: (workspace: string, list: ChatMessageData[]) => void;
}

function cancelPending(workspace: string): void {
  const timer = pendingChatSaves.get(workspace);
  if (timer !== undefined) {
    getClock().clearTimeout(timer);
    pendingChatSaves.delete(workspace);
  }
}

/** The stored list first, then the messages the store holds that it does not have; a held message replaces its stored copy. */
function afterStored(stored: ChatMessageData[], held: ChatMessageData[]): ChatMessageData[] {
  if (held.length === 0) return stored;
  const heldById = new Map(held.map((m) => [m.id, m]));
  const storedIds = new Set(stored.map((m) => m.id));
  return [...stored.map((m) => heldById.get(m.id) ?? m), ...held.filter((m) => !storedIds.has(m.id))];
}

/**
 * Reads the workspace's stored conversation and puts it in front of what the
 * store holds; a read under way is shared. A failed read is logged, keeps
 * the file aside (saves wait for that) and answers false.
 */
function readStoredChat(workspace: string): Promise<boolean> {
  const running = chatReads.get(workspace);
  if (running) return running;
  const cleared = clearCounts.get(workspace) ?? 0;
  const read = (async () => {
    let answer: ChatMessageData[];
    try {
      answer = (await invoke('load_chat', { workspace })) as ChatMessageData[];
    } catch (err) {
      console.error('[ChatStore] Fehler beim Laden:', err);
      if (!String(err).startsWith('Ungueltiger Workspace-Name')) await keepDamagedChatAside(workspace);
      return false;
    }
    if ((clearCounts.get(workspace) ?? 0) !== cleared) return true;
    if (!Array.isArray(answer) || answer.length === 0) return true;
    const stored = closeStaleRecords(answer);
    useChatStore.setState((s) => ({ messages: { ...s.messages, [workspace]: afterStored(stored, s.messages[workspace] ?? []) } }));
    return true;
  })().finally(() => {
    readChats.add(workspace);
    if (chatReads.get(workspace) === read) chatReads.delete(workspace);
  });
  chatReads.set(workspace, read);
  return read;
}

/** Resolves once the workspace's stored conversation has been read, starting the read when none has been. */
function storedChatRead(workspace: string): Promise<unknown> {
  if (readChats.has(workspace) && !chatReads.has(workspace)) return Promise.resolve();
  return readStoredChat(workspace);
}

/** A change of a workspace whose stored conversation is still unread starts its read. */
function readBeforeFirstChange(workspace: string): void {
  if (!readChats.has(workspace)) void readStoredChat(workspace);
}

/** The JSON text of each list saved lately: a list saved again (the 30 s save) is not written out twice. */
const savedTexts = new WeakMap<ChatMessageData[], string>();

/**
 * The list as `save_chat` takes it: its JSON text, made once per list. A long
 * conversation then travels as one text instead of thousands of objects that
 * the shell would convert one by one.
 */
function chatText(list: ChatMessageData[]): string {
  let text = savedTexts.get(list);
  if (text === undefined) {
    text = JSON.stringify(list);
    savedTexts.set(list, text);
  }
  return text;
}

function scheduleChatSave(workspace: string): void {
  cancelPending(workspace);
  const timer = getClock().setTimeout(() => {
    if (pendingChatSaves.get(workspace) === timer) pendingChatSaves.delete(workspace);
    void storedChatRead(workspace).then(() => {
      const list = useChatStore.getState().messages[workspace] ?? [];
      if (list.length === 0) return;
      invoke('save_chat', { workspace, messages: chatText(list) }).then(
        () => reportSaveSuccess('chat'),
        (err) => {
          console.error('[ChatStore] Fehler beim Speichern:', err);
          reportSaveFailure('chat', err, chatName(workspace));
        },
      );
    });
  }, CHAT_SAVE_DEBOUNCE_MS);
  pendingChatSaves.set(workspace, timer);
}

async function saveChatNow(workspace: string): Promise<boolean> {
  cancelPending(workspace);
  await storedChatRead(workspace);
  const list = useChatStore.getState().messages[workspace] ?? [];
  if (list.length === 0) return true;
  try {
    await invoke('save_chat', { workspace, messages: chatText(list) });
    reportSaveSuccess('chat');
    return true;
  } catch (err) {
    console.error('[ChatStore] Fehler beim sofortigen Speichern:', err);
    reportSaveFailure('chat', err, chatName(workspace));
    return false;
  }
}

const chatName = (workspace: string) => `Chat "${workspace}"`;

/**
 * A conversation file that cannot be loaded is kept beside itself
 * (current.json.defekt-<ms>) and the chat goes on with a new file. When it
 * cannot be moved, the next save keeps it aside before it writes.
 */
async function keepDamagedChatAside(workspace: string): Promise<void> {
  try {
    const file = path.join(await path.homeDir(), '.morvik', 'workspaces', workspace, 'chats', 'current.json');
    await keepDamagedAside(file, 'Der Chat beginnt leer; neue Nachrichten werden in einer neuen current.json gespeichert.');
  } catch {
    // without a home folder there is no file to name
  }
}

/** Replaces the message with the given id through `change`; other messages stay the same objects. */
function changeMessage(
  messages: Record<string, ChatMessageData[]>,
  workspace: string,
  id: string,
  change: (m: ChatMessageData) => ChatMessageData,
): Record<string, ChatMessageData[]> | null {
  const list = messages[workspace] ?? [];
  const i = list.findIndex((m) => m.id === id);
  if (i < 0) return null;
  const next = list.slice();
  next[i] = change(list[i]);
  return { ...messages, [workspace]: next };
}

/** Records a cut-off run left "running" as finished, with no duration. */
function closeStaleRecords(list: ChatMessageData[]): ChatMessageData[] {
  return list.map((m) => {
    if (!m.toolCalls?.some((t) => t.status === 'running')) return m;
    return {
      ...m,
      toolCalls: m.toolCalls.map((t) => (t.status === 'running' ? { ...t, status: 'done', completedAt: t.startedAt } : t)),
    };
  });
}

export const useChatStore = create<ChatState>()((set) => ({
  messages: {},
  isStreaming: false,
  currentActivity: null,

  addMessage: (workspace, message) => {
    readBeforeFirstChange(workspace);
    set((s) => ({ messages: { ...s.messages, [workspace]: [...(s.messages[workspace] ?? []), message] } }));
    scheduleChatSave(workspace);
  },

  updateStreamingMessage: (workspace, id, content, provider) => {
    readBeforeFirstChange(workspace);
    set((s) => {
      const changed = changeMessage(s.messages, workspace, id, (m) => ({ ...m, content }));
      if (changed) return { messages: changed };
      const added: ChatMessageData = { id, role: 'assistant', content, timestamp: getClock().now(), provider };
      return { messages: { ...s.messages, [workspace]: [...(s.messages[workspace] ?? []), added] } };
    });
    scheduleChatSave(workspace);
  },

  addToolCall: (workspace, messageId, record) => {
    set((s) => {
      const changed = changeMessage(s.messages, workspace, messageId, (m) => ({
        ...m,
        toolCalls: [...(m.toolCalls ?? []), record],
      }));
      return changed ? { messages: changed } : {};
    });
  },

  updateToolCall: (workspace, messageId, toolCallId, patch) => {
    set((s) => {
      const list = s.messages[workspace] ?? [];
      const target = list.find((m) => m.id === messageId);
      if (!target?.toolCalls?.some((t) => t.id === toolCallId)) return {};
      const changed = changeMessage(s.messages, workspace, messageId, (m) => ({
        ...m,
        toolCalls: m.toolCalls!.map((t) => (t.id === toolCallId ? { ...t, ...patch } : t)),
      }));
      return changed ? { messages: changed } : {};
    });
  },

  finalizeMessage: async (workspace, id, patch) => {
    readBeforeFirstChange(workspace);
    set((s) => {
      const changed = changeMessage(s.messages, workspace, id, (m) => ({ ...m, ...patch }));
      return changed ? { messages: changed } : {};
    });
    await saveChatNow(workspace);
  },

  clearMessages: (workspace) => {
    cancelPending(workspace);
    clearCounts.set(workspace, (clearCounts.get(workspace) ?? 0) + 1);
    readChats.add(workspace);
    invoke('delete_chat', { workspace }).catch(() => {});
    set((s) => ({ messages: { ...s.messages, [workspace]: [] } }));
  },

  setStreaming: (flag) => set({ isStreaming: flag }),
  setCurrentActivity: (text) => set({ currentActivity: text }),

  loadChat: (workspace) => readStoredChat(workspace),

  saveChat: (workspace) => saveChatNow(workspace),

  setMessages: (workspace, list) => set((s) => ({ messages: { ...s.messages, [workspace]: list } })),
}));

/** Puts the store back to its start state and drops pending saves (tests). */
export function resetChatStore(): void {
  for (const timer of pendingChatSaves.values()) getClock().clearTimeout(timer);
  pendingChatSaves.clear();
  readChats.clear();
  chatReads.clear();
  clearCounts.clear();
  useChatStore.setState({ messages: {}, isStreaming: false, currentActivity: null });
}

/** The workspace's messages as the store holds them now. */
export function messagesOf(workspace: string): ChatMessageData[] {
  return useChatStore.getState().messages[workspace] ?? [];
}
