// The editor's context for a chat message: the active workspace's first
// project and the file open in the active editor tab, as a text block the chat
// panel puts in front of the user's message.
import { useEditorStore } from '../services/panels/editorStore';
import { useWorkspaceStore } from '../services/workspaces/workspaceStore';

export interface EditorContext {
  activeFile?: { path: string; content: string; language: string };
  projectInfo?: { name: string; path: string };
}

const FILE_PREVIEW_CHARS = 2000;

/** The first `max` characters (code points) of the text, or null when it is not longer. */
function cutLonger(text: string, max: number): string | null {
  let i = 0;
  for (let n = 0; n < max && i < text.length; n++) i += text.codePointAt(i)! > 0xffff ? 2 : 1;
  return i < text.length ? text.slice(0, i) : null;
}

export class EditorContextProvider {
  getContext(): EditorContext {
    const context: EditorContext = {};
    const { tabs, activeTabId } = useEditorStore.getState();
    const tab = activeTabId === null ? undefined : tabs.find((t) => t.id === activeTabId);
    if (tab) context.activeFile = { path: tab.filePath, content: tab.content, language: tab.language };
    const project = useWorkspaceStore.getState().activeWorkspace?.projects?.[0];
    if (project) context.projectInfo = { name: project.name, path: project.location.path };
    return context;
  }

  formatContextPrompt(context: EditorContext): string {
    const pieces: string[] = [];
    if (context.projectInfo) pieces.push(`[Projekt: ${context.projectInfo.name} (${context.projectInfo.path})]`);
    if (context.activeFile) {
      const { path, language } = context.activeFile;
      const cut = cutLonger(context.activeFile.content, FILE_PREVIEW_CHARS);
      const content = cut === null ? context.activeFile.content : `${cut}\n... (gekuerzt)`;
      pieces.push(`[Aktive Datei: ${path} (${language})]\n\`\`\`${language}\n${content}\n\`\`\``);
    }
    return pieces.join('\n\n');
  }
}

export const editorContextProvider = new EditorContextProvider();
