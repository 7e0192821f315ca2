// The snapshots of the active workspace's project under the tab "Snapshots". Not built yet.
export default function SnapshotPanel() {
  return (
    <div className="snapshot-panel" data-testid="panel-snapshot">
      <div className="snapshot-empty">Keine Snapshots</div>
    </div>
  );
}
