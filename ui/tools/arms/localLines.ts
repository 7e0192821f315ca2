// Running the lines of the git, command, build, test, package and project
// tools on this machine, and reading their numeric inputs.
import { invoke } from '../../platform';
import { inFolder } from '../../platform/commandLines';
import type { CommandOutput } from '../types';
import { inputText } from './armTypes';

/**
 * Runs a line through `execute_command`, in `folder` when one is given: a
 * folder that cannot be entered stops the line instead of running it in the
 * back end's own working folder.
 */
export function runLine(line: string, folder: string | null, timeoutMs: number | null): Promise<CommandOutput> {
  return invoke('execute_command', { command: folder ? inFolder(folder, line) : line, cwd: null, timeoutMs });
}

/** A whole number from whatever was given; the default when it is empty or no number. */
export function numberInput(input: Record<string, unknown>, key: string, fallback: number): number {
  const raw = inputText(input, key).trim();
  if (!raw) return fallback;
  const n = Number(raw);
  return Number.isFinite(n) ? Math.trunc(n) : fallback;
}

/** The path with "/" separators. */
export const slashed = (path: string): string => path.replace(/\\/g, '/');

/** The exit code as the reports write it. */
export const exitText = (out: CommandOutput): string =>
  out.exit_code === null || out.exit_code === undefined ? 'unknown' : String(out.exit_code);
