// git_log: the last commits, one line each.
import { gitLines } from '../../platform/lines/git';
import { inputText, type ToolArm } from './armTypes';
import { GIT_TIMEOUT_MS, requireRepoPath, runGit } from './gitLine';
import { numberInput } from './localLines';

export const DEFAULT_LOG_COUNT = 20;
export const NO_COMMITS = '(Keine Commits)';

export const gitLog: ToolArm = async (input) => {
  const path = requireRepoPath(input);
  const line = gitLines.log(numberInput(input, 'count', DEFAULT_LOG_COUNT), inputText(input, 'branch'));
  const out = await runGit(path, line, GIT_TIMEOUT_MS);
  return out.stdout || NO_COMMITS;
};
