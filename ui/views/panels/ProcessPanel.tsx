// The process panel under the tab "Prozesse": starts commands in the project
// folder, lists the entries of that folder and stops, restarts or removes them.
// One row at a time is open and shows its last output chunks.
import { ChevronDown, ChevronRight, CircleAlert, LoaderCircle, Play, Plus, Square, type LucideIcon } from 'lucide-react';
import { useState, type KeyboardEvent, type MouseEvent } from 'react';
import { getClock } from '../../base/clock';
import { parsePortField, QUICK_COMMANDS, restartProcess, startProcess, stopProcess } from './processActions';
import { formatUptime, useProcessStore, type ProcessEntry, type ProcessStatus } from '../../services/panels/processStore';
import { useProjectFolder } from './projectFolder';

/** Output chunks shown in an open row. */
export const SHOWN_OUTPUT_CHUNKS = 30;

const STATUS_LOOK: Record<ProcessStatus, { icon: LucideIcon; color: string }> = {
  running: { icon: Play, color: 'var(--green)' },
  stopped: { icon: Square, color: 'var(--text-secondary)' },
  error: { icon: CircleAlert, color: 'var(--red)' },
  starting: { icon: LoaderCircle, color: 'var(--yellow)' },
};

function ProcessRow(props: { entry: ProcessEntry; open: boolean; onToggle: () => void }) {
  const { entry, open } = props;
  const look = STATUS_LOOK[entry.status];
  const Icon = look.icon;
  const Chevron = open ? ChevronDown : ChevronRight;
  const removeProcess = useProcessStore((s) => s.removeProcess);
  const act = (fn: () => void) => (e: MouseEvent) => {
    e.stopPropagation();
    fn();
  };
  return (
    <div className={`process-item ${entry.status}${open ? ' open' : ''}`} data-id={entry.id} data-status={entry.status}>
      <div className="process-item-header" onClick={props.onToggle}>
        <Chevron size={12} />
        <Icon size={12} color={look.color} aria-label={entry.status} />
        <span className="process-name" title={entry.command}>
          {entry.name}
        </span>
        {entry.port !== undefined && entry.port !== null && <span className="process-port">:{entry.port}</span>}
        <span className="process-time">{formatUptime(getClock().now() - entry.startedAt)}</span>
        <div className="process-item-actions">
          {entry.status === 'running' && (
            <button type="button" className="btn-small secondary" onClick={act(() => void stopProcess(entry))}>
              Stoppen
            </button>
          )}
          {entry.status !== 'running' && (
            <button type="button" className="btn-small secondary" onClick={act(() => void restartProcess(entry))}>
              Neu starten
            </button>
          )}
          <button type="button" className="btn-small danger" onClick={act(() => removeProcess(entry.id))}>
            Entfernen
          </button>
        </div>
      </div>
      {open && <pre className="process-output">{(entry.output ?? []).slice(-SHOWN_OUTPUT_CHUNKS).join('\n')}</pre>}
    </div>
  );
}

export default function ProcessPanel() {
  const folder = useProjectFolder();
  const processes = useProcessStore((s) => s.processes);
  const [showNew, setShowNew] = useState(false);
  const [command, setCommand] = useState('');
  const [portText, setPortText] = useState('');
  const [portError, setPortError] = useState<string | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);

  const entries = folder === null ? [] : processes.filter((p) => p.projectPath === folder);

  const start = (line: string, port: number | undefined) => {
    if (folder === null || line.trim() === '') return;
    setShowNew(false);
    setCommand('');
    setPortText('');
    setPortError(null);
    void startProcess(line.trim(), port, folder);
  };

  const startCustom = () => {
    if (command.trim() === '') return;
    const port = parsePortField(portText);
    if (!port.ok) {
      setPortError(port.error);
      return;
    }
    start(command, port.port);
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    startCustom();
  };

  return (
    <div className="process-panel" data-testid="panel-process">
      <div className="process-header">
        <span>Prozesse</span>
        <button type="button" className="icon-btn" title="Neuer Prozess" onClick={() => setShowNew((v) => !v)}>
          <Plus size={14} />
        </button>
      </div>
      {showNew && (
        <div className="process-new">
          <div className="process-quick-cmds">
            {QUICK_COMMANDS.map((q) => (
              <button key={q.command} type="button" className="process-quick-btn" disabled={folder === null} onClick={() => start(q.command, q.port)}>
                {q.command}
              </button>
            ))}
          </div>
          <div className="process-custom">
            <input
              type="text"
              placeholder="Eigener Befehl..."
              value={command}
              onChange={(e) => setCommand(e.target.value)}
              onKeyDown={onKey}
            />
            <input
              type="number"
              placeholder="Port"
              min={1}
              max={65535}
              style={{ width: 70 }}
              value={portText}
              onChange={(e) => {
                setPortText(e.target.value);
                setPortError(null);
              }}
            />
            <button type="button" className="btn-small" title="Starten" disabled={command.trim() === '' || folder === null} onClick={startCustom}>
              <Play size={12} />
            </button>
          </div>
          {portError && (
            <div role="alert" style={{ color: 'var(--red)', fontSize: 11, padding: '0 12px 8px' }}>
              {portError}
            </div>
          )}
        </div>
      )}
      <div className="process-list">
        {entries.length === 0 && !showNew && <div className="process-empty">Keine laufenden Prozesse</div>}
        {entries.map((entry) => (
          <ProcessRow
            key={entry.id}
            entry={entry}
            open={openId === entry.id}
            onToggle={() => setOpenId((id) => (id === entry.id ? null : entry.id))}
          />
        ))}
      </div>
    </div>
  );
}
