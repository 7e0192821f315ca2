// The process store: programs started for the user's projects, from the
// process panel and by the assistant's process tool.
import { create } from 'zustand';

export type ProcessStatus = 'starting' | 'running' | 'stopped' | 'error';

export interface ProcessEntry {
  id: string;
  name: string;
  command?: string;
  projectPath?: string;
  status: ProcessStatus;
  output?: string[];
  startedAt: number;
  port?: number | null;
  pid?: number | null;
  maxOutputLines?: number;
  autoRestart?: boolean;
}

export interface ProcessState {
  processes: ProcessEntry[];
  addProcess: (entry: ProcessEntry) => void;
  updateProcess: (id: string, partial: Partial<ProcessEntry>) => void;
  /** The first running entry on that port. */
  getProcessByPort: (port: number) => ProcessEntry | undefined;
}

export const useProcessStore = create<ProcessState>()((set, get) => ({
  processes: [],
  addProcess: (entry) => set((s) => ({ processes: [...s.processes, entry] })),
  updateProcess: (id, partial) =>
    set((s) => ({ processes: s.processes.map((p) => (p.id === id ? { ...p, ...partial } : p)) })),
  getProcessByPort: (port) => get().processes.find((p) => p.port === port && p.status === 'running'),
}));
