// The project folder as the workbench panels use it. The folder rule and
// `runInFolder` live in services/panels/projectFolder.ts, where the hub
// assistant reaches them too.
import { projectFolderOf } from '../../services/panels/projectFolder';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';

export { currentProjectFolder, projectFolderOf, runInFolder, type RunOptions } from '../../services/panels/projectFolder';

/** The project folder of the active workspace; the component renders again when it changes. */
export function useProjectFolder(): string | null {
  return useWorkspaceStore((s) => projectFolderOf(s.activeWorkspace));
}
