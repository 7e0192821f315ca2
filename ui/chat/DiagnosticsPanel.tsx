// Build and tool problems under the tab "Diagnostik".
import { useActivityStore } from './activityStore';

const ORDER = { Error: 0, Warning: 1, Information: 2, Hint: 3 } as const;

export function DiagnosticsPanel() {
  const diagnostics = useActivityStore((s) => s.diagnostics);
  const errors = diagnostics.filter((d) => d.severity === 'Error').length;
  const warnings = diagnostics.filter((d) => d.severity === 'Warning').length;
  const sorted = [...diagnostics].sort((a, b) => ORDER[a.severity] - ORDER[b.severity]);
  return (
    <div className="diagnostics-panel" data-testid="diagnostics-panel">
      <div className="diagnostics-header">
        <span>Diagnostik</span>
        <span className="diagnostics-summary">
          {errors === 0 && warnings === 0 ? (
            'Keine Probleme'
          ) : (
            <>
              <span className="diag-count error">{errors}</span>
              <span className="diag-count warning">{warnings}</span>
            </>
          )}
        </span>
      </div>
      {sorted.length === 0 ? (
        <div className="diagnostics-empty">Keine Probleme</div>
      ) : (
        <div className="diagnostics-list">
          {sorted.map((d, i) => (
            <div key={i} className={`diagnostic-entry ${d.severity.toLowerCase()}`}>
              <div className="diagnostic-info">
                <div className="diagnostic-message">{d.message}</div>
                <div className="diagnostic-location">
                  {d.file}
                  {d.line !== undefined ? `:${d.line}` : ''}
                  {d.column !== undefined ? `:${d.column}` : ''}
                </div>
              </div>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
