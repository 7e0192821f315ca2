// The editor's open tabs. The editor itself comes later; the layout shows the
// editor pane while a tab is open and the editor is visible.
import { create } from 'zustand';

export interface EditorTab {
  id: string;
  filePath: string;
  language: string;
  content: string;
}

export interface EditorState {
  tabs: EditorTab[];
  activeTabId: string | null;
  isEditorVisible: boolean;
}

export const useEditorStore = create<EditorState>()(() => ({
  tabs: [],
  activeTabId: null,
  isEditorVisible: false,
}));
