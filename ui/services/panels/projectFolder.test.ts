// The project folder of the panels, and command lines run only inside it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import type { ProjectConfig, WorkspaceConfig } from '../../base/workspaceTypes';
import { projectFolderOf, runInFolder } from './projectFolder';

const project = (location: ProjectConfig['location']): ProjectConfig => ({ id: 'p', name: 'p', location, knowledge_generated: false });
const ws = (local_paths: string[], projects?: ProjectConfig[]): WorkspaceConfig => ({
  name: 'w',
  type: 'local',
  local_paths,
  servers: [],
  projects,
  ki: { primary: 'claude', provider_config: {} },
  telegram: { enabled: false, notifications: [] },
});

describe('projectFolderOf', () => {
  it.each([
    ['no workspace', null, null],
    ['a local first project', ws(['/lokal'], [project({ type: 'local', path: '/projekt' })]), '/projekt'],
    ['a remote first project', ws(['/lokal'], [project({ type: 'remote', server_id: 's', path: '/srv' }), project({ type: 'local', path: '/zwei' })]), '/lokal'],
    ['no projects', ws(['/lokal', '/zwei']), '/lokal'],
    ['nothing local', ws([], [project({ type: 'remote', server_id: 's', path: '/srv' })]), null],
  ])('%s', (_name, workspace, folder) => expect(projectFolderOf(workspace)).toBe(folder));
});

describe('runInFolder', () => {
  let host: CommandHost;
  beforeAll(async () => {
    host = await startCommandHost();
  });
  afterAll(async () => {
    await host.stop();
  });

  it('runs in the folder', async () => {
    const out = await runInFolder(host.home, 'pwd -P');
    expect(out).toMatchObject({ stdout: `${host.home}\n`, exit_code: 0 });
  });

  it('runs nothing when the folder is gone, and says why on stderr', async () => {
    const out = await runInFolder(`${host.home}/weg`, 'echo lief');
    expect(out.stdout).toBe('');
    expect(out.exit_code).not.toBe(0);
    expect(out.stderr).toContain('weg');
  });
});
