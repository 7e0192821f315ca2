// The checkers of the live diagnostics: Python's compile check, ESLint of the
// project, node's syntax check, the JSON parser and the project's TypeScript
// compiler. Each runs through `execute_command` with its own time-out; a
// checker that is not installed, a time-out, an unreadable file or output
// that cannot be read give no findings: a run that failed as a run (exit
// code -1: not started, timed out, call rejected) is never read as the
// checker's verdict. Nothing here throws.
//
// Files are read through `read_file_content`: the page's own file operations
// reach only the home and data folders, and projects lie anywhere.
import { invoke } from '../../platform';
import { checkerLines, PYTHON_CHECKERS } from '../../platform/commandLines';
import type { Diagnostic } from '../chat/activityStore';
import { isCheckerMissing, runChecker, type CheckerRun } from './checkerRun';

/** Time-outs of the checkers in milliseconds. */
export interface CheckerTimeouts {
  python: number;
  eslint: number;
  node: number;
  project: number;
  /** Any other checker. */
  default: number;
}

export const CHECKER_TIMEOUTS: Readonly<CheckerTimeouts> = {
  python: 20_000,
  eslint: 40_000,
  node: 15_000,
  project: 180_000,
  default: 30_000,
};

export const TIMEOUT_TEXT = 'timeout';
export const MAX_MESSAGE = 200;
const MAX_ESLINT_TEXT = 180;

/** The last segment of a path, "/" and "\" both separating. */
export function fileName(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : path;
}

const cut = (text: string, max = MAX_MESSAGE): string => text.slice(0, max);

const errorFinding = (path: string, message: string, line: number, column = 0): Diagnostic => ({
  file: fileName(path),
  severity: 'Error',
  message: cut(message),
  line,
  column,
});

async function readText(path: string): Promise<string | null> {
  try {
    return await invoke('read_file_content', { path });
  } catch {
    return null;
  }
}

/** The number of lines of `text` up to (not including) the character at `position`. */
function lineAt(text: string, position: number): number {
  return text.slice(0, position).split('\n').length;
}

/** The finding of a JSON text, or none when it parses (or is blank). */
export function jsonFinding(path: string, text: string): Diagnostic[] {
  if (text.trim() === '') return [];
  try {
    JSON.parse(text);
    return [];
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    const byLine = /line\s*(\d+)/i.exec(message);
    const byPosition = /position\s*(\d+)/i.exec(message);
    const line = byLine ? Number(byLine[1]) : byPosition ? lineAt(text, Number(byPosition[1])) : 0;
    return [errorFinding(path, `JSON: ${cut(message)}`, line)];
  }
}

/** The finding of a failed Python compile check. */
export function pythonFinding(path: string, run: Pick<CheckerRun, 'stdout' | 'stderr'>): Diagnostic {
  const text = `${run.stderr}\n${run.stdout}`;
  const at = /File "[^"]*", line (\d+)/.exec(text);
  const kind = /(SyntaxError|IndentationError|TabError):\s*(.+)/.exec(text);
  let message: string;
  if (kind) message = `${kind[1]}: ${kind[2].trim()}`;
  else {
    const lines = text.trimEnd().split('\n');
    message = lines[lines.length - 1] || 'py_compile fehlgeschlagen';
  }
  return errorFinding(path, message, at ? Number(at[1]) : 0);
}

/** node's stack frames ("    at ...") name node's own files with their lines; they never locate the error. */
const STACK_FRAME = /^\s+at\s.*$/gm;

/** The finding of a failed node syntax check. */
export function nodeFinding(path: string, run: Pick<CheckerRun, 'stdout' | 'stderr'>): Diagnostic {
  const text = `${run.stderr}\n${run.stdout}`;
  const located = text.replace(STACK_FRAME, '');
  const at = /:(\d+):(\d+)/.exec(located) ?? /:(\d+)/.exec(located);
  const syntax = /SyntaxError:.*/.exec(text);
  const firstLine = text.split('\n').find((l) => l.trim() !== '');
  const message = syntax ? syntax[0] : firstLine ?? 'Syntaxfehler';
  return errorFinding(path, message, at ? Number(at[1]) : 0);
}

interface EslintMessage {
  ruleId?: string | null;
  severity?: number;
  fatal?: boolean;
  message?: string;
  line?: number;
  column?: number;
}

/** The findings of ESLint's JSON report, or null when the output holds no report. */
export function eslintFindings(path: string, stdout: string): Diagnostic[] | null {
  const start = stdout.indexOf('[');
  if (start < 0) return null;
  let results: unknown;
  try {
    results = JSON.parse(stdout.slice(start));
  } catch {
    return null;
  }
  if (!Array.isArray(results)) return null;
  const found: Diagnostic[] = [];
  for (const result of results as Array<{ filePath?: string; messages?: EslintMessage[] }>) {
    const file = fileName(result?.filePath || path);
    for (const m of Array.isArray(result?.messages) ? result.messages : []) {
      const text = cut(String(m?.message ?? ''), MAX_ESLINT_TEXT);
      found.push({
        file,
        severity: m?.severity === 2 || m?.fatal ? 'Error' : 'Warning',
        message: cut(m?.ruleId ? `${text} (${m.ruleId})` : text),
        line: typeof m?.line === 'number' ? m.line : 0,
        column: typeof m?.column === 'number' ? m.column : 0,
      });
    }
  }
  return found;
}

const TSC_LINE = /^([^\s:()]+\.[A-Za-z0-9]+)\((\d+),(\d+)\):\s*(\w*(?:error|warning)\w*)\s+([^\s:]+):\s*(.*)$/i;

/** The findings of the TypeScript compiler's output. */
export function tscFindings(text: string): Diagnostic[] {
  const found: Diagnostic[] = [];
  for (const raw of text.split('\n')) {
    const m = TSC_LINE.exec(raw.replace(/\r$/, ''));
    if (!m) continue;
    found.push({
      file: fileName(m[1]),
      severity: m[4].toLowerCase().includes('error') ? 'Error' : 'Warning',
      message: cut(m[6].trim()),
      line: Number(m[2]),
      column: Number(m[3]),
    });
  }
  return found;
}

export class LiveChecks {
  readonly timeouts: CheckerTimeouts;

  constructor(timeouts: Partial<CheckerTimeouts> = {}) {
    this.timeouts = { ...CHECKER_TIMEOUTS, ...timeouts };
  }

  private run(line: string, folder: string | null | undefined, timeoutMs: number): Promise<CheckerRun> {
    return runChecker(line, { folder, timeoutMs, timeoutText: TIMEOUT_TEXT });
  }

  async checkJson(path: string): Promise<Diagnostic[]> {
    const text = await readText(path);
    return text === null ? [] : jsonFinding(path, text);
  }

  async checkPython(path: string, folder?: string | null): Promise<Diagnostic[]> {
    for (const interpreter of PYTHON_CHECKERS) {
      const run = await this.run(checkerLines.pyCompile(interpreter, path), folder, this.timeouts.python);
      if (isCheckerMissing(run)) continue;
      return run.exitCode === 0 || run.exitCode === -1 ? [] : [pythonFinding(path, run)];
    }
    return [];
  }

  async checkNode(path: string, folder?: string | null): Promise<Diagnostic[]> {
    const run = await this.run(checkerLines.nodeCheck(path), folder, this.timeouts.node);
    if (run.exitCode === 0 || run.exitCode === -1) return [];
    return [nodeFinding(path, run)];
  }

  /** ESLint of the project; without a report, JavaScript falls back to node's check. */
  async checkEslint(path: string, folder?: string | null, nodeFallback = false): Promise<Diagnostic[]> {
    const run = await this.run(checkerLines.eslint(path), folder, this.timeouts.eslint);
    const found = eslintFindings(path, run.stdout);
    if (found) return found;
    return nodeFallback ? this.checkNode(path, folder) : [];
  }

  async checkProject(folder: string): Promise<Diagnostic[]> {
    try {
      const root = folder.replace(/[\\/]+$/, '') || '/';
      if ((await readText(`${root === '/' ? '' : root}/tsconfig.json`)) === null) return [];
      const run = await this.run(checkerLines.tscProject(), root, this.timeouts.project);
      if (run.exitCode === 0 || run.exitCode === -1) return [];
      return tscFindings(`${run.stdout}\n${run.stderr}`);
    } catch {
      return [];
    }
  }
}
