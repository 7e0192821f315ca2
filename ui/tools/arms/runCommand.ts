// run_command: any command line, on this machine or on a remote project's
// server; answers the command report.
import { sshManager } from '../../services/panels/sshManager';
import { invoke } from '../../platform';
import { commandReport } from '../commandReport';
import { inputText, type ToolArm } from './armTypes';

/** The SSH command's own default time-out, which a remote run takes. */
export const SSH_DEFAULT_TIMEOUT_MS = 30_000;

export const LOCAL_TIMEOUT_TEXT =
  'Befehl: Timeout ueberschritten (10 Min). Bei sehr langen Builds bitte das Tool mehrmals aufrufen oder den Prozess im Hintergrund starten.';
export const REMOTE_TIMEOUT_TEXT =
  'Befehl: Timeout ueberschritten (30 Sek). Bei sehr langen Builds bitte das Tool mehrmals aufrufen oder den Prozess im Hintergrund starten.';

export const runCommand: ToolArm = async (input, ctx) => {
  const command = inputText(input, 'command');
  if (!command) throw new Error('command is required');
  const cwd = inputText(input, 'cwd');
  if (ctx.serverId) {
    const out = await sshManager.executeCommand(ctx.serverId, command, cwd || null);
    return out.timed_out ? REMOTE_TIMEOUT_TEXT : commandReport(out);
  }
  const out = await invoke('execute_command', { command, cwd: cwd || null });
  return out.timed_out ? LOCAL_TIMEOUT_TEXT : commandReport(out);
};
