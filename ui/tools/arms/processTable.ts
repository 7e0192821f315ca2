// The process table that `process_manage` reads: one `ps` table of pid, name
// and command line. Names are filtered here, so no name a caller gives ever
// reaches a command line.

/** The kernel keeps at most this many characters of a process name. */
export const PROCESS_NAME_MAX = 15;

export interface ProcessRow {
  pid: number;
  /** The name as the kernel keeps it. */
  name: string;
  /** The row as `ps` printed it. */
  line: string;
}

export interface ProcessTable {
  header: string;
  rows: ProcessRow[];
}

// pid, the state letter, the name padded to 15 and the command line, one blank apart
const FIXED_ROW = /^\s*(\d+) (\S) (.{15}) (.*)$/;
// a name wider than its column (characters that take two columns)
const LOOSE_ROW = /^\s*(\d+) (\S) (\S+)\s/;
/** The state of a process that has ended but was not yet collected by its parent. */
const ENDED = 'Z';

/**
 * Reads the output of PROCESS_TABLE_LINE; lines of another form are skipped,
 * and so are processes that have already ended.
 */
export function parseProcessTable(stdout: string): ProcessTable {
  const lines = stdout.split('\n').filter((l) => l.trim() !== '');
  const header = lines.shift() ?? '';
  const rows: ProcessRow[] = [];
  for (const line of lines) {
    const m = FIXED_ROW.exec(line) ?? LOOSE_ROW.exec(line);
    if (!m || m[2] === ENDED) continue;
    rows.push({ pid: Number(m[1]), name: m[3].trimEnd(), line });
  }
  return { header, rows };
}

/** The name as the kernel would keep it: its first 15 characters. */
export const kernelName = (name: string): string => name.slice(0, PROCESS_NAME_MAX);

/** The rows whose name begins with `prefix`, in any case. */
export function rowsByPrefix(table: ProcessTable, prefix: string): ProcessRow[] {
  const p = kernelName(prefix).toLowerCase();
  return table.rows.filter((r) => r.name.toLowerCase().startsWith(p));
}

/** The pids of the rows whose name equals `name` (a longer name compared by its first 15 characters). */
export function pidsByName(table: ProcessTable, name: string): number[] {
  const n = kernelName(name);
  return table.rows.filter((r) => r.name === n).map((r) => r.pid);
}
