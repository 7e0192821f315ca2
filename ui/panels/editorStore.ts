// The editor's open tabs. The editor itself comes later; the layout shows the
// editor pane while a tab is open and the editor is visible.
import { create } from 'zustand';
import { getClock } from '../app/clock';

export interface EditorTab {
  id: string;
  filePath: string;
  language: string;
  content: string;
  // Filled by openFile; tabs set up by hand may leave them out.
  fileName?: string;
  originalContent?: string;
  isDirty?: boolean;
  isRemote?: boolean;
  serverId?: string;
}

export interface EditorState {
  tabs: EditorTab[];
  activeTabId: string | null;
  isEditorVisible: boolean;
  /**
   * Opens a file: an open tab of the same path becomes active (its content
   * stays); otherwise a new tab with the text is appended and becomes active.
   * The editor becomes visible either way.
   */
  openFile: (filePath: string, content: string, isRemote?: boolean, serverId?: string) => void;
}

function fileNameOf(path: string): string {
  const normal = path.replace(/\\/g, '/');
  const last = normal.split('/').pop() ?? '';
  return last === '' ? path : last;
}

function tabId(): string {
  const random = Math.random().toString(36).slice(2, 6).padEnd(4, '0');
  return `tab-${getClock().now()}-${random}`;
}

export const useEditorStore = create<EditorState>()((set, get) => ({
  tabs: [],
  activeTabId: null,
  isEditorVisible: false,

  openFile: (filePath, content, isRemote = false, serverId) => {
    const existing = get().tabs.find((t) => t.filePath === filePath);
    if (existing) {
      set({ activeTabId: existing.id, isEditorVisible: true });
      return;
    }
    const tab: EditorTab = {
      id: tabId(),
      filePath,
      fileName: fileNameOf(filePath),
      language: 'plaintext',
      content,
      originalContent: content,
      isDirty: false,
      isRemote,
      ...(serverId !== undefined ? { serverId } : {}),
    };
    set((s) => ({ tabs: [...s.tabs, tab], activeTabId: tab.id, isEditorVisible: true }));
  },
}));
