// What the process panel does with a command: start it in the project folder
// through `execute_command`, stop it by its port, restart it. A command still
// running when the start time-out ends is taken for a background server: it
// stays "running" while the program goes on (the command runner leaves it).
import { getClock } from '../../base/clock';
import { invoke } from '../../platform';
import { PROGRAM_NAMES, stopPortLine } from '../../platform/commandLines';
import { MAX_OUTPUT_LINES, useProcessStore, type ProcessEntry } from '../../services/panels/processStore';
import { runInFolder } from './projectFolder';

export const PROCESS_START_TIMEOUT_MS = 60_000;
export const BACKGROUND_NOTE = '[Prozess laeuft im Hintergrund]';

export interface QuickCommand {
  command: string;
  port?: number;
}

export const QUICK_COMMANDS: readonly QuickCommand[] = [
  { command: 'npm run dev', port: 5173 },
  { command: 'npm start', port: 3000 },
  { command: `${PROGRAM_NAMES.python} manage.py runserver`, port: 8000 },
  { command: 'cargo run' },
  { command: 'go run .' },
];

let startTimeoutMs = PROCESS_START_TIMEOUT_MS;

/** Shortens the start time-out (tests); null puts the 60 s back. */
export function setProcessStartTimeout(ms: number | null): void {
  startTimeoutMs = ms ?? PROCESS_START_TIMEOUT_MS;
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** "proc-{ms}-{3 random base-36 characters}". */
export function newProcessId(now: number): string {
  let suffix = '';
  while (suffix.length < 3) suffix += Math.floor(Math.random() * 36).toString(36);
  return `proc-${now}-${suffix}`;
}

/** The first three blank-separated words of the command. */
export function processName(command: string): string {
  return command.split(/\s+/).filter(Boolean).slice(0, 3).join(' ');
}

/**
 * The port field's value: none when it is empty, the number when it is a
 * whole number from 1 to 65535, else the German reason it is refused.
 */
export function parsePortField(text: string): { ok: true; port?: number } | { ok: false; error: string } {
  const value = text.trim();
  if (value === '') return { ok: true };
  const port = Number(value);
  if (/^\d+$/.test(value) && port >= 1 && port <= 65535) return { ok: true, port };
  return { ok: false, error: `Ungueltiger Port: ${value} (erlaubt ist eine ganze Zahl von 1 bis 65535)` };
}

/**
 * Starts a command in `folder` as a new entry and resolves with its id when
 * the answer is in: "stopped" for exit code 0, "error" for any other code or a
 * refused call, "running" when the start time-out ended the wait.
 */
export async function startProcess(command: string, port: number | undefined, folder: string): Promise<string> {
  const store = useProcessStore.getState();
  const now = getClock().now();
  const entry: ProcessEntry = {
    id: newProcessId(now),
    name: processName(command),
    command,
    projectPath: folder,
    status: 'starting',
    output: [],
    startedAt: now,
    ...(port !== undefined ? { port } : {}),
    maxOutputLines: MAX_OUTPUT_LINES,
    autoRestart: false,
  };
  store.addProcess(entry);
  try {
    const result = await runInFolder(folder, command, { timeoutMs: startTimeoutMs });
    const text = `${result.stdout ?? ''}${result.stderr ?? ''}`.trim();
    const { appendOutput, updateProcess } = useProcessStore.getState();
    if (text) appendOutput(entry.id, text);
    if (result.timed_out) {
      updateProcess(entry.id, { status: 'running' });
      appendOutput(entry.id, BACKGROUND_NOTE);
    } else {
      updateProcess(entry.id, { status: result.exit_code === 0 ? 'stopped' : 'error' });
    }
  } catch (err) {
    useProcessStore.getState().updateProcess(entry.id, { status: 'error', output: [errorText(err)] });
  }
  return entry.id;
}

/**
 * Stops an entry: with a port, the processes listening on it are ended; then
 * it is marked "stopped". An entry without a usable port is only marked. When
 * the stop line cannot be run at all, the entry is removed.
 */
export async function stopProcess(entry: ProcessEntry): Promise<void> {
  const line = entry.port !== undefined && entry.port !== null ? stopPortLine(entry.port) : null;
  if (line !== null) {
    try {
      // The line names no file of the folder: it runs even when the folder is gone.
      await invoke('execute_command', { command: line, cwd: entry.projectPath });
    } catch {
      useProcessStore.getState().removeProcess(entry.id);
      return;
    }
  }
  useProcessStore.getState().updateProcess(entry.id, { status: 'stopped' });
}

/** Stops the entry, then starts its command and port again as a new entry; resolves with the new id. */
export async function restartProcess(entry: ProcessEntry): Promise<string> {
  await stopProcess(entry);
  const port = entry.port !== undefined && entry.port !== null ? entry.port : undefined;
  return startProcess(entry.command, port, entry.projectPath);
}
