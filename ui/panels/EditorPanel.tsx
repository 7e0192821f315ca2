// The Editor panel of the workbench. Not built yet.
export default function EditorPanel() {
  return (
    <div data-testid="panel-editor" style={{ padding: 16, color: 'var(--text-muted)', fontSize: 12 }}>
      Editor: noch nicht verfuegbar
    </div>
  );
}
