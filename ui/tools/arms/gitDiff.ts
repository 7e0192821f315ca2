// git_diff: unstaged, staged or against a target, optionally for one file.
import { gitLines } from '../../platform/lines/git';
import { truncateToolOutput } from '../toolGuards';
import { inputText, type ToolArm } from './armTypes';
import { GIT_LONG_TIMEOUT_MS, requireRepoPath, runGit } from './gitLine';

export const NO_DIFFERENCES = '(Keine Unterschiede)';

export const gitDiff: ToolArm = async (input) => {
  const path = requireRepoPath(input);
  const line = gitLines.diff(inputText(input, 'target'), inputText(input, 'file'));
  const out = await runGit(path, line, GIT_LONG_TIMEOUT_MS);
  return out.stdout ? truncateToolOutput(out.stdout) : NO_DIFFERENCES;
};
