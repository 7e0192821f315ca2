// The two helpers the app-testing service reaches the machine with: a command
// line run to its end, and a file read that never fails.
import { invoke } from '../../platform';

export interface CommandLineResult {
  stdout: string;
  stderr: string;
  /** Exit code 0 and no time-out. */
  ok: boolean;
}

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/**
 * Runs a command line through `execute_command`. Never throws: a refused call
 * answers an empty `stdout`, the refusal as `stderr` and `ok` false.
 */
export async function runCommandLine(command: string, cwd?: string | null, timeoutMs = 10_000): Promise<CommandLineResult> {
  try {
    const out = await invoke('execute_command', { command, cwd: cwd ?? null, timeoutMs });
    return {
      stdout: out?.stdout ?? '',
      stderr: out?.stderr ?? '',
      ok: out?.exit_code === 0 && !out?.timed_out,
    };
  } catch (err) {
    return { stdout: '', stderr: errorText(err), ok: false };
  }
}

/** The file's text, or "" when it cannot be read. */
export async function readTextOrEmpty(path: string): Promise<string> {
  try {
    return await invoke('read_file_content', { path });
  } catch {
    return '';
  }
}

/** `name` inside `folder`, with "/" between them (a trailing "/" of the folder is not doubled). */
export function inProject(folder: string, name: string): string {
  const base = folder.replace(/\\/g, '/');
  return base.endsWith('/') ? `${base}${name}` : `${base}/${name}`;
}
