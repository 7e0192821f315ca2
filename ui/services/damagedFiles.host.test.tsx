// Every store that finds its file damaged tells the user once, naming the
// file, where it was kept and what happens meanwhile; against the real back
// end (command host) with the damaged files in a temporary HOME. A damaged
// providers.json is no first run, and a damaged workspace stays in the sidebar.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { basename, dirname } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetMemoryStore, loadMemoryFromDisk, saveMemoryToDisk } from '../ai/memoryStore';
import { MorvikLessons } from '../ai/morvikLessons';
import { HeartService } from '../ai/heartService';
import { loadTheme, saveTheme } from './theme';
import { loadProviderSettings, resetProviderStore, saveProviderSettings, useProviderStore } from '../ai/providerStore';
import { resetChatStore, useChatStore } from './chat/chatStore';
import { ResumeQueue } from '../agents/chat/resumeQueue';
import { setTransport } from '../platform';
import { loadSettings, resetSettingOverrides, saveSettings, setSettingOverrides } from '../platform/settings';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { SnapshotService } from '../tools/snapshotService';
import { refreshDamagedWorkspaces } from './workspaces/damagedWorkspaces';
import { WorkspaceSidebar } from '../views/workspaces/WorkspaceSidebar';
import { resetWorkspaceStore, useWorkspaceStore } from './workspaces/workspaceStore';
import { AuditLog } from './audit';
import { loadSession, saveSession, useAuthStore } from './auth';
import { setClock, isoUtc } from '../base/clock';
import { resetDamagedFileReports } from './damagedFiles';
import { useNotificationStore } from './notifications';
import { initializeApp, reportDamagedSettings, type StartupServices } from '../app/startup';
import { ManualClock, settle } from '../base/testing/manualClock';

let host: CommandHost;
let clock: ManualClock;
let home: string;
let appData: string;

beforeAll(async () => {
  host = await startCommandHost();
  home = host.home;
  appData = `${host.dataHome}/com.morvik.desktop`;
}, 30000);
afterAll(async () => {
  await host.stop();
});
beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
  setTransport(host.transport);
  setSettingOverrides({ OLLAMA_BASE_URL: 'http://127.0.0.1:9' });
  // The last test's log lines may still be landing in .morvik/logs: retry the removal.
  rmSync(`${home}/.morvik`, { recursive: true, force: true, maxRetries: 10 });
  rmSync(appData, { recursive: true, force: true, maxRetries: 10 });
  resetDamagedFileReports();
  resetMemoryStore();
  resetProviderStore();
  resetChatStore();
  resetWorkspaceStore();
  useNotificationStore.setState({ notifications: [] });
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  useAuthStore.setState({ isLoading: true, userRole: 'user', jwt: null, user: null, agentToken: null });
  resetSettingOverrides();
  resetMemoryStore();
  setClock(null);
  vi.restoreAllMocks();
});

function put(file: string, text: string | Uint8Array): void {
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, text);
}

const notes = () => useNotificationStore.getState().notifications.map((n) => [n.title, n.message]);
const day = () => isoUtc(clock.now()).slice(0, 10);

interface Row {
  /** The damaged file, below HOME (~) or the application data folder (@). */
  file: string;
  text: string;
  load: () => Promise<unknown>;
  /** Where its content is kept: the file itself, or its copy. */
  kept: 'itself' | 'copy';
  /** A folder stands where the file belongs. */
  folder?: boolean;
  meanwhile: string;
  /** A save of the store after the damage was found; it writes a new file in the damaged one's place. */
  save?: () => Promise<unknown>;
}

const LESSONS_ANEW = 'Es gelten die eingebauten Lehren; Aenderungen werden in einer neuen morvik-lessons.json gespeichert.';
const AUDIT_ANEW = 'Neue Eintraege beginnen eine neue Datei mit einer neuen Kette.';
const SNAPSHOT_GONE = 'Dieser Snapshot fehlt in der Liste.';

async function recordOne(): Promise<void> {
  const log = new AuditLog({ clock });
  log.record({ actor: 'agent', tool: 'read_file', input: {}, securityLevel: 'green', status: 'ok', outputLen: 0, durationMs: 1 });
  await log.idle();
}

const ROWS: Array<[string, Row]> = [
  [
    'settings.json',
    {
      file: '~/.morvik/settings.json',
      text: '{"SERVER_BASE_URL": ',
      load: async () => {
        await loadSettings();
        reportDamagedSettings();
      },
      kept: 'copy',
      meanwhile: 'Es gelten die Standard-Einstellungen; Aenderungen werden in einer neuen settings.json gespeichert.',
      save: () => saveSettings({ SERVER_BASE_URL: 'https://example.com' }),
    },
  ],
  [
    'providers.json',
    {
      file: '~/.morvik/providers.json',
      text: '{"connections": [',
      load: loadProviderSettings,
      kept: 'copy',
      meanwhile: 'Die Provider-Einstellungen beginnen leer; Aenderungen werden in einer neuen providers.json gespeichert.',
      save: saveProviderSettings,
    },
  ],
  [
    'auth.json',
    {
      file: '~/.morvik/auth.json',
      text: '{"agentToken": "abc"',
      load: loadSession,
      kept: 'copy',
      meanwhile: 'Morvik arbeitet ohne Sitzung (Rolle "user", ohne Agent-Token); die naechste Anmeldung wird in einer neuen auth.json gespeichert.',
      save: () => saveSession({ agentToken: 'neu' }),
    },
  ],
  [
    'the memory',
    {
      file: '~/.morvik/memory/entries.json',
      text: '{"entries": [{"id": "a"',
      load: loadMemoryFromDisk,
      kept: 'copy',
      meanwhile: 'Das Gedaechtnis beginnt ohne ihre Eintraege; neue Eintraege werden in einer neuen entries.json gespeichert.',
      save: saveMemoryToDisk,
    },
  ],
  [
    'the lessons',
    {
      file: '@/morvik-lessons/morvik-lessons.json',
      text: '{"version": 1, "lessons": [',
      load: () => new MorvikLessons().getAll(),
      kept: 'copy',
      meanwhile: LESSONS_ANEW,
      save: () => new MorvikLessons().add({ id: 'lesson_neu' }),
    },
  ],
  [
    'the resume queue',
    {
      file: '@/resume-queue/queue.json',
      text: '{"jobs": []}',
      load: () => new ResumeQueue().load(),
      kept: 'copy',
      meanwhile: 'Die Warteschlange beginnt leer.',
      save: () => new ResumeQueue().enqueue({ workspace: 'Web', providerId: 'claude', prompt: 'weiter', waitMs: 1000 }),
    },
  ],
  [
    "a workspace's chat",
    {
      file: '~/.morvik/workspaces/Web/chats/current.json',
      text: '[{"id": "m1", "role": "user"',
      load: () => useChatStore.getState().loadChat('Web'),
      kept: 'copy',
      meanwhile: 'Der Chat beginnt leer; neue Nachrichten werden in einer neuen current.json gespeichert.',
      save: async () => {
        useChatStore.getState().addMessage('Web', { id: 'neu', role: 'user', content: 'Hallo', timestamp: 1 });
        await useChatStore.getState().saveChat('Web');
      },
    },
  ],
  [
    'a workspace.json',
    {
      file: '~/.morvik/workspaces/Kaputt/workspace.json',
      text: '{"name": "Kaputt", "type": ',
      load: () => refreshDamagedWorkspaces([]),
      kept: 'copy',
      meanwhile: 'Der Workspace "Kaputt" wird ohne Projekte neu angelegt; seine Chats bleiben erhalten.',
    },
  ],
  [
    'the audit day file',
    {
      file: '@/audit/audit-DAY.jsonl',
      text: '{"seq":1,"ts":"2026-12-01T09:00:00.000Z","hash":"x"}\n{"seq":2,"ts":"kaputt\n',
      load: async () => {
        const log = new AuditLog({ clock });
        log.record({ actor: 'agent', tool: 'read_file', input: {}, securityLevel: 'green', status: 'ok', outputLen: 0, durationMs: 1 });
        await log.idle();
      },
      kept: 'copy',
      meanwhile: AUDIT_ANEW,
    },
  ],
  [
    'an audit day file with a junk line amid its records',
    {
      file: '@/audit/audit-DAY.jsonl',
      text: '{"seq":1,"ts":"2026-12-01T09:00:00.000Z","hash":"x"}\nMuell\n{"seq":2,"ts":"2026-12-01T09:00:01.000Z","hash":"y"}\n',
      load: recordOne,
      kept: 'copy',
      meanwhile: AUDIT_ANEW,
    },
  ],
  [
    'an audit day file replaced by a folder',
    { file: '@/audit/audit-DAY.jsonl', text: '', folder: true, load: recordOne, kept: 'copy', meanwhile: AUDIT_ANEW },
  ],
  [
    'the theme file',
    {
      file: '~/.morvik/theme.json',
      text: '{"themeId": "nord", "customColors": {',
      load: loadTheme,
      kept: 'copy',
      meanwhile: 'Es gilt das Standard-Farbschema; die naechste Auswahl wird in einer neuen theme.json gespeichert.',
      save: () => saveTheme('nord', null),
    },
  ],
  [
    'the policy cache',
    {
      file: '~/.morvik/herz_cache.json',
      text: '{"systemPrompt": "Regeln", "hash": ',
      load: () => new HeartService().loadCache(),
      kept: 'copy',
      meanwhile: 'Die Richtlinie wird neu geholt und in einer neuen herz_cache.json zwischengespeichert.',
      save: () =>
        new HeartService().saveCache({ systemPrompt: 'Regeln', toolCategories: {}, securityLevels: {}, hash: 'h', fetchedAt: 1 }),
    },
  ],
  [
    'the memory replaced by a folder',
    {
      file: '~/.morvik/memory/entries.json',
      text: '',
      folder: true,
      load: loadMemoryFromDisk,
      kept: 'copy',
      meanwhile: 'Das Gedaechtnis beginnt ohne ihre Eintraege; neue Eintraege werden in einer neuen entries.json gespeichert.',
    },
  ],
  [
    'the lessons replaced by a folder',
    {
      file: '@/morvik-lessons/morvik-lessons.json',
      text: '',
      folder: true,
      load: () => new MorvikLessons().getAll(),
      kept: 'copy',
      meanwhile: LESSONS_ANEW,
    },
  ],
  [
    'a snapshot replaced by a folder',
    {
      file: '~/.morvik/snapshots/_home_u_app/snap-2-abcd.json',
      text: '',
      folder: true,
      load: () => new SnapshotService().loadSnapshots('/home/u/app'),
      kept: 'copy',
      meanwhile: SNAPSHOT_GONE,
    },
  ],
  [
    'a snapshot',
    {
      file: '~/.morvik/snapshots/_home_u_app/snap-1-abcd.json',
      text: '{"id": "snap-1-abcd", "files": [',
      load: () => new SnapshotService().loadSnapshots('/home/u/app'),
      kept: 'copy',
      meanwhile: SNAPSHOT_GONE,
    },
  ],
];

describe('a damaged file', () => {
  it.each(ROWS)('%s: one notice naming the file, where it is kept and what happens meanwhile', async (_name, row) => {
    const file = row.file.replace(/^~/, home).replace(/^@/, appData).replace('DAY', day());
    if (row.folder) mkdirSync(`${file}/inhalt`, { recursive: true });
    else put(file, row.text);
    await row.load();
    await settle();
    const copy = `${file}.defekt-${clock.now()}`;
    const kept = row.kept === 'itself' ? 'Sie bleibt unveraendert liegen.' : `Aufbewahrt als ${copy}.`;
    expect(notes()).toEqual([[`Beschaedigte Datei: ${file}`, `${kept} ${row.meanwhile}`]]);
    // kept whole
    const keptAt = row.kept === 'itself' ? file : copy;
    if (row.folder) expect(readdirSync(keptAt)).toEqual(['inhalt']);
    else expect(readFileSync(keptAt, 'utf8').startsWith(row.text)).toBe(true);
    // one copy, and the store goes on: what stands at the file's place now is a file of its own
    const copies = () => readdirSync(dirname(file)).filter((n) => n.startsWith(`${basename(file)}.defekt-`));
    if (row.kept === 'copy') {
      expect(copies()).toEqual([basename(copy)]);
      for (const name of readdirSync(dirname(file)).filter((n) => n === basename(file))) expect(statSync(file).isFile()).toBe(true);
    }
    // loading again in the same run tells nothing new
    await row.load();
    await settle();
    expect(notes()).toHaveLength(1);
    if (row.kept === 'copy') expect(copies()).toEqual([basename(copy)]);
  });
});

/** What a damaged file can hold; null: the row's own cut-off text. */
const SHAPES: Array<[string, string | Uint8Array | null]> = [
  ['no JSON', null],
  ['JSON null', 'null'],
  ['a value of the wrong type', '"Text"'],
  ['nothing', ''],
  ['a folder', 'FOLDER'],
  ['binary junk', new Uint8Array([0x00, 0xff, 0xfe, 0x80, 0x7b, 0x01, 0x9c])],
];

/** Every store kept in one file of its own (the folder rows are shapes below). */
const STORES = ROWS.filter(([name, row]) => row.kept === 'copy' && !row.folder && !/junk line/.test(name));

describe('every store keeps a damaged file aside the same way', () => {
  const cases = STORES.flatMap(([store, row]) =>
    SHAPES.filter(([shape]) => !(shape === 'nothing' && row.file.includes('audit'))).map(
      ([shape, content]) => [store, shape, row, content] as const,
    ),
  );
  it.each(cases)('%s holding %s: one copy, one notice naming it, and the store saves anew', async (_store, _shape, row, content) => {
    const file = row.file.replace(/^~/, home).replace(/^@/, appData).replace('DAY', day());
    if (content === 'FOLDER') mkdirSync(`${file}/inhalt`, { recursive: true });
    else put(file, content ?? row.text);
    await row.load();
    await settle();
    const copy = `${file}.defekt-${clock.now()}`;
    expect(notes()).toEqual([[`Beschaedigte Datei: ${file}`, `Aufbewahrt als ${copy}. ${row.meanwhile}`]]);
    const copies = () => readdirSync(dirname(file)).filter((n) => n.startsWith(`${basename(file)}.defekt-`));
    expect(copies()).toEqual([basename(copy)]);
    if (content === 'FOLDER') expect(readdirSync(copy)).toEqual(['inhalt']);
    else expect(readFileSync(copy)).toEqual(Buffer.from(content ?? row.text));
    if (row.save) {
      await row.save();
      await settle();
      const text = readFileSync(file, 'utf8');
      for (const line of file.endsWith('.jsonl') ? text.trim().split('\n') : [text]) expect(() => JSON.parse(line)).not.toThrow();
    }
    expect(copies()).toHaveLength(1);
    expect(notes().filter(([title]) => String(title).startsWith('Beschaedigte Datei'))).toHaveLength(1);
  });
});

/** Start-up services that do nothing but what a test names. */
function quietStartup(over: Partial<StartupServices>): StartupServices {
  return {
    loadSettings: async () => {},
    loadTheme: async () => {},
    loadProviderSettings: async () => {},
    loadBuildProjects: async () => {},
    detectOllama: async () => ({ available: false, baseUrl: 'http://127.0.0.1:9', models: [] }),
    loadStartupService: async () => ({ startupService: { runStartupCheck: async () => {} } }),
    loadSessionSync: async () => ({ sessionSyncService: { start: () => {} } }),
    watcherService: { start: () => {} },
    loadTelegramPoller: async () => ({ telegramPollerService: { start: () => {} } }),
    loadLocalScheduler: async () => ({ localSchedulerService: { init: () => {} } }),
    defaultWorkspaces: [],
    ...over,
  };
}

describe('at start', () => {
  it('a damaged providers.json opens no first-run wizard and is kept aside', async () => {
    const file = `${home}/.morvik/providers.json`;
    put(file, '{"connections": [{"providerId": "claude"');
    await initializeApp(quietStartup({ loadProviderSettings }));
    expect(useProviderStore.getState().settingsLoadError).toBeNull();
    expect(useProviderStore.getState().wizardOpen).toBe(false);
    expect(notes().map(([title]) => title)).toEqual([`Beschaedigte Datei: ${file}`]);
    expect(readFileSync(`${file}.defekt-${clock.now()}`, 'utf8')).toBe('{"connections": [{"providerId": "claude"');
  });

  it('without a providers.json the wizard opens as before', async () => {
    await initializeApp(quietStartup({ loadProviderSettings }));
    expect(useProviderStore.getState().wizardOpen).toBe(true);
    expect(notes()).toEqual([]);
  });

  it('a damaged workspace is kept aside and goes on under its name without projects; its chats stay', async () => {
    const damaged = `${home}/.morvik/workspaces/Kaputt/workspace.json`;
    put(damaged, '{"name": "Kaputt"');
    put(`${home}/.morvik/workspaces/Kaputt/chats/current.json`, '[]');
    put(`${home}/.morvik/workspaces/Nur-Chats/chats/current.json`, '[]');
    await initializeApp(quietStartup({}));
    const { workspaces, activeWorkspace, damagedWorkspaces } = useWorkspaceStore.getState();
    expect(workspaces.map((w) => w.name).sort()).toEqual(['Allgemein', 'Kaputt']);
    expect(activeWorkspace?.name).toBe('Allgemein');
    expect(damagedWorkspaces).toEqual([]);
    expect(readFileSync(`${damaged}.defekt-${clock.now()}`, 'utf8')).toBe('{"name": "Kaputt"');
    expect(JSON.parse(readFileSync(damaged, 'utf8'))).toMatchObject({ name: 'Kaputt', type: 'local', local_paths: [], servers: [] });
    expect(readFileSync(`${home}/.morvik/workspaces/Kaputt/chats/current.json`, 'utf8')).toBe('[]');
    expect(notes()).toEqual([
      [
        `Beschaedigte Datei: ${damaged}`,
        `Aufbewahrt als ${damaged}.defekt-${clock.now()}. Der Workspace "Kaputt" wird ohne Projekte neu angelegt; seine Chats bleiben erhalten.`,
      ],
    ]);
    render(<WorkspaceSidebar />);
    expect(document.querySelector('[data-workspace="Kaputt"]')?.classList.contains('damaged')).toBe(false);
    expect(document.querySelector('[data-workspace="Nur-Chats"]')).toBeNull();
  });

  it('a workspace whose file could not be kept aside is shown as damaged, never opened', async () => {
    const damaged = `${home}/.morvik/workspaces/Kaputt/workspace.json`;
    useWorkspaceStore.setState({ damagedWorkspaces: [{ name: 'Kaputt', file: damaged, error: 'Keine Leserechte (os error 13)' }] });
    render(<WorkspaceSidebar />);
    const item = document.querySelector<HTMLElement>('[data-workspace="Kaputt"]')!;
    expect(item.classList.contains('damaged')).toBe(true);
    expect(item.getAttribute('aria-disabled')).toBe('true');
    expect(item.textContent).toBe('Kaputtbeschaedigt - workspace.json nicht lesbar');
    expect(item.title).toBe(`${damaged}: Keine Leserechte (os error 13)`);
    act(() => fireEvent.click(item));
    expect(useWorkspaceStore.getState().activeWorkspace?.name).not.toBe('Kaputt');
  });

  it('a damaged general workspace is kept aside and written anew with the defaults', async () => {
    const damaged = `${home}/.morvik/workspaces/Allgemein/workspace.json`;
    put(damaged, '[');
    await initializeApp(quietStartup({}));
    expect(useWorkspaceStore.getState().activeWorkspace?.name).toBe('Allgemein');
    expect(readFileSync(`${damaged}.defekt-${clock.now()}`, 'utf8')).toBe('[');
    expect(JSON.parse(readFileSync(damaged, 'utf8'))).toMatchObject({ name: 'Allgemein', local_paths: [], ki: { primary: 'claude' } });
    expect(notes()).toEqual([
      [
        `Beschaedigte Datei: ${damaged}`,
        `Aufbewahrt als ${damaged}.defekt-${clock.now()}. Morvik legt "Allgemein" mit den Grundeinstellungen neu an; die Chats bleiben erhalten.`,
      ],
    ]);
    render(<WorkspaceSidebar />);
    expect(document.querySelectorAll('[data-workspace="Allgemein"]')).toHaveLength(1);
  });
});

describe('the audit log', () => {
  it('a day file that cannot be read is kept aside and the record starts a new chain in its place', async () => {
    const file = `${appData}/audit/audit-${day()}.jsonl`;
    mkdirSync(file, { recursive: true });
    await recordOne();
    expect(notes().map(([title]) => title)).toEqual([`Beschaedigte Datei: ${file}`]);
    const [line] = readFileSync(file, 'utf8').split('\n');
    expect(JSON.parse(line)).toMatchObject({ seq: 1, tool: 'read_file', prevHash: 'genesis' });
    expect(await new AuditLog({ clock }).verify()).toEqual({ ok: true, total: 1 });
  });
});
