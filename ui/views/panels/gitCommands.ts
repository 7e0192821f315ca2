// What the git panel does with git: every call runs the git command-line tool
// in the project folder (and only there), each argument one quoted word. Only
// a rejected call is a failure; git's own failures (a non-zero exit) show no
// message, the next load shows the resulting state.
import { getClock } from '../../base/clock';
import { programLine } from '../../platform/commandLines';
import type { CommandOutput } from '../../platform/commands';
import { parseBranches, parseLog, parseStashes, parseStatus, stashMessage, type StashEntry } from './gitParse';
import { initialGitState, useGitStore } from './gitStore';
import { runInFolder } from './projectFolder';

/** Runs git with these arguments in `folder`. */
export function runGit(folder: string, args: readonly string[]): Promise<CommandOutput> {
  return runInFolder(folder, programLine('git', args));
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The stash list of the repository; empty when the call fails. */
export async function loadStashes(folder: string): Promise<StashEntry[]> {
  try {
    return parseStashes((await runGit(folder, ['stash', 'list'])).stdout);
  } catch {
    return [];
  }
}

/**
 * Loads the repository state of `folder` into the git store and answers the
 * stash list. Results for a folder the store no longer describes are dropped.
 */
export async function loadGit(folder: string | null): Promise<StashEntry[]> {
  if (!folder) return [];
  const store = useGitStore.getState();
  const current = () => {
    const described = useGitStore.getState().projectPath;
    return described === null || described === folder;
  };
  store.setLoading(true);
  store.setError(null);
  let stashes: StashEntry[] = [];
  try {
    const check = await runGit(folder, ['rev-parse', '--is-inside-work-tree']);
    const isRepo = check.stdout.trim() === 'true';
    if (!current()) return [];
    store.setGitRepo(isRepo);
    if (!isRepo) {
      const { files, branches, commits, currentBranch } = initialGitState;
      useGitStore.setState({ files, branches, commits, currentBranch });
      return [];
    }
    const branch = (await runGit(folder, ['branch', '--show-current'])).stdout.trim();
    const status = await runGit(folder, ['status', '--porcelain=v1']);
    const branches = await runGit(folder, ['branch', '-a', '--format=%(refname:short)|%(HEAD)']);
    const log = await runGit(folder, ['log', '--oneline', '-20', '--format=%H|%h|%s|%an|%ci']);
    stashes = await loadStashes(folder);
    if (!current()) return [];
    store.setCurrentBranch(branch);
    store.setFiles(parseStatus(status.stdout));
    store.setBranches(parseBranches(branches.stdout));
    store.setCommits(parseLog(log.stdout));
  } catch (err) {
    if (current()) store.setError(errorText(err));
  } finally {
    store.setLoading(false);
  }
  return stashes;
}

/** Runs one git action; a rejected call sets the store's error and answers false. */
async function act(folder: string, args: readonly string[]): Promise<boolean> {
  try {
    await runGit(folder, args);
    return true;
  } catch (err) {
    useGitStore.getState().setError(errorText(err));
    return false;
  }
}

/** The panel's actions. Each awaits git before it updates the store; the caller loads again where the panel does. */
export const gitActions = {
  async stage(folder: string, path: string): Promise<void> {
    if (await act(folder, ['add', '--', path])) useGitStore.getState().stageFile(path);
  },
  async unstage(folder: string, path: string): Promise<void> {
    if (await act(folder, ['reset', 'HEAD', '--', path])) useGitStore.getState().unstageFile(path);
  },
  async stageAll(folder: string): Promise<void> {
    if (await act(folder, ['add', '-A'])) useGitStore.getState().stageAll();
  },
  commit: (folder: string, message: string) => act(folder, ['commit', '-m', message]),
  checkout: (folder: string, branch: string) => act(folder, ['checkout', branch]),
  push: (folder: string) => act(folder, ['push']),
  pull: (folder: string) => act(folder, ['pull']),
  stash: (folder: string) => act(folder, ['stash', 'push', '-m', stashMessage(getClock().now())]),
  stashPop: (folder: string, index: number) => act(folder, ['stash', 'pop', `stash@{${index}}`]),
  init: (folder: string) => act(folder, ['init']),
};
