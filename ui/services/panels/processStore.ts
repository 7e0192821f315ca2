// The process store: programs started for the user's projects, from the
// process panel and by the assistant's process tool, with the last output
// chunks of each. Nothing is persisted.
import { create } from 'zustand';
import { matchesErrorPattern, postErrorNotice } from '../chat/activityStore';

export type ProcessStatus = 'starting' | 'running' | 'stopped' | 'error';

export interface ProcessEntry {
  /** "proc-{ms}-{3 base-36}" from the panel, "agent-proc-{ms}" from the tool executor. */
  id: string;
  name: string;
  command: string;
  /** The folder it runs in. */
  projectPath: string;
  status: ProcessStatus;
  /** Output chunks, oldest first, at most `maxOutputLines`. */
  output: string[];
  /** Milliseconds since the epoch. */
  startedAt: number;
  /** The port the program is expected to listen on. */
  port?: number;
  pid?: number;
  maxOutputLines: number;
  autoRestart: boolean;
}

export const MAX_OUTPUT_LINES = 200;

export interface ProcessState {
  processes: ProcessEntry[];
  addProcess: (entry: ProcessEntry) => void;
  removeProcess: (id: string) => void;
  updateProcess: (id: string, partial: Partial<ProcessEntry>) => void;
  /** Appends one output chunk; an error-looking chunk also posts a chat notice (one per name in 10 s). */
  appendOutput: (id: string, text: string) => void;
  /** The entries whose folder is exactly `folder`. */
  getProcessesForProject: (folder: string) => ProcessEntry[];
  /** The first running entry on that port. */
  getProcessByPort: (port: number) => ProcessEntry | undefined;
}

export const useProcessStore = create<ProcessState>()((set, get) => ({
  processes: [],
  addProcess: (entry) => set((s) => ({ processes: [...s.processes, entry] })),
  removeProcess: (id) => set((s) => ({ processes: s.processes.filter((p) => p.id !== id) })),
  updateProcess: (id, partial) =>
    set((s) => ({ processes: s.processes.map((p) => (p.id === id ? { ...p, ...partial } : p)) })),
  appendOutput: (id, text) => {
    const entry = get().processes.find((p) => p.id === id);
    if (!entry) return;
    if (matchesErrorPattern(text)) postErrorNotice(entry.name, text);
    set((s) => ({
      processes: s.processes.map((p) => {
        if (p.id !== id) return p;
        const output = [...(p.output ?? []), text];
        const max = p.maxOutputLines > 0 ? p.maxOutputLines : MAX_OUTPUT_LINES;
        return { ...p, output: output.length > max ? output.slice(output.length - max) : output };
      }),
    }));
  },
  getProcessesForProject: (folder) => get().processes.filter((p) => p.projectPath === folder),
  getProcessByPort: (port) => get().processes.find((p) => p.port === port && p.status === 'running'),
}));

/** The store back at its start (tests). */
export function resetProcessStore(): void {
  useProcessStore.setState({ processes: [] });
}

/**
 * The uptime as the panel shows it: whole seconds with "s" under a minute,
 * whole minutes with "m" under an hour, else "{h}h {m}m".
 */
export function formatUptime(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}
