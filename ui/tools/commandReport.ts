// The text many arms make of a CommandOutput: standard output, "[stderr] "
// with standard error, and always the exit code; capped.
import { truncateToolOutput } from './toolGuards';
import type { CommandOutput } from './types';

export function commandReport(out: CommandOutput): string {
  const lines: string[] = [];
  if (out.stdout) lines.push(out.stdout);
  if (out.stderr) lines.push(`[stderr] ${out.stderr}`);
  lines.push(`[exit code: ${out.exit_code === null || out.exit_code === undefined ? 'unknown' : out.exit_code}]`);
  return truncateToolOutput(lines.join('\n'));
}
