// One project of the file explorer: its header (open or closed, connection
// state, refresh and run buttons) and its folder as a two-level tree that is
// listed when shown, polled every 3 s and listed again on request. Only the
// rows in view are drawn; a poll that finds the folder unchanged changes no
// state.
import {
  ChevronDown,
  ChevronRight,
  HardDrive,
  Loader2,
  Play,
  RefreshCw,
  Server,
  Square,
  Wifi,
  WifiOff,
} from 'lucide-react';
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { getClock } from '../../base/clock';
import { invoke } from '../../platform';
import type { DirectoryEntry } from '../../platform/commands';
import { open as openWithSystem } from '../../platform/shell';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { ProjectConfig, ProjectLocation } from '../../base/workspaceTypes';
import { useEditorStore } from '../../services/panels/editorStore';
import { FILE_REFRESH_EVENT } from '../../services/panels/fileRefresh';
import { activateOnKey, FileTreeItem } from './FileTreeItem';
import { detectRunCommand, guessServerPorts, NOT_DETECTED, NOT_DETECTED_ERROR, reportRunFailure } from './runProject';
import { listFolder, listIfChanged, listSigned } from './projectListing';
import { RowWindow } from './rowWindow';
import { holdServerReadyBrowser } from './serverReady';
import { sshManager } from '../../services/panels/sshManager';
import { useSshStore } from '../../services/panels/sshStore';

export const POLL_INTERVAL_MS = 3000;

export type RunState = 'idle' | 'starting' | 'running';

export interface TreeEntry extends DirectoryEntry {
  children?: DirectoryEntry[];
}

/** The height of one entry row (the stylesheet gives the rows this height). */
export const TREE_ROW_PX = 22;

/** The explorer's scroll container, in which every project tree draws its rows. */
export const ExplorerScrollContext = createContext<RefObject<HTMLElement | null> | null>(null);

interface TreeRow {
  entry: DirectoryEntry;
  level: number;
}

/** The rows shown: each top-level entry, and under an expanded folder its children. */
function treeRows(entries: TreeEntry[], expanded: Set<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  for (const entry of entries) {
    rows.push({ entry, level: 1 });
    if (entry.is_dir && entry.children && expanded.has(entry.path)) {
      for (const child of entry.children) rows.push({ entry: child, level: 2 });
    }
  }
  return rows;
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function attach(entries: TreeEntry[], path: string, children: DirectoryEntry[]): TreeEntry[] {
  const at = entries.findIndex((e) => e.path === path);
  if (at < 0) return entries;
  const next = entries.slice();
  next[at] = { ...entries[at], children };
  return next;
}

export function ProjectTree({ project }: { project: ProjectConfig }) {
  const remote = project.location.type === 'remote';
  const serverId = project.location.type === 'remote' ? project.location.server_id : '';
  const path = project.location.path;
  // The workspace list is read again now and then and hands out new records:
  // the tree follows the location's values, not the record.
  const location = useMemo<ProjectLocation>(
    () => (remote ? { type: 'remote', server_id: serverId, path } : { type: 'local', path }),
    [remote, serverId, path],
  );
  const connection = useSshStore((s) => (remote ? s.connections[serverId] : undefined));
  const reachable = !remote || connection?.status === 'connected';

  const [entries, setEntries] = useState<TreeEntry[]>([]);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [open, setOpen] = useState(true);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [runState, setRunState] = useState<RunState>('idle');
  const signature = useRef('');
  const expandedRef = useRef(expanded);
  expandedRef.current = expanded;
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const release = holdServerReadyBrowser();
    return () => {
      alive.current = false;
      release();
    };
  }, []);

  const initialLoad = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const { signature: sig, entries: list } = await listSigned(location, location.path);
      if (!alive.current) return;
      signature.current = sig;
      setEntries(list);
    } catch (err) {
      if (!alive.current) return;
      setError(errorText(err));
      setEntries([]);
    } finally {
      if (alive.current) setLoading(false);
    }
  }, [location]);

  const poll = useCallback(async () => {
    let changed;
    try {
      changed = await listIfChanged(location, location.path, signature.current);
    } catch {
      return;
    }
    if (!alive.current || !changed) return;
    signature.current = changed.signature;
    setEntries(changed.entries);
    for (const folder of [...expandedRef.current]) {
      try {
        const children = await listFolder(location, folder);
        if (!alive.current) return;
        setEntries((prev) => attach(prev, folder, children));
      } catch {
        // the folder stays without children
      }
    }
  }, [location]);

  useEffect(() => {
    if (!open || !reachable) return;
    void initialLoad();
    const clock = getClock();
    const timer = clock.setInterval(() => void poll(), POLL_INTERVAL_MS);
    const onRefresh = () => void poll();
    window.addEventListener(FILE_REFRESH_EVENT, onRefresh);
    return () => {
      clock.clearInterval(timer);
      window.removeEventListener(FILE_REFRESH_EVENT, onRefresh);
    };
  }, [open, reachable, initialLoad, poll]);

  const toggleFolder = async (path: string) => {
    if (expandedRef.current.has(path)) {
      const next = new Set(expandedRef.current);
      next.delete(path);
      expandedRef.current = next;
      setExpanded(next);
      return;
    }
    const next = new Set(expandedRef.current);
    next.add(path);
    expandedRef.current = next;
    setExpanded(next);
    try {
      const children = await listFolder(location, path);
      if (alive.current) setEntries((prev) => attach(prev, path, children));
    } catch {
      // stays open without children
    }
  };

  const openEntryFile = async (path: string) => {
    const openFile = useEditorStore.getState().openFile;
    try {
      if (location.type === 'remote') {
        const text = await invoke('ssh_read_file', { serverId: location.server_id, path });
        openFile(path, text, true, location.server_id);
      } else {
        const text = await invoke('read_file_content', { path });
        openFile(path, text, false);
      }
    } catch (err) {
      if (location.type === 'local') openWithSystem(path).catch(() => {});
      console.error('Datei konnte nicht geoeffnet werden:', err);
    }
  };

  const activateEntry = (entry: DirectoryEntry) => {
    if (entry.is_dir) void toggleFolder(entry.path);
    else void openEntryFile(entry.path);
  };

  const connect = async () => {
    const server = useWorkspaceStore.getState().activeWorkspace?.servers?.find((s) => s.id === serverId);
    if (!server) return;
    const { setConnection } = useSshStore.getState();
    setConnection(server.id, { status: 'connecting', serverName: server.name });
    try {
      await sshManager.connect(server);
      setConnection(server.id, { status: 'connected', serverName: server.name, lastConnected: getClock().now() });
    } catch (err) {
      setConnection(server.id, { status: 'error', serverName: server.name, error: errorText(err) });
    }
  };

  const run = async () => {
    if (location.type !== 'local') return;
    if (runState === 'running') {
      setRunState('idle');
      return;
    }
    let command: string | null = null;
    try {
      command = await detectRunCommand(project);
    } catch {
      command = null;
    }
    if (!command) {
      await reportRunFailure(NOT_DETECTED, location.path, NOT_DETECTED_ERROR);
      return;
    }
    setRunState('starting');
    let ports: number[] = [];
    try {
      ports = await guessServerPorts(command, location.path);
    } catch {
      ports = [];
    }
    try {
      await invoke('launch_program', {
        command,
        cwd: location.path,
        title: project.name,
        ...(ports.length > 0 ? { checkPorts: ports } : {}),
      });
      if (alive.current) setRunState('running');
    } catch (err) {
      if (alive.current) setRunState('idle');
      await reportRunFailure(command, location.path, errorText(err));
    }
  };

  const rows = useMemo(() => treeRows(entries, expanded), [entries, expanded]);
  const scrollElement = useContext(ExplorerScrollContext);
  const toggleOpen = () => setOpen((o) => !o);
  const connecting = connection?.status === 'connecting';

  return (
    <div className="project-tree" data-project-id={project.id}>
      <div
        className="project-tree-header"
        role="button"
        tabIndex={0}
        onClick={toggleOpen}
        onKeyDown={(e) => {
          if (e.target === e.currentTarget) activateOnKey(e, toggleOpen);
        }}
      >
        {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        {remote ? <Server size={14} /> : <HardDrive size={14} />}
        <span className="project-name" title={project.name}>
          {project.name}
        </span>
        {remote &&
          (reachable ? (
            <span className="ssh-status connected" title="Verbunden">
              <Wifi size={12} />
            </span>
          ) : (
            <span
              className="ssh-status"
              role="button"
              title="SSH verbinden"
              onClick={(e) => {
                e.stopPropagation();
                void connect();
              }}
            >
              <WifiOff size={12} />
            </span>
          ))}
        {open && reachable && (
          <button
            className="file-refresh-btn"
            title="Aktualisieren"
            onClick={(e) => {
              e.stopPropagation();
              void initialLoad();
            }}
          >
            <RefreshCw size={12} />
          </button>
        )}
        {open && !remote && (
          <button
            className={`run-btn ${runState === 'running' ? 'run-stop' : 'run-play'}`}
            title={runState === 'running' ? 'Stoppen' : 'Projekt starten'}
            disabled={runState === 'starting'}
            data-state={runState}
            onClick={(e) => {
              e.stopPropagation();
              void run();
            }}
          >
            {runState === 'starting' ? (
              <Loader2 size={12} className="spin" />
            ) : runState === 'running' ? (
              <Square size={12} />
            ) : (
              <Play size={12} />
            )}
          </button>
        )}
      </div>
      {open && !reachable && (
        <div className="project-tree-info">
          <button className="connect-btn" disabled={connecting} onClick={() => void connect()}>
            {connecting ? 'Verbinde...' : 'SSH verbinden'}
          </button>
          {connection?.status === 'error' && connection.error && <div className="connect-error">{connection.error}</div>}
        </div>
      )}
      {open && reachable && (
        <div className="project-tree-body">
          {loading && <div className="project-tree-info">Laden...</div>}
          {error && <div className="project-tree-info error">{error}</div>}
          {scrollElement && (
            <RowWindow
              className="project-tree-rows"
              count={rows.length}
              rowPx={TREE_ROW_PX}
              scrollElement={scrollElement}
              rowKey={(i) => `${rows[i].level}:${rows[i].entry.path}`}
              row={(i) => (
                <FileTreeItem
                  entry={rows[i].entry}
                  level={rows[i].level}
                  expanded={expanded.has(rows[i].entry.path)}
                  onActivate={activateEntry}
                />
              )}
            />
          )}
        </div>
      )}
    </div>
  );
}
