// The lines of the git tools and of the project status bar's git state.
import { refuseOptionLike, shArg } from '../commandLines';

const args = (values: readonly string[]): string => values.map(shArg).join(' ');

export const GIT_BRANCH_FORMAT = '%(refname:short) %(HEAD) %(objectname:short) %(subject)';

/** The git lines; every value is one argument, and values git could read as options are refused. */
export const gitLines = {
  status: (): string => 'git status --porcelain=v1 -b',
  /** `--` ends git's options: every file is a path, whatever its first character. */
  add: (files: readonly string[]): string => `git add -- ${args(files)}`,
  stagedSummary: (): string => 'git diff --cached --stat',
  commit: (message: string): string => `git commit -m ${shArg(message)}`,
  diff(target: string, file: string): string {
    let line = 'git diff';
    if (target === 'staged') line += ' --cached';
    else if (target) {
      refuseOptionLike(target, 'Diff-Ziel');
      line += ` ${shArg(target)}`;
    }
    if (file) line += ` -- ${shArg(file)}`;
    return line;
  },
  branchList: (): string => `git branch -a --format=${shArg(GIT_BRANCH_FORMAT)}`,
  /** create, switch, delete and merge with the branch name; null for any other action. */
  branchAction(action: string, name: string): string | null {
    const forms: Record<string, string> = {
      create: 'git checkout -b',
      // "--" after the name: git takes it as a branch or commit only, so a
      // file's name (or ".") fails instead of restoring files from the index.
      switch: 'git checkout',
      delete: 'git branch -d',
      merge: 'git merge',
    };
    const form = Object.prototype.hasOwnProperty.call(forms, action) ? forms[action] : undefined;
    if (!form) return null;
    refuseOptionLike(name, 'Branch-Name');
    return action === 'switch' ? `${form} ${shArg(name)} --` : `${form} ${shArg(name)}`;
  },
  log(count: number, branch: string): string {
    let line = `git log --oneline --decorate ${shArg(`-${count}`)}`;
    if (branch) {
      refuseOptionLike(branch, 'Branch-Name');
      line += ` ${shArg(branch)}`;
    }
    return line;
  },
  push(remote: string, branch: string, setUpstream: boolean): string {
    refuseOptionLike(remote, 'Remote-Name');
    if (branch) refuseOptionLike(branch, 'Branch-Name');
    if (setUpstream) return `git push -u ${shArg(remote)} ${shArg(branch || 'HEAD')}`;
    return branch ? `git push ${shArg(remote)} ${shArg(branch)}` : `git push ${shArg(remote)}`;
  },
};
