// The command host as the git, command, build and package tools meet it in
// tests: Debian's programs first on PATH (python3 with pytest, pip, cargo,
// node and npm), a fixed git author and first branch in the temporary HOME,
// and package managers that stay off the network.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import type { ToolResult } from '../../ai/wire';
import { executeTool } from '../toolExecutor';
import type { ProjectConfig } from '../../base/workspaceTypes';

export const SYSTEM_PATH = '/usr/local/bin:/usr/bin:/bin';

export const GIT_AUTHOR = { name: 'Morvik Test', email: 'test@morvik.invalid' };

export const OFFLINE_ENV: Record<string, string> = {
  GIT_CONFIG_NOSYSTEM: '1',
  npm_config_offline: 'true',
  npm_config_audit: 'false',
  npm_config_fund: 'false',
  npm_config_update_notifier: 'false',
  PIP_DISABLE_PIP_VERSION_CHECK: '1',
  PIP_NO_INDEX: '1',
  CARGO_NET_OFFLINE: 'true',
};

export async function startToolHost(extra: Record<string, string> = {}): Promise<CommandHost> {
  const host = await startCommandHost({ env: { PATH: SYSTEM_PATH, ...OFFLINE_ENV, ...extra } });
  writeFileSync(
    `${host.home}/.gitconfig`,
    `[user]\n\tname = ${GIT_AUTHOR.name}\n\temail = ${GIT_AUTHOR.email}\n[init]\n\tdefaultBranch = main\n[commit]\n\tgpgsign = false\n`,
  );
  return host;
}

/** Runs git in a folder with the host's HOME, as the tests' own hand. */
export function git(host: CommandHost, cwd: string, ...args: string[]): string {
  return execFileSync('git', args, {
    cwd,
    encoding: 'utf8',
    env: { PATH: SYSTEM_PATH, HOME: host.home, GIT_CONFIG_NOSYSTEM: '1', LANG: 'C.UTF-8' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
}

let n = 0;

export function runTool(name: string, input: Record<string, unknown>, project: ProjectConfig | null = null): Promise<ToolResult> {
  return executeTool({ id: `call-${++n}`, name, input }, project);
}
