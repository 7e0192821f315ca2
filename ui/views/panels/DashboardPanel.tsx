// The dashboard under the tab "Dashboard": file and line counts, languages,
// test files and the TODO/FIXME/HACK markers of the project folder. Scans
// when the folder differs from the last scanned one, 3 s after the last
// `morvik:refresh-dashboard` and by the rescan button.
import { RefreshCw } from 'lucide-react';
import { useEffect, useState } from 'react';
import { getClock, type TimerId } from '../../base/clock';
import { REFRESH_DELAY_MS, languageColor, scanIntoStore, shortNumber, withoutCommentMarker } from './dashboardScan';
import { useDashboardStore, type ProjectMetrics } from './dashboardStore';
import { germanTime } from '../../base/germanFormat';
import { currentProjectFolder, useProjectFolder } from './projectFolder';

export const REFRESH_DASHBOARD_EVENT = 'morvik:refresh-dashboard';

type DashTab = 'overview' | 'todos' | 'quality';

function scanCurrent(): void {
  const folder = currentProjectFolder();
  if (folder) void scanIntoStore(folder);
}

/** The class of a score's square: score-a to score-f by its first letter. */
function scoreClass(score: string): string {
  const letter = score.trim().charAt(0).toLowerCase();
  return ['a', 'b', 'c', 'd', 'f'].includes(letter) ? ` score-${letter}` : '';
}

function Overview({ metrics }: { metrics: ProjectMetrics }) {
  const languages = Object.entries(metrics.linesByLanguage)
    .sort((a, b) => b[1] - a[1])
    .slice(0, 8);
  const cards: Array<[string, string | number]> = [
    ['Dateien', metrics.totalFiles],
    ['Zeilen Code', shortNumber(metrics.totalLines)],
    ['TODOs/FIXMEs', metrics.todoCount + metrics.fixmeCount],
    ['Test-Dateien', metrics.testFileCount],
  ];
  return (
    <div className="dashboard-overview">
      <div className="dash-grid">
        {cards.map(([label, value]) => (
          <div key={label} className="dash-card" data-card={label}>
            <div className="dash-card-value">{value}</div>
            <div className="dash-card-label">{label}</div>
          </div>
        ))}
      </div>
      <div className="dash-section">
        <h4>Sprach-Verteilung</h4>
        <div className="dash-lang-bars">
          {languages.map(([name, lines]) => (
            <div key={name} className="dash-lang-row" data-language={name}>
              <span className="dash-lang-name">{name}</span>
              <div className="dash-lang-bar">
                <div
                  className="dash-lang-fill"
                  style={{
                    width: `${metrics.totalLines ? (lines / metrics.totalLines) * 100 : 0}%`,
                    background: languageColor(name),
                  }}
                />
              </div>
              <span className="dash-lang-count">{shortNumber(lines)}</span>
            </div>
          ))}
        </div>
      </div>
      <div className="dash-footer">{`Aktualisiert: ${germanTime(metrics.lastUpdated)}`}</div>
    </div>
  );
}

export default function DashboardPanel() {
  const folder = useProjectFolder();
  const { metrics, todos, qualityHistory, loading } = useDashboardStore();
  const [tab, setTab] = useState<DashTab>('overview');

  useEffect(() => {
    const store = useDashboardStore.getState();
    if (!folder || folder === store.projectPath) return;
    store.setProjectPath(folder);
    void scanIntoStore(folder);
  }, [folder]);

  useEffect(() => {
    const clock = getClock();
    let timer: TimerId | null = null;
    const onRefresh = () => {
      if (timer !== null) clock.clearTimeout(timer);
      timer = clock.setTimeout(() => {
        timer = null;
        scanCurrent();
      }, REFRESH_DELAY_MS);
    };
    window.addEventListener(REFRESH_DASHBOARD_EVENT, onRefresh);
    return () => {
      window.removeEventListener(REFRESH_DASHBOARD_EVENT, onRefresh);
      if (timer !== null) clock.clearTimeout(timer);
    };
  }, []);

  if (!folder) {
    return (
      <div className="dashboard-panel" data-testid="panel-dashboard">
        <div className="dashboard-empty">Kein Projekt ausgewaehlt</div>
      </div>
    );
  }

  const tabs: Array<[DashTab, string]> = [
    ['overview', 'Uebersicht'],
    ['todos', 'TODOs'],
    ['quality', 'Qualitaet'],
  ];

  return (
    <div className="dashboard-panel" data-testid="panel-dashboard">
      <div className="dashboard-header">
        <span>Projekt Dashboard</span>
        <button type="button" className="icon-btn" title="Neu scannen" onClick={scanCurrent}>
          <RefreshCw size={14} className={loading ? 'spinning' : undefined} />
        </button>
      </div>
      <div className="dashboard-tabs" role="tablist">
        {tabs.map(([id, label]) => (
          <button key={id} type="button" role="tab" data-tab={id} className={`dash-tab${tab === id ? ' active' : ''}`} onClick={() => setTab(id)}>
            {label}
            {id === 'todos' && todos.length > 0 && <span className="dash-badge">{todos.length}</span>}
          </button>
        ))}
      </div>

      {tab === 'overview' &&
        (metrics ? (
          <Overview metrics={metrics} />
        ) : (
          loading && <div className="dashboard-loading">Projekt wird gescannt...</div>
        ))}

      {tab === 'todos' && (
        <div className="dashboard-todos">
          {todos.length === 0 ? (
            <div className="dashboard-empty-section">Keine TODOs gefunden</div>
          ) : (
            todos.map((t, i) => (
              <div key={i} className="todo-item">
                <span className={`todo-type ${t.type.toLowerCase()}`}>{t.type}</span>
                <span className="todo-file">{`${t.file}:${t.line}`}</span>
                <span className="todo-text" title={withoutCommentMarker(t.text)}>
                  {withoutCommentMarker(t.text)}
                </span>
              </div>
            ))
          )}
        </div>
      )}

      {tab === 'quality' && (
        <div className="dashboard-quality">
          {qualityHistory.length === 0 ? (
            <div className="dashboard-empty-section">
              <p>Noch keine Quality-Checks durchgefuehrt</p>
              <p>Quality-Checker Agent generiert automatisch Berichte</p>
            </div>
          ) : (
            qualityHistory.map((q, i) => (
              <div key={i} className="quality-entry">
                <span className={`quality-score${scoreClass(q.score)}`}>{q.score}</span>
                <span>{q.date}</span>
              </div>
            ))
          )}
        </div>
      )}
    </div>
  );
}
