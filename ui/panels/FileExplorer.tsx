// The project tree of the active workspace. Not built yet: it shows only the
// hint when no workspace is active.
import { useWorkspaceStore } from '../workspaces/workspaceStore';

export function FileExplorer() {
  const active = useWorkspaceStore((s) => s.activeWorkspace);
  return (
    <div className="file-explorer" style={{ flex: 1, minHeight: 0, overflowY: 'auto' }}>
      {!active && <div style={{ padding: 16, color: 'var(--text-muted)', fontSize: 12 }}>Workspace auswaehlen</div>}
    </div>
  );
}
