// The project folder of the workbench panels (git, processes, packages, debug,
// dashboard, terminal) and of the hub assistant: the path of the active
// workspace's first project when that project is local, else the workspace's
// first local path, else none.
//
// Panels and the hub assistant run their command lines through `runInFolder`,
// which runs a line in that folder only. `execute_command` on its own falls
// back to the program's working folder when its `cwd` does not exist; a panel
// of a deleted project folder would then show, or change, whatever lies there.
import { invoke } from '../../platform';
import { inFolder } from '../../platform/commandLines';
import type { CommandOutput } from '../../platform/commands';
import { useWorkspaceStore } from '../workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';

/** The project folder of a workspace, or null when it has none. */
export function projectFolderOf(workspace: WorkspaceConfig | null | undefined): string | null {
  if (!workspace) return null;
  const first = workspace.projects?.[0];
  if (first?.location.type === 'local' && first.location.path) return first.location.path;
  return workspace.local_paths?.[0] || null;
}

/** The project folder of the active workspace, now. */
export function currentProjectFolder(): string | null {
  return projectFolderOf(useWorkspaceStore.getState().activeWorkspace);
}

export interface RunOptions {
  /** Time-out of the command runner; its default when left out. */
  timeoutMs?: number;
}

/**
 * Runs one sh command line in `folder` through `execute_command`. Data values
 * in `line` must be quoted already (ui/platform/commandLines.ts). When the
 * folder cannot be entered, the line does not run: the answer carries sh's
 * error on stderr and a non-zero exit code. Rejects only when the call itself
 * is rejected, with its text.
 */
export function runInFolder(folder: string, line: string, options: RunOptions = {}): Promise<CommandOutput> {
  return invoke('execute_command', {
    command: inFolder(folder, line),
    cwd: folder,
    ...(options.timeoutMs !== undefined ? { timeoutMs: options.timeoutMs } : {}),
  });
}
