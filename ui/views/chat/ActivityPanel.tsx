// The action log under the tab "Aktivitaet": the current activity of the chat
// and one row per tool call or direct command, newest first.
import {
  CheckCircle2,
  FilePlus,
  FileText,
  Loader2,
  Pencil,
  Search,
  Terminal,
  Trash2,
  Wrench,
  XCircle,
  type LucideIcon,
} from 'lucide-react';
import { useChatStore } from '../../services/chat/chatStore';
import { useActivityStore, type ActivityEntry } from '../../services/chat/activityStore';

export const ACTIVITY_TOOL_ICONS: Readonly<Record<string, LucideIcon>> = {
  Read: FileText,
  read_file: FileText,
  Edit: Pencil,
  edit_file: Pencil,
  Bash: Terminal,
  run_command: Terminal,
  Write: FilePlus,
  write_file: FilePlus,
  Glob: Search,
  Grep: Search,
  list_directory: Search,
  web_search: Search,
};

function typeIcon(entry: ActivityEntry): LucideIcon {
  const name = entry.type === 'tool_call' ? entry.title.split(':')[0] : entry.type;
  return ACTIVITY_TOOL_ICONS[name] ?? Wrench;
}

function timeOfDay(ms: number): string {
  return new Date(ms).toLocaleTimeString('de-DE', { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

function StatusIcon({ status }: { status: string }) {
  if (status === 'active') return <Loader2 size={14} className="spinning" />;
  if (status === 'error') return <XCircle size={14} />;
  return <CheckCircle2 size={14} />;
}

export function ActivityPanel() {
  const entries = useActivityStore((s) => s.entries);
  const clear = useActivityStore((s) => s.clearEntries);
  const current = useChatStore((s) => s.currentActivity);
  return (
    <div className="activity-panel" data-testid="activity-panel">
      <div className="activity-header">
        <span>Aktions-Log</span>
        {entries.length > 0 && (
          <button type="button" className="icon-btn-sm" title="Log leeren" onClick={clear}>
            <Trash2 size={13} />
          </button>
        )}
      </div>
      <div className="activity-list">
        {current && (
          <div className="activity-entry active current">
            <Loader2 size={14} className="activity-type-icon spinning" />
            <div className="activity-info">
              <div className="activity-title">{current}</div>
            </div>
          </div>
        )}
        {entries.length === 0 && !current && (
          <div className="activity-empty">Noch keine Aktivitaeten. Tool-Aufrufe aus dem Chat erscheinen hier.</div>
        )}
        {entries.map((e) => {
          const Icon = typeIcon(e);
          return (
            <div key={e.id} className={`activity-entry ${e.status}`} data-status={e.status}>
              <Icon size={14} className="activity-type-icon" />
              <div className="activity-info">
                <div className="activity-title">{e.title}</div>
                {e.detail && <div className="activity-detail">{e.detail}</div>}
              </div>
              <span className="activity-time">{timeOfDay(e.timestamp)}</span>
              <span className={`activity-status ${e.status}`}>
                <StatusIcon status={e.status} />
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}
