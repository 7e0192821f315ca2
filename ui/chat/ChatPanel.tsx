// The conversation view of the active workspace. Until the chat panel is
// built it shows only which workspace is active.
import { useWorkspaceStore } from '../workspaces/workspaceStore';

export function ChatPanel() {
  const active = useWorkspaceStore((s) => s.activeWorkspace);
  return (
    <div className="chat-panel" data-testid="chat-panel" style={{ display: 'flex', flex: 1, flexDirection: 'column' }}>
      <div
        className="chat-empty"
        style={{ margin: 'auto', color: 'var(--text-muted)', fontSize: 13, textAlign: 'center' }}
      >
        {active ? active.name : 'Kein Workspace aktiv'}
      </div>
    </div>
  );
}
