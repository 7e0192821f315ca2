// A damaged entries.json on the real back end (command host): its text is
// kept beside it before anything is saved over it, the readable entries are
// loaded, and the user is told once.
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../base/clock';
import { resetDamagedFileReports } from '../services/damagedFiles';
import { useNotificationStore } from '../services/notifications';
import { ManualClock } from '../base/testing/manualClock';
import { setTransport } from '../platform';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { loadMemoryFromDisk, resetMemoryStore, saveMemoryToDisk, useMemoryStore, type MemoryEntry } from './memoryStore';

let host: CommandHost;
let clock: ManualClock;
let folder: string;
let file: string;

beforeAll(async () => {
  host = await startCommandHost();
  folder = `${host.home}/.morvik/memory`;
  file = `${folder}/entries.json`;
}, 30000);
afterAll(async () => {
  await host.stop();
});
beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
  setTransport(host.transport);
  setSettingOverrides({ OLLAMA_BASE_URL: 'http://127.0.0.1:9' });
  resetMemoryStore();
  resetDamagedFileReports();
  useNotificationStore.setState({ notifications: [] });
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  resetMemoryStore();
  resetSettingOverrides();
  setClock(null);
  vi.restoreAllMocks();
});

const entry = (id: string): MemoryEntry => ({
  id,
  type: 'context',
  title: `Titel ${id}`,
  content: `Inhalt ${id}`,
  tags: [],
  createdAt: 1,
  lastAccessed: 1,
  accessCount: 0,
  relevanceScore: 50,
});
const whole = JSON.stringify({ entries: [entry('a'), entry('b'), entry('c')], sessions: [], savedAt: '2026-12-01T00:00:00.000Z' }, null, 2);
const ids = () => useMemoryStore.getState().entries.map((e) => e.id);
const notes = () => useNotificationStore.getState().notifications.map((n) => [n.title, n.message]);
const EMPTY_START = 'Das Gedaechtnis beginnt ohne ihre Eintraege; neue Eintraege werden in einer neuen entries.json gespeichert.';

describe('a damaged entries.json', () => {
  it.each([
    ['empty', '', [], EMPTY_START],
    ['cut off during a write', whole.slice(0, whole.indexOf('"b"') + 10), [], EMPTY_START],
    ['a list instead of the store', JSON.stringify([entry('a')]), [], EMPTY_START],
    ['an object without entries', JSON.stringify({ sessions: [] }), [], EMPTY_START],
    [
      'with an entry without id and one that is no object',
      JSON.stringify({ entries: [entry('a'), { title: 'ohne id' }, 5, entry('b')], sessions: [] }),
      ['a', 'b'],
      '2 unlesbare Eintraege uebersprungen, die uebrigen geladen.',
    ],
  ])('%s: is kept beside itself, the readable entries load, one notice, then saves go on', async (_label, text, loaded, meanwhile) => {
    writeFileSync(file, text);
    await loadMemoryFromDisk();
    const copy = `${file}.defekt-${clock.now()}`;
    expect(readFileSync(copy, 'utf8')).toBe(text);
    expect(ids()).toEqual(loaded);
    expect(useMemoryStore.getState().loadError).toBeNull();
    expect(notes()).toEqual([[`Beschaedigte Datei: ${file}`, `Aufbewahrt als ${copy}. ${meanwhile}`]]);

    useMemoryStore.getState().addEntry(entry('neu'));
    await saveMemoryToDisk();
    const saved = JSON.parse(readFileSync(file, 'utf8')) as { entries: MemoryEntry[] };
    expect(saved.entries.map((e) => e.id)).toEqual(['neu', ...loaded]);
    expect(readFileSync(copy, 'utf8')).toBe(text);
    // a second load in the same run names the file no second time
    await loadMemoryFromDisk();
    expect(notes()).toHaveLength(1);
  });

  it('a folder where the file belongs is kept beside it and the store goes on with a new file', async () => {
    mkdirSync(file);
    await loadMemoryFromDisk();
    const copy = `${file}.defekt-${clock.now()}`;
    expect(useMemoryStore.getState().loadError).toBeNull();
    expect(notes()).toEqual([[`Beschaedigte Datei: ${file}`, `Aufbewahrt als ${copy}. ${EMPTY_START}`]]);
    useMemoryStore.getState().addEntry(entry('neu'));
    await saveMemoryToDisk();
    expect(readdirSync(folder).sort()).toEqual(['entries.json', `entries.json.defekt-${clock.now()}`]);
    expect((JSON.parse(readFileSync(file, 'utf8')) as { entries: MemoryEntry[] }).entries.map((e) => e.id)).toEqual(['neu']);
    expect(readdirSync(copy)).toEqual([]);
  });

  it('a sound file loads without a notice or a copy', async () => {
    writeFileSync(file, whole);
    await loadMemoryFromDisk();
    expect(ids()).toEqual(['a', 'b', 'c']);
    expect(notes()).toEqual([]);
    expect(readdirSync(folder)).toEqual(['entries.json']);
    expect(existsSync(`${file}.defekt-${clock.now()}`)).toBe(false);
  });
});
