// Build projects: loading the list at start-up, the record a pipeline run
// starts with (and its folder), and the rule which folders a build may remove.
import { getClock } from '../../base/clock';
import { generateBuildDirName, localBuildsBase, remoteBuildDirectory, removableBuildDirectory } from '../../base/buildFolders';
import type { AgentProviders, BuildProject } from '../../base/orchestratorTypes';
import type { ProjectConfig } from '../../base/workspaceTypes';
import { fs, path } from '../../platform';

export { loadBuildProjects } from './orchestratorStore';
export { outsideBuildsText, removableBuildDirectory } from '../../base/buildFolders';

/** What a build record is made from: the run's task, active project and role assignment. */
export interface BuildRecordOptions {
  task: string;
  activeProject?: ProjectConfig | null;
  agentProviders: AgentProviders;
}

/** Creates a folder (with parents) unless it exists; a failure is logged with `failureText` and ignored. */
async function makeFolder(dir: string, failureText: string): Promise<void> {
  try {
    if (!(await fs.exists(dir))) await fs.mkdir(dir, { recursive: true });
  } catch (err) {
    console.error(failureText, err);
  }
}

/**
 * The build project a pipeline run starts with. A run on a remote project
 * builds in ~/morvik-builds/{name} on that project's server (nothing is
 * created there); any other run builds in {home}/morvik-builds/{name}, which is
 * created here. The record is not registered or saved.
 */
export async function createBuildRecord(options: BuildRecordOptions): Promise<BuildProject> {
  const name = generateBuildDirName(options.task);
  const id = globalThis.crypto.randomUUID();
  const startedAt = getClock().now();
  const location = options.activeProject?.location;
  const run = { agentProviders: { ...options.agentProviders }, status: 'running' as const, startedAt, createdFiles: [], modifiedFiles: [], retryCount: 0 };
  if (location?.type === 'remote') {
    return { id, task: options.task, directory: remoteBuildDirectory(name), locationType: 'remote', serverId: location.server_id, ...run };
  }
  const base = localBuildsBase(await path.homeDir());
  await makeFolder(base, 'Builds-Basisverzeichnis konnte nicht erstellt werden:');
  const directory = `${base}/${name}`;
  await makeFolder(directory, 'Build-Verzeichnis konnte nicht erstellt werden:');
  return { id, task: options.task, directory, locationType: 'local', ...run };
}

