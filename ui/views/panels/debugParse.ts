// Reading compiler messages out of the output of a build or a type check.
import { getClock } from '../../base/clock';
import type { CommandOutput } from '../../platform/commands';

export interface DebugEntry {
  id: string;
  message: string;
  file?: string;
  line?: number;
  column?: number;
  type: 'error' | 'warning';
  source: 'build';
  timestamp: number;
}

// "file(12,5): error message" and "file:3:1: warning message". The file part
// is the shortest text before the position; "error" and "warning" count in
// lower case only.
const PAREN_FORM = /^(.+?)\((\d+),(\d+)\):\s*(error|warning)\s+(.+)$/;
const COLON_FORM = /^(.+?):(\d+):(\d+):\s*(error|warning)\s+(.+)$/;
// "file(12,5): error TS1005: text" of the TypeScript compiler.
const TSC_FORM = /^(.+?)\((\d+),(\d+)\):\s*error\s+(TS\d+):\s*(.+)$/;

function randomPart(): string {
  return Math.random().toString(36).slice(2, 5).padEnd(3, '0');
}

function linesOf(text: string): string[] {
  return text.split(/\r?\n/);
}

/** The messages of a build run, in line order. */
export function parseBuildOutput(text: string, now = getClock().now()): DebugEntry[] {
  const out: DebugEntry[] = [];
  for (const line of linesOf(text)) {
    const m = PAREN_FORM.exec(line) ?? COLON_FORM.exec(line);
    if (!m) continue;
    out.push({
      id: `build-${now}-${randomPart()}`,
      message: m[5],
      file: m[1],
      line: Number(m[2]),
      column: Number(m[3]),
      type: m[4] as 'error' | 'warning',
      source: 'build',
      timestamp: now,
    });
  }
  return out;
}

/** The messages of a type check ("TSnnnn: text"), in line order. */
export function parseTscOutput(text: string, now = getClock().now()): DebugEntry[] {
  const out: DebugEntry[] = [];
  for (const line of linesOf(text)) {
    const m = TSC_FORM.exec(line);
    if (!m) continue;
    out.push({
      id: `tsc-${now}-${randomPart()}`,
      message: `${m[4]}: ${m[5]}`,
      file: m[1],
      line: Number(m[2]),
      column: Number(m[3]),
      type: 'error',
      source: 'build',
      timestamp: now,
    });
  }
  return out;
}

/** The one entry of a build run whose call was rejected. */
export function failedBuildEntry(error: unknown, now = getClock().now()): DebugEntry {
  return { id: `err-${now}`, message: String(error), type: 'error', source: 'build', timestamp: now };
}

/** The path an entry's file is opened at, or null when a relative file has no project folder. */
export function entryPath(file: string, folder: string | null): string | null {
  if (file.startsWith('/') || file.includes(':')) return file;
  return folder ? `${folder}/${file}` : null;
}

/** How many of the last output lines a failed check shows. */
export const FAILED_CHECK_TAIL_LINES = 10;

function lastLines(out: CommandOutput): string {
  const lines = `${out.stdout}\n${out.stderr}`.split(/\r?\n/).filter((l) => l.trim() !== '');
  return lines.slice(-FAILED_CHECK_TAIL_LINES).join('\n');
}

/**
 * The entry of a check that ran without success and gave no message to read:
 * its program could not run (exit codes 126 and 127 of the shell), it timed
 * out, or it failed without compiler lines. Null when the check passed or its
 * messages were read. The message ends with the output's last lines.
 */
export function failedCheckEntry(line: string, out: CommandOutput, found: number, now = getClock().now()): DebugEntry | null {
  if (found > 0 || out.exit_code === 0) return null;
  let head: string;
  if (out.timed_out) head = `${line}: Zeitlimit ueberschritten, keine Meldungen erkannt`;
  else if (out.exit_code === 126 || out.exit_code === 127) head = `${line} konnte nicht ausgefuehrt werden (Exit-Code ${out.exit_code})`;
  else head = `${line} fehlgeschlagen (Exit-Code ${out.exit_code ?? 'unbekannt'}), keine Meldungen erkannt`;
  const tail = lastLines(out);
  return { id: `err-${now}-${randomPart()}`, message: tail ? `${head}:\n${tail}` : head, type: 'error', source: 'build', timestamp: now };
}

/** The entry of a check whose call was rejected (the back end could not run it). */
export function rejectedCheckEntry(line: string, error: unknown, now = getClock().now()): DebugEntry {
  return { id: `err-${now}-${randomPart()}`, message: `${line} konnte nicht ausgefuehrt werden: ${String(error)}`, type: 'error', source: 'build', timestamp: now };
}
