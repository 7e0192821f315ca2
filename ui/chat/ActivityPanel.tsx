// The action log under the tab "Aktivitaet".
import { useActivityStore } from './activityStore';

export function ActivityPanel() {
  const entries = useActivityStore((s) => s.entries);
  const clear = useActivityStore((s) => s.clearEntries);
  return (
    <div className="activity-panel" data-testid="activity-panel">
      <div className="activity-header">
        <span>Aktivitaet</span>
        <button type="button" className="btn-small secondary" onClick={clear}>
          Leeren
        </button>
      </div>
      {entries.length === 0 ? (
        <div className="activity-empty">Keine Aktivitaet</div>
      ) : (
        <div className="activity-list">
          {entries.map((e) => (
            <div key={e.id} className={`activity-entry ${e.status}`}>
              <div className="activity-info">
                <div className="activity-title">{e.title}</div>
                {e.detail && <div className="activity-detail">{e.detail}</div>}
              </div>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
