// Store operations: the list and the active workspace stay in step, and each
// change of a workspace is saved as the whole record.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../platform';
import { MemoryShell } from '../../platform/testing/memoryShell';
import type { ProjectConfig, WorkspaceConfig } from '../../base/workspaceTypes';
import { resetWorkspaceStore, useWorkspaceStore } from './workspaceStore';
import { useNotificationStore } from '../notifications';
import { resetSaveFailureReports } from '../saveFailures';

const notes = () => useNotificationStore.getState().notifications.map((n) => [n.type, n.title, n.message]);

let shell: MemoryShell;

beforeEach(() => {
  shell = new MemoryShell();
  setTransport(shell.transport);
  resetWorkspaceStore();
  resetSaveFailureReports();
  useNotificationStore.setState({ notifications: [] });
});

afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

const ws = (name: string, extra: Partial<WorkspaceConfig> = {}): WorkspaceConfig => ({
  name,
  type: 'local',
  local_paths: [],
  servers: [],
  ki: { primary: 'claude', provider_config: {} },
  telegram: { enabled: false, notifications: [] },
  ...extra,
});
const project = (id: string, extra: Partial<ProjectConfig> = {}): ProjectConfig => ({
  id,
  name: id,
  location: { type: 'local', path: `/p/${id}` },
  knowledge_generated: false,
  ...extra,
});
const store = () => useWorkspaceStore.getState();
const saved = () => shell.callsOf('save_workspace').map((c) => c.args.config as WorkspaceConfig);

function start(active: WorkspaceConfig | null, list: WorkspaceConfig[]) {
  useWorkspaceStore.setState({ workspaces: list, activeWorkspace: active });
}

describe('useWorkspaceStore', () => {
  it('starts empty with the sidebar open; toggleSidebar flips it', () => {
    expect(store()).toMatchObject({ workspaces: [], activeWorkspace: null, sidebarOpen: true });
    store().toggleSidebar();
    expect(store().sidebarOpen).toBe(false);
  });

  it('setWorkspaces leaves the active record as it was, saving nothing', () => {
    const a = ws('a');
    start(a, [a]);
    store().setWorkspaces([ws('a', { type: 'server' })]);
    expect(store().activeWorkspace).toBe(a);
    expect(shell.calls).toHaveLength(0);
  });

  it('addProject appends to the active workspace and its list entry, keeps duplicates, and saves', () => {
    const a = ws('a', { projects: [project('p1')] });
    start(a, [ws('x'), a]);
    store().addProject(project('p1'));
    expect(store().activeWorkspace!.projects!.map((p) => p.id)).toEqual(['p1', 'p1']);
    expect(store().workspaces[1]).toBe(store().activeWorkspace);
    expect(store().workspaces[0].name).toBe('x');
    expect(saved()).toEqual([store().activeWorkspace]);
  });

  it('addProject treats a missing project list as empty', () => {
    start(ws('a'), [ws('a')]);
    store().addProject(project('p1'));
    expect(store().activeWorkspace!.projects).toEqual([project('p1')]);
  });

  it.each(['addProject', 'removeProject', 'markKnowledgeGenerated'] as const)('%s without an active workspace does nothing', (op) => {
    start(null, [ws('a')]);
    if (op === 'addProject') store().addProject(project('p'));
    else store()[op]('p');
    expect(store().workspaces).toEqual([ws('a')]);
    expect(shell.calls).toHaveLength(0);
  });

  it('removeProject removes every project of that id', () => {
    const a = ws('a', { projects: [project('p1'), project('p2'), project('p1')] });
    start(a, [a]);
    store().removeProject('p1');
    expect(store().activeWorkspace!.projects!.map((p) => p.id)).toEqual(['p2']);
    expect(saved()[0].projects!.map((p) => p.id)).toEqual(['p2']);
  });

  it('markKnowledgeGenerated sets the flag and the scan time; an unknown id still saves the unchanged record', () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const a = ws('a', { projects: [project('p1', { knowledge_generated: true, last_scan: 5 })] });
    start(a, [a]);
    store().markKnowledgeGenerated('p1');
    expect(store().activeWorkspace!.projects![0]).toMatchObject({ knowledge_generated: true, last_scan: 1_700_000_000_000 });
    store().markKnowledgeGenerated('nope');
    expect(saved()).toHaveLength(2);
    expect(saved()[1]).toEqual(saved()[0]);
  });

  it('an active workspace missing from the list leaves the list unchanged', () => {
    const a = ws('a');
    const list = [ws('b')];
    start(a, list);
    store().addProject(project('p'));
    expect(store().workspaces).toEqual(list);
    expect(store().activeWorkspace!.projects).toHaveLength(1);
  });

  it('setWorkspaceGroup sets and removes the group key and saves that workspace', () => {
    const a = ws('a');
    start(a, [a, ws('b')]);
    store().setWorkspaceGroup('a', 'Kunden');
    expect(store().workspaces[0].group).toBe('Kunden');
    expect(store().activeWorkspace!.group).toBe('Kunden');
    store().setWorkspaceGroup('a', null);
    expect('group' in store().workspaces[0]).toBe(false);
    expect('group' in saved()[1]).toBe(false);
    expect(saved().map((w) => w.name)).toEqual(['a', 'a']);
  });

  it('setWorkspaceGroup of another workspace keeps the active one; an unknown name sends nothing', () => {
    const a = ws('a');
    start(a, [a, ws('b')]);
    store().setWorkspaceGroup('b', 'G');
    expect(store().activeWorkspace).toBe(a);
    store().setWorkspaceGroup('zzz', 'G');
    expect(saved().map((w) => w.name)).toEqual(['b']);
  });

  it('a rejected save leaves the change standing, is told once, and the next change saves the whole record', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.fail('save_workspace', 'No space left on device (os error 28)', { times: 2 });
    start(ws('a'), [ws('a')]);
    store().setWorkspaceGroup('a', 'G');
    store().addProject(project('p1'));
    await new Promise((r) => setTimeout(r, 0));
    expect(store().workspaces[0]).toMatchObject({ group: 'G', projects: [{ id: 'p1' }] });
    expect(shell.workspace('a')).toBeUndefined();
    expect(notes()).toEqual([
      ['error', 'Workspace "a" nicht gespeichert', 'Kein Speicherplatz mehr. Der Inhalt bleibt im Programm und wird bei der naechsten Aenderung erneut gespeichert.'],
    ]);
    store().addProject(project('p2'));
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.workspace('a')).toMatchObject({ group: 'G', projects: [{ id: 'p1' }, { id: 'p2' }] });
    expect(notes().map(([type, title]) => [type, title])).toEqual([
      ['error', 'Workspace "a" nicht gespeichert'],
      ['success', 'Workspace wieder gespeichert'],
    ]);
    errors.mockRestore();
  });
});
