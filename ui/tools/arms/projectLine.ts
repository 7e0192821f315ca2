// Running a line where the active project lives: on its server through the
// SSH manager when the project is remote, else through `execute_command`.
import { invoke } from '../../platform';
import { sshManager } from '../../services/panels/sshManager';
import type { CommandOutput } from '../types';
import type { ArmContext } from './armTypes';

export function runForProject(ctx: ArmContext, line: string, timeoutMs: number): Promise<CommandOutput> {
  if (ctx.serverId) return sshManager.executeCommand(ctx.serverId, line, null, timeoutMs);
  return invoke('execute_command', { command: line, cwd: null, timeoutMs });
}
