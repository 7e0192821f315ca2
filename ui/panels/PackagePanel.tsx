// The Packages panel of the workbench. Not built yet.
export default function PackagePanel() {
  return (
    <div data-testid="panel-package" style={{ padding: 16, color: 'var(--text-muted)', fontSize: 12 }}>
      Packages: noch nicht verfuegbar
    </div>
  );
}
