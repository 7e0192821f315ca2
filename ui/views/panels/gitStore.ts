// The git panel's store: the state of the project folder's repository. It
// outlives the panel; the bottom panel's "Git" badge reads `files`. The four
// staging operations change only the store: the panel runs git first.
import { create } from 'zustand';

export type GitFileStatus = 'modified' | 'added' | 'deleted' | 'renamed' | 'untracked' | 'conflicted';

export interface GitFileChange {
  /** Path relative to the repository; of a rename, the new path. */
  path: string;
  status: GitFileStatus;
  staged: boolean;
  /** Of a rename: the old path. */
  oldPath?: string;
}

export interface GitBranch {
  name: string;
  isCurrent: boolean;
  isRemote: boolean;
}

export interface GitCommit {
  hash: string;
  shortHash: string;
  message: string;
  author: string;
  /** Committer date as git prints it with %ci ("2026-12-01 10:00:00 +0100"). */
  date: string;
}

export interface GitState {
  isGitRepo: boolean;
  currentBranch: string;
  files: GitFileChange[];
  branches: GitBranch[];
  /** The last 20 commits, newest first. */
  commits: GitCommit[];
  loading: boolean;
  error: string | null;
  /** The folder the store describes. */
  projectPath: string | null;

  setProjectPath: (path: string | null) => void;
  setGitRepo: (isRepo: boolean) => void;
  setCurrentBranch: (branch: string) => void;
  setFiles: (files: GitFileChange[]) => void;
  setBranches: (branches: GitBranch[]) => void;
  setCommits: (commits: GitCommit[]) => void;
  setLoading: (loading: boolean) => void;
  setError: (error: string | null) => void;
  stageFile: (path: string) => void;
  unstageFile: (path: string) => void;
  stageAll: () => void;
  unstageAll: () => void;
}

export const initialGitState = {
  isGitRepo: false,
  currentBranch: '',
  files: [] as GitFileChange[],
  branches: [] as GitBranch[],
  commits: [] as GitCommit[],
  loading: false,
  error: null as string | null,
  projectPath: null as string | null,
};

export const useGitStore = create<GitState>()((set) => {
  /** Marks the file with `path` (every file without one); the other entries stay the same records. */
  const markFiles = (staged: boolean, path?: string) =>
    set((s) => {
      let files: GitFileChange[] | null = null;
      s.files.forEach((f, i) => {
        if (f.staged === staged || (path !== undefined && f.path !== path)) return;
        files ??= s.files.slice();
        files[i] = { ...f, staged };
      });
      return files ? { files } : s;
    });
  return {
    ...initialGitState,
    setProjectPath: (projectPath) => set({ projectPath }),
    setGitRepo: (isGitRepo) => set({ isGitRepo }),
    setCurrentBranch: (currentBranch) => set({ currentBranch }),
    setFiles: (files) => set({ files }),
    setBranches: (branches) => set({ branches }),
    setCommits: (commits) => set({ commits }),
    setLoading: (loading) => set({ loading }),
    setError: (error) => set({ error }),
    stageFile: (path) => markFiles(true, path),
    unstageFile: (path) => markFiles(false, path),
    stageAll: () => markFiles(true),
    unstageAll: () => markFiles(false),
  };
});

/** Puts the store back to its start state (tests). */
export function resetGitStore(): void {
  useGitStore.setState({ ...initialGitState });
}
