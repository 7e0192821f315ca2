// The Templates panel of the workbench. Not built yet.
export default function TemplatePanel() {
  return (
    <div data-testid="panel-template" style={{ padding: 16, color: 'var(--text-muted)', fontSize: 12 }}>
      Templates: noch nicht verfuegbar
    </div>
  );
}
