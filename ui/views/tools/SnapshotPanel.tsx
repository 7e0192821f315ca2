// The snapshots of the active workspace's project under the tab "Snapshots":
// one row per snapshot with its files, restore after a question in place, and
// removal from memory (the file on disk stays, so the snapshot comes back with
// the next loading of its project).
import { TriangleAlert, ChevronDown, ChevronRight, Clock, FileText, History, RotateCcw, Trash2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { getClock } from '../../base/clock';
import { countOf } from '../../base/germanFormat';
import { useNotificationStore } from '../../services/notifications';
import { useProjectFolder } from '../panels/projectFolder';
import { snapshotService, toSlashes } from '../../tools/snapshotService';
import { useSnapshotStore, type Snapshot } from '../../tools/snapshotStore';

export const ROLE_ICONS: Record<string, string> = {
  architect: '🏗',
  coder: '💻',
  reviewer: '🔍',
  tester: '🧪',
  debugger: '🐛',
  researcher: '🌐',
  quality_checker: '🛡',
};
export const OTHER_ROLE_ICON = '🤖';

export const roleIcon = (role: string): string =>
  Object.prototype.hasOwnProperty.call(ROLE_ICONS, role) ? ROLE_ICONS[role] : OTHER_ROLE_ICON;

/** The age from whole minutes, hours and days: "gerade eben", "vor 5m", "vor 1h", "vor 2d". */
export function snapshotAge(timestamp: number, now: number): string {
  const minutes = Math.floor((now - timestamp) / 60_000);
  if (minutes < 1) return 'gerade eben';
  if (minutes < 60) return `vor ${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `vor ${hours}h`;
  return `vor ${Math.floor(hours / 24)}d`;
}

/** The content's length in KB with one decimal, or "neu" for a file that had no content. */
export function snapshotSize(content: string): string {
  return content ? `${(content.length / 1024).toFixed(1)}KB` : 'neu';
}

const fileName = (path: string): string => path.slice(path.lastIndexOf('/') + 1);

function SnapshotRow(props: { snapshot: Snapshot; open: boolean; onToggle: () => void; now: number }) {
  const { snapshot, open } = props;
  const [asking, setAsking] = useState(false);
  const files = Array.isArray(snapshot.files) ? snapshot.files : [];
  const Chevron = open ? ChevronDown : ChevronRight;

  const restore = async () => {
    const notify = useNotificationStore.getState().addNotification;
    const report = await snapshotService.restore(snapshot.id);
    const counted = report ? `(${report.restored.length}/${report.total} Dateien)` : '';
    const notRestored = report ? report.failed.map((f) => `Nicht wiederhergestellt: ${f.path} (${f.error})`).join('\n') : '';
    if (!report) notify({ type: 'error', title: 'Rollback fehlgeschlagen' });
    else if (report.restored.length === 0) {
      notify({ type: 'error', title: 'Rollback fehlgeschlagen', message: notRestored || 'Der Snapshot enthaelt keine Datei mit frueherem Inhalt.' });
    } else if (report.failed.length > 0) {
      notify({ type: 'warning', title: `Rollback unvollstaendig: ${snapshot.label} ${counted}`, message: notRestored });
    } else {
      const absent = report.absent.length > 0 ? `Beim Snapshot nicht vorhanden (unveraendert): ${report.absent.map(fileName).join(', ')}` : undefined;
      notify({ type: 'success', title: `Rollback durchgefuehrt: ${snapshot.label} ${counted}`, message: absent });
    }
    setAsking(false);
  };

  return (
    <div className={`snapshot-item${open ? ' open' : ''}`} data-id={snapshot.id}>
      <div className="snapshot-item-header" onClick={props.onToggle}>
        <Chevron size={12} />
        {snapshot.agentRole && (
          <span className="snapshot-agent" title={snapshot.agentRole}>
            {roleIcon(snapshot.agentRole)}
          </span>
        )}
        <span className="snapshot-label" title={snapshot.label}>
          {snapshot.label}
        </span>
        <span className="snapshot-files">{countOf(files.length, 'Datei', 'Dateien')}</span>
        <span className="snapshot-time">
          <Clock size={10} />
          {snapshotAge(snapshot.timestamp, props.now)}
        </span>
      </div>
      {open && (
        <div className="snapshot-detail">
          <div className="snapshot-file-list">
            {files.map((f, i) => (
              <div className="snapshot-file" key={`${i}-${f.path}`} title={f.path}>
                <FileText size={11} />
                <span>{fileName(f.path)}</span>
                <span className="snapshot-file-size">{f.empty === true ? '0.0KB' : snapshotSize(f.content)}</span>
              </div>
            ))}
          </div>
          <div className="snapshot-actions">
            {asking ? (
              <div className="snapshot-confirm">
                <TriangleAlert size={12} />
                <span>Wirklich wiederherstellen?</span>
                <button type="button" className="btn-small danger" onClick={() => void restore()}>
                  Ja, Rollback
                </button>
                <button type="button" className="btn-small secondary" onClick={() => setAsking(false)}>
                  Abbrechen
                </button>
              </div>
            ) : (
              <button type="button" className="btn-small" onClick={() => setAsking(true)}>
                <RotateCcw size={11} /> Wiederherstellen
              </button>
            )}
            <button
              type="button"
              className="icon-btn-sm"
              title="Loeschen"
              onClick={() => useSnapshotStore.getState().removeSnapshot(snapshot.id)}
            >
              <Trash2 size={12} />
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

export default function SnapshotPanel() {
  const folder = useProjectFolder();
  const projectPath = folder ? toSlashes(folder) : null;
  const all = useSnapshotStore((s) => s.snapshots);
  const [openId, setOpenId] = useState<string | null>(null);

  useEffect(() => {
    if (projectPath) void snapshotService.loadSnapshots(projectPath);
  }, [projectPath]);

  const shown = projectPath ? all.filter((s) => s.projectPath === projectPath) : [];
  const now = getClock().now();

  return (
    <div className="snapshot-panel" data-testid="panel-snapshot">
      <div className="snapshot-header">
        <History size={14} />
        <span>Snapshots / Undo</span>
        <span className="snapshot-count">{shown.length}</span>
      </div>
      {shown.length === 0 ? (
        <div className="snapshot-empty">
          <span>Keine Snapshots vorhanden</span>
          <small>Snapshots werden automatisch vor KI-Aenderungen erstellt</small>
        </div>
      ) : (
        <div className="snapshot-list">
          {shown.map((s) => (
            <SnapshotRow
              key={s.id}
              snapshot={s}
              now={now}
              open={openId === s.id}
              onToggle={() => setOpenId((cur) => (cur === s.id ? null : s.id))}
            />
          ))}
        </div>
      )}
    </div>
  );
}
