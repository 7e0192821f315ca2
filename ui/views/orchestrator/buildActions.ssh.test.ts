// @vitest-environment node
// Merging two builds on one server through the real back end and a real
// OpenSSH server on 127.0.0.1, whose HOME is the fixture's folder. The builds' files
// are written as their agents write them: the write_file tool on the build's project.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startSshd, type TestSshd } from '../../../tests/support/sshd.mjs';
import type { BuildProject } from '../../base/orchestratorTypes';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { invoke, setTransport } from '../../platform';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { saveBuildProjects, useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { buildWorkspaceProject } from '../../agents/orchestrator/orchestratorPipeline';
import { executeTool } from '../../tools/toolExecutor';
import { mergeBuilds, REMOTE_MERGE_FAILED } from './buildActions';

let sshd: TestSshd;
let host: CommandHost;
let calls: Array<{ cmd: string; args: any }>;
let errors: unknown[][];

beforeAll(async () => {
  sshd = await startSshd();
  host = await startCommandHost({ env: { PATH: sshd.path }, install: false });
  setTransport(host.transport);
  await invoke('ssh_connect', { serverId: 'srv', host: '127.0.0.1', port: sshd.port, user: sshd.user, keyPath: sshd.userKey });
}, 60_000);
afterAll(async () => {
  setTransport(null);
  await host?.stop();
  await sshd?.stop();
});

const remote = (name: string) => join(sshd.home, 'morvik-builds', `morvik-build-${name}`);

function build(id: string, fields: Partial<BuildProject> = {}): BuildProject {
  return {
    id,
    task: `Aufgabe ${id}`,
    directory: `~/morvik-builds/morvik-build-${id}`,
    locationType: 'remote',
    serverId: 'srv',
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

function seed(builds: BuildProject[]) {
  useOrchestratorStore.setState({ buildProjects: builds });
  const ws = {
    name: 'alpha',
    type: 'remote',
    local_paths: [],
    servers: [],
    projects: builds.map((b) => ({ id: b.id, name: b.id, location: { type: 'remote', server_id: 'srv', path: b.directory }, knowledge_generated: false })),
    ki: { primary: 'claude', provider_config: {} },
    telegram: { enabled: false, notifications: [] },
  } as unknown as WorkspaceConfig;
  useWorkspaceStore.setState({ activeWorkspace: ws, workspaces: [ws] });
}

const savedIds = () => (JSON.parse(readFileSync(join(host.home, '.morvik', 'builds.json'), 'utf8')) as BuildProject[]).map((b) => b.id);
const projectIds = () => (useWorkspaceStore.getState().activeWorkspace?.projects ?? []).map((p) => p.id);
const ids = () => useOrchestratorStore.getState().buildProjects.map((b) => b.id);

beforeEach(() => {
  calls = [];
  errors = [];
  setTransport(async (cmd, args) => {
    calls.push({ cmd, args });
    return host.transport(cmd, args);
  });
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
  resetWorkspaceStore();
  rmSync(join(sshd.home, 'morvik-builds'), { recursive: true, force: true });
  rmSync(join(sshd.home, '~'), { recursive: true, force: true });
  mkdirSync(join(host.home, '.morvik'), { recursive: true });
  writeFileSync(join(host.home, '.morvik', 'builds.json'), '[]');
});
afterEach(async () => {
  await saveBuildProjects();
  useOrchestratorStore.setState({ buildProjects: [] });
  vi.restoreAllMocks();
});

/** Writes a file into a remote build the way its agents do: the write_file tool on the build's own project. */
async function agentWrites(b: BuildProject, file: string, content: string): Promise<void> {
  const result = await executeTool({ id: `w-${file}`, name: 'write_file', input: { path: `${b.directory}/${file}`, content } }, buildWorkspaceProject(b));
  expect(result).toMatchObject({ isError: false });
}

describe('remote merge', () => {
  it('copies everything on the server, merges the created files, removes only the source record', async () => {
    const source = build('a', { createdFiles: ['src/app.ts', 'index.ts'], modifiedFiles: ['x.ts'] });
    const target = build('b', { createdFiles: ['index.ts'], modifiedFiles: ['y.ts'] });
    seed([source, target]);
    await agentWrites(source, '.env', 'A=1');
    await agentWrites(source, 'src/app.ts', 'neu');
    await agentWrites(target, 'index.ts', 'alt');
    // "~/" is the login's home: no folder named "~" appears.
    expect(existsSync(join(sshd.home, '~'))).toBe(false);
    calls = [];
    await mergeBuilds(source, target);
    expect(errors).toEqual([]);
    expect(readFileSync(join(remote('b'), '.env'), 'utf8')).toBe('A=1');
    expect(readFileSync(join(remote('b'), 'src', 'app.ts'), 'utf8')).toBe('neu');
    expect(readFileSync(join(remote('b'), 'index.ts'), 'utf8')).toBe('alt');
    expect(existsSync(join(remote('a'), '.env'))).toBe(true);
    expect(ids()).toEqual(['b']);
    expect(useOrchestratorStore.getState().buildProjects[0]).toMatchObject({ createdFiles: ['index.ts', 'src/app.ts'], modifiedFiles: ['y.ts'] });
    expect(projectIds()).toEqual(['a', 'b']);
    expect(savedIds()).toEqual(['b']);
  });

  it('a copy that fails: reported, nothing merged', async () => {
    const source = build('gone', { createdFiles: ['z.ts'] });
    const target = build('b');
    seed([source, target]);
    await agentWrites(target, 'index.ts', 'alt');
    await mergeBuilds(source, target);
    expect(errors.map((e) => e[0])).toEqual([REMOTE_MERGE_FAILED]);
    expect(ids()).toEqual(['gone', 'b']);
    expect(useOrchestratorStore.getState().buildProjects[1].createdFiles).toEqual([]);
    expect(savedIds()).toEqual([]);
  });

  it.each([
    ['source', () => build('a', { directory: '~/morvik-builds/morvik-build-a; touch ~/sentinel' }), () => build('b')],
    ['target', () => build('a'), () => build('b', { directory: '~/morvik-builds/morvik-build-b; touch ~/sentinel' })],
  ])('a %s directory with a shell command: refused, nothing run', async (_which, sourceOf, targetOf) => {
    const [source, target] = [sourceOf(), targetOf()];
    seed([source, target]);
    await mergeBuilds(source, target);
    expect(errors.map((e) => e[0])).toEqual([REMOTE_MERGE_FAILED]);
    expect(calls.map((c) => c.cmd)).not.toContain('ssh_execute_command');
    expect(existsSync(join(sshd.home, 'sentinel'))).toBe(false);
    expect(ids()).toEqual(['a', 'b']);
  });

  it('builds on two servers: nothing is run', async () => {
    const source = build('a');
    const target = build('b', { serverId: 'other' });
    seed([source, target]);
    await mergeBuilds(source, target);
    expect(calls).toEqual([]);
    expect(ids()).toEqual(['a', 'b']);
  });
});
