// @vitest-environment node
// The self-diagnosis's rules on program results, and the service with a
// stand-in for the back end's command runner on the manual clock.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { debugLog } from '../logger';
import { ManualClock } from '../../base/testing/manualClock';
import { setTransport } from '../../platform';
import type { CommandOutput } from '../../platform/commands';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import {
  countCompile,
  countLint,
  countTypeCheck,
  overallSeverity,
  SelfDiagnostic,
  shorten,
  type SelfDiagnosticSeverity,
} from './selfDiagnostic';

const run = (stdout: string, exitCode: number, stderr = '') => ({ stdout, stderr, exitCode });
const tsLines = (n: number) => Array.from({ length: n }, (_, i) => `src/a.ts(${i + 1},1): error TS2322: Falsch.`).join('\n');

describe('the lint check', () => {
  it.each([
    ['3 problems, 1 error and 2 warnings', run('\n✖ 3 problems (1 error, 2 warnings)\n', 1), { ok: false, severity: 'warning', errorCount: 1, warningCount: 2 }],
    ['25 errors', run('✖ 25 problems (25 errors, 0 warnings)', 1), { ok: false, severity: 'error', errorCount: 25, warningCount: 0 }],
    ['20 errors', run('✖ 20 problems (20 errors, 0 warnings)', 1), { ok: false, severity: 'warning', errorCount: 20 }],
    ['warnings only', run('✖ 1 problem (0 errors, 1 warning)', 0), { ok: true, severity: 'warning', errorCount: 0, warningCount: 1 }],
    ['a clean run', run('', 0), { ok: true, severity: 'ok', errorCount: 0, warningCount: 0 }],
    ['the summary on standard error', run('', 1, '2 problems (2 errors, 0 warnings)'), { ok: false, errorCount: 2 }],
    ['a failure without a summary (no lint script)', run('', 1, 'npm error Missing script: "lint"'), { ok: false, severity: 'warning', errorCount: 1, warningCount: 0 }],
    ['a program that cannot start', run('', -1, 'sh: 1: npm: not found'), { ok: false, errorCount: 1 }],
  ])('%s', (_what, result, expected) => {
    expect(countLint(result, false)).toMatchObject(expected);
    expect(countLint(result, false).fixedByAutofix).toBeUndefined();
  });

  it.each([
    ['the fixable count when fixing', '✖ 5 problems (4 errors, 1 warning)\n  3 errors and 1 warning potentially fixable with the `--fix` option.', 3],
    ['one error', '1 problem (1 error, 0 warnings)\n  1 error and 0 warnings potentially fixable', 1],
    ['nothing fixable', '✖ 1 problem (1 error, 0 warnings)', 0],
  ])('%s', (_what, text, fixed) => {
    expect(countLint(run(text, 1), true).fixedByAutofix).toBe(fixed);
  });
});

describe('the type check', () => {
  it.each([
    ['12 TS errors and a failed exit', run(tsLines(12), 2), { ok: false, severity: 'error', errorCount: 12 }],
    ['4 TS errors', run(tsLines(4), 2), { ok: false, severity: 'warning', errorCount: 4 }],
    ['10 TS errors', run(tsLines(10), 2), { severity: 'warning', errorCount: 10 }],
    ['a clean run', run('', 0), { ok: true, severity: 'ok', errorCount: 0, warningCount: 0 }],
    ['a program that cannot start', run('', -1, 'sh: 1: npx: not found'), { ok: false, severity: 'warning', errorCount: 0 }],
    ['lines without a code', run('error: something\nerror TS: x', 1), { errorCount: 0 }],
  ])('%s', (_what, result, expected) => {
    expect(countTypeCheck(result)).toMatchObject(expected);
  });
});

describe('the compile check', () => {
  it.each([
    ['warnings and exit 0', run('warning: a.cpp:1:1: x\nwarning: b.cpp:2:2: y', 0), { ok: true, severity: 'warning', errorCount: 0, warningCount: 2 }],
    ['an error and a warning', run('error: a.cpp:3:1: x\nwarning: a.cpp:2:2: y\n  note: z', 1), { ok: false, severity: 'error', errorCount: 1, warningCount: 1 }],
    ['a clean run', run('', 0), { ok: true, severity: 'ok' }],
    ['a program that cannot start', run('', -1, 'sh: 1: python3: not found'), { ok: false, severity: 'error', errorCount: 0 }],
  ])('%s', (_what, result, expected) => {
    expect(countCompile(result)).toMatchObject(expected);
  });
});

describe('shorten and overallSeverity', () => {
  it('keeps 20,000 of 25,000 characters and names the 5,000 cut off', () => {
    const out = shorten('x'.repeat(25_000));
    expect(out).toBe(`${'x'.repeat(20_000)}\n... [5000 bytes truncated]`);
  });

  it('leaves 20,000 characters as they are', () => {
    expect(shorten('y'.repeat(20_000))).toBe('y'.repeat(20_000));
  });

  it.each<[SelfDiagnosticSeverity[], SelfDiagnosticSeverity]>([
    [['ok', 'warning', 'critical', 'error'], 'critical'],
    [['ok', 'error', 'warning'], 'error'],
    [['ok', 'warning'], 'warning'],
    [['ok', 'ok'], 'ok'],
    [[], 'ok'],
  ])('%j -> %s', (severities, overall) => {
    expect(overallSeverity(severities.map((severity) => ({ severity })))).toBe(overall);
  });
});

describe('the service', () => {
  let clock: ManualClock;
  let commands: string[];
  let answer: (command: string) => CommandOutput | Promise<never>;
  let info: ReturnType<typeof vi.spyOn>;
  let warn: ReturnType<typeof vi.spyOn>;
  let error: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    clock = new ManualClock();
    setClock(clock);
    commands = [];
    answer = () => ({ stdout: '', stderr: '', exit_code: 0, timed_out: false });
    setTransport(async (cmd, args) => {
      if (cmd !== 'execute_command') throw new Error(`unerwartet: ${cmd}`);
      const a = args as { command: string; cwd?: unknown; timeoutMs: number };
      commands.push(`${a.command} | cwd=${a.cwd ?? '-'} | ${a.timeoutMs}`);
      clock.time += 1000;
      return answer(a.command);
    });
    setSettingOverrides({ BACKEND_CHECK_NAME: 'cpp', BACKEND_CHECK_PROGRAM: 'python3', BACKEND_CHECK_ARGS: 'scripts/check-syntax.py build/cc.json', BACKEND_CHECK_DIR: 'backend' });
    info = vi.spyOn(debugLog, 'info').mockImplementation(() => {});
    warn = vi.spyOn(debugLog, 'warn').mockImplementation(() => {});
    error = vi.spyOn(debugLog, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    setClock(null);
    setTransport(null);
    resetSettingOverrides();
    vi.restoreAllMocks();
  });

  it('runs the three programs one after another, quoted, without a folder and with their time-outs', async () => {
    const report = await new SelfDiagnostic().run({ autofix: true });
    expect(commands).toEqual([
      "'npm' 'run' '--silent' 'lint' '--' '--fix' | cwd=- | 90000",
      "'npx' '--no-install' 'tsc' '--noEmit' | cwd=- | 120000",
      "cd -- backend && {\n'python3' 'scripts/check-syntax.py' 'build/cc.json'\n} | cwd=- | 180000",
    ]);
    expect(report.checks.map((c) => [c.name, c.command, c.durationMs])).toEqual([
      ['eslint', 'npm run --silent lint -- --fix', 1000],
      ['typescript', 'npx --no-install tsc --noEmit', 1000],
      ['cpp', 'python3 scripts/check-syntax.py', 1000],
    ]);
    expect(report).toMatchObject({
      runId: `diag_${Date.parse('2026-12-01T10:00:00.000Z')}`,
      startedAt: '2026-12-01T10:00:00.000Z',
      finishedAt: '2026-12-01T10:00:03.000Z',
      totalDurationMs: 3000,
      overallSeverity: 'ok',
    });
    expect(info).toHaveBeenCalledWith('self-diagnostic', `Starte Selbst-Diagnose (runId=${report.runId}, autofix=true)`);
    expect(info).toHaveBeenCalledWith('self-diagnostic', 'Selbst-Diagnose fertig: ok (0E, 0W, 0 fixes)', {
      runId: report.runId,
      totalDurationMs: 3000,
    });
  });

  it('programs that cannot start, time out or are refused give exit code -1 and a failed check', async () => {
    answer = (command) => {
      if (command.includes('npm')) return { stdout: '', stderr: 'sh: 1: npm: not found', exit_code: 127, timed_out: false };
      if (command.includes('tsc')) return { stdout: '', stderr: 'Befehl Timeout ueberschritten', exit_code: null, timed_out: true };
      return Promise.reject('Verbindung verloren');
    };
    const report = await new SelfDiagnostic().run();
    expect(report.checks.map((c) => [c.name, c.ok, c.severity, c.output])).toEqual([
      ['eslint', false, 'warning', '\nsh: 1: npm: not found'],
      ['typescript', false, 'warning', '\nTimeout nach 120000ms'],
      ['cpp', false, 'error', '\nVerbindung verloren'],
    ]);
    expect(report).toMatchObject({ overallSeverity: 'error', errorCount: 1, warningCount: 0, autoFixesApplied: 0, criticalCount: 0 });
  });

  it('sums the counts and the fixes over the checks', async () => {
    answer = (command) => {
      if (command.includes('lint')) return { stdout: '✖ 3 problems (1 error, 2 warnings)\n  1 error and 0 warnings potentially fixable', stderr: '', exit_code: 1, timed_out: false };
      if (command.includes('tsc')) return { stdout: tsLines(12), stderr: '', exit_code: 2, timed_out: false };
      return { stdout: 'warning: a.cpp:1:1: x\n', stderr: '', exit_code: 0, timed_out: false };
    };
    const report = await new SelfDiagnostic().run({ autofix: true });
    expect(report).toMatchObject({ overallSeverity: 'error', errorCount: 13, warningCount: 3, autoFixesApplied: 1 });
  });

  it('keeps the last report and gives it to every listener; a throwing listener is logged and the rest still hear it', async () => {
    const service = new SelfDiagnostic();
    expect(service.lastReport).toBeNull();
    const heard: string[] = [];
    service.onReport(() => {
      throw new Error('kaputt');
    });
    const stop = service.onReport((r) => heard.push(r.runId));
    const first = await service.run();
    expect(service.lastReport).toBe(first);
    expect(heard).toEqual([first.runId]);
    expect(warn).toHaveBeenCalledWith('self-diagnostic', 'Listener error', { err: 'kaputt' });
    stop();
    await service.run();
    expect(heard).toEqual([first.runId]);
  });

  it('a check that crashes is logged under its name and left out', async () => {
    setSettingOverrides({ BACKEND_CHECK_NAME: 'cpp', BACKEND_CHECK_PROGRAM: ' ' });
    const report = await new SelfDiagnostic().run();
    expect(report.checks.map((c) => c.name)).toEqual(['eslint', 'typescript']);
    expect(error).toHaveBeenCalledWith('self-diagnostic', 'cpp-Check crashed', { err: 'BACKEND_CHECK_PROGRAM ist leer' });
  });

  it('startPeriodic twice leaves one period; stopPeriodic ends it', async () => {
    const service = new SelfDiagnostic();
    service.startPeriodic();
    service.startPeriodic(5);
    expect(clock.pending).toBe(1);
    expect(info).toHaveBeenCalledWith('self-diagnostic', 'Periodische Diagnose gestartet (30 min)');
    expect(info).toHaveBeenCalledWith('self-diagnostic', 'Periodische Diagnose gestartet (5 min)');
    await vi.waitFor(() => expect(commands).toHaveLength(6));
    clock.advance(5 * 60_000);
    await vi.waitFor(() => expect(commands).toHaveLength(9));
    service.stopPeriodic();
    expect(clock.pending).toBe(0);
    expect(info).toHaveBeenCalledWith('self-diagnostic', 'Periodische Diagnose gestoppt');
    info.mockClear();
    service.stopPeriodic();
    expect(info).not.toHaveBeenCalled();
  });
});
