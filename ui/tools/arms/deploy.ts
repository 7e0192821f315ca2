// deploy: puts a project onto a server of the workspace (git pull with the
// dependency installations, rsync from the local copy, or script lines), then
// restarts a service when asked. Everything but rsync runs on the server.
import { invoke, path as platformPath } from '../../platform';
import { deployLines, inLoginFolder, rsyncDeployLine } from '../../platform/commandLines';
import { sshManager, DEFAULT_SSH_PORT } from '../../services/panels/sshManager';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { CommandOutput } from '../types';
import { inputText, type ArmContext, type ToolArm } from './armTypes';

export const GIT_PULL_TIMEOUT_MS = 60_000;
export const FILE_TEST_TIMEOUT_MS = 5_000;
export const INSTALL_TIMEOUT_MS = 120_000;
export const RSYNC_TIMEOUT_MS = 120_000;
export const SCRIPT_LINE_TIMEOUT_MS = 60_000;
export const RESTART_TIMEOUT_MS = 30_000;
export const DEFAULT_KEY_FILE = '~/.ssh/id_ed25519';

const ok = (out: CommandOutput): boolean => out.exit_code === 0;
/** A value for one report line: its trailing line breaks dropped. */
const tidy = (text: string): string => text.replace(/\s+$/, '');

/** The local copy of the project: the active project's folder, else the workspace's first local path. */
function localCopy(ctx: ArmContext): string {
  const location = ctx.activeProject?.location;
  if (location?.type === 'local' && location.path) return location.path;
  const first = useWorkspaceStore.getState().activeWorkspace?.local_paths?.[0];
  if (!first) throw new Error('Kein lokaler Pfad fuer rsync gefunden');
  return first;
}

/** "~" at the start of a key path, expanded here: no shell reads the one inside rsync's `-e`. */
async function expandHome(file: string): Promise<string> {
  if (file !== '~' && !file.startsWith('~/')) return file;
  return (await platformPath.homeDir()).replace(/\/+$/, '') + file.slice(1);
}

async function rsyncStep(serverId: string, target: string, ctx: ArmContext): Promise<string> {
  const source = localCopy(ctx);
  const server = useWorkspaceStore.getState().activeWorkspace?.servers?.find((s) => s.id === serverId);
  if (!server) throw new Error(`Server ${serverId} nicht gefunden`);
  const line = rsyncDeployLine({
    source,
    user: server.user,
    host: server.host,
    port: server.port ? server.port : DEFAULT_SSH_PORT,
    keyFile: await expandHome(server.key ? server.key : DEFAULT_KEY_FILE),
    target,
  });
  const out = await invoke('execute_command', { command: line, cwd: null, timeoutMs: RSYNC_TIMEOUT_MS });
  return `rsync: ${ok(out) ? 'OK' : tidy(out.stderr)}`;
}

export const deploy: ToolArm = async (input, ctx) => {
  const serverId = inputText(input, 'server_id');
  const path = inputText(input, 'path');
  const strategy = inputText(input, 'strategy');
  if (!serverId || !path || !strategy) throw new Error('server_id, path, and strategy are required');
  const inPath = (line: string, ms: number) => sshManager.executeCommand(serverId, inLoginFolder(path, line), null, ms);
  const report = [`Deploy auf ${path}:`];

  if (strategy === 'git_pull') {
    const pull = await inPath(deployLines.gitPull(), GIT_PULL_TIMEOUT_MS);
    if (!ok(pull)) throw new Error(`git pull fehlgeschlagen: ${tidy(pull.stderr)}`);
    report.push(`git pull: ${tidy(pull.stdout || pull.stderr)}`);
    const npm = (await inPath(deployLines.hasPackageJson(), FILE_TEST_TIMEOUT_MS)).stdout.includes('npm');
    const pip = (await inPath(deployLines.hasRequirements(), FILE_TEST_TIMEOUT_MS)).stdout.includes('pip');
    if (npm) {
      const out = await inPath(deployLines.npmInstall(), INSTALL_TIMEOUT_MS);
      report.push(`npm install: ${ok(out) ? 'OK' : tidy(out.stderr)}`);
    }
    if (pip) {
      const out = await inPath(deployLines.pipInstall(), INSTALL_TIMEOUT_MS);
      report.push(`pip install: ${ok(out) ? 'OK' : tidy(out.stderr)}`);
    }
  } else if (strategy === 'rsync') {
    report.push(await rsyncStep(serverId, path, ctx));
  } else if (strategy === 'script') {
    const commands = inputText(input, 'commands');
    if (!commands) throw new Error('commands are required for script strategy');
    for (const line of commands.split(/\r?\n/).map((l) => l.trim()).filter(Boolean)) {
      const out = await inPath(line, SCRIPT_LINE_TIMEOUT_MS);
      report.push(`$ ${line}: ${ok(out) ? 'OK' : tidy(out.stderr || out.stdout)}`);
      if (!ok(out)) {
        report.push('ABBRUCH: Befehl fehlgeschlagen');
        break;
      }
    }
  }

  const service = inputText(input, 'restart_service');
  if (service) {
    const out = await sshManager.executeCommand(serverId, deployLines.restart(service), null, RESTART_TIMEOUT_MS);
    report.push(`Restart ${service}: ${ok(out) ? 'OK' : tidy(out.stderr)}`);
  }
  return report.join('\n');
};
