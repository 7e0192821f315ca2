// What follows a successful tool call: refresh events for the panels, the
// process list, diagnostics and a follow-up task after failed tests, the
// terminal echo and the template notice. Nothing here fails the call.
import { useActivityStore, type Diagnostic } from '../services/chat/activityStore';
import { useTaskStore } from '../services/hub/taskStore';
import { useProcessStore } from '../services/panels/processStore';

export const GIT_REFRESH_TOOLS: ReadonlySet<string> = new Set([
  'git_status',
  'git_commit',
  'git_diff',
  'git_branch',
  'git_log',
  'git_push',
]);
export const PACKAGE_REFRESH_TOOLS: ReadonlySet<string> = new Set(['package_manage']);
export const DASHBOARD_REFRESH_TOOLS: ReadonlySet<string> = new Set(['write_file', 'edit_file', 'create_project']);

export const MAX_DIAGNOSTICS = 100;
export const TERMINAL_ECHO_CHARS = 5000;

const text = (v: unknown): string => (v === undefined || v === null ? '' : String(v));

function dispatch(name: string, detail?: unknown): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
}

const COMPILER_LINE = /([^:()]+\.[a-z]+)\((\d+),(\d+)\):\s*([eE][rR][rR][oO][rR]|[wW][aA][rR][nN][iI][nN][gG])\s+\w+:\s*(.*)$/;
const LINTER_LINE = /^\s*(\S+\.[a-z]+)\s+(\d+):(\d+)\s+(error|warning)\s+(.*)$/;
const TEST_LINE = /^FAILED\s+([^:]+)::(\S+)\s*-\s*(.*)$/;

/** The problems of compiler, linter and test output, one per matching line. */
export function readDiagnostics(output: string): Diagnostic[] {
  const found: Diagnostic[] = [];
  for (const line of output.split(/\r?\n/)) {
    let m = COMPILER_LINE.exec(line);
    if (m) {
      found.push({
        file: m[1].trim(),
        line: Number(m[2]),
        column: Number(m[3]),
        severity: m[4].toLowerCase() === 'error' ? 'Error' : 'Warning',
        message: m[5].trim(),
      });
      continue;
    }
    m = LINTER_LINE.exec(line);
    if (m) {
      found.push({
        file: m[1],
        line: Number(m[2]),
        column: Number(m[3]),
        severity: m[4] === 'error' ? 'Error' : 'Warning',
        message: m[5],
      });
      continue;
    }
    m = TEST_LINE.exec(line);
    if (m) found.push({ file: m[1], line: 0, column: 0, severity: 'Error', message: `${m[2]}: ${m[3]}` });
  }
  return found;
}

/** The new diagnostics first, then the old ones no new one repeats; at most 100. */
export function mergeDiagnostics(fresh: Diagnostic[], existing: Diagnostic[]): Diagnostic[] {
  const same = (a: Diagnostic, b: Diagnostic) => a.file === b.file && a.line === b.line && a.message === b.message;
  const kept = existing.filter((old) => !fresh.some((n) => same(n, old)));
  return [...fresh, ...kept].slice(0, MAX_DIAGNOSTICS);
}

/** Reads the problems of a check's output into the activity store's diagnostics. Never throws. */
export function parseToolDiagnostics(toolName: string, output: string): void {
  try {
    const fresh = readDiagnostics(text(output));
    if (fresh.length === 0 && toolName !== 'auto_fix') return;
    const store = useActivityStore.getState();
    store.setDiagnostics(mergeDiagnostics(fresh, store.diagnostics));
  } catch {
    // diagnostics are a help, never a failure
  }
}

/**
 * Whether a test run's output reports a failure: a "FAILED" line, or a count
 * above zero before "failed" ("2 failed"). A summary such as "5 passed;
 * 0 failed" reports none.
 */
export function reportsTestFailure(output: string): boolean {
  if (output.includes('FAILED')) return true;
  for (const m of output.matchAll(/(?<![\d.])(\d+)\s+failed/gi)) if (Number(m[1]) > 0) return true;
  return false;
}

function createFollowUpTask(input: Record<string, unknown>, output: string): void {
  const parts = text(input.path).split('/');
  const name = parts[parts.length - 1] || 'Projekt';
  const failing = output
    .split(/\r?\n/)
    .filter((l) => l.includes('FAILED') || l.includes('Error'))
    .slice(0, 3)
    .join('\n');
  try {
    void useTaskStore
      .getState()
      .createTask({
        title: `Test-Fehler beheben: ${name}`,
        description: `Automatisch erstellt nach fehlgeschlagenen Tests:\n${failing}`,
        priority: 4,
        source: 'morvik_desktop',
      })
      .catch(() => {});
  } catch {
    // a task that cannot be created is left out
  }
}

function processSideEffect(input: Record<string, unknown>): void {
  const store = useProcessStore.getState();
  const action = text(input.action);
  if (action === 'start_server') {
    const command = text(input.command);
    if (!command) return;
    const now = Date.now();
    store.addProcess({
      id: `agent-proc-${now}`,
      name: command.slice(0, 40),
      command,
      projectPath: text(input.path),
      status: 'running',
      output: [],
      startedAt: now,
      maxOutputLines: 200,
      autoRestart: false,
    });
    return;
  }
  if (action !== 'stop_server' && action !== 'kill') return;
  const port = Number(input.port);
  const name = text(input.name);
  let target;
  if (input.port !== undefined && input.port !== null && input.port !== '' && Number.isFinite(port) && port !== 0) {
    target = store.getProcessByPort(port);
  } else if (name) {
    target = store.processes.filter((p) => !p.projectPath).find((p) => p.name.includes(name));
  }
  if (target) store.updateProcess(target.id, { status: 'stopped' });
}

/** Runs after every successful tool call; never throws. */
export function applyToolSideEffects(toolName: string, input: Record<string, unknown>, output: string): void {
  try {
    const args = input ?? {};
    const out = text(output);
    if (GIT_REFRESH_TOOLS.has(toolName)) return dispatch('morvik:refresh-git');
    if (PACKAGE_REFRESH_TOOLS.has(toolName)) return dispatch('morvik:refresh-packages');
    if (DASHBOARD_REFRESH_TOOLS.has(toolName)) {
      dispatch('morvik:refresh-dashboard');
      if (toolName === 'create_project') {
        dispatch('morvik:template-created', { name: text(args.name), template: text(args.template), path: text(args.path) });
      }
      return;
    }
    if (toolName === 'process_manage') return processSideEffect(args);
    if ((toolName === 'run_tests' || toolName === 'auto_fix') && out) {
      parseToolDiagnostics(toolName, out);
      if (reportsTestFailure(out)) createFollowUpTask(args, out);
      return;
    }
    if (toolName === 'run_command' && out) {
      dispatch('morvik:terminal-output', { command: text(args.command), output: out.slice(0, TERMINAL_ECHO_CHARS) });
    }
  } catch {
    // side effects never fail the call
  }
}
