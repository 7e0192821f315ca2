// @vitest-environment node
// Deleting and merging local builds with the real back end (the command
// host) in a temporary HOME: what reaches the disk, builds.json and the
// active workspace.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BuildProject } from '../../base/orchestratorTypes';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { setTransport } from '../../platform';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { saveBuildProjects, useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { deleteBuild, MERGE_FAILED, mergeBuilds } from './buildActions';

let host: CommandHost;
let calls: string[];
let errors: unknown[][];

beforeAll(async () => {
  host = await startCommandHost({ install: false });
});
afterAll(async () => {
  setTransport(null);
  await host?.stop();
});

const base = () => join(host.home, 'morvik-builds');
const dir = (name: string) => join(base(), `morvik-build-${name}`);

function build(id: string, fields: Partial<BuildProject> = {}): BuildProject {
  return {
    id,
    task: `Aufgabe ${id}`,
    directory: dir(id),
    locationType: 'local',
    agentProviders: {},
    status: 'success',
    startedAt: 1,
    completedAt: 2,
    createdFiles: [],
    modifiedFiles: [],
    retryCount: 0,
    ...fields,
  };
}

function workspaceWith(ids: string[]): WorkspaceConfig {
  return {
    name: 'alpha',
    type: 'local',
    local_paths: [],
    servers: [],
    projects: ids.map((id) => ({ id, name: id, location: { type: 'local', path: dir(id) }, knowledge_generated: false })),
    ki: { primary: 'claude', provider_config: {} },
    telegram: { enabled: false, notifications: [] },
  };
}

function seed(builds: BuildProject[]) {
  useOrchestratorStore.setState({ buildProjects: builds });
  const ws = workspaceWith(builds.map((b) => b.id));
  useWorkspaceStore.setState({ activeWorkspace: ws, workspaces: [ws] });
}

const savedIds = () => (JSON.parse(readFileSync(join(host.home, '.morvik', 'builds.json'), 'utf8')) as BuildProject[]).map((b) => b.id);
const projectIds = () => (useWorkspaceStore.getState().activeWorkspace?.projects ?? []).map((p) => p.id);
const store = (id: string) => useOrchestratorStore.getState().buildProjects.find((b) => b.id === id);

beforeEach(async () => {
  calls = [];
  errors = [];
  setTransport(async (cmd, args) => {
    calls.push(cmd);
    return host.transport(cmd, args);
  });
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
  resetWorkspaceStore();
  mkdirSync(join(dir('src'), 'lib'), { recursive: true });
  writeFileSync(join(dir('src'), '.env'), 'A=1');
  writeFileSync(join(dir('src'), 'lib', 'util.ts'), 'export {};');
  mkdirSync(dir('dst'), { recursive: true });
  writeFileSync(join(dir('dst'), 'index.ts'), 'alt');
  mkdirSync(join(host.home, '.morvik'), { recursive: true });
  writeFileSync(join(host.home, '.morvik', 'builds.json'), '[]');
});
afterEach(async () => {
  await saveBuildProjects();
  useOrchestratorStore.setState({ buildProjects: [] });
  vi.restoreAllMocks();
});

describe('local merge', () => {
  it('copies everything, merges the lists without repeats, removes the source and saves', async () => {
    const source = build('src', { createdFiles: ['lib/util.ts', 'index.ts'], modifiedFiles: ['a.ts'] });
    const target = build('dst', { createdFiles: ['index.ts'], modifiedFiles: ['a.ts', 'b.ts'] });
    seed([source, target, build('other')]);
    await mergeBuilds(source, target);
    expect(readFileSync(join(dir('dst'), '.env'), 'utf8')).toBe('A=1');
    expect(readFileSync(join(dir('dst'), 'lib', 'util.ts'), 'utf8')).toBe('export {};');
    expect(readFileSync(join(dir('dst'), 'index.ts'), 'utf8')).toBe('alt');
    expect(existsSync(dir('src'))).toBe(false);
    expect(store('dst')).toMatchObject({ createdFiles: ['index.ts', 'lib/util.ts'], modifiedFiles: ['a.ts', 'b.ts'] });
    expect(store('src')).toBeUndefined();
    expect(projectIds()).toEqual(['dst', 'other']);
    expect(savedIds()).toEqual(['dst', 'other']);
    const saved = JSON.parse(readFileSync(join(host.home, '.morvik', 'builds.json'), 'utf8')) as BuildProject[];
    expect(saved[0].createdFiles).toEqual(['index.ts', 'lib/util.ts']);
    expect(errors).toEqual([]);
  });

  it.each([
    ['a missing source folder', () => build('gone'), () => build('dst'), true],
    ['a target record naming the home folder', () => build('src'), () => build('dst', { directory: host.home }), false],
    ['a target record leading out of the base', () => build('src'), () => build('dst', { directory: `${dir('dst')}/..` }), false],
    ['a source outside the builds base', () => build('src', { directory: '/etc' }), () => build('dst'), false],
  ])('%s: "Merge fehlgeschlagen:", nothing removed', async (_case, sourceOf, targetOf, runs) => {
    const [source, target] = [sourceOf(), targetOf()];
    seed([source, target]);
    await mergeBuilds(source, target);
    expect(errors.map((e) => e[0])).toEqual([MERGE_FAILED]);
    expect(calls.includes('execute_command')).toBe(runs);
    expect(useOrchestratorStore.getState().buildProjects.map((b) => b.id)).toEqual([source.id, target.id]);
    expect(projectIds()).toEqual([source.id, target.id]);
    expect(existsSync(join(dir('src'), '.env'))).toBe(true);
    expect(savedIds()).toEqual([]);
  });
});

describe('delete', () => {
  it('a local build: folder, record and workspace project go', async () => {
    seed([build('src'), build('dst')]);
    await deleteBuild(store('src')!);
    expect(existsSync(dir('src'))).toBe(false);
    expect(store('src')).toBeUndefined();
    expect(projectIds()).toEqual(['dst']);
    await vi.waitFor(() => expect(savedIds()).toEqual(['dst']), { timeout: 10_000 });
  });

  it.each([
    ['the home folder', () => host.home],
    ['a folder beside the base', () => join(host.home, 'work')],
  ])('a record naming %s: the folder stays, record and project go', async (_case, where) => {
    mkdirSync(join(host.home, 'work'), { recursive: true });
    writeFileSync(join(host.home, 'work', 'keep.txt'), 'keep');
    seed([build('odd', { directory: where() }), build('dst')]);
    await deleteBuild(store('odd')!);
    expect(readFileSync(join(host.home, 'work', 'keep.txt'), 'utf8')).toBe('keep');
    expect(existsSync(dir('dst'))).toBe(true);
    expect(store('odd')).toBeUndefined();
    expect(projectIds()).toEqual(['dst']);
    expect(errors.map((e) => e[0])).toEqual(['Build-Verzeichnis konnte nicht geloescht werden:']);
    await vi.waitFor(() => expect(savedIds()).toEqual(['dst']), { timeout: 10_000 });
  });

  it('a remote build: nothing is run, record and project go', async () => {
    seed([build('far', { locationType: 'remote', serverId: 's', directory: '~/morvik-builds/morvik-build-far' }), build('dst')]);
    await deleteBuild(store('far')!);
    expect(calls.filter((c) => c.startsWith('ssh_') || c === 'execute_command')).toEqual([]);
    expect(projectIds()).toEqual(['dst']);
    await vi.waitFor(() => expect(savedIds()).toEqual(['dst']), { timeout: 10_000 });
  });
});
