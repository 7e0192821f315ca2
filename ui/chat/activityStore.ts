// The activity log and the build and tool problems shown in the bottom panel.
// The parts that fill them (agent loop, tool executor, diagnostics) come later.
import { create } from 'zustand';

export type ActivityStatus = 'active' | 'completed' | 'error';

export interface ActivityEntry {
  id: string;
  type: string;
  title: string;
  detail?: string;
  status: ActivityStatus;
  timestamp: number;
}

export type DiagnosticSeverity = 'Error' | 'Warning' | 'Information' | 'Hint';

export interface Diagnostic {
  file: string;
  line?: number;
  column?: number;
  severity: DiagnosticSeverity;
  message: string;
  source?: string;
}

export interface ActivityState {
  entries: ActivityEntry[];
  diagnostics: Diagnostic[];
  setDiagnostics: (list: Diagnostic[]) => void;
  clearEntries: () => void;
}

export const useActivityStore = create<ActivityState>()((set) => ({
  entries: [],
  diagnostics: [],
  setDiagnostics: (list) => set({ diagnostics: list }),
  clearEntries: () => set({ entries: [] }),
}));
