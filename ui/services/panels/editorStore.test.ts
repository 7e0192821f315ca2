// The editor's tab store and its file-name-to-language table.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { fileNameOf, initialEditorState, languageFromFileName, useEditorStore } from './editorStore';

const store = () => useEditorStore.getState();
const paths = () => store().tabs.map((t) => t.filePath);
const active = () => store().tabs.find((t) => t.id === store().activeTabId);

beforeEach(() => {
  setClock(new ManualClock(Date.parse('2026-12-17T08:00:00.000Z')));
  useEditorStore.setState(initialEditorState);
});
afterEach(() => setClock(null));

describe('languageFromFileName', () => {
  it.each([
    ['a.ts', 'typescript'],
    ['App.TSX', 'typescript'],
    ['x.js', 'javascript'],
    ['x.jsx', 'javascript'],
    ['main.py', 'python'],
    ['lib.rs', 'rust'],
    ['main.go', 'go'],
    ['A.java', 'java'],
    ['b.kt', 'kotlin'],
    ['c.swift', 'swift'],
    ['d.c', 'c'],
    ['d.h', 'c'],
    ['e.cpp', 'cpp'],
    ['e.HPP', 'cpp'],
    ['s.css', 'css'],
    ['s.scss', 'scss'],
    ['s.less', 'less'],
    ['i.html', 'html'],
    ['v.vue', 'html'],
    ['p.json', 'json'],
    ['c.yaml', 'yaml'],
    ['c.yml', 'yaml'],
    ['Cargo.toml', 'toml'],
    ['README.md', 'markdown'],
    ['q.sql', 'sql'],
    ['r.sh', 'shell'],
    ['r.bash', 'shell'],
    ['Dockerfile', 'dockerfile'],
    ['x.xml', 'xml'],
    ['logo.svg', 'xml'],
    ['.env', 'plaintext'],
    ['.gitignore', 'plaintext'],
    ['notes.txt', 'plaintext'],
    ['README', 'plaintext'],
    ['archive.tar.gz', 'plaintext'],
    ['ends-with-dot.', 'plaintext'],
    ['constructor', 'plaintext'],
    ['x.toString', 'plaintext'],
  ])('%s gives %s', (name, id) => {
    expect(languageFromFileName(name)).toBe(id);
  });
});

describe('fileNameOf', () => {
  it.each([
    ['/home/u/p/src/main.ts', 'main.ts'],
    ['C:\\Projekte\\app\\index.html', 'index.html'],
    ['relative.txt', 'relative.txt'],
    ['/ordner/', '/ordner/'],
  ])('%s gives %s', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});

describe('useEditorStore', () => {
  it('opens a file as a clean, active tab and shows the editor', () => {
    store().openFile('/p/src\\App.tsx', 'x');
    const t = active()!;
    expect(t).toMatchObject({
      filePath: '/p/src\\App.tsx',
      fileName: 'App.tsx',
      language: 'typescript',
      content: 'x',
      originalContent: 'x',
      isDirty: false,
      isRemote: false,
    });
    expect(t).not.toHaveProperty('serverId');
    expect(t.id).toMatch(new RegExp(`^tab-${Date.parse('2026-12-17T08:00:00.000Z')}-[0-9a-z]{4}$`));
    expect(store().isEditorVisible).toBe(true);
  });

  it('keeps a remote tab\'s server', () => {
    store().openFile('/srv/app.py', 'print()', true, 'srv1');
    expect(active()).toMatchObject({ isRemote: true, serverId: 'srv1', language: 'python' });
  });

  it('reopening an open path activates its tab and keeps the unsaved edits', () => {
    store().openFile('/a.ts', 'alt');
    const first = store().activeTabId!;
    store().updateContent(first, 'bearbeitet');
    store().openFile('/b.ts', 'b');
    store().hideEditor();
    store().openFile('/a.ts', 'von der Platte');
    expect(paths()).toEqual(['/a.ts', '/b.ts']);
    expect(store().activeTabId).toBe(first);
    expect(active()).toMatchObject({ content: 'bearbeitet', originalContent: 'alt', isDirty: true });
    expect(store().isEditorVisible).toBe(true);
  });

  it('closing the active tab of three activates the last remaining one; the last close hides the editor', () => {
    for (const p of ['/1', '/2', '/3']) store().openFile(p, '');
    const [one, two, three] = store().tabs.map((t) => t.id);
    store().setActiveTab(one);
    store().closeTab(one);
    expect(paths()).toEqual(['/2', '/3']);
    expect(store().activeTabId).toBe(three);
    store().closeTab(two);
    expect(store().activeTabId).toBe(three);
    expect(store().isEditorVisible).toBe(true);
    store().closeTab(three);
    expect(store()).toMatchObject({ tabs: [], activeTabId: null, isEditorVisible: false });
  });

  it('closing an inactive tab keeps the active one; an unknown id changes nothing', () => {
    store().openFile('/1', '');
    store().openFile('/2', '');
    const [one, two] = store().tabs.map((t) => t.id);
    store().closeTab(one);
    expect(store().activeTabId).toBe(two);
    const before = store().tabs;
    store().closeTab('gibt-es-nicht');
    expect(store().tabs).toBe(before);
  });

  it('typing and undoing back to the saved text clears the dirty flag', () => {
    store().openFile('/a.txt', 'abc');
    const id = store().activeTabId!;
    store().updateContent(id, 'abcd');
    expect(active()!.isDirty).toBe(true);
    store().updateContent(id, 'abc');
    expect(active()!.isDirty).toBe(false);
    store().updateContent(id, '');
    expect(active()).toMatchObject({ content: '', isDirty: true });
  });

  it('markSaved makes the content the saved text; with the written text, later edits stay dirty', () => {
    store().openFile('/a.txt', 'eins');
    const id = store().activeTabId!;
    store().updateContent(id, 'zwei');
    store().markSaved(id);
    expect(active()).toMatchObject({ content: 'zwei', originalContent: 'zwei', isDirty: false });
    store().updateContent(id, 'drei');
    store().markSaved(id, 'zwei');
    expect(active()).toMatchObject({ content: 'drei', originalContent: 'zwei', isDirty: true });
    store().markSaved(id, 'drei');
    expect(active()!.isDirty).toBe(false);
  });

  describe('a write by someone else', () => {
    beforeEach(() => {
      store().openFile('/p/a.ts', 'alt');
      store().openFile('/srv/b.py', 'alt', true, 'srv1');
      store().openFile('/srv/c.py', 'alt', true);
    });
    const marked = () => store().tabs.filter((t) => t.changedOnDisk).map((t) => t.filePath);

    it.each([
      ['a local path marks its tab', '/p/a.ts', 'neu', undefined, ['/p/a.ts']],
      ['written in another spelling', '//p\\a.ts', 'neu', undefined, ['/p/a.ts']],
      ['the text the tab read marks nothing', '/p/a.ts', 'alt', undefined, []],
      ["a remote write marks that server's tab", '/srv/b.py', 'neu', 'srv1', ['/srv/b.py']],
      ["another server's write marks nothing", '/srv/b.py', 'neu', 'srv2', []],
      ['a local write does not mark a remote tab of the same path', '/srv/b.py', 'neu', undefined, []],
      ['a remote tab without a server is a local file', '/srv/c.py', 'neu', undefined, ['/srv/c.py']],
      ['another file marks nothing', '/p/z.ts', 'neu', undefined, []],
    ])('%s', (_name, path, content, serverId, expected) => {
      store().noteWrittenOnDisk(path, content, serverId);
      expect(marked()).toEqual(expected);
    });

    it('a later write back to the text the tab read clears the mark; saving clears it too', () => {
      store().noteWrittenOnDisk('/p/a.ts', 'neu');
      store().noteWrittenOnDisk('/p/a.ts', 'alt');
      expect(marked()).toEqual([]);
      store().noteWrittenOnDisk('/p/a.ts', 'neu');
      const id = store().tabs[0].id;
      store().askOverwrite(id);
      store().markSaved(id);
      expect(marked()).toEqual([]);
      expect(store().pendingOverwrite).toBeNull();
    });

    it('reloading takes the text, drops the edits and counts a revision; closing drops the question', () => {
      const id = store().tabs[0].id;
      store().updateContent(id, 'meins');
      store().noteWrittenOnDisk('/p/a.ts', 'neu');
      store().askOverwrite(id);
      store().reloadTab(id, 'neu');
      expect(store().tabs[0]).toMatchObject({ content: 'neu', originalContent: 'neu', isDirty: false, changedOnDisk: false, revision: 1 });
      expect(store().pendingOverwrite).toBeNull();
      store().askOverwrite(id);
      store().closeTab(id);
      expect(store().pendingOverwrite).toBeNull();
    });
  });

  it('shows, hides and toggles the editor', () => {
    store().showEditor();
    expect(store().isEditorVisible).toBe(true);
    store().toggleEditor();
    expect(store().isEditorVisible).toBe(false);
    store().toggleEditor();
    expect(store().isEditorVisible).toBe(true);
    store().hideEditor();
    expect(store().isEditorVisible).toBe(false);
  });
});
