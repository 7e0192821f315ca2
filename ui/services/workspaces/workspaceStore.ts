// The front end's one home of the workspace list and the active workspace.
// Workspaces are matched by exact name. Operations that change a workspace
// publish the new records at once and save the changed record in the
// background; a failed save leaves the in-memory change standing and is told
// to the user (the next change of the workspace saves the whole record again).
import { create } from 'zustand';
import { invoke } from '../../platform';
import type { ProjectConfig, WorkspaceConfig } from '../../base/workspaceTypes';
import { reportSaveFailure, reportSaveSuccess } from '../saveFailures';
import { onFinishSaves } from '../pendingSaves';

/** A workspace folder whose workspace.json cannot be read or parsed. */
export interface DamagedWorkspace {
  /** The folder's name. */
  name: string;
  /** The path of its workspace.json. */
  file: string;
  /** Why it cannot be used (the back end's text). */
  error: string;
}

export interface WorkspaceState {
  workspaces: WorkspaceConfig[];
  activeWorkspace: WorkspaceConfig | null;
  sidebarOpen: boolean;
  /** Workspaces the listing passed over because their file is damaged; shown, never opened. */
  damagedWorkspaces: DamagedWorkspace[];

  setWorkspaces: (list: WorkspaceConfig[]) => void;
  setDamagedWorkspaces: (list: DamagedWorkspace[]) => void;
  setActiveWorkspace: (workspace: WorkspaceConfig | null) => void;
  addProject: (project: ProjectConfig) => void;
  removeProject: (projectId: string) => void;
  markKnowledgeGenerated: (projectId: string) => void;
  setWorkspaceGroup: (name: string, group: string | null) => void;
  toggleSidebar: () => void;
}

export const initialWorkspaceState = {
  workspaces: [] as WorkspaceConfig[],
  activeWorkspace: null as WorkspaceConfig | null,
  sidebarOpen: true,
  damagedWorkspaces: [] as DamagedWorkspace[],
};

/** The saves sent and not yet answered. */
const sending = new Set<Promise<void>>();

function saveInBackground(config: WorkspaceConfig): void {
  const save = invoke('save_workspace', { config }).then(
    () => reportSaveSuccess('workspace'),
    (err) => {
      console.error(`[Workspace] ${config.name} nicht gespeichert:`, err);
      reportSaveFailure('workspace', err, `Workspace "${config.name}"`);
    },
  );
  sending.add(save);
  void save.finally(() => sending.delete(save));
}

onFinishSaves(() => Promise.all(sending));

export const useWorkspaceStore = create<WorkspaceState>()((set, get) => {
  /** Applies a change of the active workspace's projects to it and to its list entries. */
  const changeProjects = (change: (projects: ProjectConfig[]) => ProjectConfig[]) => {
    const { activeWorkspace, workspaces } = get();
    if (!activeWorkspace) return;
    const updated: WorkspaceConfig = { ...activeWorkspace, projects: change(activeWorkspace.projects ?? []) };
    const list = workspaces.map((w) => (w.name === updated.name ? updated : w));
    saveInBackground(updated);
    set({ activeWorkspace: updated, workspaces: list });
  };

  return {
    ...initialWorkspaceState,

    setWorkspaces: (list) => set({ workspaces: list }),
    setDamagedWorkspaces: (list) => set({ damagedWorkspaces: list }),
    setActiveWorkspace: (workspace) => set({ activeWorkspace: workspace }),

    addProject: (project) => changeProjects((projects) => [...projects, project]),
    removeProject: (projectId) => changeProjects((projects) => projects.filter((p) => p.id !== projectId)),
    markKnowledgeGenerated: (projectId) => {
      const now = Date.now();
      changeProjects((projects) =>
        projects.map((p) => (p.id === projectId ? { ...p, knowledge_generated: true, last_scan: now } : p)),
      );
    },

    setWorkspaceGroup: (name, group) => {
      const { workspaces, activeWorkspace } = get();
      const list = workspaces.map((w) => {
        if (w.name !== name) return w;
        const { group: _old, ...rest } = w;
        return group === null || group === undefined ? rest : { ...rest, group };
      });
      const entry = list.find((w) => w.name === name);
      if (entry) saveInBackground(entry);
      const active = entry && activeWorkspace && activeWorkspace.name === name ? entry : activeWorkspace;
      set({ workspaces: list, activeWorkspace: active });
    },

    toggleSidebar: () => set((s) => ({ sidebarOpen: !s.sidebarOpen })),
  };
});

/** Puts the store back to its start state (tests). */
export function resetWorkspaceStore(): void {
  useWorkspaceStore.setState({ ...initialWorkspaceState });
}
