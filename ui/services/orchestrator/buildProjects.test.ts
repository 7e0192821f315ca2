// builds.json and the build folders over the in-memory shell: the file the
// store writes, what loading keeps, damaged files kept beside themselves,
// saves in the order they were started, and the rules a new build record
// follows.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import type { BuildProject } from '../../base/orchestratorTypes';
import type { ProjectConfig } from '../../base/workspaceTypes';
import { setTransport } from '../../platform';
import { MemoryShell } from '../../platform/testing/memoryShell';
import { resetDamagedFileReports } from '../damagedFiles';
import { useNotificationStore } from '../notifications';
import { createBuildRecord, loadBuildProjects } from './buildProjects';
import { saveBuildProjects, useOrchestratorStore } from './orchestratorStore';

const T0 = Date.parse('2026-12-01T10:00:00.000Z');
const HOME = '/home/tester';
const FILE = `${HOME}/.morvik/builds.json`;
const UUID = '00000000-0000-4000-8000-000000000001';

const pristine = useOrchestratorStore.getState();
let shell: MemoryShell;
let clock: ManualClock;
let consoleLines: string[];

function record(over: Partial<BuildProject> = {}): BuildProject {
  return {
    id: 'b-1',
    task: 'Todo',
    directory: `${HOME}/morvik-builds/morvik-build-20261201-100000-todo`,
    locationType: 'local',
    agentProviders: { architect: 'claude' },
    status: 'running',
    startedAt: T0,
    createdFiles: [],
    modifiedFiles: [],
    retryCount: 0,
    ...over,
  };
}

/** Console lines (all levels) as text. */
function captureConsole(): void {
  consoleLines = [];
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      consoleLines.push(args.map((a) => (a instanceof Error ? a.message : String(a))).join(' '));
    });
  }
}

beforeEach(async () => {
  shell = new MemoryShell({ home: HOME });
  setTransport(shell.transport);
  clock = new ManualClock(T0);
  setClock(clock);
  useOrchestratorStore.setState(pristine, true);
  resetDamagedFileReports();
  captureConsole();
  vi.spyOn(globalThis.crypto, 'randomUUID').mockReturnValue(UUID);
  // A missing file forgets what an earlier case found damaged.
  await loadBuildProjects();
});
afterEach(() => {
  setClock(null);
  vi.restoreAllMocks();
});

const GOLDEN_FINISHED = `[
  {
    "id": "b-1",
    "task": "Todo",
    "directory": "/home/tester/morvik-builds/morvik-build-20261201-100000-todo",
    "locationType": "local",
    "agentProviders": {
      "architect": "claude"
    },
    "status": "error",
    "startedAt": 1796119200000,
    "createdFiles": [
      "/p/a.ts"
    ],
    "modifiedFiles": [],
    "retryCount": 1,
    "completedAt": 1796119260000,
    "errorSummary": "Build fehlgeschlagen"
  }
]`;

const GOLDEN_ABORTED_ENTRY = `  {
    "id": "b-2",
    "task": "Server-App",
    "directory": "~/morvik-builds/morvik-build-20261201-100200-server-app",
    "locationType": "remote",
    "serverId": "srv-1",
    "agentProviders": {
      "coder": "openai"
    },
    "status": "aborted",
    "startedAt": 1796119320000,
    "createdFiles": [],
    "modifiedFiles": [],
    "retryCount": 0,
    "completedAt": 1796119380000
  }
]`;

describe('builds.json', () => {
  it('is written as the golden file after a finished and after an aborted build, in a private ~/.morvik', async () => {
    const s = useOrchestratorStore.getState();
    s.startRun('Todo', { architect: 'claude' }, 5);
    // Keys out of order and an absent optional field given as undefined: the file has its own order.
    const { id, ...rest } = record();
    s.registerBuild({ ...rest, serverId: undefined, id });
    s.addCreatedFile('/p/a.ts');
    s.incrementRetry();
    s.addErrorLog('Build fehlgeschlagen');
    clock.set(T0 + 60_000);
    s.finishRun(false);
    await saveBuildProjects();
    expect(shell.readFile(FILE)).toBe(GOLDEN_FINISHED);
    expect(shell.dirMode(`${HOME}/.morvik`)).toBe(0o700);

    clock.set(T0 + 120_000);
    s.startRun('Server-App', { coder: 'openai' }, 5);
    s.registerBuild(
      record({
        id: 'b-2',
        task: 'Server-App',
        directory: '~/morvik-builds/morvik-build-20261201-100200-server-app',
        locationType: 'remote',
        serverId: 'srv-1',
        agentProviders: { coder: 'openai' },
        startedAt: T0 + 120_000,
      }),
    );
    s.addCreatedFile('/p/not-recorded.ts');
    clock.set(T0 + 180_000);
    s.abort();
    await saveBuildProjects();
    expect(shell.readFile(FILE)).toBe(`${GOLDEN_FINISHED.slice(0, -2)},\n${GOLDEN_ABORTED_ENTRY}`);
  });

  it('missing: the list stays empty and nothing is written', async () => {
    await expect(loadBuildProjects()).resolves.toBeUndefined();
    expect(useOrchestratorStore.getState().buildProjects).toEqual([]);
    expect(shell.listFiles(HOME)).toEqual([]);
  });

  it('a record saved while running is loaded as running', async () => {
    await saveBuildProjects([record(), record({ id: 'b-2', status: 'success', completedAt: T0 + 1 })]);
    useOrchestratorStore.setState(pristine, true);
    await loadBuildProjects();
    expect(useOrchestratorStore.getState().buildProjects).toEqual([record(), record({ id: 'b-2', status: 'success', completedAt: T0 + 1 })]);
  });

  it('a file that cannot be read leaves the store as it is and is not written over', async () => {
    shell.writeFile(FILE, '[]');
    shell.failAlways('plugin:fs|read_text_file', 'Permission denied (os error 13)', { path: FILE });
    useOrchestratorStore.setState({ buildProjects: [record()] });
    await loadBuildProjects();
    expect(useOrchestratorStore.getState().buildProjects).toEqual([record()]);
    await saveBuildProjects();
    expect(shell.readFile(FILE)).toBe('[]');
    expect(consoleLines.some((l) => l.startsWith('Build-Projekte konnten nicht gespeichert werden:'))).toBe(true);
  });

  describe.each([
    ['not JSON', '[{"id": "b-1",'],
    ['an object', '{"builds": [{"id": "b-1"}]}'],
  ])('holding %s', (_what, damaged) => {
    it('is kept beside itself before the first save', async () => {
      shell.writeFile(FILE, damaged);
      await loadBuildProjects();
      expect(useOrchestratorStore.getState().buildProjects).toEqual([]);
      expect(shell.readFile(FILE)).toBe(damaged);

      clock.set(T0 + 42);
      useOrchestratorStore.getState().registerBuild(record());
      await saveBuildProjects();
      expect(shell.readFile(`${FILE}.defekt-${T0 + 42}`)).toBe(damaged);
      expect(JSON.parse(shell.readFile(FILE)!)).toEqual([record()]);
      expect(consoleLines).toContain(`[Orchestrator] Beschaedigte builds.json aufbewahrt als ${FILE}.defekt-${T0 + 42}`);

      // Only once: the next save writes the file alone.
      clock.set(T0 + 43);
      await saveBuildProjects();
      expect(shell.listFiles(`${HOME}/.morvik`)).toEqual([FILE, `${FILE}.defekt-${T0 + 42}`]);
    });

    it('is not written over while its copy cannot be made', async () => {
      shell.writeFile(FILE, damaged);
      await loadBuildProjects();
      shell.fail('plugin:fs|write_text_file', 'No space left on device (os error 28)', { path: /\.defekt-/ });
      useOrchestratorStore.getState().registerBuild(record());
      await saveBuildProjects();
      expect(shell.readFile(FILE)).toBe(damaged);
      expect(shell.listFiles(`${HOME}/.morvik`)).toEqual([FILE]);
      expect(
        consoleLines.some((l) => l.startsWith('Build-Projekte konnten nicht gespeichert werden:') && l.includes('No space left on device')),
      ).toBe(true);

      // The next save tries again.
      clock.set(T0 + 7);
      await saveBuildProjects();
      expect(shell.readFile(`${FILE}.defekt-${T0 + 7}`)).toBe(damaged);
      expect(JSON.parse(shell.readFile(FILE)!)).toEqual([record()]);
    });
  });

  it('unreadable entries are dropped and named, the file kept beside itself; the run ends normally after', async () => {
    const entries = [
      record({ id: 'b-1', status: 'success', completedAt: T0 + 1 }),
      null,
      { task: 'ohne id und status' },
      record({ id: 'b-3', status: 'kaputt' as never }),
      record({ id: '' }),
      'b-5',
      { ...record({ id: 'b-6' }), createdFiles: null },
      record({ id: 'b-7' }),
    ];
    const text = JSON.stringify(entries, null, 2);
    shell.writeFile(FILE, text);
    useNotificationStore.setState({ notifications: [] });
    await loadBuildProjects();

    expect(useOrchestratorStore.getState().buildProjects.map((b) => b.id)).toEqual(['b-1', 'b-7']);
    const notice = useNotificationStore.getState().notifications.map((n) => [n.title, n.message]);
    expect(notice).toEqual([
      [
        `Beschaedigte Datei: ${FILE}`,
        `Sie bleibt unveraendert liegen. 6 unlesbare Eintraege (Nr. 2, 3, 4, 5, 6, 7) werden nicht angezeigt; beim naechsten Speichern wird die Datei als builds.json.defekt-<Zeit> daneben aufbewahrt.`,
      ],
    ]);
    expect(shell.readFile(FILE)).toBe(text);

    // A run over the loaded list ends as usual, and its save keeps the original first.
    const s = useOrchestratorStore.getState();
    s.startRun('Neu', {}, 1);
    s.registerBuild(record({ id: 'b-8' }));
    clock.set(T0 + 9);
    expect(() => useOrchestratorStore.getState().finishRun(true)).not.toThrow();
    await saveBuildProjects();
    expect(shell.readFile(`${FILE}.defekt-${T0 + 9}`)).toBe(text);
    expect((JSON.parse(shell.readFile(FILE)!) as BuildProject[]).map((b) => [b.id, b.status])).toEqual([
      ['b-1', 'success'],
      ['b-7', 'running'],
      ['b-8', 'success'],
    ]);
  });

  it('a failed save is logged and the list is written with the next save', async () => {
    useOrchestratorStore.getState().registerBuild(record());
    shell.fail('plugin:fs|write_text_file', 'Permission denied (os error 13)', { path: FILE });
    await expect(saveBuildProjects()).resolves.toBeUndefined();
    expect(shell.readFile(FILE)).toBeUndefined();
    expect(consoleLines).toContain('Build-Projekte konnten nicht gespeichert werden: Permission denied (os error 13)');
    expect(useOrchestratorStore.getState().buildProjects).toEqual([record()]);
    await saveBuildProjects();
    expect(JSON.parse(shell.readFile(FILE)!)).toEqual([record()]);
  });

  it('saves run one after another: while the first is held the second waits, and the newer list is last', async () => {
    const held = shell.pause('plugin:fs|write_text_file', { path: FILE });
    const first = saveBuildProjects([record({ id: 'old' })]);
    const second = saveBuildProjects([record({ id: 'new' })]);
    await expect.poll(() => held.held).toBe(1);
    await settle();
    expect(held.held).toBe(1);
    held.releaseAll();
    await Promise.all([first, second]);
    expect(JSON.parse(shell.readFile(FILE)!).map((b: BuildProject) => b.id)).toEqual(['new']);
    expect(shell.callsOf('plugin:fs|write_text_file').map((c) => JSON.parse(String(c.args.contents))[0].id)).toEqual(['old', 'new']);
  });
});

describe('createBuildRecord', () => {
  const remote: ProjectConfig = {
    id: 'p-1',
    name: 'Server',
    location: { type: 'remote', server_id: 'srv-1', path: '/var/www' },
    knowledge_generated: false,
  };
  const local: ProjectConfig = { id: 'p-2', name: 'Lokal', location: { type: 'local', path: '/home/tester/app' }, knowledge_generated: false };
  const NAME = 'morvik-build-20261201-100000-todo-app';
  const BASE = `${HOME}/morvik-builds`;
  const running = {
    id: UUID,
    task: 'Todo App',
    agentProviders: { coder: 'openai' },
    status: 'running',
    startedAt: T0,
    createdFiles: [],
    modifiedFiles: [],
    retryCount: 0,
  };

  it('remote project: ~/morvik-builds on its server, nothing created', async () => {
    const built = await createBuildRecord({ task: 'Todo App', activeProject: remote, agentProviders: { coder: 'openai' } });
    expect(built).toEqual({ ...running, directory: `~/morvik-builds/${NAME}`, locationType: 'remote', serverId: 'srv-1' });
    expect(shell.callsOf('plugin:fs|mkdir')).toEqual([]);
    expect(shell.hasDir(BASE)).toBe(false);
  });

  it.each([
    ['a local project', local],
    ['no active project', null],
  ])('%s: base and build folder created under the home folder', async (_case, activeProject) => {
    const built = await createBuildRecord({ task: 'Todo App', activeProject, agentProviders: { coder: 'openai' } });
    expect(built).toEqual({ ...running, directory: `${BASE}/${NAME}`, locationType: 'local' });
    expect(Object.keys(built)).not.toContain('serverId');
    expect(shell.hasDir(BASE)).toBe(true);
    expect(shell.hasDir(`${BASE}/${NAME}`)).toBe(true);
    expect(useOrchestratorStore.getState().buildProjects).toEqual([]);
  });

  it.each([
    ['the base folder', BASE, 'Builds-Basisverzeichnis konnte nicht erstellt werden: Permission denied (os error 13)'],
    ['the build folder', `${BASE}/${NAME}`, 'Build-Verzeichnis konnte nicht erstellt werden: Permission denied (os error 13)'],
  ])('a failure to create %s is logged and the record kept', async (_case, failing, line) => {
    shell.fail('plugin:fs|mkdir', 'Permission denied (os error 13)', { path: failing });
    const built = await createBuildRecord({ task: 'Todo App', activeProject: local, agentProviders: { coder: 'openai' } });
    expect(built).toEqual({ ...running, directory: `${BASE}/${NAME}`, locationType: 'local' });
    expect(consoleLines).toEqual([line]);
  });
});
