// The local scheduler's tasks under the tab "Aufgaben". Not built yet.
export default function TasksPanel() {
  return (
    <div data-testid="tasks-panel" style={{ padding: 16, color: 'var(--text-muted)', fontSize: 12 }}>
      Keine Aufgaben
    </div>
  );
}
