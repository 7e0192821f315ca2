// git_commit: stage the files, then commit with the message or one made from
// the staged summary.
import { gitLines } from '../../platform/lines/git';
import { inputText, type ToolArm } from './armTypes';
import { GIT_LONG_TIMEOUT_MS, GIT_TIMEOUT_MS, requireRepoPath, runGit } from './gitLine';

export const gitCommit: ToolArm = async (input) => {
  const path = requireRepoPath(input);
  const files = inputText(input, 'files').split(/\s+/).filter(Boolean);
  const added = await runGit(path, gitLines.add(files.length > 0 ? files : ['.']), GIT_LONG_TIMEOUT_MS);
  if (added.exit_code !== 0) throw new Error(`git add fehlgeschlagen: ${added.stderr}`);

  let message = inputText(input, 'message');
  if (!message) {
    const stat = await runGit(path, gitLines.stagedSummary(), GIT_TIMEOUT_MS);
    const summary = stat.stdout
      .split(/\r?\n/)
      .filter((l) => l.trim() !== '')
      .pop();
    message = `Auto-Commit: ${summary ? summary.trim() : 'Aenderungen'}`;
  }

  const committed = await runGit(path, gitLines.commit(message), GIT_LONG_TIMEOUT_MS);
  if (committed.exit_code !== 0) throw new Error(`git commit fehlgeschlagen: ${committed.stderr || committed.stdout}`);
  return committed.stdout;
};
