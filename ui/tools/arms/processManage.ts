// process_manage: lists and ends processes, checks and frees TCP ports, starts
// and stops servers, all on this machine whatever the active project. Names
// are matched in the process table here; only checked pids and ports, and the
// start command (a command line by purpose), reach a command line.
import {
  detachedStartLine,
  isProcessId,
  isTcpPort,
  killLine,
  killPortLine,
  portSocketsLine,
  PROCESS_TABLE_LINE,
} from '../../platform/commandLines';
import { inputText, type ToolArm } from './armTypes';
import { runLine } from './localLines';
import { parseProcessTable, pidsByName, rowsByPrefix } from './processTable';

export const PROCESS_TIMEOUT_MS = 5_000;
export const PORT_KILL_TIMEOUT_MS = 8_000;

export const NO_PROCESSES = 'Keine Prozesse gefunden';
export const NAME_OR_PID_REQUIRED = 'name oder pid erforderlich';
export const NAME_OR_PORT_REQUIRED = 'name oder port erforderlich';
export const PORT_REQUIRED = 'port erforderlich';
export const COMMAND_REQUIRED = 'command erforderlich';

/** The "Fehler: " answer (an output, not a failure) when no process bears the name. */
export const noProcessNamed = (name: string): string => `Fehler: Kein Prozess mit dem Namen "${name}" gefunden`;

const WHOLE_NUMBER = /^\s*[0-9]+\s*$/;

/**
 * A number input: undefined when it is absent, null or empty; else the number
 * given, or the number a text of digits spells; NaN for anything else.
 */
function numberGiven(input: Record<string, unknown>, key: string): number | undefined {
  const v = input?.[key];
  if (v === undefined || v === null || v === '') return undefined;
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && WHOLE_NUMBER.test(v)) return Number(v);
  return Number.NaN;
}

function portOf(input: Record<string, unknown>): number {
  const port = numberGiven(input, 'port');
  if (!isTcpPort(port)) throw new Error(PORT_REQUIRED);
  return port;
}

async function processTable() {
  const out = await runLine(PROCESS_TABLE_LINE, null, PROCESS_TIMEOUT_MS);
  return parseProcessTable(out.stdout);
}

/** The kill line for a name, or null when no process bears it. */
async function killByNameLine(name: string): Promise<string | null> {
  return killLine(pidsByName(await processTable(), name));
}

const succeeded = (out: { exit_code: number | null }): boolean => out.exit_code === 0;

async function list(name: string): Promise<string> {
  const table = await processTable();
  const rows = name ? rowsByPrefix(table, name) : table.rows;
  if (rows.length === 0) return NO_PROCESSES;
  return [table.header, ...rows.map((r) => r.line)].join('\n');
}

async function kill(input: Record<string, unknown>, name: string): Promise<string> {
  const pid = numberGiven(input, 'pid');
  let line: string | null;
  if (pid !== undefined) {
    if (!isProcessId(pid)) throw new Error(NAME_OR_PID_REQUIRED);
    line = killLine([pid]);
  } else if (name) {
    line = await killByNameLine(name);
    if (line === null) return noProcessNamed(name);
  } else {
    throw new Error(NAME_OR_PID_REQUIRED);
  }
  const out = await runLine(line!, null, PROCESS_TIMEOUT_MS);
  if (succeeded(out)) return `Prozess beendet: ${name || pid}`;
  return `Fehler: ${`${out.stdout} ${out.stderr}`.trim()}`;
}

async function portCheck(input: Record<string, unknown>): Promise<string> {
  const port = portOf(input);
  const out = await runLine(portSocketsLine(port)!, null, PROCESS_TIMEOUT_MS);
  const lines = out.stdout.trim();
  return lines ? `Port ${port} belegt:\n${lines}` : `Port ${port} frei`;
}

async function portKill(input: Record<string, unknown>): Promise<string> {
  const port = portOf(input);
  const out = await runLine(killPortLine(port)!, null, PORT_KILL_TIMEOUT_MS);
  if (succeeded(out)) return `Port ${port} freigegeben`;
  return `Konnte Port ${port} nicht freigeben: ${out.stderr.trim() || out.stdout.trim()}`;
}

async function startServer(input: Record<string, unknown>): Promise<string> {
  const command = inputText(input, 'command');
  if (!command) throw new Error(COMMAND_REQUIRED);
  const out = await runLine(detachedStartLine(command, inputText(input, 'path')), null, PROCESS_TIMEOUT_MS);
  // Only entering the folder can fail here: nothing was started then.
  if (!succeeded(out)) throw new Error(`Start fehlgeschlagen: ${out.stderr.trim() || out.stdout.trim()}`);
  return `Server gestartet: ${command}\n${out.stdout}`;
}

async function stopServer(input: Record<string, unknown>, name: string): Promise<string> {
  let out;
  if (numberGiven(input, 'port') !== undefined) {
    out = await runLine(killPortLine(portOf(input))!, null, PORT_KILL_TIMEOUT_MS);
  } else if (name) {
    const line = await killByNameLine(name);
    if (line === null) return noProcessNamed(name);
    out = await runLine(line, null, PROCESS_TIMEOUT_MS);
  } else {
    throw new Error(NAME_OR_PORT_REQUIRED);
  }
  if (succeeded(out)) return 'Server gestoppt';
  return `Fehler: ${out.stderr.trim() || out.stdout.trim()}`;
}

export const processManage: ToolArm = async (input) => {
  const action = inputText(input, 'action');
  const name = inputText(input, 'name').trim();
  switch (action) {
    case 'list':
      return list(name);
    case 'kill':
      return kill(input, name);
    case 'port_check':
      return portCheck(input);
    case 'port_kill':
      return portKill(input);
    case 'start_server':
      return startServer(input);
    case 'stop_server':
      return stopServer(input, name);
    default:
      throw new Error(`Unbekannte process_manage Aktion: ${action}`);
  }
};
