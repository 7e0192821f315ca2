// Snapshots on the real back end (command host): the service's files under
// ~/.morvik/snapshots in a temporary HOME, and the snapshot tools through
// executeTool.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../base/clock';
import { debugLog } from '../services/logger';
import { ManualClock } from '../base/testing/manualClock';
import { setTransport } from '../platform';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import type { CommandHost } from '../platform/testing/commandHost';
import { projectKey, SnapshotService, snapshotService } from './snapshotService';
import { resetSnapshotStore, useSnapshotStore } from './snapshotStore';
import { git, runTool, startToolHost } from './testing/toolHost';

let host: CommandHost;
let clock: ManualClock;

beforeAll(async () => {
  host = await startToolHost();
});
afterAll(async () => {
  await host.stop();
});
beforeEach(() => {
  resetSnapshotStore();
  clock = new ManualClock(Date.UTC(2026, 11, 17, 6, 0, 0));
  setClock(clock);
});
afterEach(() => {
  setClock(null);
  vi.restoreAllMocks();
});

const folderOf = (project: string) => join(host.home, '.morvik', 'snapshots', projectKey(project));
const project = () => mkdtempSync(join(host.home, 'proj-'));
const ids = (path: string) => useSnapshotStore.getState().getSnapshotsForProject(path).map((s) => s.id);

describe('snapshot service', () => {
  it('records a missing file empty, restores the others and leaves the missing one alone', async () => {
    const dir = project();
    writeFileSync(join(dir, 'a.ts'), 'alt a');
    writeFileSync(join(dir, 'b.ts'), 'alt b');
    const info = vi.spyOn(debugLog, 'info');
    const files = [`${dir}/a.ts`, `${dir}/fehlt.ts`, `${dir}/b.ts`];
    const id = await snapshotService.createSnapshot(dir, files, 'Vor der Aenderung');
    expect(id).toMatch(/^snap-\d+-[0-9a-z]{4}$/);
    const [snap] = useSnapshotStore.getState().snapshots;
    expect(snap.files.map((f) => [f.path, f.content])).toEqual([
      [files[0], 'alt a'],
      [files[1], ''],
      [files[2], 'alt b'],
    ]);
    expect(info).toHaveBeenCalledWith('snapshot', 'Snapshot erstellt: Vor der Aenderung (3 Dateien)');
    expect(readFileSync(join(folderOf(dir), `${id}.json`), 'utf8')).toBe(
      JSON.stringify({
        id,
        label: 'Vor der Aenderung',
        timestamp: clock.now(),
        files: files.map((path, i) => ({ path, content: ['alt a', '', 'alt b'][i], timestamp: clock.now() })),
        projectPath: dir,
      }),
    );

    writeFileSync(join(dir, 'a.ts'), 'neu a');
    writeFileSync(join(dir, 'b.ts'), 'neu b');
    expect(await snapshotService.restoreSnapshot(id)).toBe(true);
    expect(readFileSync(join(dir, 'a.ts'), 'utf8')).toBe('alt a');
    expect(readFileSync(join(dir, 'b.ts'), 'utf8')).toBe('alt b');
    expect(existsSync(join(dir, 'fehlt.ts'))).toBe(false);
    expect(info).toHaveBeenCalledWith('snapshot', 'Rollback durchgefuehrt: Vor der Aenderung (2/3 Dateien)');

    writeFileSync(join(dir, 'fehlt.ts'), 'spaeter angelegt');
    await snapshotService.restoreSnapshot(id);
    expect(readFileSync(join(dir, 'fehlt.ts'), 'utf8')).toBe('spaeter angelegt');
  });

  it('an empty file is recorded as empty and put back empty; a file that did not exist stays skipped', async () => {
    const dir = project();
    writeFileSync(join(dir, 'leer.ts'), '');
    const files = [`${dir}/leer.ts`, `${dir}/fehlt.ts`];
    const id = await snapshotService.createSnapshot(dir, files, 'mit leerer Datei');
    const stored = JSON.parse(readFileSync(join(folderOf(dir), `${id}.json`), 'utf8'));
    expect(stored.files).toEqual([
      { path: files[0], content: '', timestamp: clock.now(), empty: true },
      { path: files[1], content: '', timestamp: clock.now() },
    ]);
    writeFileSync(join(dir, 'leer.ts'), 'spaeter gefuellt');
    resetSnapshotStore();
    await snapshotService.loadSnapshots(dir);
    const report = await snapshotService.restore(id);
    expect(report).toMatchObject({ restored: [files[0]], failed: [], absent: [files[1]] });
    expect(readFileSync(join(dir, 'leer.ts'), 'utf8')).toBe('');
    expect(existsSync(join(dir, 'fehlt.ts'))).toBe(false);
  });

  it('logs a failed write back and goes on', async () => {
    const dir = project();
    writeFileSync(join(dir, 'a.ts'), 'a');
    writeFileSync(join(dir, 'b.ts'), 'b');
    const id = await snapshotService.createSnapshot(dir, [`${dir}/a.ts`, `${dir}/b.ts`], 'zwei');
    mkdirSync(join(dir, 'weg'));
    useSnapshotStore.setState((s) => ({
      snapshots: s.snapshots.map((x) => (x.id === id ? { ...x, files: [{ ...x.files[0], path: `${dir}/weg` }, x.files[1]] } : x)),
    }));
    writeFileSync(join(dir, 'b.ts'), 'geaendert');
    const error = vi.spyOn(debugLog, 'error');
    const info = vi.spyOn(debugLog, 'info');
    expect(await snapshotService.restoreSnapshot(id)).toBe(true);
    expect(error).toHaveBeenCalledWith('snapshot', expect.stringMatching(new RegExp(`^Rollback fehlgeschlagen fuer ${dir}/weg: .+`)));
    expect(info).toHaveBeenCalledWith('snapshot', 'Rollback durchgefuehrt: zwei (1/2 Dateien)');
    expect(readFileSync(join(dir, 'b.ts'), 'utf8')).toBe('b');
    expect(await snapshotService.restoreSnapshot('snap-0-gibt')).toBe(false);
  });

  it('gives the backslash and slash forms of a path one key, one folder and one list', async () => {
    const dir = project();
    const back = dir.replace(/\//g, '\\');
    expect(projectKey(back)).toBe(projectKey(dir));
    expect(projectKey('C:\\Users\\Jörg\\app')).toBe('C__Users_J_rg_app');
    const a = await snapshotService.createSnapshot(back, [], 'rueckwaerts');
    clock.time += 1000;
    const b = await snapshotService.createSnapshot(dir, [], 'vorwaerts');
    expect(readdirSync(folderOf(dir)).sort()).toEqual([`${a}.json`, `${b}.json`].sort());
    expect(ids(dir)).toEqual([b, a]);
  });

  it('keeps 50 per project in memory: the 51st pushes out only that project\'s oldest; the files stay', async () => {
    const dir = project();
    const other = project();
    const otherId = await snapshotService.createSnapshot(other, [], 'anderes Projekt');
    const made: string[] = [];
    for (let i = 0; i < 51; i++) {
      clock.time += 1000;
      made.push(await snapshotService.createSnapshot(dir, [], `Nr. ${i}`));
    }
    expect(ids(dir)).toHaveLength(50);
    expect(ids(dir)).not.toContain(made[0]);
    expect(ids(dir)[0]).toBe(made[50]);
    expect(ids(other)).toEqual([otherId]);
    expect(readdirSync(folderOf(dir))).toHaveLength(51);
    expect(existsSync(join(folderOf(dir), `${made[0]}.json`))).toBe(true);

    useSnapshotStore.getState().removeSnapshot(made[50]);
    expect(existsSync(join(folderOf(dir), `${made[50]}.json`))).toBe(true);
  });

  it('loads after a restart of the store, skips what it cannot parse and what it holds already', async () => {
    const dir = project();
    const first = await snapshotService.createSnapshot(dir, [], 'eins', 'coder');
    clock.time += 60_000;
    const second = await snapshotService.createSnapshot(dir, [], 'zwei');
    const before = useSnapshotStore.getState().snapshots;
    writeFileSync(join(folderOf(dir), 'kaputt.json'), '{ nicht json');
    writeFileSync(join(folderOf(dir), 'notiz.txt'), 'keine Snapshot-Datei');
    resetSnapshotStore();
    await snapshotService.loadSnapshots(dir);
    expect(useSnapshotStore.getState().snapshots).toEqual(before);
    expect(ids(dir)).toEqual([second, first]);
    await snapshotService.loadSnapshots(dir.replace(/\//g, '\\'));
    expect(ids(dir)).toEqual([second, first]);
    await snapshotService.loadSnapshots(join(host.home, 'nie-gesehen'));
    expect(useSnapshotStore.getState().snapshots).toHaveLength(2);
  });

  it('falls back to FALLBACK_HOME_DIR when the platform cannot tell the home folder', async () => {
    const fallback = mkdtempSync(join(host.home, 'fallback-'));
    setSettingOverrides({ FALLBACK_HOME_DIR: fallback });
    setTransport((cmd, args) => (cmd === 'plugin:path|resolve_directory' ? Promise.reject('kein Home') : host.transport(cmd, args)));
    try {
      const service = new SnapshotService();
      expect(await service.getBasePath()).toBe(`${fallback}/.morvik/snapshots`);
      const dir = project();
      const id = await service.createSnapshot(dir, [], 'ohne Home');
      expect(existsSync(join(fallback, '.morvik', 'snapshots', projectKey(dir), `${id}.json`))).toBe(true);
    } finally {
      setTransport(host.transport);
      resetSettingOverrides();
    }
  });
});

describe('snapshot tools', () => {
  function repo(files: Record<string, string>): string {
    const dir = project();
    git(host, dir, 'init', '-q');
    for (const [name, content] of Object.entries(files)) {
      mkdirSync(join(dir, name, '..'), { recursive: true });
      writeFileSync(join(dir, name), content);
    }
    git(host, dir, 'add', '.');
    git(host, dir, 'commit', '-q', '-m', 'start');
    return dir;
  }

  it('snapshot_create with "." takes the changed files, else the visible files of the folder', async () => {
    const dir = repo({ 'a.ts': 'a', 'b.ts': 'b', '.hidden': 'h', 'sub/c.ts': 'c' });
    const clean = await runTool('snapshot_create', { path: dir, files: '.' });
    expect(clean.isError).toBe(false);
    const id = clean.output.split('\n')[0].replace('Snapshot erstellt: ', '');
    expect(clean.output).toBe([`Snapshot erstellt: ${id}`, 'Label: Manueller Snapshot', 'Dateien: 2', `${dir}/a.ts`, `${dir}/b.ts`].join('\n'));

    writeFileSync(join(dir, 'sub', 'c.ts'), 'c neu');
    const changed = await runTool('snapshot_create', { path: dir, label: 'Vor dem Umbau' });
    expect(changed.output.split('\n').slice(1)).toEqual(['Label: Vor dem Umbau', 'Dateien: 1', `${dir}/sub/c.ts`]);
  });

  it('snapshot_create lists ten of twelve files and names the rest', async () => {
    const dir = project();
    const files = Array.from({ length: 12 }, (_, i) => `${dir}/f${i}.txt`);
    const out = (await runTool('snapshot_create', { path: dir, files: ` ${files.join(' , ')} ,, ` })).output.split('\n');
    expect(out.slice(1)).toEqual(['Label: Manueller Snapshot', 'Dateien: 12', ...files.slice(0, 10), '... und 2 weitere']);
  });

  it('snapshot_list and snapshot_restore', async () => {
    const dir = project();
    expect((await runTool('snapshot_list', { path: dir })).output).toBe('Keine Snapshots vorhanden fuer dieses Projekt.');
    writeFileSync(join(dir, 'x.ts'), 'vorher');
    const older = await snapshotService.createSnapshot(dir, [`${dir}/x.ts`], 'vom Coder', 'coder');
    clock.time += 3_600_000;
    const newer = await snapshotService.createSnapshot(dir, [], 'ohne Rolle');
    resetSnapshotStore();
    const date = (ms: number) => new Date(ms).toLocaleString('de-DE');
    expect((await runTool('snapshot_list', { path: dir.replace(/\//g, '\\') })).output).toBe(
      [
        '2 Snapshots:',
        '',
        `1. ID: ${newer}`,
        '   Label: ohne Rolle',
        `   Datum: ${date(clock.now())}`,
        '   Dateien: 0',
        '',
        `2. ID: ${older}`,
        '   Label: vom Coder',
        `   Datum: ${date(clock.now() - 3_600_000)}`,
        '   Dateien: 1',
        '   Agent: coder',
      ].join('\n'),
    );
    expect(date(clock.now())).toMatch(/^17\.12\.2026, \d\d:00:00$/);

    writeFileSync(join(dir, 'x.ts'), 'nachher');
    const refreshed = vi.fn();
    window.addEventListener('morvik:file-refresh', refreshed);
    expect(await runTool('snapshot_restore', { snapshot_id: older })).toMatchObject({
      output: `Snapshot wiederhergestellt: ${older}\n1/1 Dateien wurden auf den vorherigen Stand zurueckgesetzt.`,
      isError: false,
    });
    window.removeEventListener('morvik:file-refresh', refreshed);
    expect(refreshed).toHaveBeenCalledTimes(1);
    expect(readFileSync(join(dir, 'x.ts'), 'utf8')).toBe('vorher');
    expect(await runTool('snapshot_restore', { snapshot_id: 'snap-1-zzzz' })).toMatchObject({
      output: 'Fehler: Snapshot "snap-1-zzzz" nicht gefunden',
      isError: true,
    });
  });

  it.each([
    [
      'one of three written, one failed, one did not exist',
      ['ok', 'dir', 'absent'],
      false,
      (d: string) =>
        [
          'Snapshot wiederhergestellt: ID',
          '1/3 Dateien wurden auf den vorherigen Stand zurueckgesetzt.',
          'Nicht wiederhergestellt:',
          `- ${d}/weg: FEHLER`,
          'Beim Snapshot nicht vorhanden (unveraendert):',
          `- ${d}/fehlt.ts`,
        ].join('\n'),
    ],
    [
      'every write failed',
      ['dir'],
      true,
      (d: string) => ['Fehler: Snapshot "ID": keine Datei wiederhergestellt', 'Nicht wiederhergestellt:', `- ${d}/weg: FEHLER`].join('\n'),
    ],
    [
      'nothing held earlier content',
      ['absent'],
      true,
      (d: string) =>
        ['Fehler: Snapshot "ID": keine Datei wiederhergestellt', 'Beim Snapshot nicht vorhanden (unveraendert):', `- ${d}/fehlt.ts`].join('\n'),
    ],
  ] as const)('snapshot_restore says what it put back: %s', async (_name, kinds, isError, expected) => {
    const dir = project();
    writeFileSync(join(dir, 'a.ts'), 'alt');
    writeFileSync(join(dir, 'weg'), 'war eine Datei');
    const pathOf = { ok: `${dir}/a.ts`, dir: `${dir}/weg`, absent: `${dir}/fehlt.ts` };
    const id = await snapshotService.createSnapshot(dir, kinds.map((k) => pathOf[k]), 'gemischt');
    writeFileSync(join(dir, 'a.ts'), 'neu');
    rmSync(join(dir, 'weg'));
    mkdirSync(join(dir, 'weg'));
    const out = await runTool('snapshot_restore', { snapshot_id: id });
    expect(out.isError).toBe(isError);
    expect(out.output.replace(/(- .*\/weg: ).+/, '$1FEHLER')).toBe(expected(dir).replace('ID', id));
    if ((kinds as readonly string[]).includes('ok')) expect(readFileSync(join(dir, 'a.ts'), 'utf8')).toBe('alt');
  });
});
