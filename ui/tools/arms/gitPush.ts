// git_push: to a remote, optionally setting the upstream.
import { gitLines } from '../../platform/lines/git';
import { inputText, type ToolArm } from './armTypes';
import { GIT_PUSH_TIMEOUT_MS, requireRepoPath, runGit } from './gitLine';

export const gitPush: ToolArm = async (input) => {
  const path = requireRepoPath(input);
  const remote = inputText(input, 'remote') || 'origin';
  const line = gitLines.push(remote, inputText(input, 'branch'), inputText(input, 'set_upstream') === 'true');
  const out = await runGit(path, line, GIT_PUSH_TIMEOUT_MS);
  const text = `${out.stdout}\n${out.stderr}`.trim();
  if (out.exit_code !== 0) throw new Error(text);
  return text;
};
