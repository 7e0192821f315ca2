// The snapshot panel on the real back end (command host): snapshots stored
// under ~/.morvik/snapshots in a temporary HOME, rows with their ages and
// sizes, the restore question, the notifications and removal from memory.
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { useNotificationStore } from '../../services/notifications';
import { ManualClock } from '../../base/testing/manualClock';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import SnapshotPanel, { roleIcon, snapshotAge, snapshotSize } from './SnapshotPanel';
import { projectKey, snapshotService } from '../../tools/snapshotService';
import { resetSnapshotStore, useSnapshotStore } from '../../tools/snapshotStore';

const MIN = 60_000;
let host: CommandHost;
let clock: ManualClock;
let n = 0;

beforeAll(async () => {
  host = await startCommandHost();
});
afterAll(async () => {
  await host.stop();
});
beforeEach(() => {
  clock = new ManualClock(Date.UTC(2026, 11, 17, 12, 0, 0));
  setClock(clock);
  resetSnapshotStore();
  useNotificationStore.setState({ notifications: [] });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  setClock(null);
  resetWorkspaceStore();
  vi.restoreAllMocks();
});

function folder(): string {
  const dir = join(host.home, `proj-${++n}`);
  mkdirSync(dir);
  return dir;
}

function workspace(projectPath: string | null, localPaths: string[] = []): WorkspaceConfig {
  return {
    name: 'Test',
    type: 'local',
    local_paths: localPaths,
    servers: [],
    projects: projectPath ? [{ id: 'p1', name: 'p', location: { type: 'local', path: projectPath }, knowledge_generated: false }] : [],
    ki: { primary: 'claude', provider_config: {} },
    telegram: { enabled: false, notifications: [] },
  } as WorkspaceConfig;
}

/** A snapshot taken `ago` milliseconds before now. */
async function taken(project: string, ago: number, files: string[], label: string, role?: string): Promise<string> {
  const now = clock.time;
  clock.time = now - ago;
  const id = await snapshotService.createSnapshot(project, files, label, role);
  clock.time = now;
  return id;
}

const all = (css: string) => [...document.querySelectorAll(css)] as HTMLElement[];
const rowOf = (id: string) => document.querySelector(`.snapshot-item[data-id="${id}"]`) as HTMLElement;
const click = (el: Element | null | undefined) => act(() => fireEvent.click(el!));
const buttonNamed = (text: string) => all('button').find((b) => b.textContent?.trim() === text) ?? null;

describe('age, size and role icon', () => {
  it.each([
    [0, 'gerade eben'],
    [30_000, 'gerade eben'],
    [MIN, 'vor 1m'],
    [59 * MIN + 59_000, 'vor 59m'],
    [90 * MIN, 'vor 1h'],
    [23 * 60 * MIN + 59 * MIN, 'vor 23h'],
    [2 * 24 * 60 * MIN + 5 * MIN, 'vor 2d'],
  ])('%i ms ago: %s', (ago, text) => {
    expect(snapshotAge(clock.now() - ago, clock.now())).toBe(text);
  });
  it.each([
    [2048, '2.0KB'],
    [1536, '1.5KB'],
    [1, '0.0KB'],
    [0, 'neu'],
  ])('size of %i characters: %s', (length, text) => {
    expect(snapshotSize('x'.repeat(length))).toBe(text);
  });
  it.each([
    ['architect', '🏗'],
    ['quality_checker', '🛡'],
    ['devops', '🤖'],
  ])('%s: %s', (role, icon) => expect(roleIcon(role)).toBe(icon));
});

describe('SnapshotPanel', () => {
  it('shows the empty state without a project and without snapshots', async () => {
    render(<SnapshotPanel />);
    expect(document.querySelector('.snapshot-header')?.textContent).toBe('Snapshots / Undo0');
    expect(document.querySelector('.snapshot-empty')?.textContent).toBe(
      'Keine SnapshotsvorhandenSnapshots werden automatisch vor KI-Aenderungen erstellt'.replace('Snapshotsvorhanden', 'Snapshots vorhanden'),
    );
  });

  it('loads the project\'s stored snapshots, whatever its separators, with ages, sizes and icons', async () => {
    const dir = folder();
    writeFileSync(join(dir, 'gross.ts'), 'x'.repeat(2048));
    const a = await taken(dir, 90 * MIN, [`${dir}/gross.ts`, `${dir}/neu.ts`], 'Vor Umbau', 'coder');
    const b = await taken(dir, 30_000, [`${dir}/gross.ts`], 'Frisch');
    const c = await taken(dir, 2 * 24 * 60 * MIN, [], 'Alt', 'devops');
    await taken(folder(), 0, [], 'anderes Projekt');
    resetSnapshotStore();

    useWorkspaceStore.setState({ activeWorkspace: workspace(dir.replace(/\//g, '\\')) });
    render(<SnapshotPanel />);
    await waitFor(() => expect(all('.snapshot-item')).toHaveLength(3));
    expect(document.querySelector('.snapshot-count')?.textContent).toBe('3');
    const rows = [a, b, c].map((id) => rowOf(id));
    expect(rows.map((r) => r.querySelector('.snapshot-label')?.textContent)).toEqual(['Vor Umbau', 'Frisch', 'Alt']);
    expect(rows.map((r) => r.querySelector('.snapshot-time')?.textContent)).toEqual(['vor 1h', 'gerade eben', 'vor 2d']);
    expect(rows.map((r) => r.querySelector('.snapshot-files')?.textContent)).toEqual(['2 Dateien', '1 Datei', '0 Dateien']);
    expect(rows.map((r) => r.querySelector('.snapshot-agent')?.textContent ?? null)).toEqual(['💻', null, '🤖']);

    await click(rows[0].querySelector('.snapshot-item-header'));
    expect(all(`.snapshot-item[data-id="${a}"] .snapshot-file`).map((f) => f.textContent)).toEqual(['gross.ts2.0KB', 'neu.tsneu']);
  });

  it('opens one row at a time and asks in place before a restore', async () => {
    const dir = folder();
    writeFileSync(join(dir, 'a.ts'), 'alt');
    const a = await taken(dir, 0, [`${dir}/a.ts`, `${dir}/fehlt.ts`], 'Stand A', 'tester');
    const b = await taken(dir, 0, [], 'Stand B');
    useWorkspaceStore.setState({ activeWorkspace: workspace(null, [dir]) });
    render(<SnapshotPanel />);
    await waitFor(() => expect(all('.snapshot-item')).toHaveLength(2));

    await click(rowOf(a).querySelector('.snapshot-item-header'));
    await click(rowOf(b).querySelector('.snapshot-item-header'));
    expect(all('.snapshot-detail')).toHaveLength(1);
    expect(rowOf(b).querySelector('.snapshot-detail')).not.toBeNull();
    await click(rowOf(b).querySelector('.snapshot-item-header'));
    expect(all('.snapshot-detail')).toHaveLength(0);

    await click(rowOf(a).querySelector('.snapshot-item-header'));
    await click(buttonNamed('Wiederherstellen'));
    expect(rowOf(a).querySelector('.snapshot-confirm')?.textContent).toBe('Wirklich wiederherstellen?Ja, RollbackAbbrechen');
    expect(buttonNamed('Ja, Rollback')?.className).toContain('danger');
    await click(buttonNamed('Abbrechen'));
    expect(document.querySelector('.snapshot-confirm')).toBeNull();
    expect(useNotificationStore.getState().notifications).toEqual([]);

    writeFileSync(join(dir, 'a.ts'), 'neu');
    await click(buttonNamed('Wiederherstellen'));
    await click(buttonNamed('Ja, Rollback'));
    await waitFor(() => expect(useNotificationStore.getState().notifications).toHaveLength(1));
    expect(useNotificationStore.getState().notifications[0]).toMatchObject({
      type: 'success',
      title: 'Rollback durchgefuehrt: Stand A (1/2 Dateien)',
      message: 'Beim Snapshot nicht vorhanden (unveraendert): fehlt.ts',
    });
    expect(readFileSync(join(dir, 'a.ts'), 'utf8')).toBe('alt');
    expect(existsSync(join(dir, 'fehlt.ts'))).toBe(false);
    expect(document.querySelector('.snapshot-confirm')).toBeNull();
  });

  it('shows the error notification when the restore answers false', async () => {
    const dir = folder();
    const a = await taken(dir, 0, [], 'Stand A');
    useWorkspaceStore.setState({ activeWorkspace: workspace(dir) });
    render(<SnapshotPanel />);
    await waitFor(() => expect(all('.snapshot-item')).toHaveLength(1));
    vi.spyOn(snapshotService, 'restore').mockResolvedValue(null);
    await click(rowOf(a).querySelector('.snapshot-item-header'));
    await click(buttonNamed('Wiederherstellen'));
    await click(buttonNamed('Ja, Rollback'));
    await waitFor(() => expect(useNotificationStore.getState().notifications).toHaveLength(1));
    expect(useNotificationStore.getState().notifications[0]).toMatchObject({ type: 'error', title: 'Rollback fehlgeschlagen' });
    expect(document.querySelector('.snapshot-confirm')).toBeNull();
  });

  it.each([
    ['no write worked: an error naming the file', false, { type: 'error', title: 'Rollback fehlgeschlagen' }],
    ['one of two written: a warning naming the other', true, { type: 'warning', title: 'Rollback unvollstaendig: Stand A (1/2 Dateien)' }],
  ])('a restore whose writes failed: %s', async (_name, withGood, expected) => {
    const dir = folder();
    writeFileSync(join(dir, 'a.ts'), 'alt');
    writeFileSync(join(dir, 'weg'), 'Datei');
    const a = await taken(dir, 0, withGood ? [`${dir}/a.ts`, `${dir}/weg`] : [`${dir}/weg`], 'Stand A');
    rmSync(join(dir, 'weg'));
    mkdirSync(join(dir, 'weg'));
    useWorkspaceStore.setState({ activeWorkspace: workspace(dir) });
    render(<SnapshotPanel />);
    await waitFor(() => expect(all('.snapshot-item')).toHaveLength(1));
    await click(rowOf(a).querySelector('.snapshot-item-header'));
    await click(buttonNamed('Wiederherstellen'));
    await click(buttonNamed('Ja, Rollback'));
    await waitFor(() => expect(useNotificationStore.getState().notifications).toHaveLength(1));
    const shown = useNotificationStore.getState().notifications[0];
    expect(shown).toMatchObject(expected);
    expect(shown.message).toContain(`Nicht wiederhergestellt: ${dir}/weg`);
  });

  it('"Loeschen" removes from memory only: the file stays and the snapshot comes back with the next loading', async () => {
    const dir = folder();
    const other = folder();
    const a = await taken(dir, 0, [], 'Stand A');
    resetSnapshotStore();
    useWorkspaceStore.setState({ activeWorkspace: workspace(dir) });
    render(<SnapshotPanel />);
    // loaded from its file: the loading has finished
    await waitFor(() => expect(all('.snapshot-item')).toHaveLength(1));
    await click(rowOf(a).querySelector('.snapshot-item-header'));
    await click(document.querySelector('button[title="Loeschen"]'));
    expect(all('.snapshot-item')).toHaveLength(0);
    expect(useSnapshotStore.getState().snapshots).toEqual([]);
    expect(existsSync(join(host.home, '.morvik', 'snapshots', projectKey(dir), `${a}.json`))).toBe(true);

    act(() => useWorkspaceStore.setState({ activeWorkspace: workspace(other) }));
    act(() => useWorkspaceStore.setState({ activeWorkspace: workspace(dir) }));
    await waitFor(() => expect(all('.snapshot-item')).toHaveLength(1));
  });
});
