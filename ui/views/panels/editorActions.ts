// What the editor panel does besides showing the editor: saving a tab, the
// quick actions that hand selected code to the assistant, and the diff
// view's baseline. Kept apart from the code editor so tests reach it directly.
import { getClock } from '../../base/clock';
import { useChatStore } from '../../services/chat/chatStore';
import { invoke } from '../../platform';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { useEditorStore, type EditorTab } from '../../services/panels/editorStore';
import { requestFileRefresh } from '../../services/panels/fileRefresh';
import { useNotificationStore } from '../../services/notifications';

export const SAVE_FAILED_TITLE = 'Speichern fehlgeschlagen';

/**
 * Whether the tab's file changed on disk since the tab read it: marked by the
 * file tools, or (local files) differing from the tab's baseline now. A file
 * that is gone or cannot be read counts as unchanged: the write will tell.
 */
async function changedOnDisk(tab: EditorTab): Promise<boolean> {
  if (tab.changedOnDisk) return true;
  if (tab.isRemote && tab.serverId) return false;
  let now: string;
  try {
    now = await invoke('read_file_content', { path: tab.filePath });
  } catch {
    return false;
  }
  if (now === tab.originalContent) return false;
  useEditorStore.getState().noteWrittenOnDisk(tab.filePath, now);
  return true;
}

/**
 * Writes the tab's content where it came from: a remote tab with a server id
 * over SSH, every other tab to the local file. When the file changed on disk
 * since the tab read it, nothing is written unless `overwrite` is given: the
 * store asks the user instead. On success the tab is clean (for the written
 * text) and the explorer reads its trees again; a failure is posted as a
 * notification with the back end's text and leaves the tab dirty. Resolves
 * whether the file was written.
 */
export async function saveTab(tab: EditorTab, overwrite = false): Promise<boolean> {
  const { filePath: path, content } = tab;
  if (!overwrite && (await changedOnDisk(tab))) {
    useEditorStore.getState().askOverwrite(tab.id);
    return false;
  }
  try {
    if (tab.isRemote && tab.serverId) await invoke('ssh_write_file', { serverId: tab.serverId, path, content });
    else await invoke('write_file_content', { path, content });
  } catch (err) {
    console.error('Fehler beim Speichern:', err);
    useNotificationStore.getState().addNotification({ type: 'error', title: SAVE_FAILED_TITLE, message: `${path}: ${errorText(err)}` });
    return false;
  }
  useEditorStore.getState().markSaved(tab.id, content);
  requestFileRefresh();
  return true;
}

/** Saves the active tab with its current content; false when there is none or nothing was written. */
export async function saveActiveTab(): Promise<boolean> {
  const { tabs, activeTabId } = useEditorStore.getState();
  const tab = tabs.find((t) => t.id === activeTabId);
  return tab ? saveTab(tab) : false;
}

/** The user's answer to the overwrite question: write the tab as it is now. */
export async function overwriteTab(tabId: string): Promise<boolean> {
  const tab = useEditorStore.getState().tabs.find((t) => t.id === tabId);
  useEditorStore.getState().askOverwrite(null);
  return tab ? saveTab(tab, true) : false;
}

/** Reads the tab's file again and shows it, dropping the tab's edits; a failure is posted. */
export async function reloadTab(tabId: string): Promise<boolean> {
  const tab = useEditorStore.getState().tabs.find((t) => t.id === tabId);
  if (!tab) return false;
  try {
    const text =
      tab.isRemote && tab.serverId
        ? await invoke('ssh_read_file', { serverId: tab.serverId, path: tab.filePath })
        : await invoke('read_file_content', { path: tab.filePath });
    useEditorStore.getState().reloadTab(tabId, text);
    return true;
  } catch (err) {
    useNotificationStore.getState().addNotification({ type: 'error', title: 'Neu laden fehlgeschlagen', message: `${tab.filePath}: ${errorText(err)}` });
    return false;
  }
}

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

// ---- quick actions ----

export const QUICK_ACTIONS: ReadonlyArray<{ label: string; prompt: string }> = [
  { label: 'Erklaeren', prompt: 'Erklaere diesen Code' },
  { label: 'Bugs finden', prompt: 'Finde Bugs in diesem Code' },
  { label: 'Refactoren', prompt: 'Refactore diesen Code' },
  { label: 'Tests schreiben', prompt: 'Schreibe Tests fuer diesen Code' },
];

/** The bar sits this far below the top of the selection's start. */
export const QUICK_ACTION_OFFSET_PX = 30;
export const AUTO_SEND_EVENT = 'morvik:auto-send';
export const AUTO_SEND_DELAY_MS = 300;

/** Whether a selected text is long enough for the quick actions: more than 5 characters after trimming. */
export function offersQuickActions(selected: string): boolean {
  return selected.trim().length > 5;
}

/** The prompt, a colon and the selected text fenced in three backquotes. */
export function quickActionMessage(prompt: string, selected: string): string {
  return `${prompt}:\n\`\`\`\n${selected}\n\`\`\``;
}

/**
 * Posts a quick-action message to the active workspace's conversation as the
 * user's, and 300 ms later asks the chat panel to send it. Without an active
 * workspace nothing is posted; resolves whether it was.
 */
export function postQuickAction(message: string): boolean {
  const workspace = useWorkspaceStore.getState().activeWorkspace;
  if (!workspace) return false;
  const clock = getClock();
  useChatStore.getState().addMessage(workspace.name, { id: crypto.randomUUID(), role: 'user', content: message, timestamp: clock.now() });
  clock.setTimeout(() => window.dispatchEvent(new CustomEvent(AUTO_SEND_EVENT, { detail: { message } })), AUTO_SEND_DELAY_MS);
  return true;
}

// ---- diff view ----

export interface DiffView {
  /** The tab the baseline belongs to. */
  tabId: string | null;
  /** The tab's content when it became active. */
  baseline: string;
  diffMode: boolean;
}

export const NO_DIFF_VIEW: DiffView = { tabId: null, baseline: '', diffMode: false };

/**
 * The diff view for the active tab: when another tab has become active, diff
 * mode is off and the baseline is that tab's content now; otherwise the view
 * stays as it is (the same object).
 */
export function followActiveTab(view: DiffView, active: EditorTab | undefined): DiffView {
  const tabId = active?.id ?? null;
  if (tabId === view.tabId) return view;
  return { tabId, baseline: active?.content ?? '', diffMode: false };
}
