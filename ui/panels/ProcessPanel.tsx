// The Prozesse panel of the workbench. Not built yet.
export default function ProcessPanel() {
  return (
    <div data-testid="panel-process" style={{ padding: 16, color: 'var(--text-muted)', fontSize: 12 }}>
      Prozesse: noch nicht verfuegbar
    </div>
  );
}
