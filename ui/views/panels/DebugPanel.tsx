// The debug panel under the tab "Debug": compiler messages of a build check or
// a type check of the project folder (each opens its file in the editor), a
// console for single command lines in that folder, and the audit trail of tool
// executions with the state of its hash chain. All state is the panel's own.
import { AlertCircle, AlertTriangle, ChevronDown, ChevronRight, FileCode, Hammer, RefreshCw, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { auditLog, type AuditRecord } from '../../services/audit';
import { getClock } from '../../base/clock';
import { invoke } from '../../platform';
import { auditStatusColor, auditStatusText, AUDIT_EMPTY_TEXT, levelColor, statusColor, timeOfDay } from './debugAudit';
import { entryPath, failedBuildEntry, failedCheckEntry, parseBuildOutput, parseTscOutput, rejectedCheckEntry, type DebugEntry } from './debugParse';
import { useEditorStore } from '../../services/panels/editorStore';
import { currentProjectFolder, runInFolder } from './projectFolder';

export type { DebugEntry } from './debugParse';

type DebugTab = 'errors' | 'console' | 'audit';
type Filter = 'all' | 'error' | 'warning';

const BUILD_LINE = 'npm run build';
const TSC_LINE = 'npx tsc --noEmit';
const AUDIT_COUNT = 300;
const SCROLL_DELAY_MS = 50;

const FILTERS: Array<[Filter, string]> = [
  ['all', 'Alle'],
  ['error', 'Fehler'],
  ['warning', 'Warnungen'],
];

function consoleLineClass(line: string): string {
  if (line.startsWith('$')) return 'console-line cmd';
  if (line.startsWith('ERROR')) return 'console-line error';
  return 'console-line';
}

export default function DebugPanel() {
  const [tab, setTab] = useState<DebugTab>('errors');
  const [entries, setEntries] = useState<DebugEntry[]>([]);
  const [filter, setFilter] = useState<Filter>('all');
  const [expanded, setExpanded] = useState<string | null>(null);
  const [consoleLines, setConsoleLines] = useState<string[]>([]);
  const [consoleInput, setConsoleInput] = useState('');
  const [auditRows, setAuditRows] = useState<AuditRecord[]>([]);
  const [auditStatus, setAuditStatus] = useState('');
  const outputRef = useRef<HTMLDivElement | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const runBuild = useCallback(async () => {
    const folder = currentProjectFolder();
    if (!folder) return;
    try {
      const out = await runInFolder(folder, BUILD_LINE);
      const found = parseBuildOutput(`${out.stdout}${out.stderr}`);
      // A build that could not run, or failed without compiler lines, is no all-clear.
      const failed = failedCheckEntry(BUILD_LINE, out, found.length);
      if (mounted.current) setEntries((prev) => [...found, ...(failed ? [failed] : []), ...prev]);
    } catch (err) {
      if (mounted.current) setEntries((prev) => [failedBuildEntry(err), ...prev]);
    }
  }, []);

  const runTsc = useCallback(async () => {
    const folder = currentProjectFolder();
    if (!folder) return;
    try {
      const out = await runInFolder(folder, TSC_LINE);
      const found = parseTscOutput(`${out.stdout}${out.stderr}`);
      const failed = failedCheckEntry(TSC_LINE, out, found.length);
      if (mounted.current) setEntries((prev) => [...found, ...(failed ? [failed] : []), ...prev]);
    } catch (err) {
      if (mounted.current) setEntries((prev) => [rejectedCheckEntry(TSC_LINE, err), ...prev]);
    }
  }, []);

  const openEntry = useCallback(async (entry: DebugEntry) => {
    if (!entry.file) return;
    const path = entryPath(entry.file, currentProjectFolder());
    if (!path) return;
    try {
      const content = await invoke('read_file_content', { path });
      useEditorStore.getState().openFile(path, content);
    } catch {
      // a file that cannot be read is not opened
    }
  }, []);

  const scrollToEnd = useCallback(() => {
    getClock().setTimeout(() => {
      const el = outputRef.current;
      if (el) el.scrollTop = el.scrollHeight;
    }, SCROLL_DELAY_MS);
  }, []);

  const runConsole = useCallback(
    async (command: string) => {
      const folder = currentProjectFolder();
      if (!folder) return;
      setConsoleInput('');
      setConsoleLines((prev) => [...prev, `$ ${command}`]);
      let added: string | null = null;
      try {
        const out = await runInFolder(folder, command);
        const text = `${out.stdout}${out.stderr}`.trim();
        if (text !== '') added = text;
      } catch (err) {
        added = `ERROR: ${String(err)}`;
      }
      if (!mounted.current) return;
      if (added !== null) {
        const line = added;
        setConsoleLines((prev) => [...prev, line]);
      }
      scrollToEnd();
    },
    [scrollToEnd],
  );

  const onConsoleKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Enter') return;
    const command = consoleInput;
    if (command.trim() === '') return;
    void runConsole(command);
  };

  const loadAudit = useCallback(async () => {
    try {
      // One after the other: the log finds its folder on its first call.
      const records = await auditLog.readRecent(AUDIT_COUNT);
      const result = await auditLog.verify();
      if (!mounted.current) return;
      setAuditRows([...records].reverse());
      setAuditStatus(auditStatusText(result));
    } catch {
      // a rejected audit read changes nothing
    }
  }, []);

  const chooseTab = (next: DebugTab) => {
    setTab(next);
    if (next === 'audit') void loadAudit();
  };

  const errorCount = entries.filter((e) => e.type === 'error').length;
  const warningCount = entries.filter((e) => e.type === 'warning').length;
  const shown = entries.filter((e) => filter === 'all' || e.type === filter);

  return (
    <div className="debug-panel" data-testid="panel-debug">
      <div className="debug-header">
        <span>Debug</span>
        <div className="debug-actions">
          <button type="button" title="TypeScript Check" onClick={() => void runTsc()}>
            <FileCode size={12} /> tsc
          </button>
          <button type="button" title="Build Check" onClick={() => void runBuild()}>
            <Hammer size={12} /> build
          </button>
          <button type="button" title="Leeren" onClick={() => setEntries([])}>
            <Trash2 size={12} />
          </button>
        </div>
      </div>

      <div className="debug-tabs">
        <button type="button" className={`debug-tab${tab === 'errors' ? ' active' : ''}`} data-tab="errors" onClick={() => chooseTab('errors')}>
          Fehler
          {errorCount > 0 && <span className="debug-badge error">{errorCount}</span>}
          {warningCount > 0 && <span className="debug-badge warning">{warningCount}</span>}
        </button>
        <button type="button" className={`debug-tab${tab === 'console' ? ' active' : ''}`} data-tab="console" onClick={() => chooseTab('console')}>
          Konsole
        </button>
        <button
          type="button"
          className={`debug-tab${tab === 'audit' ? ' active' : ''}`}
          data-tab="audit"
          title="Lueckenloses, manipulationssicheres Protokoll aller KI-Aktionen"
          onClick={() => chooseTab('audit')}
        >
          Audit
        </button>
      </div>

      {tab === 'errors' && (
        <div className="debug-errors">
          <div className="debug-filter">
            {FILTERS.map(([value, label]) => (
              <button type="button" key={value} className={filter === value ? 'active' : ''} data-filter={value} onClick={() => setFilter(value)}>
                {label}
              </button>
            ))}
          </div>
          {shown.length === 0 ? (
            <div className="debug-empty">Keine Fehler gefunden</div>
          ) : (
            shown.map((entry) => {
              const open = expanded === entry.id;
              return (
                <div key={entry.id} className={`debug-error-item ${entry.type}`} data-id={entry.id}>
                  <div className="debug-error-header" onClick={() => setExpanded(open ? null : entry.id)}>
                    {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
                    {entry.type === 'error' ? (
                      <AlertCircle size={12} className="error-icon" />
                    ) : (
                      <AlertTriangle size={12} className="warn-icon" />
                    )}
                    <span className="debug-error-msg" title={entry.message}>
                      {entry.message}
                    </span>
                    <span className="debug-error-source">{entry.source}</span>
                  </div>
                  {open && (
                    <div className="debug-error-detail">
                      {entry.file && (
                        <a
                          className="debug-error-file"
                          href="#"
                          onClick={(e) => {
                            e.preventDefault();
                            void openEntry(entry);
                          }}
                        >
                          {entry.file}
                          {entry.line !== undefined ? `:${entry.line}` : ''}
                        </a>
                      )}
                    </div>
                  )}
                </div>
              );
            })
          )}
        </div>
      )}

      {tab === 'console' && (
        <div className="debug-console">
          <div className="debug-console-output" ref={outputRef}>
            {consoleLines.map((line, i) => (
              <div key={i} className={consoleLineClass(line)}>
                {line}
              </div>
            ))}
          </div>
          <input
            className="debug-console-input"
            type="text"
            placeholder="Befehl ausfuehren..."
            value={consoleInput}
            onChange={(e) => setConsoleInput(e.target.value)}
            onKeyDown={onConsoleKey}
          />
        </div>
      )}

      {tab === 'audit' && (
        <div className="debug-audit">
          <div className="debug-audit-bar">
            <span className="debug-audit-status" style={{ color: auditStatusColor(auditStatus) }}>
              {auditStatus}
            </span>
            <button type="button" title="Neu laden + Kette pruefen" onClick={() => void loadAudit()}>
              <RefreshCw size={12} /> Aktualisieren
            </button>
          </div>
          {auditRows.length === 0 ? (
            <div className="debug-empty">{AUDIT_EMPTY_TEXT}</div>
          ) : (
            <table className="debug-audit-table">
              <thead>
                <tr>
                  <th>#</th>
                  <th>Zeit</th>
                  <th>Aktion</th>
                  <th>Level</th>
                  <th>Status</th>
                  <th>Details</th>
                </tr>
              </thead>
              <tbody>
                {auditRows.map((r, i) => (
                  <tr key={`${r.seq}-${i}`} data-seq={r.seq}>
                    <td>{r.seq}</td>
                    <td>{timeOfDay(r.ts)}</td>
                    <td>{r.tool}</td>
                    <td className="debug-audit-level" style={{ color: levelColor(r.securityLevel) }}>
                      {r.securityLevel}
                      {r.securityRule ? ` (${r.securityRule})` : ''}
                    </td>
                    <td className="debug-audit-status-cell" style={{ color: statusColor(r.status) }}>
                      {r.status}
                    </td>
                    <td className="debug-audit-details" title={r.input}>
                      {r.input}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
      )}
    </div>
  );
}
