// Saving editor tabs through the in-memory platform, the quick-action
// messages and their posting, and the diff view's baseline.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { createMemoryPlatform, type MemoryPlatform } from '../../platform/testing/memoryPlatform';
import { resetChatStore, useChatStore } from '../../services/chat/chatStore';
import { setTransport } from '../../platform';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { initialEditorState, useEditorStore, type EditorTab } from '../../services/panels/editorStore';
import {
  AUTO_SEND_EVENT,
  followActiveTab,
  NO_DIFF_VIEW,
  offersQuickActions,
  postQuickAction,
  QUICK_ACTIONS,
  quickActionMessage,
  saveActiveTab,
  saveTab,
} from './editorActions';
import { FILE_REFRESH_EVENT } from '../../services/panels/fileRefresh';

let platform: MemoryPlatform;
let clock: ManualClock;
let refreshes: number;
const onRefresh = () => refreshes++;

const store = () => useEditorStore.getState();
const tabAt = (path: string) => store().tabs.find((t) => t.filePath === path)!;

/** Opens a file and types into it, so it is dirty. */
function openEdited(path: string, text: string, remote = false, serverId?: string): EditorTab {
  store().openFile(path, 'alt', remote, serverId);
  store().updateContent(tabAt(path).id, text);
  return tabAt(path);
}

beforeEach(() => {
  platform = createMemoryPlatform();
  platform.commands.set('write_file_content', () => null);
  platform.commands.set('ssh_write_file', () => null);
  setTransport(platform.transport);
  clock = new ManualClock();
  setClock(clock);
  useEditorStore.setState(initialEditorState);
  resetChatStore();
  resetWorkspaceStore();
  refreshes = 0;
  window.addEventListener(FILE_REFRESH_EVENT, onRefresh);
});

afterEach(() => {
  window.removeEventListener(FILE_REFRESH_EVENT, onRefresh);
  setTransport(null);
  setClock(null);
  vi.restoreAllMocks();
});

describe('saving a tab', () => {
  it('a local tab is written with its content, is clean afterwards and the explorer refreshes', async () => {
    const text = 'zeile ä €😀\r\nzwei\n';
    const tab = openEdited('/p/a.ts', text);
    expect(await saveTab(tab)).toBe(true);
    expect(platform.calls).toEqual([{ cmd: 'write_file_content', args: { path: '/p/a.ts', content: text } }]);
    expect(tabAt('/p/a.ts')).toMatchObject({ content: text, originalContent: text, isDirty: false });
    expect(refreshes).toBe(1);
  });

  it('a failed write leaves the tab dirty and reports to the console only', async () => {
    platform.commands.set('write_file_content', () => {
      throw new Error('Fehler beim Schreiben der Datei: Permission denied');
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const tab = openEdited('/p/a.ts', 'neu');
    expect(await saveTab(tab)).toBe(false);
    expect(tabAt('/p/a.ts')).toMatchObject({ content: 'neu', originalContent: 'alt', isDirty: true });
    expect(errors).toHaveBeenCalledTimes(1);
    expect(errors.mock.calls[0][0]).toBe('Fehler beim Speichern:');
    expect(String(errors.mock.calls[0][1])).toContain('Permission denied');
    expect(refreshes).toBe(0);
  });

  it.each([
    ['a remote tab with a server id goes over SSH', true, 'srv1', { cmd: 'ssh_write_file', args: { serverId: 'srv1', path: '/srv/app.py', content: 'neu' } }],
    ['a remote tab without a server id is saved locally', true, undefined, { cmd: 'write_file_content', args: { path: '/srv/app.py', content: 'neu' } }],
    ['a local tab never goes over SSH', false, 'srv1', { cmd: 'write_file_content', args: { path: '/srv/app.py', content: 'neu' } }],
  ])('%s', async (_name, remote, serverId, call) => {
    const tab = openEdited('/srv/app.py', 'neu', remote, serverId);
    expect(await saveTab(tab)).toBe(true);
    expect(platform.calls).toEqual([call]);
    expect(tabAt('/srv/app.py').isDirty).toBe(false);
  });

  it('edits made while the write is under way keep the tab dirty', async () => {
    let release!: () => void;
    platform.commands.set('ssh_write_file', () => new Promise<void>((r) => (release = r)));
    const tab = openEdited('/srv/app.py', 'geschrieben', true, 'srv1');
    const saving = saveTab(tab);
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    store().updateContent(tab.id, 'geschrieben und mehr');
    release();
    expect(await saving).toBe(true);
    expect(tabAt('/srv/app.py')).toMatchObject({ originalContent: 'geschrieben', isDirty: true });
  });

  it('saveActiveTab saves the active tab with its current content; without one it does nothing', async () => {
    expect(await saveActiveTab()).toBe(false);
    openEdited('/a.txt', 'a neu');
    openEdited('/b.txt', 'b neu');
    store().setActiveTab(tabAt('/a.txt').id);
    store().updateContent(tabAt('/a.txt').id, 'a ganz neu');
    expect(await saveActiveTab()).toBe(true);
    expect(platform.calls).toEqual([{ cmd: 'write_file_content', args: { path: '/a.txt', content: 'a ganz neu' } }]);
    expect(tabAt('/b.txt').isDirty).toBe(true);
  });
});

describe('quick actions', () => {
  it.each([
    ['', false],
    ['abcde', false],
    ['  abcde \n\t', false],
    ['abcdef', true],
    [' ab  cd ', true],
  ])('the selection %j offers them: %s', (text, offered) => {
    expect(offersQuickActions(text)).toBe(offered);
  });

  it('builds the four messages byte for byte', () => {
    const code = 'const x = 1;\n  return x;';
    expect(QUICK_ACTIONS.map((a) => [a.label, quickActionMessage(a.prompt, code)])).toEqual([
      ['Erklaeren', 'Erklaere diesen Code:\n```\nconst x = 1;\n  return x;\n```'],
      ['Bugs finden', 'Finde Bugs in diesem Code:\n```\nconst x = 1;\n  return x;\n```'],
      ['Refactoren', 'Refactore diesen Code:\n```\nconst x = 1;\n  return x;\n```'],
      ['Tests schreiben', 'Schreibe Tests fuer diesen Code:\n```\nconst x = 1;\n  return x;\n```'],
    ]);
  });

  it('posts to the active conversation as the user and asks for sending 300 ms later', () => {
    useWorkspaceStore.getState().setActiveWorkspace({ name: 'Allgemein' } as WorkspaceConfig);
    useChatStore.getState().addMessage('Andere', { id: 'x', role: 'user', content: 'davor', timestamp: 1 });
    const sent: unknown[] = [];
    const onSend = (e: Event) => sent.push((e as CustomEvent).detail);
    window.addEventListener(AUTO_SEND_EVENT, onSend);
    try {
      const message = quickActionMessage('Erklaere diesen Code', 'let a = 1;');
      expect(postQuickAction(message)).toBe(true);
      const posted = useChatStore.getState().messages.Allgemein;
      expect(posted).toHaveLength(1);
      expect(posted[0]).toMatchObject({ role: 'user', content: message, timestamp: clock.now() });
      expect(posted[0].id).toMatch(/^[0-9a-f-]{36}$/);
      expect(useChatStore.getState().messages.Andere).toHaveLength(1);
      clock.advance(299);
      expect(sent).toEqual([]);
      clock.advance(1);
      expect(sent).toEqual([{ message }]);
    } finally {
      window.removeEventListener(AUTO_SEND_EVENT, onSend);
    }
  });

  it('without an active workspace nothing is posted or sent', () => {
    const onSend = vi.fn();
    window.addEventListener(AUTO_SEND_EVENT, onSend);
    expect(postQuickAction('Erklaere diesen Code:\n```\nx\n```')).toBe(false);
    clock.advance(1000);
    window.removeEventListener(AUTO_SEND_EVENT, onSend);
    expect(useChatStore.getState().messages).toEqual({});
    expect(onSend).not.toHaveBeenCalled();
  });
});

describe('diff baseline', () => {
  it('is the content a tab had when it became active, not its saved text', () => {
    store().openFile('/a.txt', 'a gespeichert');
    store().openFile('/b.txt', 'b');
    const a = tabAt('/a.txt');
    store().updateContent(a.id, 'a bearbeitet');

    let view = followActiveTab(NO_DIFF_VIEW, tabAt('/b.txt'));
    view = { ...view, diffMode: true };
    store().setActiveTab(a.id);
    view = followActiveTab(view, tabAt('/a.txt'));
    expect(view).toEqual({ tabId: a.id, baseline: 'a bearbeitet', diffMode: false });

    store().updateContent(a.id, 'a weiter bearbeitet');
    const same = { ...view, diffMode: true };
    expect(followActiveTab(same, tabAt('/a.txt'))).toBe(same);
    expect(followActiveTab(same, undefined)).toEqual(NO_DIFF_VIEW);
  });
});
