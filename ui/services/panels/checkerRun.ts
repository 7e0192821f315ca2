// Runs one checker program for the live diagnostics and the self-diagnosis:
// the line (every value quoted already, ui/platform/commandLines.ts) goes to
// `execute_command` with the checker's time-out. The result never rejects:
// a time-out, a rejected call or a program that cannot be started give exit
// code -1 with the reason as standard error. A time-out ends the wait only;
// the back end lets the program run on and reaps it.
import { getClock } from '../../base/clock';
import { invoke } from '../../platform';
import { inFolder } from '../../platform/commandLines';

export interface CheckerRun {
  stdout: string;
  stderr: string;
  exitCode: number;
  durationMs: number;
}

export interface CheckerRunOptions {
  /** The folder to run in; left out, the program's own working folder. */
  folder?: string | null;
  timeoutMs: number;
  /** The standard error of a run that timed out. */
  timeoutText: string;
}

/** The exit code with which /bin/sh reports a program it cannot find or start. */
const SH_NOT_FOUND = 127;

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export async function runChecker(line: string, options: CheckerRunOptions): Promise<CheckerRun> {
  const clock = getClock();
  const started = clock.now();
  const folder = options.folder || null;
  const finish = (stdout: string, stderr: string, exitCode: number): CheckerRun => ({
    stdout,
    stderr,
    exitCode,
    durationMs: Math.max(0, clock.now() - started),
  });
  try {
    const out = await invoke('execute_command', {
      command: folder ? inFolder(folder, line) : line,
      cwd: folder,
      timeoutMs: options.timeoutMs,
    });
    if (out.timed_out) return finish('', options.timeoutText, -1);
    if (out.exit_code === SH_NOT_FOUND) return finish('', out.stderr, -1);
    return finish(out.stdout, out.stderr, out.exit_code ?? -1);
  } catch (err) {
    return finish('', errorText(err), -1);
  }
}

const MISSING = /ENOENT|not found|not recognized|No such file|cannot find the (?:path|file)|command not found/i;

/** Whether a run failed because its checker is not installed. */
export function isCheckerMissing(run: Pick<CheckerRun, 'exitCode' | 'stderr'>): boolean {
  return run.exitCode === -1 && MISSING.test(run.stderr);
}
