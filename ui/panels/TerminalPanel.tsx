// The Terminal panel of the workbench. Not built yet.
export default function TerminalPanel() {
  return (
    <div data-testid="panel-terminal" style={{ padding: 16, color: 'var(--text-muted)', fontSize: 12 }}>
      Terminal: noch nicht verfuegbar
    </div>
  );
}
