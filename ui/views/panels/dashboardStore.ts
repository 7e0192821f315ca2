// The dashboard panel's store: the last scan of the project folder, kept while
// the application runs, and the quality history.
import { create } from 'zustand';

export interface ProjectMetrics {
  totalFiles: number;
  totalLines: number;
  linesByLanguage: Record<string, number>;
  filesByLanguage: Record<string, number>;
  todoCount: number;
  fixmeCount: number;
  hackCount: number;
  testFileCount: number;
  /** Milliseconds since the epoch. */
  lastUpdated: number;
}

export type TodoType = 'TODO' | 'FIXME' | 'HACK';

export interface TodoItem {
  /** Path relative to the project folder. */
  file: string;
  /** 1-based. */
  line: number;
  /** The whole line, trimmed. */
  text: string;
  type: TodoType;
}

export interface QualityEntry {
  /** For example a grade ("A" to "F"). */
  score: string;
  date: string;
}

export const QUALITY_HISTORY_LIMIT = 50;

export interface DashboardState {
  metrics: ProjectMetrics | null;
  todos: TodoItem[];
  /** Newest first, at most 50. */
  qualityHistory: QualityEntry[];
  loading: boolean;
  /** The folder scanned last. */
  projectPath: string | null;

  setMetrics: (metrics: ProjectMetrics | null) => void;
  setTodos: (todos: TodoItem[]) => void;
  setLoading: (loading: boolean) => void;
  setProjectPath: (path: string | null) => void;
  addQualityEntry: (entry: QualityEntry) => void;
}

export const initialDashboardState = {
  metrics: null as ProjectMetrics | null,
  todos: [] as TodoItem[],
  qualityHistory: [] as QualityEntry[],
  loading: false,
  projectPath: null as string | null,
};

export const useDashboardStore = create<DashboardState>()((set) => ({
  ...initialDashboardState,
  setMetrics: (metrics) => set({ metrics }),
  setTodos: (todos) => set({ todos }),
  setLoading: (loading) => set({ loading }),
  setProjectPath: (projectPath) => set({ projectPath }),
  addQualityEntry: (entry) => set((s) => ({ qualityHistory: [entry, ...s.qualityHistory].slice(0, QUALITY_HISTORY_LIMIT) })),
}));

/** Puts the store back to its start state (tests). */
export function resetDashboardStore(): void {
  useDashboardStore.setState({ ...initialDashboardState });
}
