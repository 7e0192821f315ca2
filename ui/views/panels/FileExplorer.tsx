// The file explorer of the sidebar: the active workspace's projects as
// collapsible trees ("Workspace auswaehlen" while none is active).
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { explorerProjects } from './explorerProjects';
import { useRef } from 'react';
import { ExplorerScrollContext, ProjectTree } from './ProjectTree';

export function FileExplorer() {
  const scroller = useRef<HTMLDivElement>(null);
  const active = useWorkspaceStore((s) => s.activeWorkspace);
  if (!active) {
    return (
      <div className="file-explorer">
        <div className="file-explorer-empty">Workspace auswaehlen</div>
      </div>
    );
  }
  const projects = explorerProjects(active);
  return (
    <div className="file-explorer" ref={scroller}>
      <div className="file-explorer-header">{active.name}</div>
      {projects.length === 0 ? (
        <div className="file-explorer-empty">Keine Projekte konfiguriert</div>
      ) : (
        <ExplorerScrollContext.Provider value={scroller}>
          {projects.map((p) => (
            <ProjectTree key={`${active.name}/${p.id}`} project={p} />
          ))}
        </ExplorerScrollContext.Provider>
      )}
    </div>
  );
}
