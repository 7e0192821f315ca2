// Snapshots in memory: the most recently added first, at most MAX_SNAPSHOTS
// per project. A snapshot pushed out by the cap, or removed by the user, leaves
// memory only; its file under ~/.morvik/snapshots stays.
import { create } from 'zustand';

export interface SnapshotFile {
  /** The file's path exactly as the caller gave it. */
  path: string;
  /** The text at snapshot time; empty when the file could not be read. */
  content: string;
  /** When this file was read (milliseconds). */
  timestamp: number;
  /**
   * Set when the file existed and was empty: an empty `content` alone means the
   * file could not be read (it did not exist yet) and is not put back.
   */
  empty?: true;
}

export interface Snapshot {
  id: string;
  label: string;
  timestamp: number;
  files: SnapshotFile[];
  agentRole?: string;
  /** The project folder with "/" separators. */
  projectPath: string;
}

export const MAX_SNAPSHOTS = 50;

interface SnapshotState {
  snapshots: Snapshot[];
  maxSnapshots: number;
  addSnapshot: (snapshot: Snapshot) => void;
  removeSnapshot: (id: string) => void;
  getSnapshotsForProject: (path: string) => Snapshot[];
}

/** Keeps, walking from the front, the first `max` snapshots of each project. */
function capPerProject(list: Snapshot[], max: number): Snapshot[] {
  const seen = new Map<string, number>();
  return list.filter((s) => {
    const n = (seen.get(s.projectPath) ?? 0) + 1;
    seen.set(s.projectPath, n);
    return n <= max;
  });
}

export const useSnapshotStore = create<SnapshotState>()((set, get) => ({
  snapshots: [],
  maxSnapshots: MAX_SNAPSHOTS,
  addSnapshot: (snapshot) => set((s) => ({ snapshots: capPerProject([snapshot, ...s.snapshots], s.maxSnapshots) })),
  removeSnapshot: (id) => set((s) => ({ snapshots: s.snapshots.filter((x) => x.id !== id) })),
  getSnapshotsForProject: (path) => get().snapshots.filter((s) => s.projectPath === path),
}));

/** For tests: an empty store, as at start. */
export function resetSnapshotStore(): void {
  useSnapshotStore.setState({ snapshots: [], maxSnapshots: MAX_SNAPSHOTS });
}
