// The editor panel around the code editor, with a stand-in for the editor
// module: the empty view, the tab strip, saving, the diff view's baseline and
// the quick-action bar.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { createMemoryPlatform, type MemoryPlatform } from '../../platform/testing/memoryPlatform';
import { resetChatStore, useChatStore } from '../../services/chat/chatStore';
import { setTransport } from '../../platform';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import EditorPanel, { editorModule, forgetEditorModule } from './EditorPanel';
import { initialEditorState, useEditorStore } from '../../services/panels/editorStore';
import type { CodeEditorSetup } from './monacoEditor';
import { useNotificationStore } from '../../services/notifications';
import { writeFile } from '../../tools/arms/fileTools';

interface Built {
  kind: 'code' | 'diff';
  args: unknown[];
  setup?: CodeEditorSetup;
  disposed: boolean;
}

let built: Built[];
let platform: MemoryPlatform;
let clock: ManualClock;
const realLoad = editorModule.load;

function fakeModule() {
  const make = (kind: Built['kind'], args: unknown[], setup?: CodeEditorSetup) => {
    const b: Built = { kind, args, setup, disposed: false };
    built.push(b);
    return { dispose: () => (b.disposed = true) };
  };
  return {
    createCodeEditor: (el: HTMLElement, setup: CodeEditorSetup) => make('code', [setup.language, setup.value], setup),
    createDiffEditor: (el: HTMLElement, language: string, original: string, modified: string) => make('diff', [language, original, modified]),
  };
}

const store = () => useEditorStore.getState();
const tabAt = (path: string) => store().tabs.find((t) => t.filePath === path)!;
const live = () => built.filter((b) => !b.disposed);
const tabEl = (name: string) => screen.getByText(name).closest('.editor-tab') as HTMLElement;
const flush = () => act(() => settle());
/** The writes the panel made (a save reads the file first, to see whether it changed). */
const writes = () => platform.calls.filter((c) => c.cmd !== 'read_file_content');

beforeEach(() => {
  built = [];
  forgetEditorModule();
  editorModule.load = async () => fakeModule() as never;
  platform = createMemoryPlatform();
  platform.commands.set('write_file_content', () => null);
  setTransport(platform.transport);
  clock = new ManualClock();
  setClock(clock);
  useEditorStore.setState(initialEditorState);
  useNotificationStore.setState({ notifications: [] });
  resetChatStore();
  resetWorkspaceStore();
});

afterEach(() => {
  cleanup();
  editorModule.load = realLoad;
  forgetEditorModule();
  setTransport(null);
  setClock(null);
  vi.restoreAllMocks();
});

describe('EditorPanel', () => {
  it('without tabs asks for a file from the explorer', () => {
    render(<EditorPanel />);
    expect(screen.getByTestId('panel-editor').textContent).toBe('Datei im Explorer doppelklicken zum Oeffnen');
  });

  it('shows the loading text until the editor module arrives, then one editor for the active tab', async () => {
    let arrive!: (m: unknown) => void;
    editorModule.load = () => new Promise((r) => (arrive = r)) as never;
    act(() => store().openFile('/p/main.py', 'print(1)'));
    render(<EditorPanel />);
    expect(screen.getByText('Editor wird geladen...')).toBeTruthy();
    await act(async () => arrive(fakeModule()));
    expect(screen.queryByText('Editor wird geladen...')).toBeNull();
    expect(live().map((b) => b.args)).toEqual([['python', 'print(1)']]);
  });

  it('tab strip: names, dirty dot, close, and the save button only for the dirty active tab', async () => {
    act(() => {
      store().openFile('/p/a.ts', 'a');
      store().openFile('C:\\p\\b.rs', 'b');
    });
    render(<EditorPanel />);
    await flush();
    expect([...document.querySelectorAll('.editor-tab-name')].map((e) => e.textContent)).toEqual(['a.ts', 'b.rs']);
    expect(tabEl('b.rs').classList.contains('active')).toBe(true);
    expect(document.querySelector('.editor-tab-dot')).toBeNull();
    expect(screen.queryByTitle('Speichern (Ctrl+S)')).toBeNull();
    expect(screen.getAllByTitle('Diff anzeigen')).toHaveLength(1);

    act(() => live()[0].setup!.onChange('b neu'));
    expect(tabAt('C:\\p\\b.rs')).toMatchObject({ content: 'b neu', isDirty: true });
    expect(tabEl('b.rs').querySelector('.editor-tab-dot')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Speichern (Ctrl+S)'));
    await flush();
    expect(writes()).toEqual([{ cmd: 'write_file_content', args: { path: 'C:\\p\\b.rs', content: 'b neu' } }]);
    expect(document.querySelector('.editor-tab-dot')).toBeNull();

    fireEvent.click(tabEl('a.ts'));
    await flush();
    expect(live().map((b) => b.args)).toEqual([['typescript', 'a']]);
    fireEvent.click(tabEl('a.ts').querySelector('[title="Schliessen"]')!);
    expect(store().tabs.map((t) => t.fileName)).toEqual(['b.rs']);
    expect(store().activeTabId).toBe(tabAt('C:\\p\\b.rs').id);
  });

  it("Ctrl+S in the editor saves the active tab's current content", async () => {
    act(() => store().openFile('/p/a.txt', 'a'));
    render(<EditorPanel />);
    await flush();
    act(() => live()[0].setup!.onChange('a neu'));
    act(() => live()[0].setup!.onSave());
    await flush();
    expect(writes()).toEqual([{ cmd: 'write_file_content', args: { path: '/p/a.txt', content: 'a neu' } }]);
    expect(tabAt('/p/a.txt').isDirty).toBe(false);
  });

  it('the diff view compares against the content the tab had when it became active; its edits stay there', async () => {
    act(() => {
      store().openFile('/p/a.ts', 'a gespeichert');
      store().openFile('/p/b.ts', 'b');
    });
    const a = tabAt('/p/a.ts');
    act(() => store().updateContent(a.id, 'a bearbeitet'));
    render(<EditorPanel />);
    await flush();
    fireEvent.click(tabEl('a.ts'));
    await flush();
    act(() => live()[0].setup!.onChange('a noch mehr'));
    fireEvent.click(screen.getByTitle('Diff anzeigen'));
    await flush();
    expect(live().map((b) => [b.kind, ...b.args])).toEqual([['diff', 'typescript', 'a bearbeitet', 'a noch mehr']]);
    expect(screen.getByTitle('Diff anzeigen').classList.contains('active')).toBe(true);

    fireEvent.click(tabEl('b.ts'));
    await flush();
    expect(live().map((b) => b.kind)).toEqual(['code']);
    expect(screen.getByTitle('Diff anzeigen').classList.contains('active')).toBe(false);
    expect(tabAt('/p/a.ts').content).toBe('a noch mehr');
  });

  it('the quick-action bar: shown where the editor says, hidden without a place; a button posts and hides it', async () => {
    useWorkspaceStore.getState().setActiveWorkspace({ name: 'Allgemein' } as WorkspaceConfig);
    act(() => store().openFile('/p/a.ts', 'const wert = 42;'));
    render(<EditorPanel />);
    await flush();
    const setup = live()[0].setup!;
    expect(setup.quickActionOffset).toBe(30);
    expect([setup.wantsQuickActions('wert '), setup.wantsQuickActions('wert =')]).toEqual([false, true]);

    act(() => setup.onSelection('const wert', { top: 48, left: 70 }));
    const bar = screen.getByTestId('editor-quick-actions');
    expect([...bar.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Erklaeren', 'Bugs finden', 'Refactoren', 'Tests schreiben']);
    expect([bar.style.top, bar.style.left]).toEqual(['48px', '70px']);
    act(() => setup.onSelection('', null));
    expect(screen.queryByTestId('editor-quick-actions')).toBeNull();

    act(() => setup.onSelection('const wert', { top: 48, left: 70 }));
    const sent = vi.fn();
    window.addEventListener('morvik:auto-send', sent);
    fireEvent.click(screen.getByText('Bugs finden'));
    expect(screen.queryByTestId('editor-quick-actions')).toBeNull();
    expect(useChatStore.getState().messages.Allgemein.map((m) => [m.role, m.content])).toEqual([
      ['user', 'Finde Bugs in diesem Code:\n```\nconst wert\n```'],
    ]);
    clock.advance(300);
    window.removeEventListener('morvik:auto-send', sent);
    expect(sent.mock.calls[0][0].detail).toEqual({ message: 'Finde Bugs in diesem Code:\n```\nconst wert\n```' });
  });

  it("the agent's write marks the tab; saving asks; reloading shows the file; a failed save is posted", async () => {
    const disk = new Map([['/p/a.ts', 'a']]);
    platform.commands.set('read_file_content', ({ path }: { path: string }) => disk.get(path));
    platform.commands.set('write_file_content', ({ path, content }: { path: string; content: string }) => void disk.set(path, content));
    act(() => store().openFile('/p/a.ts', 'a'));
    render(<EditorPanel />);
    await flush();
    act(() => live()[0].setup!.onChange('a meins'));
    await act(() => writeFile({ path: '/p/a.ts', content: 'a vom Agenten' }, { serverId: null, activeProject: null }));
    expect(tabEl('a.ts').classList.contains('changed-on-disk')).toBe(true);
    expect(tabEl('a.ts').title).toBe('/p/a.ts - auf der Festplatte geaendert');
    expect(screen.getByTestId('editor-disk-bar').textContent).toBe('auf der Festplatte geaendertNeu laden');

    fireEvent.click(screen.getByTitle('Speichern (Ctrl+S)'));
    await flush();
    expect(disk.get('/p/a.ts')).toBe('a vom Agenten');
    const bar = screen.getByTestId('editor-disk-bar');
    expect(bar.textContent).toBe('auf der Festplatte geaendert - mit deinem Text ueberschreiben?UeberschreibenNeu ladenAbbrechen');
    fireEvent.click(screen.getByText('Abbrechen'));
    expect(screen.getByTestId('editor-disk-bar').textContent).toBe('auf der Festplatte geaendertNeu laden');
    expect(disk.get('/p/a.ts')).toBe('a vom Agenten');

    fireEvent.click(screen.getByText('Neu laden'));
    await flush();
    expect(screen.queryByTestId('editor-disk-bar')).toBeNull();
    expect(live().map((b) => b.args)).toEqual([['typescript', 'a vom Agenten']]);
    expect(tabAt('/p/a.ts')).toMatchObject({ content: 'a vom Agenten', isDirty: false });

    platform.commands.set('write_file_content', () => {
      throw 'Is a directory (os error 21)';
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    act(() => live()[0].setup!.onChange('a danach'));
    act(() => live()[0].setup!.onSave());
    await flush();
    expect(useNotificationStore.getState().notifications.map((n) => [n.type, n.title, n.message])).toEqual([
      ['error', 'Speichern fehlgeschlagen', '/p/a.ts: Is a directory (os error 21)'],
    ]);
    expect(tabAt('/p/a.ts').isDirty).toBe(true);
  });

  it('answering the question with Ueberschreiben writes the tab over the changed file', async () => {
    const disk = new Map([['/p/a.ts', 'a']]);
    platform.commands.set('read_file_content', ({ path }: { path: string }) => disk.get(path));
    platform.commands.set('write_file_content', ({ path, content }: { path: string; content: string }) => void disk.set(path, content));
    act(() => store().openFile('/p/a.ts', 'a'));
    render(<EditorPanel />);
    await flush();
    act(() => live()[0].setup!.onChange('a meins'));
    disk.set('/p/a.ts', 'a von draussen');
    act(() => live()[0].setup!.onSave());
    await flush();
    fireEvent.click(screen.getByText('Ueberschreiben'));
    await flush();
    expect(disk.get('/p/a.ts')).toBe('a meins');
    expect(screen.queryByTestId('editor-disk-bar')).toBeNull();
    expect(tabAt('/p/a.ts').isDirty).toBe(false);
  });

  it('an editor module that cannot be loaded leaves the loading text and says so on the console', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    editorModule.load = () => Promise.reject(new Error('kaputt'));
    act(() => store().openFile('/p/a.ts', 'a'));
    render(<EditorPanel />);
    await flush();
    expect(screen.getByText('Editor wird geladen...')).toBeTruthy();
    expect(errors.mock.calls[0][0]).toBe('Editor konnte nicht geladen werden:');
  });
});
