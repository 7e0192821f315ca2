// The arms of the git tools and of the command, build, test, package and
// project tools, by tool name.
import type { ToolArm } from './armTypes';
import { autoFix } from './autoFix';
import { createProject } from './createProject';
import { gitBranch } from './gitBranch';
import { gitCommit } from './gitCommit';
import { gitDiff } from './gitDiff';
import { gitLog } from './gitLog';
import { gitPush } from './gitPush';
import { gitStatus } from './gitStatus';
import { packageManage } from './packageManage';
import { runCommand } from './runCommand';
import { runTests } from './runTests';

export const GIT_AND_COMMAND_ARMS: Record<string, ToolArm> = {
  run_command: runCommand,
  auto_fix: autoFix,
  run_tests: runTests,
  package_manage: packageManage,
  create_project: createProject,
  git_status: gitStatus,
  git_commit: gitCommit,
  git_diff: gitDiff,
  git_branch: gitBranch,
  git_log: gitLog,
  git_push: gitPush,
};
