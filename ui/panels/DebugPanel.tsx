// The Debug panel of the workbench. Not built yet.
export default function DebugPanel() {
  return (
    <div data-testid="panel-debug" style={{ padding: 16, color: 'var(--text-muted)', fontSize: 12 }}>
      Debug: noch nicht verfuegbar
    </div>
  );
}
