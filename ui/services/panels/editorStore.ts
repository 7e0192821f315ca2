// The editor's open tabs. The layout shows the editor pane while a tab is open
// and the editor is visible; nothing here is stored across runs.
import { create } from 'zustand';
import { getClock } from '../../base/clock';

export interface EditorTab {
  /** "tab-{milliseconds}-{4 random base-36 characters}" */
  id: string;
  /** The path the file was opened with; identifies the tab. */
  filePath: string;
  /** The last path segment (backslashes read as "/"), or the whole path when that is empty. */
  fileName: string;
  /** The editor's language id, from `languageFromFileName`. */
  language: string;
  /** The text being edited. */
  content: string;
  /** The text as opened or last saved. */
  originalContent: string;
  isDirty: boolean;
  isRemote: boolean;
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
  /** Removes a tab; when it was active, the last remaining tab becomes active. */
  closeTab: (tabId: string) => void;
  setActiveTab: (tabId: string) => void;
  updateContent: (tabId: string, content: string) => void;
  /**
   * The tab's current content becomes its saved content. With `savedContent`
   * (the text that was written), that text does: edits made while the write
   * was under way keep the tab dirty.
   */
  markSaved: (tabId: string, savedContent?: string) => void;
  toggleEditor: () => void;
  showEditor: () => void;
  hideEditor: () => void;
}

const LANGUAGES: Record<string, string> = {
  ts: 'typescript',
  tsx: 'typescript',
  js: 'javascript',
  jsx: 'javascript',
  py: 'python',
  rs: 'rust',
  go: 'go',
  java: 'java',
  kt: 'kotlin',
  swift: 'swift',
  c: 'c',
  h: 'c',
  cpp: 'cpp',
  hpp: 'cpp',
  css: 'css',
  scss: 'scss',
  less: 'less',
  html: 'html',
  vue: 'html',
  json: 'json',
  yaml: 'yaml',
  yml: 'yaml',
  toml: 'toml',
  md: 'markdown',
  sql: 'sql',
  sh: 'shell',
  bash: 'shell',
  dockerfile: 'dockerfile',
  xml: 'xml',
  svg: 'xml',
  env: 'plaintext',
  gitignore: 'plaintext',
  txt: 'plaintext',
};

/** The editor's language id for a file name: by the text after its last "." (the whole name without one). */
export function languageFromFileName(fileName: string): string {
  const ext = fileName.slice(fileName.lastIndexOf('.') + 1).toLowerCase();
  return Object.hasOwn(LANGUAGES, ext) ? LANGUAGES[ext] : 'plaintext';
}

export function fileNameOf(path: string): string {
  const last = path.replace(/\\/g, '/').split('/').pop() ?? '';
  return last === '' ? path : last;
}

function newTabId(): string {
  let random = '';
  for (let i = 0; i < 4; i++) random += Math.floor(Math.random() * 36).toString(36);
  return `tab-${getClock().now()}-${random}`;
}

function changeTab(tabs: EditorTab[], id: string, change: (t: EditorTab) => EditorTab): EditorTab[] | null {
  const i = tabs.findIndex((t) => t.id === id);
  if (i < 0) return null;
  const next = tabs.slice();
  next[i] = change(tabs[i]);
  return next;
}

export const initialEditorState = { tabs: [] as EditorTab[], activeTabId: null as string | null, isEditorVisible: false };

export const useEditorStore = create<EditorState>()((set, get) => ({
  ...initialEditorState,

  openFile: (filePath, content, isRemote = false, serverId) => {
    const existing = get().tabs.find((t) => t.filePath === filePath);
    if (existing) {
      set({ activeTabId: existing.id, isEditorVisible: true });
      return;
    }
    const fileName = fileNameOf(filePath);
    const tab: EditorTab = {
      id: newTabId(),
      filePath,
      fileName,
      language: languageFromFileName(fileName),
      content,
      originalContent: content,
      isDirty: false,
      isRemote,
      ...(serverId !== undefined ? { serverId } : {}),
    };
    set((s) => ({ tabs: [...s.tabs, tab], activeTabId: tab.id, isEditorVisible: true }));
  },

  closeTab: (tabId) =>
    set((s) => {
      const tabs = s.tabs.filter((t) => t.id !== tabId);
      if (tabs.length === s.tabs.length) return {};
      const activeTabId = s.activeTabId === tabId ? (tabs.at(-1)?.id ?? null) : s.activeTabId;
      return { tabs, activeTabId, isEditorVisible: tabs.length > 0 };
    }),

  setActiveTab: (tabId) => set({ activeTabId: tabId }),

  updateContent: (tabId, content) =>
    set((s) => {
      const tabs = changeTab(s.tabs, tabId, (t) => ({ ...t, content, isDirty: content !== t.originalContent }));
      return tabs ? { tabs } : {};
    }),

  markSaved: (tabId, savedContent) =>
    set((s) => {
      const tabs = changeTab(s.tabs, tabId, (t) => {
        const originalContent = savedContent ?? t.content;
        return { ...t, originalContent, isDirty: t.content !== originalContent };
      });
      return tabs ? { tabs } : {};
    }),

  toggleEditor: () => set((s) => ({ isEditorVisible: !s.isEditorVisible })),
  showEditor: () => set({ isEditorVisible: true }),
  hideEditor: () => set({ isEditorVisible: false }),
}));
