// The orchestrator view. Not built yet: a frame with a close button.
export function OrchestratorView({ task, onClose }: { task?: string | null; onClose: () => void }) {
  return (
    <div className="orchestrator-view">
      {task && <div>{task}</div>}
      <button type="button" className="btn-small secondary" onClick={onClose}>
        Schliessen
      </button>
    </div>
  );
}
