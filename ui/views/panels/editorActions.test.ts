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
  overwriteTab,
  postQuickAction,
  QUICK_ACTIONS,
  quickActionMessage,
  reloadTab,
  SAVE_FAILED_TITLE,
  saveActiveTab,
  saveTab,
} from './editorActions';
import { FILE_REFRESH_EVENT } from '../../services/panels/fileRefresh';
import { useNotificationStore } from '../../services/notifications';
import { writeFile } from '../../tools/arms/fileTools';

let platform: MemoryPlatform;
let clock: ManualClock;
let refreshes: number;
const onRefresh = () => refreshes++;

const store = () => useEditorStore.getState();
const tabAt = (path: string) => store().tabs.find((t) => t.filePath === path)!;

/** Opens a file ("alt" on disk) and types into it, so it is dirty. */
function openEdited(path: string, text: string, remote = false, serverId?: string): EditorTab {
  disk.set(path, 'alt');
  store().openFile(path, 'alt', remote, serverId);
  store().updateContent(tabAt(path).id, text);
  return tabAt(path);
}

/** The files "on disk" of the local read and write commands. */
let disk: Map<string, string>;

beforeEach(() => {
  platform = createMemoryPlatform();
  disk = new Map();
  platform.commands.set('read_file_content', ({ path }) => {
    if (!disk.has(path)) throw `Datei existiert nicht: ${path}`;
    return disk.get(path);
  });
  platform.commands.set('write_file_content', ({ path, content }) => void disk.set(path, content));
  platform.commands.set('ssh_write_file', () => null);
  setTransport(platform.transport);
  clock = new ManualClock();
  setClock(clock);
  useEditorStore.setState(initialEditorState);
  useNotificationStore.setState({ notifications: [] });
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
    expect(platform.calls).toEqual([
      { cmd: 'read_file_content', args: { path: '/p/a.ts' } },
      { cmd: 'write_file_content', args: { path: '/p/a.ts', content: text } },
    ]);
    expect(tabAt('/p/a.ts')).toMatchObject({ content: text, originalContent: text, isDirty: false });
    expect(refreshes).toBe(1);
  });

  it("a failed write leaves the tab dirty and posts the back end's text", async () => {
    platform.commands.set('write_file_content', () => {
      throw 'Is a directory (os error 21)';
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const tab = openEdited('/p/a.ts', 'neu');
    expect(await saveTab(tab)).toBe(false);
    expect(tabAt('/p/a.ts')).toMatchObject({ content: 'neu', originalContent: 'alt', isDirty: true });
    expect(errors).toHaveBeenCalledWith('Fehler beim Speichern:', 'Is a directory (os error 21)');
    expect(useNotificationStore.getState().notifications.map((n) => [n.type, n.title, n.message])).toEqual([
      ['error', SAVE_FAILED_TITLE, '/p/a.ts: Is a directory (os error 21)'],
    ]);
    expect(refreshes).toBe(0);
  });

  it.each([
    ['a remote tab with a server id goes over SSH', true, 'srv1', { cmd: 'ssh_write_file', args: { serverId: 'srv1', path: '/srv/app.py', content: 'neu' } }],
    ['a remote tab without a server id is saved locally', true, undefined, { cmd: 'write_file_content', args: { path: '/srv/app.py', content: 'neu' } }],
    ['a local tab never goes over SSH', false, 'srv1', { cmd: 'write_file_content', args: { path: '/srv/app.py', content: 'neu' } }],
  ])('%s', async (_name, remote, serverId, call) => {
    const tab = openEdited('/srv/app.py', 'neu', remote, serverId);
    expect(await saveTab(tab)).toBe(true);
    expect(platform.calls.filter((c) => c.cmd !== 'read_file_content')).toEqual([call]);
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
    expect(platform.calls.filter((c) => c.cmd === 'write_file_content')).toEqual([
      { cmd: 'write_file_content', args: { path: '/a.txt', content: 'a ganz neu' } },
    ]);
    expect(tabAt('/b.txt').isDirty).toBe(true);
  });
});

describe('a file changed on disk', () => {
  const local = { serverId: null, activeProject: null };

  it("the agent's write marks the open tab; saving asks, and only the answer writes", async () => {
    const tab = openEdited('/p/a.ts', 'meine Aenderung');
    await writeFile({ path: '/p/a.ts', content: 'vom Agenten' }, local);
    expect(tabAt('/p/a.ts')).toMatchObject({ changedOnDisk: true, content: 'meine Aenderung', isDirty: true });
    platform.calls.length = 0;
    expect(await saveTab(tabAt('/p/a.ts'))).toBe(false);
    expect(platform.calls.filter((c) => c.cmd === 'write_file_content')).toEqual([]);
    expect(store().pendingOverwrite).toBe(tab.id);
    expect(disk.get('/p/a.ts')).toBe('vom Agenten');

    expect(await overwriteTab(tab.id)).toBe(true);
    expect(disk.get('/p/a.ts')).toBe('meine Aenderung');
    expect(store().pendingOverwrite).toBeNull();
    expect(tabAt('/p/a.ts')).toMatchObject({ changedOnDisk: false, isDirty: false, originalContent: 'meine Aenderung' });
  });

  it('a change by another program is found when saving, and asks the same way', async () => {
    const tab = openEdited('/p/b.ts', 'meins');
    disk.set('/p/b.ts', 'von git');
    expect(await saveActiveTab()).toBe(false);
    expect(disk.get('/p/b.ts')).toBe('von git');
    expect(store().pendingOverwrite).toBe(tab.id);
    expect(tabAt('/p/b.ts').changedOnDisk).toBe(true);
  });

  it('reloading takes the text on disk and drops the edits', async () => {
    const tab = openEdited('/p/c.ts', 'meins');
    await writeFile({ path: '/p/c.ts', content: 'vom Agenten' }, local);
    expect(await saveTab(tabAt('/p/c.ts'))).toBe(false);
    expect(await reloadTab(tab.id)).toBe(true);
    expect(tabAt('/p/c.ts')).toMatchObject({ content: 'vom Agenten', originalContent: 'vom Agenten', isDirty: false, changedOnDisk: false, revision: 1 });
    expect(store().pendingOverwrite).toBeNull();
    disk.delete('/p/c.ts');
    expect(await reloadTab(tab.id)).toBe(false);
    expect(useNotificationStore.getState().notifications.map((n) => n.title)).toEqual(['Neu laden fehlgeschlagen']);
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
