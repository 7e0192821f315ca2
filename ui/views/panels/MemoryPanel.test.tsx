// The memory panel with the real memory store on the manual clock, against the
// in-memory shell (the folder command answered by a small stand-in), with the
// search by meaning and the embedding status scripted: the merge of
// index.json, the writes, the search with its delay and late answers, the add
// form, the cards and the status badge.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { resetMemoryStore, useMemoryStore, type MemoryEntry, type MemorySession } from '../../ai/memoryStore';
import type { MemorySearchResult } from '../../ai/memoryEmbeddings';
import { closeRequested, setTransport } from '../../platform';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { MemoryShell } from '../../platform/testing/memoryShell';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import MemoryPanel, { newEntryId, parseTags } from './MemoryPanel';

const embed = vi.hoisted(() => ({
  semanticSearch: vi.fn(),
  getEmbedStatus: vi.fn(),
  pickEmbedModel: vi.fn(async () => null),
}));
vi.mock('../../ai/memoryEmbeddings', () => embed);

const HOME = '/home/tester';
const FOLDER = `${HOME}/.morvik/memory`;
const INDEX = `${FOLDER}/index.json`;
const NOON = Date.parse('2026-03-05T12:00:00.000Z');

let shell: MemoryShell;
let clock: ManualClock;
const commands: Array<Record<string, unknown>> = [];

/** The in-memory shell, with `execute_command` of the folder line creating the folder. */
function transport(cmd: string, args: unknown): Promise<unknown> {
  if (cmd !== 'execute_command') return shell.transport(cmd, args);
  const a = args as { command: string };
  commands.push(a as Record<string, unknown>);
  const m = /^mkdir -p -- '([^']*)'$/.exec(a.command);
  if (!m) return Promise.reject(`unexpected command: ${a.command}`);
  return shell.transport('plugin:fs|mkdir', { path: m[1], recursive: true }).then(() => ({ stdout: '', stderr: '', exit_code: 0, timed_out: false }));
}

function entry(id: string, fields: Partial<MemoryEntry> = {}): MemoryEntry {
  return {
    id,
    type: 'context',
    title: `Titel ${id}`,
    content: `Inhalt ${id}`,
    tags: [],
    createdAt: NOON,
    lastAccessed: NOON,
    accessCount: 0,
    relevanceScore: 50,
    ...fields,
  };
}

function session(id: string, fields: Partial<MemorySession> = {}): MemorySession {
  return { id, workspace: 'Shop', startedAt: NOON, summary: `Zusammenfassung ${id}`, keyDecisions: [], filesModified: [], tasksCompleted: [], ...fields };
}

function activate(name: string): void {
  const ws: WorkspaceConfig = {
    name,
    type: 'local',
    local_paths: [],
    servers: [],
    projects: [],
    ki: { primary: 'claude', provider_config: {} },
    telegram: { enabled: false, notifications: [] },
  };
  useWorkspaceStore.setState({ activeWorkspace: ws });
}

const flush = () => act(() => settle());
const advance = (ms: number) => act(() => clock.advanceAsync(ms));
const q = (css: string) => document.querySelector(css) as HTMLElement | null;
const all = (css: string) => [...document.querySelectorAll(css)] as HTMLElement[];
const cardIds = () => all('.memory-entry').map((e) => e.dataset.id);
const ids = () => useMemoryStore.getState().entries.map((e) => e.id);
const indexWrites = () => shell.callsOf('write_file_content').filter((c) => c.args.path === INDEX);
const saved = () => JSON.parse(shell.readFile(INDEX)!) as { entries: MemoryEntry[]; sessions: MemorySession[]; lastSaved: number };
const buttonNamed = (text: string) => all('button').find((b) => b.textContent === text)!;
const click = (el: Element) => act(() => fireEvent.click(el));
const change = (el: Element, value: string) => act(() => fireEvent.change(el, { target: { value } }));
const type = (value: string) => change(q('.memory-search')!, value);

async function open(): Promise<void> {
  render(<MemoryPanel />);
  await flush();
  expect(useMemoryStore.getState().loading).toBe(false);
}

beforeEach(() => {
  clock = new ManualClock(NOON);
  setClock(clock);
  shell = new MemoryShell({ home: HOME });
  setTransport(transport);
  commands.length = 0;
  resetMemoryStore();
  resetWorkspaceStore();
  embed.semanticSearch.mockReset();
  embed.getEmbedStatus.mockReset();
  embed.getEmbedStatus.mockResolvedValue({ available: false, model: null, ollamaUp: false });
});
afterEach(() => {
  cleanup();
  setClock(null);
  setTransport(null);
  resetSettingOverrides();
  resetMemoryStore();
  vi.restoreAllMocks();
});

describe('opening merges index.json into the store', () => {
  const file = (entries: unknown[], sessions: unknown[] = []) => JSON.stringify({ entries, sessions, lastSaved: 1 });
  it.each([
    {
      name: 'an entry the store holds is added once, the store keeping its own',
      store: [entry('a', { title: 'im Store' })],
      text: file([entry('a', { title: 'in der Datei' }), entry('b'), entry('b')]),
      entries: ['b', 'a'],
      titleOfA: 'im Store',
      sessions: [],
    },
    {
      name: 'new entries and sessions come in, in the file order',
      store: [],
      text: file([entry('x'), entry('y')], [session('s1'), session('s2')]),
      entries: ['x', 'y'],
      sessions: ['s1', 's2'],
    },
    { name: 'a broken file is ignored', store: [entry('a')], text: '{"entries": [', entries: ['a'], sessions: [] },
    { name: 'a file of another shape is ignored', store: [], text: '[1, 2]', entries: [], sessions: [] },
    { name: 'no file', store: [entry('a')], text: null, entries: ['a'], sessions: [] },
    {
      name: 'an entry the store has removed stays removed',
      store: [entry('gone'), entry('keep')],
      remove: 'gone',
      text: file([entry('gone'), entry('keep'), entry('new')]),
      entries: ['new', 'keep'],
      sessions: [],
    },
  ])('$name', async (row) => {
    for (const e of [...row.store].reverse()) useMemoryStore.getState().addEntry(e);
    if (row.remove) useMemoryStore.getState().removeEntry(row.remove);
    if (row.text !== null) shell.writeFile(INDEX, row.text);
    await open();
    expect(ids()).toEqual(row.entries);
    expect(useMemoryStore.getState().sessions.map((s) => s.id)).toEqual(row.sessions);
    if (row.titleOfA) expect(useMemoryStore.getState().entries.find((e) => e.id === 'a')!.title).toBe(row.titleOfA);
    expect(cardIds()).toEqual(row.entries);
  });

  it('holds the loading flag while the file is read', async () => {
    shell.writeFile(INDEX, file([entry('x')]));
    const gate = shell.pause('read_file_content', { path: INDEX });
    render(<MemoryPanel />);
    await flush();
    expect(useMemoryStore.getState().loading).toBe(true);
    gate.releaseAll();
    await flush();
    expect(useMemoryStore.getState().loading).toBe(false);
    expect(ids()).toEqual(['x']);
  });
});

describe('saving index.json', () => {
  it('after an entry added through the form: folder created, the file written whole with the new entry', async () => {
    activate('Shop');
    await open();
    await click(q('.mem-tab[data-tab="add"]')!);
    await change(q('.memory-type-select')!, 'decision');
    const [titleField, tagsField] = all('.memory-input');
    await change(titleField, ' Docker statt VM ');
    await change(q('.memory-textarea')!, 'Wir deployen mit docker compose.');
    await change(tagsField, 'docker, deploy');
    await click(buttonNamed(' Speichern'));
    await flush();

    expect(commands).toEqual([{ command: `mkdir -p -- '${FOLDER}'`, cwd: `${HOME}/.morvik`, timeoutMs: 10000 }]);
    const text = shell.readFile(INDEX)!;
    const data = saved();
    expect(text).toBe(JSON.stringify(data, null, 2));
    expect(Object.keys(data)).toEqual(['entries', 'sessions', 'lastSaved']);
    expect(data.lastSaved).toBe(NOON);
    expect(data.sessions).toEqual([]);
    expect(data.entries).toEqual([
      {
        id: expect.stringMatching(new RegExp(`^mem-${NOON}-[0-9a-z]{3}$`)),
        type: 'decision',
        title: ' Docker statt VM ',
        content: 'Wir deployen mit docker compose.',
        tags: ['docker', 'deploy'],
        workspace: 'Shop',
        createdAt: NOON,
        lastAccessed: NOON,
        accessCount: 0,
        relevanceScore: 50,
      },
    ]);
    // back on the entries tab, the form reset
    expect(q('.mem-tab.active')!.dataset.tab).toBe('entries');
    expect(cardIds()).toEqual([data.entries[0].id]);
    await click(q('.mem-tab[data-tab="add"]')!);
    expect((q('.memory-type-select') as HTMLSelectElement).value).toBe('context');
    expect(all('.memory-input').map((i) => (i as HTMLInputElement).value)).toEqual(['', '']);
  });

  it('after deleting the last entry: a file whose entries are empty', async () => {
    useMemoryStore.getState().addEntry(entry('only'));
    await open();
    await click(q('.memory-entry[data-id="only"] button[title="Loeschen"]')!);
    await flush();
    expect(ids()).toEqual([]);
    expect(saved().entries).toEqual([]);
  });

  it('2 s after the last of several count changes, once', async () => {
    await open();
    const store = useMemoryStore.getState();
    store.addEntry(entry('a'));
    await advance(1000);
    store.addSession(session('s'));
    await advance(1500);
    store.addEntry(entry('b'));
    await advance(1999);
    expect(indexWrites()).toHaveLength(0);
    await advance(1);
    expect(indexWrites()).toHaveLength(1);
    expect(saved().entries.map((e) => e.id)).toEqual(['b', 'a']);
    expect(saved().sessions.map((s) => s.id)).toEqual(['s']);
    expect(saved().lastSaved).toBe(NOON + 4500);
    await advance(10_000);
    expect(indexWrites()).toHaveLength(1);
  });

  it('no timed save while the store holds nothing', async () => {
    useMemoryStore.getState().addEntry(entry('a'));
    await open();
    useMemoryStore.getState().removeEntry('a');
    await advance(5000);
    expect(indexWrites()).toHaveLength(0);
  });

  it.each([
    ['the header button "Speichern"', () => click(q('.memory-header button[title="Speichern"]')!)],
    ['the page unloading', () => act(() => void window.dispatchEvent(new Event('beforeunload')))],
  ])('by %s', async (_name, trigger) => {
    useMemoryStore.getState().addEntry(entry('a'));
    await open();
    await trigger();
    await flush();
    expect(indexWrites()).toHaveLength(1);
    expect(saved().entries.map((e) => e.id)).toEqual(['a']);
  });

  it('a closing window waits for the save: the folder first, then the index', async () => {
    useMemoryStore.getState().addEntry(entry('a'));
    await open();
    const pause = shell.pause('plugin:fs|mkdir');
    let closed = false;
    const closing = closeRequested().then(() => (closed = true));
    await flush();
    expect(commands).toHaveLength(1);
    expect(indexWrites()).toHaveLength(0);
    expect(closed).toBe(false);
    pause.releaseAll();
    await closing;
    expect(saved().entries.map((e) => e.id)).toEqual(['a']);
  });

  it('at unload both calls leave during the event itself (a closing page answers no call)', async () => {
    useMemoryStore.getState().addEntry(entry('a'));
    await open();
    window.dispatchEvent(new Event('beforeunload'));
    expect(commands).toHaveLength(1);
    expect(indexWrites()).toHaveLength(1);
    await flush();
    expect(saved().entries.map((e) => e.id)).toEqual(['a']);
  });

  it('uses FALLBACK_HOME_DIR when the platform cannot tell the home folder', async () => {
    shell.failAlways('plugin:path|resolve_directory', 'kein Home');
    setSettingOverrides({ FALLBACK_HOME_DIR: 'C:\\Users\\anna\\' });
    useMemoryStore.getState().addEntry(entry('a'));
    await open();
    await click(q('.memory-header button[title="Speichern"]')!);
    await flush();
    expect(commands.map((c) => c.command)).toEqual([`mkdir -p -- 'C:/Users/anna/.morvik/memory'`]);
    expect(JSON.parse(shell.readFile('C:/Users/anna/.morvik/memory/index.json')!).entries).toHaveLength(1);
  });

  it('a failed write goes to the console only', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.failAlways('write_file_content', 'Permission denied (os error 13)', { path: INDEX });
    useMemoryStore.getState().addEntry(entry('a'));
    await open();
    await click(q('.memory-header button[title="Speichern"]')!);
    await flush();
    expect(error).toHaveBeenCalledWith('Memory save error:', 'Permission denied (os error 13)');
    expect(ids()).toEqual(['a']);
  });
});

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const hit = (e: MemoryEntry, semantic: number): MemorySearchResult => ({ entry: e, semantic, score: 0.5 });

describe('search', () => {
  const docker = entry('docker', { title: 'Docker statt VM', relevanceScore: 40 });
  const compose = entry('compose', { content: 'docker compose up', relevanceScore: 90 });
  const other = entry('other', { title: 'Python', workspace: 'Anderes', content: 'docker auch hier' });
  const plain = entry('plain', { title: 'Tabs statt Leerzeichen' });

  beforeEach(() => {
    for (const e of [plain, other, compose, docker]) useMemoryStore.getState().addEntry(e);
    activate('Shop');
  });

  it('a text of blanks shows all entries and asks nothing', async () => {
    await open();
    await type('   ');
    await advance(1000);
    expect(cardIds()).toEqual(['docker', 'compose', 'other', 'plain']);
    expect(embed.semanticSearch).not.toHaveBeenCalled();
  });

  it('asks 300 ms after the last change; the result shows in its order, badges only from 0 up', async () => {
    embed.semanticSearch.mockResolvedValue([hit(plain, 0.873), hit(docker, -1), hit(compose, 0)]);
    await open();
    await type('dock');
    await advance(200);
    await type('docker');
    await advance(299);
    expect(embed.semanticSearch).not.toHaveBeenCalled();
    await advance(1);
    expect(embed.semanticSearch).toHaveBeenCalledTimes(1);
    expect(embed.semanticSearch).toHaveBeenCalledWith('docker', { workspace: 'Shop', topK: 30 });
    expect(cardIds()).toEqual(['plain', 'docker', 'compose']);
    const badges = all('.memory-entry').map((c) => c.querySelector('.memory-type-badge.similarity')?.textContent ?? null);
    expect(badges).toEqual(['87%', null, '0%']);
    expect(q('.memory-type-badge.similarity')!.title).toBe('Semantische Aehnlichkeit zur Suchanfrage');
  });

  it('a result without entries shows "Keine Eintraege gefunden"', async () => {
    embed.semanticSearch.mockResolvedValue([]);
    await open();
    await type('nichts');
    await advance(300);
    expect(cardIds()).toEqual([]);
    expect(q('.memory-empty')!.textContent).toBe('Keine Eintraege gefunden');
  });

  it('an answer arriving after a newer text is dropped', async () => {
    const first = deferred<MemorySearchResult[]>();
    const second = deferred<MemorySearchResult[]>();
    embed.semanticSearch.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    await open();
    await type('alt');
    await advance(300);
    await type('python');
    await advance(300);
    second.resolve([hit(other, 0.5)]);
    await flush();
    first.resolve([hit(plain, 0.9)]);
    await flush();
    expect(cardIds()).toEqual(['other']);
  });

  it('a change of the active workspace asks again after 300 ms; the older answer is dropped', async () => {
    const first = deferred<MemorySearchResult[]>();
    embed.semanticSearch.mockReturnValueOnce(first.promise).mockResolvedValueOnce([hit(other, 0.4)]);
    await open();
    await type('docker');
    await advance(300);
    await act(() => activate('Anderes'));
    await advance(300);
    expect(embed.semanticSearch).toHaveBeenLastCalledWith('docker', { workspace: 'Anderes', topK: 30 });
    first.resolve([hit(docker, 0.9)]);
    await flush();
    expect(cardIds()).toEqual(['other']);
  });

  it.each([
    ['the search fails', () => embed.semanticSearch.mockRejectedValue(new Error('kaputt'))],
    ['no entry was compared by vector', () => embed.semanticSearch.mockResolvedValue([hit(plain, -1), hit(docker, -1)])],
    ['no answer has come yet', () => embed.semanticSearch.mockReturnValue(new Promise(() => {}))],
  ])('the word search answers when %s', async (_name, script) => {
    script();
    await open();
    await type('  Docker ');
    await advance(300);
    // the active workspace's and those without one, by relevance
    expect(cardIds()).toEqual(['compose', 'docker']);
    expect(all('.memory-type-badge.similarity')).toEqual([]);
  });

  it('an entry deleted from a result leaves the list; a click on an entry counts an access', async () => {
    embed.semanticSearch.mockResolvedValue([hit(docker, 0.7), hit(compose, 0.6)]);
    await open();
    await type('docker');
    await advance(300);
    await click(q('.memory-entry[data-id="compose"] button[title="Loeschen"]')!);
    expect(cardIds()).toEqual(['docker']);
    expect(useMemoryStore.getState().entries.find((e) => e.id === 'docker')!.accessCount).toBe(0);
    clock.set(NOON + 5000);
    await click(q('.memory-entry[data-id="docker"] .memory-entry-title')!);
    const accessed = useMemoryStore.getState().entries.find((e) => e.id === 'docker')!;
    expect([accessed.accessCount, accessed.relevanceScore, accessed.lastAccessed]).toEqual([1, 42, NOON + 5000]);
    expect(q('.memory-entry[data-id="docker"] .memory-meta-info')!.textContent).toBe('5.3.2026 · 42');
  });
});

describe('the add form', () => {
  it.each([
    ['a,,b , c', ['a', 'b', 'c']],
    [' , ,', []],
    ['einzeln', ['einzeln']],
  ])('tags %j give %j', (text, tags) => {
    expect(parseTags(text)).toEqual(tags);
  });

  it('ids are "mem-{ms}-{3 base-36}"', () => {
    expect(newEntryId(1700000000000, () => 0)).toBe('mem-1700000000000-000');
    expect(newEntryId(5, () => 0.9999)).toBe('mem-5-zzz');
    expect(newEntryId(5)).toMatch(/^mem-5-[0-9a-z]{3}$/);
  });

  it.each([
    { title: '', content: 'x', disabled: true, adds: false },
    { title: 'x', content: '', disabled: true, adds: false },
    { title: '   ', content: 'x', disabled: false, adds: false },
    { title: 'x', content: ' \n ', disabled: false, adds: false },
    { title: 'x', content: 'y', disabled: false, adds: true },
  ])('title $title.0 / content $content: disabled $disabled, adds $adds', async (row) => {
    await open();
    await click(q('.mem-tab[data-tab="add"]')!);
    expect(all('.memory-type-select option').map((o) => o.textContent)).toEqual(['Entscheidung', 'Kontext', 'Praeferenz', 'Pattern', 'Fehler-Loesung']);
    expect([q('.memory-input')!.getAttribute('placeholder'), q('.memory-textarea')!.getAttribute('placeholder')]).toEqual(['Titel...', 'Inhalt...']);
    expect((q('.memory-textarea') as HTMLTextAreaElement).rows).toBe(4);
    await change(all('.memory-input')[0], row.title);
    await change(q('.memory-textarea')!, row.content);
    const button = buttonNamed(' Speichern') as HTMLButtonElement;
    expect(button.disabled).toBe(row.disabled);
    await click(button);
    await flush();
    expect(ids().length).toBe(row.adds ? 1 : 0);
    expect(indexWrites().length).toBe(row.adds ? 1 : 0);
  });

  it('" Abbrechen" returns to the entries tab', async () => {
    await open();
    await click(q('.mem-tab[data-tab="add"]')!);
    await click(buttonNamed(' Abbrechen'));
    expect(q('.mem-tab.active')!.dataset.tab).toBe('entries');
    expect(ids()).toEqual([]);
  });
});

describe('layout', () => {
  it.each([
    [{ available: true, model: 'nomic-embed-text', ollamaUp: true }, '🧠 semantisch', 'Semantisches Gedaechtnis aktiv – lokales Modell: nomic-embed-text', 'rgb(220, 252, 231)', 'rgb(22, 101, 52)'],
    [{ available: false, model: null, ollamaUp: true }, '⏳ Modell lädt', 'Ollama laeuft, Embedding-Modell wird geladen…', 'rgb(254, 243, 199)', 'rgb(146, 64, 14)'],
    [{ available: false, model: null, ollamaUp: false }, 'lexikalisch', 'Ollama nicht aktiv – lexikalische Suche', 'rgb(254, 243, 199)', 'rgb(146, 64, 14)'],
  ])('status %j: badge %s', async (status, text, title, background, color) => {
    embed.getEmbedStatus.mockResolvedValue(status);
    await open();
    const badge = q('.memory-header [data-embed]')!;
    expect([badge.textContent, badge.title, badge.style.background, badge.style.color]).toEqual([text, title, background, color]);
  });

  it('no badge before the status is known', async () => {
    embed.getEmbedStatus.mockReturnValue(new Promise(() => {}));
    await open();
    expect(q('.memory-header')!.textContent).toBe('Langzeit-Speicher');
  });

  it('tabs with counts, entry cards with type labels and German dates, session cards', async () => {
    useMemoryStore.getState().addSession(session('s1', { keyDecisions: ['React 19', 'zustand'] }));
    useMemoryStore.getState().addSession(session('s2', { workspace: 'Blog', summary: 'Kurz' }));
    const types = ['decision', 'context', 'preference', 'pattern', 'error_solution', 'notiz'];
    for (const t of types) useMemoryStore.getState().addEntry(entry(t, { type: t, tags: t === 'notiz' ? ['x', 'y'] : [] }));
    await open();
    expect(all('.mem-tab').map((t) => t.textContent)).toEqual(['Eintraege (6)', 'Sessions (2)', ' Neu']);
    expect(q('.memory-search')!.getAttribute('placeholder')).toBe('Erinnerungen durchsuchen...');
    expect(all('.memory-entry .memory-type-badge').map((b) => `${b.className}|${b.textContent}`)).toEqual([
      'memory-type-badge notiz|notiz',
      'memory-type-badge error_solution|Fehler-Loesung',
      'memory-type-badge pattern|Pattern',
      'memory-type-badge preference|Praeferenz',
      'memory-type-badge context|Kontext',
      'memory-type-badge decision|Entscheidung',
    ]);
    const note = q('.memory-entry[data-id="notiz"]')!;
    expect(note.querySelector('.memory-entry-content')!.textContent).toBe('Inhalt notiz');
    expect(all('.memory-entry[data-id="notiz"] .memory-tag').map((t) => t.textContent)).toEqual(['x', 'y']);
    expect(note.querySelector('.memory-meta-info')!.textContent).toBe('5.3.2026 · 50');
    // each type its own icon, any other the memory icon
    const icons = all('.memory-entry-header > svg').map((s) => s.getAttribute('class'));
    expect(new Set(icons.slice(1)).size).toBe(5);
    expect(icons[0]).toContain('lucide-brain');

    await click(q('.mem-tab[data-tab="sessions"]')!);
    const first = q('.session-item[data-id="s2"]')!;
    expect(first.querySelector('.session-workspace')!.textContent).toBe('Blog');
    expect(first.querySelector('.session-date')!.textContent).toMatch(/^5\.3\.2026, \d\d:\d\d:\d\d$/);
    expect(first.querySelector('.session-summary')!.textContent).toBe('Kurz');
    expect(all('.session-item[data-id="s1"] .session-decision').map((d) => d.textContent)).toEqual(['• React 19', '• zustand']);
  });

  it.each([
    ['entries', 'Keine Eintraege'],
    ['sessions', 'Keine Sessions gespeichert'],
  ])('empty %s tab: %s', async (tab, text) => {
    await open();
    await click(q(`.mem-tab[data-tab="${tab}"]`)!);
    expect(q('.memory-empty')!.textContent).toBe(text);
  });
});
