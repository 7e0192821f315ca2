// @vitest-environment node
// One self-diagnosis with real programs: the command host works in a
// temporary folder that holds a front end (a lint script printing ESLint's
// summary, a tsconfig whose sources have type errors, the TypeScript compiler
// of this front end) and a C++ back end with one error and one warning,
// checked by the repository's syntax-check script over its compile commands.
import { mkdirSync, mkdtempSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { REPO_ROOT, startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { SelfDiagnostic } from './selfDiagnostic';

let host: CommandHost;
let dir: string;

beforeAll(async () => {
  dir = realpathSync(mkdtempSync(join(tmpdir(), 'morvik-selfdiag-')));
  writeFileSync(
    join(dir, 'package.json'),
    JSON.stringify({
      name: 'selfdiag-fixture',
      private: true,
      scripts: { lint: "printf '\\n/x/src/a.ts\\n  1:7  error  unused\\n\\n✖ 3 problems (1 error, 2 warnings)\\n'; exit 1" },
    }),
  );
  mkdirSync(join(dir, 'node_modules', '.bin'), { recursive: true });
  symlinkSync(join(REPO_ROOT, 'ui', 'node_modules', '@typescript', 'native'), join(dir, 'node_modules', 'typescript'));
  symlinkSync('../typescript/bin/tsc', join(dir, 'node_modules', '.bin', 'tsc'));
  writeFileSync(join(dir, 'tsconfig.json'), JSON.stringify({ compilerOptions: { strict: true, noEmit: true }, include: ['src'] }));
  mkdirSync(join(dir, 'src'));
  writeFileSync(join(dir, 'src', 'a.ts'), 'export const a: string = 1;\nexport const b: number = "x";\n');

  const backend = join(dir, 'backend');
  mkdirSync(backend);
  writeFileSync(join(backend, 'main.cpp'), 'int main() {\n  int unused = 1;\n  return missing_name;\n}\n');
  writeFileSync(
    join(backend, 'compile_commands.json'),
    JSON.stringify([{ directory: backend, command: 'g++ -std=c++20 -Wall -o main.o -c main.cpp', file: 'main.cpp' }]),
  );
  setSettingOverrides({
    BACKEND_CHECK_NAME: 'cpp',
    BACKEND_CHECK_PROGRAM: 'python3',
    BACKEND_CHECK_ARGS: `${join(REPO_ROOT, 'scripts', 'check-syntax.py')} compile_commands.json`,
    BACKEND_CHECK_DIR: 'backend',
  });
  host = await startCommandHost({
    cwd: dir,
    env: { PATH: '/usr/local/bin:/usr/bin:/bin', npm_config_offline: 'true', npm_config_update_notifier: 'false' },
  });
}, 30000);
afterAll(async () => {
  resetSettingOverrides();
  await host?.stop();
  rmSync(dir, { recursive: true, force: true });
});

it('reports the counts, severities and durations of the three checks', async () => {
  const report = await new SelfDiagnostic().run();
  const byName = Object.fromEntries(report.checks.map((c) => [c.name, c]));
  expect(report.checks.map((c) => c.name)).toEqual(['eslint', 'typescript', 'cpp']);
  expect(byName.eslint).toMatchObject({ ok: false, severity: 'warning', errorCount: 1, warningCount: 2 });
  expect(byName.eslint.fixedByAutofix).toBeUndefined();
  expect(byName.eslint.output).toContain('✖ 3 problems (1 error, 2 warnings)');
  expect(byName.typescript).toMatchObject({ ok: false, severity: 'warning', errorCount: 2, warningCount: 0 });
  expect(byName.typescript.output).toMatch(/src\/a\.ts\(1,14\): error TS2322/);
  expect(byName.cpp).toMatchObject({ ok: false, severity: 'error', errorCount: 1, warningCount: 1, command: `python3 ${join(REPO_ROOT, 'scripts', 'check-syntax.py')}` });
  expect(byName.cpp.output).toMatch(/^error: main\.cpp:3:10: .*missing_name/m);
  expect(byName.cpp.output).toMatch(/^warning: main\.cpp:2:7: .*unused/m);
  for (const c of report.checks) {
    expect(c.durationMs).toBeGreaterThan(0);
    expect(Date.parse(c.timestamp)).toBeGreaterThanOrEqual(Date.parse(report.startedAt));
  }
  expect(report).toMatchObject({ overallSeverity: 'error', errorCount: 4, warningCount: 3, criticalCount: 0, autoFixesApplied: 0 });
  expect(report.totalDurationMs).toBeGreaterThanOrEqual(report.checks.reduce((n, c) => n + c.durationMs, 0));
}, 120000);
