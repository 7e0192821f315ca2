// Reading compiler messages out of the output of a build or a type check.
import { getClock } from '../../base/clock';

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
