// A full disk under each store of user data: the failed save is told once
// (per kind and cause) naming what was not saved and why, the content stays
// in memory, the next change saves it whole, and that success is told once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../platform';
import { MemoryShell } from '../platform/testing/memoryShell';
import { resetSettingOverrides, saveSettings } from '../platform/settings';
import { setClock } from '../base/clock';
import { ManualClock } from '../base/testing/manualClock';
import { resetMemoryStore, saveMemoryToDisk, useMemoryStore, type MemoryEntry } from '../ai/memoryStore';
import { MorvikLessons } from '../ai/morvikLessons';
import { resetChatStore, useChatStore } from './chat/chatStore';
import { saveBuildProjects } from './orchestrator/orchestratorStore';
import type { BuildProject } from './orchestrator/orchestratorStore';
import { useNotificationStore } from './notifications';
import { resetSaveFailureReports } from './saveFailures';
import { resetDamagedFileReports } from './damagedFiles';
import '../app/startup';

const HOME = '/home/tester';
const APPDATA = `${HOME}/.local/share/com.morvik.desktop`;
const FULL = 'No space left on device (os error 28)';
const KEPT = 'Kein Speicherplatz mehr. Der Inhalt bleibt im Programm und wird bei der naechsten Aenderung erneut gespeichert.';

let shell: MemoryShell;
let clock: ManualClock;

beforeEach(() => {
  shell = new MemoryShell({ home: HOME, appData: APPDATA });
  setTransport(shell.transport);
  clock = new ManualClock(1_000_000);
  setClock(clock);
  resetSaveFailureReports();
  resetDamagedFileReports();
  resetMemoryStore();
  resetChatStore();
  resetSettingOverrides();
  useNotificationStore.setState({ notifications: [] });
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  setTransport(null);
  setClock(null);
  resetMemoryStore();
  vi.restoreAllMocks();
});

const notes = () => useNotificationStore.getState().notifications.map((n) => [n.type, n.title, n.message]);

const memoryEntry = (id: string): MemoryEntry => ({
  id,
  type: 'context',
  title: id,
  content: id,
  tags: [],
  createdAt: 1,
  lastAccessed: 1,
  accessCount: 0,
  relevanceScore: 50,
});

interface Store {
  /** The command whose calls fail while the disk is full, and the path it writes. */
  cmd: string;
  path?: RegExp;
  /** Makes the n-th change and waits for its save to end. */
  change: (n: number) => Promise<unknown>;
  /** What the file holds, as the values the changes made. */
  stored: () => unknown;
  /** What the file holds after the third change: the first two as well. */
  saved: unknown[];
  title: string;
  success: string;
}

const lessons = new MorvikLessons();
const builds: BuildProject[] = [];

const STORES: Array<[string, () => Store]> = [
  [
    'chat',
    () => ({
      cmd: 'save_chat',
      change: (n) => {
        useChatStore.getState().addMessage('Web', { id: `m${n}`, role: 'user', content: `Nachricht ${n}`, timestamp: n });
        return useChatStore.getState().saveChat('Web');
      },
      stored: () => (JSON.parse(shell.readFile(`${shell.workspacesDir}/Web/chats/current.json`) ?? '[]') as Array<{ id: string }>).map((m) => m.id),
      saved: ['m1', 'm2', 'm3'],
      title: 'Chat "Web" nicht gespeichert',
      success: 'Chat wieder gespeichert',
    }),
  ],
  [
    'memory',
    () => ({
      cmd: 'write_file_content',
      path: /entries\.json$/,
      change: (n) => {
        useMemoryStore.getState().addEntry(memoryEntry(`e${n}`));
        return saveMemoryToDisk();
      },
      stored: () => (JSON.parse(shell.readFile(`${HOME}/.morvik/memory/entries.json`) ?? '{"entries":[]}') as { entries: MemoryEntry[] }).entries.map((e) => e.id).reverse(),
      saved: ['e1', 'e2', 'e3'],
      title: 'Gedaechtnis nicht gespeichert',
      success: 'Gedaechtnis wieder gespeichert',
    }),
  ],
  [
    'lessons',
    () => ({
      cmd: 'plugin:fs|write_text_file',
      path: /morvik-lessons\.json$/,
      change: (n) => lessons.add({ id: `l${n}`, title: `Lehre ${n}`, trigger: ['x'], rule: 'r' }),
      stored: () =>
        (JSON.parse(shell.readFile(`${APPDATA}/morvik-lessons/morvik-lessons.json`) ?? '{"lessons":[]}') as { lessons: Array<{ id: string }> }).lessons
          .map((l) => l.id)
          .filter((id) => id.startsWith('l')),
      saved: ['l1', 'l2', 'l3'],
      title: 'Lehren nicht gespeichert',
      success: 'Lehren wieder gespeichert',
    }),
  ],
  [
    'builds',
    () => ({
      cmd: 'plugin:fs|write_text_file',
      path: /builds\.json$/,
      change: (n) => {
        builds.push({ id: `b${n}` } as BuildProject);
        return saveBuildProjects([...builds]);
      },
      stored: () => (JSON.parse(shell.readFile(`${HOME}/.morvik/builds.json`) ?? '[]') as Array<{ id: string }>).map((b) => b.id),
      saved: ['b1', 'b2', 'b3'],
      title: 'Build-Liste nicht gespeichert',
      success: 'Build-Liste wieder gespeichert',
    }),
  ],
  [
    'settings',
    () => ({
      cmd: 'plugin:fs|write_text_file',
      path: /settings\.json$/,
      change: (n) => saveSettings({ userDisplayName: `Name ${n}` }),
      stored: () => {
        const text = shell.readFile(`${HOME}/.morvik/settings.json`);
        return text === undefined ? [] : [(JSON.parse(text) as { userDisplayName: string }).userDisplayName];
      },
      saved: ['Name 3'],
      title: 'Einstellungen nicht gespeichert',
      success: 'Einstellungen wieder gespeichert',
    }),
  ],
];

describe('a full disk', () => {
  it.each(STORES)('%s: told once while it lasts, saved whole at the next change, the success told once', async (name, make) => {
    builds.length = 0;
    const store = make();
    // the store's own first write (a lessons file of built-ins) may come before the disk is full
    if (name === 'lessons') await lessons.getAll();
    shell.failAlways(store.cmd, FULL, { path: store.path });
    await store.change(1);
    await store.change(2);
    expect(notes()).toEqual([['error', store.title, KEPT]]);

    expect(store.stored()).toEqual([]);

    shell.clearFailures();
    await store.change(3);
    expect(store.stored()).toEqual(store.saved);
    expect(notes().map(([type, title]) => [type, title])).toEqual([
      ['error', store.title],
      ['success', store.success],
    ]);
  });
});
