// The process store: programs started from the workbench.
import { create } from 'zustand';

export type ProcessStatus = 'starting' | 'running' | 'stopped' | 'error';

export interface ProcessEntry {
  id: string;
  name: string;
  status: ProcessStatus;
  port?: number | null;
  startedAt: number;
}

export const useProcessStore = create<{ processes: ProcessEntry[] }>()(() => ({ processes: [] }));
