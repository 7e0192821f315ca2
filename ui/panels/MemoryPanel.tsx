// The Memory panel of the workbench. Not built yet.
export default function MemoryPanel() {
  return (
    <div data-testid="panel-memory" style={{ padding: 16, color: 'var(--text-muted)', fontSize: 12 }}>
      Memory: noch nicht verfuegbar
    </div>
  );
}
