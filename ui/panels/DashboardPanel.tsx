// The Dashboard panel of the workbench. Not built yet.
export default function DashboardPanel() {
  return (
    <div data-testid="panel-dashboard" style={{ padding: 16, color: 'var(--text-muted)', fontSize: 12 }}>
      Dashboard: noch nicht verfuegbar
    </div>
  );
}
