// The editor context with the real editor and workspace stores.
import { afterEach, describe, expect, it } from 'vitest';
import { useEditorStore } from '../services/panels/editorStore';
import { initialWorkspaceState, useWorkspaceStore } from '../services/workspaces/workspaceStore';
import type { ProjectLocation, WorkspaceConfig } from '../base/workspaceTypes';
import { editorContextProvider } from './editorContextProvider';

function workspace(locations: ProjectLocation[]): WorkspaceConfig {
  return {
    name: 'Kunde',
    type: 'hybrid',
    local_paths: [],
    servers: [],
    projects: locations.map((location, i) => ({ id: `p${i}`, name: `Projekt ${i + 1}`, location, knowledge_generated: false })),
    ki: { primary: 'claude', provider_config: {} },
    telegram: { enabled: false, notifications: [] },
  };
}

function openFile(content: string, active = true): void {
  useEditorStore.setState({
    tabs: [
      { id: 't1', filePath: '/w/andere.ts', fileName: 'andere.ts', language: 'typescript', content: 'anders', originalContent: 'anders', isDirty: false, isRemote: false },
      { id: 't2', filePath: '/w/src/main.rs', fileName: 'main.rs', language: 'rust', content, originalContent: content, isDirty: false, isRemote: false },
    ],
    activeTabId: active ? 't2' : null,
  });
}

const prompt = () => editorContextProvider.formatContextPrompt(editorContextProvider.getContext());

afterEach(() => {
  useEditorStore.setState({ tabs: [], activeTabId: null });
  useWorkspaceStore.setState(initialWorkspaceState);
});

describe('editor context', () => {
  it('neither project nor active file gives ""', () => {
    openFile('fn main() {}', false);
    useWorkspaceStore.setState({ activeWorkspace: workspace([]) });
    expect(editorContextProvider.getContext()).toEqual({});
    expect(prompt()).toBe('');
  });

  it.each([
    ['local', { type: 'local', path: '/home/ada/kunde' } as ProjectLocation, '[Projekt: Projekt 1 (/home/ada/kunde)]'],
    ['remote', { type: 'remote', server_id: 's1', path: '/srv/app' } as ProjectLocation, '[Projekt: Projekt 1 (/srv/app)]'],
  ])('project only (%s location): the first project', (_label, location, expected) => {
    useWorkspaceStore.setState({ activeWorkspace: workspace([location, { type: 'local', path: '/zweites' }]) });
    expect(prompt()).toBe(expected);
  });

  it('file only: the active tab in a fenced block', () => {
    openFile('fn main() {}');
    expect(editorContextProvider.getContext()).toEqual({ activeFile: { path: '/w/src/main.rs', content: 'fn main() {}', language: 'rust' } });
    expect(prompt()).toBe('[Aktive Datei: /w/src/main.rs (rust)]\n```rust\nfn main() {}\n```');
  });

  it('a 2,500-character file shows its first 2,000 characters and "... (gekuerzt)", after the project', () => {
    const content = 'a'.repeat(1999) + 'B' + 'c'.repeat(500);
    openFile(content);
    useWorkspaceStore.setState({ activeWorkspace: workspace([{ type: 'local', path: '/home/ada/kunde' }]) });
    expect(prompt()).toBe(
      `[Projekt: Projekt 1 (/home/ada/kunde)]\n\n[Aktive Datei: /w/src/main.rs (rust)]\n\`\`\`rust\n${'a'.repeat(1999)}B\n... (gekuerzt)\n\`\`\``,
    );
  });

  it('a file of exactly 2,000 characters is shown whole; characters outside the BMP count once', () => {
    openFile('x'.repeat(2000));
    expect(prompt()).not.toContain('gekuerzt');
    openFile('😀'.repeat(2001));
    expect(prompt()).toBe(`[Aktive Datei: /w/src/main.rs (rust)]\n\`\`\`rust\n${'😀'.repeat(2000)}\n... (gekuerzt)\n\`\`\``);
  });
});
