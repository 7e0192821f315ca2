// The git state of the project that belongs to a hub channel.
import { useState } from 'react';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { useProjectStatus } from './projectStatus';

/** The workspace named like the channel, or one holding a project of the channel's project name. */
export function channelWorkspace(workspaces: readonly WorkspaceConfig[], channelName: string, projectName?: string): WorkspaceConfig | null {
  const name = channelName.toLowerCase();
  const project = projectName?.toLowerCase();
  return (
    workspaces.find(
      (w) =>
        w.name.toLowerCase() === name || (!!project && (w.projects ?? []).some((p) => p.name.toLowerCase() === project)),
    ) ?? null
  );
}

/** The workspace's first local path, else the path of its first local project. */
export function workspaceFolder(workspace: WorkspaceConfig | null): string | null {
  if (!workspace) return null;
  if (workspace.local_paths?.[0]) return workspace.local_paths[0];
  const local = (workspace.projects ?? []).find((p) => p.location.type === 'local' && p.location.path);
  return local?.location.type === 'local' ? local.location.path || null : null;
}

export function ProjectStatusBar({ channelName, projectName }: { channelName: string; projectName?: string }) {
  const workspaces = useWorkspaceStore((s) => s.workspaces);
  const folder = workspaceFolder(channelWorkspace(workspaces, channelName, projectName));
  const { status, loading, refresh } = useProjectStatus(folder);
  const [open, setOpen] = useState(false);
  if (!folder || !status) return null;
  const newest = status.lastCommits[0];
  return (
    <div className="project-status-bar">
      <div className="project-status-bar-summary" onClick={() => setOpen(!open)}>
        <span className="project-status-chevron">{open ? '▾' : '▸'}</span>
        {status.branch && <span className="project-status-item">⎇ {status.branch}</span>}
        {status.uncommittedCount > 0 ? (
          <span className="project-status-badge warning">{status.uncommittedCount} geaendert</span>
        ) : (
          status.branch && <span className="project-status-badge clean">clean</span>
        )}
        {newest && <span className="project-status-item">{newest.age}</span>}
        <button
          type="button"
          className={`project-status-refresh${loading ? ' spinning' : ''}`}
          title="Aktualisieren"
          onClick={(e) => {
            e.stopPropagation();
            void refresh();
          }}
        >
          ↻
        </button>
      </div>
      {open && (
        <div className="project-status-details">
          <div className="project-status-path">{folder}</div>
          <div className="project-status-commits">
            {status.lastCommits.map((c, i) => (
              <div key={`${c.hash}-${i}`} className="project-status-commit">
                <span className="commit-hash">{c.hash}</span>
                <span className="commit-msg" title={c.message}>
                  {c.message}
                </span>
                <span className="commit-age">{c.age}</span>
              </div>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
