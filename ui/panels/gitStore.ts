// The git panel's store: the changed files of the current project.
import { create } from 'zustand';

export interface GitFileChange {
  path: string;
  status: string;
  staged?: boolean;
}

export const useGitStore = create<{ files: GitFileChange[] }>()(() => ({ files: [] }));
