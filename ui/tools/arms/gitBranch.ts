// git_branch: list, create, switch, delete and merge branches.
import { gitLines } from '../../platform/lines/git';
import { inputText, type ToolArm } from './armTypes';
import { GIT_LONG_TIMEOUT_MS, requireRepoPath, runGit } from './gitLine';

const NAMED_ACTIONS: readonly string[] = ['create', 'switch', 'delete', 'merge'];

export const gitBranch: ToolArm = async (input) => {
  const path = requireRepoPath(input);
  const action = inputText(input, 'action');
  const name = inputText(input, 'name');
  let line: string | null = null;
  if (action === 'list') line = gitLines.branchList();
  else if (NAMED_ACTIONS.includes(action)) {
    if (!name) throw new Error('name is required');
    line = gitLines.branchAction(action, name);
  }
  if (!line) throw new Error(`Unbekannte Branch-Action: ${action}`);
  const out = await runGit(path, line, GIT_LONG_TIMEOUT_MS);
  if (out.exit_code !== 0 && out.stderr) throw new Error(out.stderr);
  return out.stdout || out.stderr || 'OK';
};
