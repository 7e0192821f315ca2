// What the build list does with a build: delete it, and merge one build's
// folder into another's, locally or on one server.
import type { BuildProject } from '../../base/orchestratorTypes';
import { invoke, path } from '../../platform';
import { copyFolderContentLine, remoteBuildCopyLine } from '../../platform/commandLines';
import { removableBuildDirectory } from '../../base/buildFolders';
import { deleteBuildDirectory, saveBuildProjects, useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';

export const MERGE_FAILED = 'Merge fehlgeschlagen:';
export const REMOTE_MERGE_FAILED = 'Remote Merge fehlgeschlagen:';

/**
 * Deletes a build: its local folder (a folder the guard refuses, or one that
 * cannot be removed, stays), then its record and the workspace project with
 * its id, in any case. Folders on a server stay.
 */
export async function deleteBuild(build: BuildProject): Promise<void> {
  if (build.locationType === 'local') {
    try {
      await deleteBuildDirectory(build.directory);
    } catch {
      // Logged by deleteBuildDirectory; the record goes all the same.
    }
  }
  useOrchestratorStore.getState().removeBuild(build.id);
  useWorkspaceStore.getState().removeProject(build.id);
}

/** The entries of `first` followed by those of `second`, each once. */
export function withoutRepeats(first: readonly string[] = [], second: readonly string[] = []): string[] {
  return [...new Set([...first, ...second])];
}

function reason(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

async function mergeLocal(source: BuildProject, target: BuildProject): Promise<void> {
  try {
    const home = await path.homeDir();
    const from = removableBuildDirectory(source.directory, home);
    const into = removableBuildDirectory(target.directory, home);
    if (from === null || into === null) {
      const refused = from === null ? source.directory : target.directory;
      console.error(MERGE_FAILED, `Kein Build-Verzeichnis: ${refused}`);
      return;
    }
    const out = await invoke('execute_command', { command: copyFolderContentLine(from, into) });
    if (out.exit_code !== 0) {
      console.error(MERGE_FAILED, out.stderr || out.stdout || `Exit-Code ${out.exit_code}`);
      return;
    }
    useOrchestratorStore.getState().updateBuild(target.id, {
      createdFiles: withoutRepeats(target.createdFiles, source.createdFiles),
      modifiedFiles: withoutRepeats(target.modifiedFiles, source.modifiedFiles),
    });
    await deleteBuild(source);
    await saveBuildProjects();
  } catch (err) {
    console.error(MERGE_FAILED, reason(err));
  }
}

async function mergeRemote(source: BuildProject, target: BuildProject, serverId: string): Promise<void> {
  try {
    const line = remoteBuildCopyLine(source.directory, target.directory);
    if (line === null) {
      const refused = remoteBuildCopyLine(source.directory, source.directory) === null ? source.directory : target.directory;
      console.error(REMOTE_MERGE_FAILED, `Kein Build-Verzeichnis: ${refused}`);
      return;
    }
    const out = await invoke('ssh_execute_command', { serverId, command: line });
    if (out.exit_code !== 0) {
      console.error(REMOTE_MERGE_FAILED, out.stderr || out.stdout || `Exit-Code ${out.exit_code}`);
      return;
    }
    const store = useOrchestratorStore.getState();
    store.updateBuild(target.id, { createdFiles: withoutRepeats(target.createdFiles, source.createdFiles) });
    store.removeBuild(source.id);
    await saveBuildProjects();
  } catch (err) {
    console.error(REMOTE_MERGE_FAILED, reason(err));
  }
}

/**
 * Merges the source build into the target: two local builds, or two builds on
 * one server. Any other pair is left as it is.
 */
export async function mergeBuilds(source: BuildProject, target: BuildProject): Promise<void> {
  if (source.locationType === 'local' && target.locationType === 'local') return mergeLocal(source, target);
  if (source.locationType === 'remote' && target.locationType === 'remote' && source.serverId && source.serverId === target.serverId) {
    return mergeRemote(source, target, source.serverId);
  }
}
