// The self-diagnosis: checks this program's own sources with three checks,
// one after the other (the front end's lint script, its type check and the
// back end's compile check), counts errors and warnings, keeps shortened
// output and durations in one report, keeps the last report and hands each
// report to its listeners. The programs run in the program's own working
// folder through `execute_command`; nothing here rejects.
import { getClock, isoUtc, type TimerId } from '../../base/clock';
import { debugLog } from '../logger';
import { selfCheckLines } from '../../platform/commandLines';
import { getSetting } from '../../platform/settings';
import { runChecker, type CheckerRun } from './checkerRun';

export type SelfDiagnosticSeverity = 'ok' | 'warning' | 'error' | 'critical';

export interface SelfDiagnosticCheck {
  name: string;
  command: string;
  ok: boolean;
  severity: SelfDiagnosticSeverity;
  durationMs: number;
  errorCount: number;
  warningCount: number;
  fixedByAutofix?: number;
  output: string;
  timestamp: string;
}

export interface SelfDiagnosticReport {
  runId: string;
  startedAt: string;
  finishedAt: string;
  totalDurationMs: number;
  overallSeverity: SelfDiagnosticSeverity;
  checks: SelfDiagnosticCheck[];
  autoFixesApplied: number;
  criticalCount: number;
  errorCount: number;
  warningCount: number;
}

export interface RunOptions {
  autofix?: boolean;
}

export type ReportListener = (report: SelfDiagnosticReport) => void;

const CATEGORY = 'self-diagnostic';
export const LINT_TIMEOUT_MS = 90_000;
export const TYPECHECK_TIMEOUT_MS = 120_000;
export const COMPILE_TIMEOUT_MS = 180_000;
export const MAX_OUTPUT = 20_000;
export const DEFAULT_PERIOD_MINUTES = 30;

/** The first 20,000 characters and a note naming how many were cut. */
export function shorten(text: string): string {
  if (text.length <= MAX_OUTPUT) return text;
  return `${text.slice(0, MAX_OUTPUT)}\n... [${text.length - MAX_OUTPUT} bytes truncated]`;
}

type ProgramResult = Pick<CheckerRun, 'stdout' | 'stderr' | 'exitCode'>;
/** What a check's rules make of a program's result. */
type Counted = Pick<SelfDiagnosticCheck, 'ok' | 'severity' | 'errorCount' | 'warningCount' | 'fixedByAutofix'>;

const SUMMARY = /(\d+)\s+problems?\s+\((\d+)\s+errors?,\s+(\d+)\s+warnings?\)/;
const FIXABLE = /(\d+)\s+errors?\s+and\s+\d+\s+warnings?\s+potentially\s+fixable/;

/**
 * The lint check's counts from ESLint's summary. A run that fails without a
 * summary (no lint script, a crashed linter, a time-out) counts as one error:
 * it did not pass.
 */
export function countLint(run: ProgramResult, autofix: boolean): Counted {
  const text = `${run.stdout}\n${run.stderr}`;
  const summary = SUMMARY.exec(text);
  let errorCount = summary ? Number(summary[2]) : 0;
  const warningCount = summary ? Number(summary[3]) : 0;
  if (!summary && run.exitCode !== 0) errorCount = 1;
  const counted: Counted = {
    ok: errorCount === 0,
    severity: errorCount === 0 ? (warningCount > 0 ? 'warning' : 'ok') : errorCount > 20 ? 'error' : 'warning',
    errorCount,
    warningCount,
  };
  if (autofix) {
    const fixable = FIXABLE.exec(text);
    counted.fixedByAutofix = fixable ? Number(fixable[1]) : 0;
  }
  return counted;
}

/** The type check's counts: one error per line with a TypeScript error code. */
export function countTypeCheck(run: ProgramResult): Counted {
  const text = `${run.stdout}\n${run.stderr}`;
  const errorCount = text.split('\n').filter((l) => /error TS\d+:/.test(l)).length;
  const ok = run.exitCode === 0;
  return { ok, severity: ok ? 'ok' : errorCount > 10 ? 'error' : 'warning', errorCount, warningCount: 0 };
}

/** The compile check's counts: lines beginning with "error" and with "warning". */
export function countCompile(run: ProgramResult): Counted {
  const lines = `${run.stdout}\n${run.stderr}`.split('\n');
  const errorCount = lines.filter((l) => l.startsWith('error')).length;
  const warningCount = lines.filter((l) => l.startsWith('warning')).length;
  const ok = run.exitCode === 0;
  return { ok, severity: ok ? (warningCount > 0 ? 'warning' : 'ok') : 'error', errorCount, warningCount };
}

const RANK: SelfDiagnosticSeverity[] = ['critical', 'error', 'warning'];

export function overallSeverity(checks: ReadonlyArray<Pick<SelfDiagnosticCheck, 'severity'>>): SelfDiagnosticSeverity {
  return RANK.find((s) => checks.some((c) => c.severity === s)) ?? 'ok';
}

/** The compile check of the back end as the settings define it. */
export function compileCheckSettings(): { name: string; program: string; args: string[]; folder: string } {
  return {
    name: getSetting('BACKEND_CHECK_NAME').trim() || 'cpp',
    program: getSetting('BACKEND_CHECK_PROGRAM').trim(),
    args: getSetting('BACKEND_CHECK_ARGS').split(/\s+/).filter(Boolean),
    folder: getSetting('BACKEND_CHECK_DIR').trim(),
  };
}

interface CheckPlan {
  name: string;
  command: string;
  line: string;
  timeoutMs: number;
  count: (run: ProgramResult) => Counted;
}

/** Each check with the name its crash is logged under, and how to make it. */
function plans(autofix: boolean): Array<{ label: () => string; make: () => CheckPlan }> {
  return [
    {
      label: () => 'ESLint',
      make: () => {
        const args = selfCheckLines.lintArgs(autofix);
        return {
          name: 'eslint',
          command: `npm ${args.join(' ')}`,
          line: selfCheckLines.line('npm', args),
          timeoutMs: LINT_TIMEOUT_MS,
          count: (run) => countLint(run, autofix),
        };
      },
    },
    {
      label: () => 'TypeScript',
      make: () => {
        const args = selfCheckLines.typeCheckArgs();
        return {
          name: 'typescript',
          command: `npx ${args.join(' ')}`,
          line: selfCheckLines.line('npx', args),
          timeoutMs: TYPECHECK_TIMEOUT_MS,
          count: countTypeCheck,
        };
      },
    },
    {
      label: () => compileCheckSettings().name,
      make: () => {
        const c = compileCheckSettings();
        if (!c.program) throw new Error('BACKEND_CHECK_PROGRAM ist leer');
        return {
          name: c.name,
          command: [c.program, ...c.args.slice(0, 1)].join(' '),
          line: selfCheckLines.line(c.program, c.args, c.folder),
          timeoutMs: COMPILE_TIMEOUT_MS,
          count: countCompile,
        };
      },
    },
  ];
}

export class SelfDiagnostic {
  private last: SelfDiagnosticReport | null = null;
  private timer: TimerId | null = null;
  private listeners: ReportListener[] = [];

  get lastReport(): SelfDiagnosticReport | null {
    return this.last;
  }

  onReport(listener: ReportListener): () => void {
    this.listeners.push(listener);
    return () => {
      this.listeners = this.listeners.filter((l) => l !== listener);
    };
  }

  async run(options: RunOptions = {}): Promise<SelfDiagnosticReport> {
    const clock = getClock();
    const autofix = options.autofix === true;
    const started = clock.now();
    const runId = `diag_${started}`;
    debugLog.info(CATEGORY, `Starte Selbst-Diagnose (runId=${runId}, autofix=${autofix})`);
    const checks: SelfDiagnosticCheck[] = [];
    for (const plan of plans(autofix)) {
      try {
        const p = plan.make();
        const run = await runChecker(p.line, { timeoutMs: p.timeoutMs, timeoutText: `Timeout nach ${p.timeoutMs}ms` });
        checks.push({
          name: p.name,
          command: p.command,
          ...p.count(run),
          durationMs: run.durationMs,
          output: shorten(`${run.stdout}\n${run.stderr}`),
          timestamp: isoUtc(clock.now()),
        });
      } catch (err) {
        debugLog.error(CATEGORY, `${crashLabel(plan.label)}-Check crashed`, { err: err instanceof Error ? err.message : String(err) });
      }
    }
    const finished = clock.now();
    const sum = (pick: (c: SelfDiagnosticCheck) => number) => checks.reduce((n, c) => n + pick(c), 0);
    const report: SelfDiagnosticReport = {
      runId,
      startedAt: isoUtc(started),
      finishedAt: isoUtc(finished),
      totalDurationMs: finished - started,
      overallSeverity: overallSeverity(checks),
      checks,
      autoFixesApplied: sum((c) => c.fixedByAutofix ?? 0),
      criticalCount: checks.filter((c) => c.severity === 'critical').length,
      errorCount: sum((c) => c.errorCount),
      warningCount: sum((c) => c.warningCount),
    };
    this.last = report;
    for (const listener of [...this.listeners]) {
      try {
        listener(report);
      } catch (err) {
        debugLog.warn(CATEGORY, 'Listener error', { err: err instanceof Error ? err.message : String(err) });
      }
    }
    debugLog.info(
      CATEGORY,
      `Selbst-Diagnose fertig: ${report.overallSeverity} (${report.errorCount}E, ${report.warningCount}W, ${report.autoFixesApplied} fixes)`,
      { runId, totalDurationMs: report.totalDurationMs },
    );
    return report;
  }

  /** Runs now and then every `minutes`; a running period is replaced. */
  startPeriodic(minutes = DEFAULT_PERIOD_MINUTES, options: RunOptions = {}): void {
    const clock = getClock();
    if (this.timer !== null) clock.clearInterval(this.timer);
    void this.run(options);
    this.timer = clock.setInterval(() => void this.run(options), minutes * 60_000);
    debugLog.info(CATEGORY, `Periodische Diagnose gestartet (${minutes} min)`);
  }

  stopPeriodic(): void {
    if (this.timer === null) return;
    getClock().clearInterval(this.timer);
    this.timer = null;
    debugLog.info(CATEGORY, 'Periodische Diagnose gestoppt');
  }
}

function crashLabel(label: () => string): string {
  try {
    return label();
  } catch {
    return 'Compile';
  }
}

export const selfDiagnostic = new SelfDiagnostic();
