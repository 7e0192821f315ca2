// git_status: the branch line and each changed file named by its state.
import { gitLines } from '../../platform/lines/git';
import type { ToolArm } from './armTypes';
import { GIT_TIMEOUT_MS, requireRepoPath, runGit } from './gitLine';

export const STATE_NAMES: Record<string, string> = {
  M: 'modified',
  A: 'added',
  D: 'deleted',
  R: 'renamed',
  '??': 'untracked',
  U: 'conflicted',
};

export const CLEAN_TREE = 'Keine Aenderungen (working tree clean)';

export function formatStatus(stdout: string): string {
  const lines = stdout.split(/\r?\n/).filter((l) => l.trim() !== '');
  const branch = lines.length > 0 ? lines[0].replace(/^## /, '') : 'unknown';
  const files = lines.slice(1).map((line) => {
    const state = line.slice(0, 2).trim();
    const name = Object.prototype.hasOwnProperty.call(STATE_NAMES, state) ? STATE_NAMES[state] : state;
    return `${name}: ${line.slice(3)}`;
  });
  return `Branch: ${branch}\n${files.length > 0 ? files.join('\n') : CLEAN_TREE}`;
}

export const gitStatus: ToolArm = async (input) => {
  const path = requireRepoPath(input);
  const out = await runGit(path, gitLines.status(), GIT_TIMEOUT_MS);
  if (out.exit_code !== 0) throw new Error(out.stderr || 'Kein Git-Repository oder Git nicht verfuegbar');
  return formatStatus(out.stdout);
};
