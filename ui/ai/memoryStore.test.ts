import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../platform';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { MemoryShell } from '../platform/testing/memoryShell';
import { setClock } from '../base/clock';
import { ManualClock, settle } from '../base/testing/manualClock';
import { startOllamaFake } from '../../tests/fakes/ollama.mjs';
import type { FakeServer } from '../../tests/fakes/provider-fake-core.mjs';
import { ensureEmbedding, pickEmbedModel, resetEmbedState } from './memoryEmbeddings';
import {
  loadMemoryFromDisk,
  resetMemoryStore,
  saveMemoryToDisk,
  setMemoryEmbedder,
  useMemoryStore,
  type MemoryEntry,
  type MemorySession,
} from './memoryStore';

const HOME = '/home/tester';
const FILE = `${HOME}/.morvik/memory/entries.json`;
let shell: MemoryShell;
let clock: ManualClock;
let ollama: FakeServer;
let log: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;

beforeAll(async () => {
  ollama = await startOllamaFake();
  setMemoryEmbedder({ pickEmbedModel, ensureEmbedding });
});
afterAll(() => ollama.stop());

beforeEach(() => {
  shell = new MemoryShell({ home: HOME });
  setTransport(shell.transport);
  clock = new ManualClock();
  setClock(clock);
  resetMemoryStore();
  resetEmbedState();
  ollama.reset();
  setSettingOverrides({ OLLAMA_BASE_URL: 'http://127.0.0.1:9' });
  log = vi.spyOn(console, 'log').mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  resetMemoryStore();
  setTransport(null);
  setClock(null);
  resetSettingOverrides();
  vi.restoreAllMocks();
});

export function entry(id: string, extra: Partial<MemoryEntry> = {}): MemoryEntry {
  return {
    id,
    type: 'context',
    title: `Titel ${id}`,
    content: `Inhalt ${id}`,
    tags: [],
    createdAt: 1,
    lastAccessed: 1,
    accessCount: 0,
    relevanceScore: 50,
    ...extra,
  };
}
const session = (n: number): MemorySession => ({
  id: `session-${n}`,
  workspace: '',
  startedAt: n,
  summary: `S${n}`,
  keyDecisions: [],
  filesModified: [],
  tasksCompleted: [],
});
const state = () => useMemoryStore.getState();
const writes = () => shell.callsOf('write_file_content').length;
const file = () => JSON.parse(shell.readFile(FILE)!);

describe('useMemoryStore', () => {
  it('saves once, 5 s after the last change of a burst, into a new folder', async () => {
    state().addEntry(entry('a'));
    await clock.advanceAsync(4_000);
    state().updateEntry('a', { title: 'neu' });
    await clock.advanceAsync(4_999);
    expect(writes()).toBe(0);
    await clock.advanceAsync(1);
    await settle();
    expect(writes()).toBe(1);
    expect(shell.hasDir(`${HOME}/.morvik/memory`)).toBe(true);
    const saved = file();
    expect(Object.keys(saved)).toEqual(['entries', 'sessions', 'savedAt', 'removedIds']);
    expect(saved.entries[0].title).toBe('neu');
    expect(saved.savedAt).toBe(new Date(clock.now()).toISOString());
    expect(shell.readFile(FILE)).toBe(JSON.stringify(saved, null, 2));
  });

  it('keeps 100 sessions and writes the newest 50', async () => {
    for (let i = 1; i <= 101; i++) state().addSession(session(i));
    expect(state().sessions).toHaveLength(100);
    expect(state().sessions[0].id).toBe('session-101');
    expect(state().sessions.at(-1)!.id).toBe('session-2');
    await saveMemoryToDisk();
    expect(file().sessions.map((s: MemorySession) => s.id)).toEqual(Array.from({ length: 50 }, (_, i) => `session-${101 - i}`));
  });

  it('raises relevance by 2 up to 100 on access', () => {
    state().addEntry(entry('a', { relevanceScore: 99 }));
    state().accessEntry('a');
    expect(state().entries[0]).toMatchObject({ relevanceScore: 100, accessCount: 1, lastAccessed: clock.now() });
    state().accessEntry('a');
    expect(state().entries[0].relevanceScore).toBe(100);
  });

  it('searches within a workspace and entries without one, by relevance', () => {
    state().addEntry(entry('a', { workspace: 'A', title: 'Docker Setup', relevanceScore: 10 }));
    state().addEntry(entry('b', { workspace: 'B', title: 'docker in B' }));
    state().addEntry(entry('c', { title: 'Allgemein', tags: ['DOCKER'], relevanceScore: 60 }));
    state().addEntry(entry('d', { workspace: '', content: 'mit docker', relevanceScore: 30 }));
    expect(state().searchEntries('Docker', 'A').map((e) => e.id)).toEqual(['c', 'd', 'a']);
    expect(state().searchEntries('docker').map((e) => e.id)).toEqual(['c', 'b', 'd', 'a']);
  });

  it('records a removed id in the file and never merges that entry back', async () => {
    state().addEntry(entry('a'));
    state().addEntry(entry('b'));
    state().removeEntry('a');
    expect(state().removedIds).toEqual(['a']);
    await saveMemoryToDisk();
    expect(file().removedIds).toEqual(['a']);
    resetMemoryStore();
    shell.writeFile(FILE, JSON.stringify({ entries: [entry('b'), entry('a')], sessions: [], savedAt: 'x', removedIds: ['a'] }));
    await loadMemoryFromDisk();
    expect(state().entries.map((e) => e.id)).toEqual(['b']);
    expect(state().removedIds).toEqual(['a']);
  });

  it('loads into an empty store in the stored order and writes the same order back', async () => {
    const stored = { entries: [entry('n3'), entry('n2'), entry('n1')], sessions: [session(2), session(1)], savedAt: 'x' };
    shell.writeFile(FILE, JSON.stringify(stored));
    await loadMemoryFromDisk();
    expect(state().entries.map((e) => e.id)).toEqual(['n3', 'n2', 'n1']);
    expect(log).toHaveBeenCalledWith('[Memory] 3 Eintraege + 2 Sessions geladen');
    await saveMemoryToDisk();
    expect(file().entries.map((e: MemoryEntry) => e.id)).toEqual(['n3', 'n2', 'n1']);
  });

  it('adds only unknown ids behind the store\'s own when loading into a full store', async () => {
    state().addEntry(entry('n2', { title: 'im Speicher' }));
    state().addEntry(entry('x'));
    shell.writeFile(FILE, JSON.stringify({ entries: [entry('n3'), entry('n2'), entry('n1')], sessions: [session(1)] }));
    await loadMemoryFromDisk();
    expect(state().entries.map((e) => e.id)).toEqual(['x', 'n2', 'n3', 'n1']);
    expect(state().entries[1].title).toBe('im Speicher');
    expect(log).toHaveBeenCalledWith('[Memory] 3 Eintraege + 1 Sessions geladen');
  });

  it.each([
    ['garbage', '{"entries": [ kaputt'],
    ['entries that are no list', '{"entries": 5}'],
  ])('never overwrites a file of %s before its text is kept beside it', async (_label, text) => {
    shell.writeFile(FILE, text);
    await loadMemoryFromDisk();
    expect(state().loadError).toBeNull();
    expect(shell.readFile(`${FILE}.defekt-${clock.now()}`)).toBe(text);
    state().addEntry(entry('a'));
    await clock.advanceAsync(5_000);
    await saveMemoryToDisk();
    expect(file().entries.map((e: MemoryEntry) => e.id)).toEqual(['a']);
    expect(warn).toHaveBeenCalled();
  });

  it('never overwrites a damaged file that cannot be set aside', async () => {
    shell.writeFile(FILE, '{"entries": [ kaputt');
    shell.failAlways('plugin:fs|rename', 'Permission denied (os error 13)');
    await loadMemoryFromDisk();
    expect(state().loadError).not.toBeNull();
    state().addEntry(entry('a'));
    await clock.advanceAsync(5_000);
    await saveMemoryToDisk();
    expect(shell.readFile(FILE)).toBe('{"entries": [ kaputt');
  });

  it('merges the file in before the first save when nothing loaded it yet', async () => {
    shell.writeFile(FILE, JSON.stringify({ entries: [entry('old')], sessions: [] }));
    state().addEntry(entry('new'));
    await clock.advanceAsync(5_000);
    await settle();
    expect(file().entries.map((e: MemoryEntry) => e.id)).toEqual(['new', 'old']);
  });

  it('serialises saves, the last one writing the latest state', async () => {
    const gate = shell.pause('write_file_content');
    state().addEntry(entry('a'));
    const first = saveMemoryToDisk();
    await settle();
    state().addEntry(entry('b'));
    const second = saveMemoryToDisk();
    state().addEntry(entry('c'));
    const third = saveMemoryToDisk();
    expect(third).toBe(second);
    await settle();
    expect(gate.held).toBe(1);
    gate.releaseAll();
    await Promise.all([first, second]);
    expect(writes()).toBe(2);
    expect(file().entries.map((e: MemoryEntry) => e.id)).toEqual(['c', 'b', 'a']);
  });

  it('ends the vector pass when the model server is down and still saves 5 s after the change', async () => {
    state().addEntry(entry('a'));
    await clock.advanceAsync(3_000);
    for (let i = 0; i < 50 && shell.callsOf('write_file_content').length === 0; i++) await clock.advanceAsync(500);
    expect(writes()).toBe(1);
    expect(state().entries[0].embedding).toBeUndefined();
    expect(clock.pending).toBe(0);
  });

  it('gives new entries vectors 3 s after a change; a failed vector is not retried for ever', async () => {
    setSettingOverrides({ OLLAMA_BASE_URL: ollama.url });
    ollama.script({ models: [{ name: 'bge-m3:latest' }] }, 'tags');
    ollama.script({ status: 500 }, 'embeddings');
    state().addEntry(entry('a', { title: 'Zweiter', content: 'Eintrag' }));
    // store order: b first, so b meets the scripted failure
    state().addEntry(entry('b', { title: 'Docker Compose', content: 'Setup in config.yaml' }));
    await clock.advanceAsync(3_000);
    for (let i = 0; i < 200 && ollama.requests.filter((r) => r.path === '/api/embeddings').length < 2; i++) {
      await new Promise((r) => setTimeout(r, 5));
      await clock.advanceAsync(30);
    }
    for (let i = 0; i < 20; i++) await clock.advanceAsync(1_000);
    const byId = Object.fromEntries(state().entries.map((e) => [e.id, e]));
    expect(byId.b.embedding).toBeUndefined();
    expect(byId.b.entities).toEqual(['config.yaml']);
    expect(byId.a.embedding).toHaveLength(64);
    expect(ollama.requests.filter((r) => r.path === '/api/embeddings')).toHaveLength(2);
    expect(writes()).toBeGreaterThanOrEqual(1);
    expect(clock.pending).toBe(0);
  });
});
