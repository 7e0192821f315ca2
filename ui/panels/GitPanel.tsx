// The Git panel of the workbench. Not built yet.
export default function GitPanel() {
  return (
    <div data-testid="panel-git" style={{ padding: 16, color: 'var(--text-muted)', fontSize: 12 }}>
      Git: noch nicht verfuegbar
    </div>
  );
}
