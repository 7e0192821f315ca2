// The text many arms make of a CommandOutput: standard output, "[stderr] "
// with standard error, and always the exit code; capped. A tail, when given,
// follows the exit code and is capped with the rest.
import { truncateToolOutput } from './toolGuards';
import type { CommandOutput } from './types';

export const TIMEOUT_LINE = '[TIMEOUT]';

/**
 * `markTimeout`: a run that timed out gets the line "[TIMEOUT]" before the exit code.
 * `tail`: text added after the exit code, inside the cap.
 */
export function commandReport(
  out: CommandOutput,
  { markTimeout = false, tail = '' }: { markTimeout?: boolean; tail?: string } = {},
): string {
  const lines: string[] = [];
  if (out.stdout) lines.push(out.stdout);
  if (out.stderr) lines.push(`[stderr] ${out.stderr}`);
  if (markTimeout && out.timed_out) lines.push(TIMEOUT_LINE);
  lines.push(`[exit code: ${out.exit_code === null || out.exit_code === undefined ? 'unknown' : out.exit_code}]`);
  return truncateToolOutput(lines.join('\n') + tail);
}
