// Build and tool problems under the tab "Diagnostik", errors first.
import { AlertCircle, AlertTriangle, FileText, Info, Lightbulb, type LucideIcon } from 'lucide-react';
import { useActivityStore, type Diagnostic } from '../../services/chat/activityStore';

export const SEVERITY_ORDER: Readonly<Record<string, number>> = { Error: 0, Warning: 1, Information: 2, Hint: 3 };

const rank = (severity: string) => SEVERITY_ORDER[severity] ?? 4;

const SEVERITY_LOOK: Record<string, [LucideIcon, string]> = {
  Error: [AlertCircle, 'error'],
  Warning: [AlertTriangle, 'warning'],
  Hint: [Lightbulb, 'hint'],
};

function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

function Row({ d }: { d: Diagnostic }) {
  const [Icon, kind] = SEVERITY_LOOK[d.severity] ?? [Info, 'information'];
  return (
    <div className={`diagnostic-entry ${kind}`}>
      <Icon size={14} className={`diagnostic-icon ${kind}`} />
      <div className="diagnostic-info">
        <div className="diagnostic-message">{d.message}</div>
        <div className="diagnostic-location">
          <FileText size={11} />
          {`${lastSegment(d.file)}:${d.line ?? 0}:${d.column ?? 0}`}
        </div>
      </div>
    </div>
  );
}

export function DiagnosticsPanel() {
  const diagnostics = useActivityStore((s) => s.diagnostics);
  const errors = diagnostics.filter((d) => d.severity === 'Error').length;
  const warnings = diagnostics.filter((d) => d.severity === 'Warning').length;
  // Array sort is stable: entries of one rank keep the writer's order.
  const sorted = [...diagnostics].sort((a, b) => rank(a.severity) - rank(b.severity));
  return (
    <div className="diagnostics-panel" data-testid="diagnostics-panel">
      <div className="diagnostics-header">
        <span>Diagnostik</span>
        <span className="diagnostics-summary">
          {errors > 0 && (
            <span className="diag-count error">
              <AlertCircle size={12} /> {errors}
            </span>
          )}
          {warnings > 0 && (
            <span className="diag-count warning">
              <AlertTriangle size={12} /> {warnings}
            </span>
          )}
          {errors === 0 && warnings === 0 && 'Keine Probleme'}
        </span>
      </div>
      {sorted.length === 0 ? (
        <div className="diagnostics-empty">Keine Fehler erkannt. Fehler aus Tool-Ausfuehrungen erscheinen hier automatisch.</div>
      ) : (
        <div className="diagnostics-list">
          {sorted.map((d, i) => (
            <Row key={i} d={d} />
          ))}
        </div>
      )}
    </div>
  );
}
