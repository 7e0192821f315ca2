// The Windows server tools: one PowerShell script each, run on the server
// named by `server_id` (whatever the active project) and answered as the
// command report.
import {
  certificateScript,
  encodedPowerShellLine,
  iisScript,
  plainPowerShellErrors,
  powerShellSecretForms,
  serviceScript,
} from '../../platform/lines/windowsServer';
import { sshManager } from '../../services/panels/sshManager';
import { commandReport } from '../commandReport';
import { inputText, type ToolArm } from './armTypes';
import { numberInput } from './localLines';

export const SCRIPT_TIMEOUT_MS = 30_000;
const MASK = '***';

function serverOf(input: Record<string, unknown>): string {
  const serverId = inputText(input, 'server_id');
  if (!serverId) throw new Error('server_id is required');
  return serverId;
}

function operationOf(input: Record<string, unknown>): string {
  const operation = inputText(input, 'operation');
  if (!operation) throw new Error('operation is required');
  return operation;
}

/** Runs the script; an error stream in PowerShell's CLIXML form comes back as its plain text. */
async function runScript(serverId: string, script: string, timeoutMs: number) {
  const out = await sshManager.executeCommand(serverId, encodedPowerShellLine(script), null, timeoutMs);
  return out.stderr ? { ...out, stderr: plainPowerShellErrors(out.stderr) } : out;
}

export const powershellRemote: ToolArm = async (input) => {
  const serverId = serverOf(input);
  const command = inputText(input, 'command');
  if (!command) throw new Error('command is required');
  const requested = numberInput(input, 'timeout_ms', SCRIPT_TIMEOUT_MS);
  const out = await runScript(serverId, command, requested > 0 ? requested : SCRIPT_TIMEOUT_MS);
  return commandReport(out, { markTimeout: true });
};

export const manageIis: ToolArm = async (input) => {
  const serverId = serverOf(input);
  const operation = operationOf(input);
  const script = iisScript({
    operation,
    site: inputText(input, 'site_name'),
    binding: inputText(input, 'binding'),
    certificateHash: inputText(input, 'certificate_hash'),
    appPool: inputText(input, 'app_pool'),
  });
  if (script === null) throw new Error(`Unbekannte IIS-Operation: ${operation}`);
  return commandReport(await runScript(serverId, script, SCRIPT_TIMEOUT_MS));
};

export const manageService: ToolArm = async (input) => {
  const serverId = serverOf(input);
  const operation = operationOf(input);
  const script = serviceScript({
    operation,
    service: inputText(input, 'service_name'),
    startupType: inputText(input, 'startup_type'),
  });
  if (script === null) throw new Error(`Unbekannte Service-Operation: ${operation}`);
  return commandReport(await runScript(serverId, script, SCRIPT_TIMEOUT_MS));
};

export const manageCertificate: ToolArm = async (input) => {
  const serverId = serverOf(input);
  const operation = operationOf(input);
  const password = inputText(input, 'pfx_password');
  const script = certificateScript({
    operation,
    thumbprint: inputText(input, 'thumbprint'),
    pfxPath: inputText(input, 'pfx_path'),
    pfxPassword: password,
    cerPath: inputText(input, 'cer_path'),
    site: inputText(input, 'site_name'),
    hostname: inputText(input, 'hostname'),
    csrDetails: inputText(input, 'csr_details'),
  });
  if (script === null) throw new Error(`Unbekannte Zertifikat-Operation: ${operation}`);
  const report = commandReport(await runScript(serverId, script, SCRIPT_TIMEOUT_MS));
  // PowerShell's error records quote the failing script line; the password never reaches the AI.
  if (!password) return report;
  return powerShellSecretForms(password).reduce((text, form) => text.split(form).join(MASK), report);
};

export const WINDOWS_SERVER_ARMS: Record<string, ToolArm> = {
  powershell_remote: powershellRemote,
  manage_iis: manageIis,
  manage_service: manageService,
  manage_certificate: manageCertificate,
};
