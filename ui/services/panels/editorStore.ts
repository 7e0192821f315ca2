// The editor's open tabs. The layout shows the editor pane while a tab is open
// and the editor is visible; nothing here is stored across runs.
//
// A tab's `originalContent` is what was on disk when it was opened, last
// saved or reloaded. When something else writes its file (the agent's file
// tools tell the store), the tab is marked changed on disk, offers reloading,
// and saving it asks before overwriting.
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
  /** The file was written by someone else since `originalContent` was read. */
  changedOnDisk?: boolean;
  /** Grows with every reload, so the editor showing the tab is built anew. */
  revision?: number;
}

export interface EditorState {
  tabs: EditorTab[];
  activeTabId: string | null;
  isEditorVisible: boolean;
  /** The tab whose save waits for the user's answer: its file changed on disk. */
  pendingOverwrite: string | null;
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
  /**
   * Someone else wrote `content` to a path: the tabs of that file (remote tabs
   * of that server when `serverId` is given) are marked changed on disk unless
   * the text is what they read.
   */
  noteWrittenOnDisk: (path: string, content: string, serverId?: string) => void;
  /** The tab takes the file's text as it is on disk now; its edits are dropped. */
  reloadTab: (tabId: string, content: string) => void;
  /** Asks (tab id) or stops asking (null) whether a changed file may be overwritten. */
  askOverwrite: (tabId: string | null) => void;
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

/** A path in one spelling: "/" separators, no doubled or trailing ones. */
function pathKey(path: string): string {
  return path.replace(/\\/g, '/').replace(/\/{2,}/g, '/').replace(/(.)\/$/, '$1');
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

export const initialEditorState = {
  tabs: [] as EditorTab[],
  activeTabId: null as string | null,
  isEditorVisible: false,
  pendingOverwrite: null as string | null,
};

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
      const pendingOverwrite = s.pendingOverwrite === tabId ? null : s.pendingOverwrite;
      return { tabs, activeTabId, isEditorVisible: tabs.length > 0, pendingOverwrite };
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
        return { ...t, originalContent, isDirty: t.content !== originalContent, changedOnDisk: false };
      });
      if (!tabs) return {};
      return { tabs, pendingOverwrite: s.pendingOverwrite === tabId ? null : s.pendingOverwrite };
    }),

  toggleEditor: () => set((s) => ({ isEditorVisible: !s.isEditorVisible })),
  showEditor: () => set({ isEditorVisible: true }),
  hideEditor: () => set({ isEditorVisible: false }),

  noteWrittenOnDisk: (path, content, serverId) =>
    set((s) => {
      const key = pathKey(path);
      let touched = false;
      const tabs = s.tabs.map((t) => {
        const remote = t.isRemote && t.serverId !== undefined;
        if (pathKey(t.filePath) !== key || (serverId === undefined ? remote : !remote || t.serverId !== serverId)) return t;
        const changedOnDisk = content !== t.originalContent;
        if (changedOnDisk === !!t.changedOnDisk) return t;
        touched = true;
        return { ...t, changedOnDisk };
      });
      return touched ? { tabs } : {};
    }),

  reloadTab: (tabId, content) =>
    set((s) => {
      const tabs = changeTab(s.tabs, tabId, (t) => ({
        ...t,
        content,
        originalContent: content,
        isDirty: false,
        changedOnDisk: false,
        revision: (t.revision ?? 0) + 1,
      }));
      if (!tabs) return {};
      return { tabs, pendingOverwrite: s.pendingOverwrite === tabId ? null : s.pendingOverwrite };
    }),

  askOverwrite: (tabId) => set({ pendingOverwrite: tabId }),
}));
