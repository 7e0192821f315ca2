// @vitest-environment node
// The live diagnostics with the real checkers (python3, node, npx, the
// TypeScript compiler of this front end) run by the real back end through the
// command host, on files in temporary folders.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { debugLog } from '../logger';
import { setTransport } from '../../platform';
import { REPO_ROOT, startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { isCheckerMissing } from './checkerRun';
import { eslintFindings, LiveChecks, nodeFinding, tscFindings } from './liveChecks';
import { fileKind, liveDiagnostics } from './liveDiagnostics';

const SYSTEM_PATH = '/usr/local/bin:/usr/bin:/bin';
const OFFLINE = { npm_config_offline: 'true', npm_config_update_notifier: 'false', npm_config_fund: 'false' };
const UI_MODULES = join(REPO_ROOT, 'ui', 'node_modules');

let host: CommandHost;
let bare: CommandHost;
let dir: string;
let fakeBin: string;

function file(name: string, text: string): string {
  const path = join(dir, name);
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, text);
  return path;
}

/** A project folder with the TypeScript compiler of this front end in its node_modules. */
function tsProject(name: string, withConfig: boolean): string {
  const root = join(dir, name);
  mkdirSync(join(root, 'node_modules', '.bin'), { recursive: true });
  symlinkSync(join(UI_MODULES, '@typescript', 'native'), join(root, 'node_modules', 'typescript'));
  symlinkSync('../typescript/bin/tsc', join(root, 'node_modules', '.bin', 'tsc'));
  if (withConfig) {
    writeFileSync(join(root, 'tsconfig.json'), JSON.stringify({ compilerOptions: { strict: true, noEmit: true }, include: ['src'] }));
  }
  mkdirSync(join(root, 'src'));
  writeFileSync(join(root, 'src', 'ok.ts'), 'export const fine: number = 1;\n');
  writeFileSync(join(root, 'src', 'bad.ts'), 'export const n: number = 1;\nexport const s: string = n;\n');
  return root;
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'morvik-live-'));
  // A PATH on which neither python3 nor python exists, and "node" outlives any short time-out.
  fakeBin = join(dir, 'fakebin');
  mkdirSync(fakeBin);
  writeFileSync(join(fakeBin, 'node'), '#!/bin/sh\nexec /bin/sleep 20\n');
  chmodSync(join(fakeBin, 'node'), 0o755);
  [host, bare] = await Promise.all([
    startCommandHost({ env: { PATH: SYSTEM_PATH, ...OFFLINE } }),
    startCommandHost({ env: { PATH: fakeBin }, install: false }),
  ]);
}, 30000);
afterAll(async () => {
  await Promise.all([host?.stop(), bare?.stop()]);
  rmSync(dir, { recursive: true, force: true });
});

/** Runs `body` with the bridge on the host whose PATH has only the fake programs. */
async function onBareHost<T>(body: () => Promise<T>): Promise<T> {
  setTransport(bare.transport);
  try {
    return await body();
  } finally {
    setTransport(host.transport);
  }
}

describe('file kinds', () => {
  it.each([
    ['a.ts', 'typescript'],
    ['B.TSX', 'typescript'],
    ['c.mts', 'typescript'],
    ['c.cts', 'typescript'],
    ['d.js', 'javascript'],
    ['e.JSX', 'javascript'],
    ['f.mjs', 'javascript'],
    ['g.cjs', 'javascript'],
    ['h.py', 'python'],
    ['i.Json', 'json'],
    ['notes.txt', null],
    ['Makefile', null],
    ['archive.json.bak', null],
  ])('%s is %s', (path, kind) => {
    expect(fileKind(path)).toBe(kind);
    expect(liveDiagnostics.isCheckable(path)).toBe(kind !== null);
  });

  it('a plain text file is not checked', async () => {
    const calls = vi.fn(host.transport);
    setTransport(calls);
    try {
      expect(await liveDiagnostics.checkFile(file('notes.txt', 'def (\n'), dir)).toEqual([]);
      expect(calls).not.toHaveBeenCalled();
    } finally {
      setTransport(host.transport);
    }
  });
});

describe('checkJson', () => {
  it('a trailing comma gives one error with its line', async () => {
    const path = file('bad.json', '{\n  "a": 1,\n  "b": 2,\n}\n');
    const found = await liveDiagnostics.checkFile(path, dir);
    expect(found).toHaveLength(1);
    expect(found[0]).toMatchObject({ file: 'bad.json', severity: 'Error', line: 4, column: 0 });
    expect(found[0].message).toMatch(/^JSON: /);
  });

  it.each([
    ['an empty file', 'empty.json', ''],
    ['a blank file', 'blank.json', '  \n\n'],
    ['valid JSON', 'good.json', '{"a": [1, 2]}'],
  ])('%s gives nothing', async (_what, name, text) => {
    expect(await liveDiagnostics.checkJson(file(name, text))).toEqual([]);
  });

  it('a file that cannot be read gives nothing', async () => {
    expect(await liveDiagnostics.checkJson(join(dir, 'missing.json'))).toEqual([]);
  });
});

describe('checkPython', () => {
  it('a missing colon gives the SyntaxError with its line', async () => {
    const path = file('py/bad.py', 'x = 1\n\ndef f()\n    return x\n');
    const found = await liveDiagnostics.checkFile(path, join(dir, 'py'));
    expect(found).toHaveLength(1);
    expect(found[0]).toMatchObject({ file: 'bad.py', severity: 'Error', line: 3, column: 0 });
    expect(found[0].message).toMatch(/^SyntaxError: /);
  });

  it('a correct file gives nothing', async () => {
    expect(await liveDiagnostics.checkPython(file('py/good.py', 'def f():\n    return 1\n'), dir)).toEqual([]);
  });

  it('with neither interpreter on PATH gives nothing', async () => {
    const path = file('py/bad2.py', 'def f()\n');
    expect(await onBareHost(() => liveDiagnostics.checkPython(path, dir))).toEqual([]);
  });

  it('a path with a blank, a quote and $(...) reaches the checker as one argument and runs nothing else', async () => {
    const name = `we ird'$(touch PWNED)\`touch PWNED2\`.py`;
    const path = file(join('quoted', name), 'if True\n    pass\n');
    const found = await liveDiagnostics.checkFile(path, join(dir, 'quoted'));
    expect(found).toEqual([expect.objectContaining({ file: name, line: 1, severity: 'Error' })]);
    expect(existsSync(join(dir, 'quoted', 'PWNED'))).toBe(false);
    expect(existsSync(join(dir, 'quoted', 'PWNED2'))).toBe(false);
    expect(readdirSync(dir).filter((n) => n.startsWith('PWNED'))).toEqual([]);
  });

  it('a path beginning with "-" is read as a file, not as an option', async () => {
    file('dash/-x.py', 'def f()\n');
    const found = await liveDiagnostics.checkPython('-x.py', join(dir, 'dash'));
    expect(found).toEqual([expect.objectContaining({ file: '-x.py', line: 1 })]);
  });
});

describe('checkEslint and the node fallback', () => {
  it('a JavaScript file with a syntax error and no ESLint falls back to node --check with its line', async () => {
    const root = join(dir, 'js-plain');
    const path = file('js-plain/broken.js', 'const a = 1;\nconst b = ;\n');
    const found = await liveDiagnostics.checkFile(path, root);
    expect(found).toHaveLength(1);
    expect(found[0]).toMatchObject({ file: 'broken.js', severity: 'Error', line: 2, column: 0 });
    expect(found[0].message).toMatch(/^SyntaxError: /);
  });

  it('a correct JavaScript file gives nothing', async () => {
    expect(await liveDiagnostics.checkFile(file('js-plain/fine.js', 'export const a = 1;\n'), join(dir, 'js-plain'))).toEqual([]);
  });

  it('a TypeScript file without ESLint gives nothing', async () => {
    const path = file('js-plain/broken.ts', 'const a: number = ;\n');
    expect(await liveDiagnostics.checkFile(path, join(dir, 'js-plain'))).toEqual([]);
  });

  it("the project's ESLint report gives its messages, a rule id in parentheses at the end", async () => {
    const root = join(dir, 'js-eslint');
    mkdirSync(join(root, 'node_modules', '.bin'), { recursive: true });
    const report = [
      {
        filePath: join(root, 'src', 'app.js'),
        messages: [
          { ruleId: 'no-unused-vars', severity: 2, message: "'x' is assigned a value but never used.", line: 3, column: 7 },
          { ruleId: null, severity: 1, message: 'File ignored by default.' },
          { ruleId: null, fatal: true, severity: 1, message: 'Parsing error: Unexpected token', line: 9, column: 2 },
          { ruleId: 'max-len', severity: 1, message: 'y'.repeat(300), line: 1, column: 1 },
        ],
      },
    ];
    const eslint = join(root, 'node_modules', '.bin', 'eslint');
    writeFileSync(eslint, `#!/bin/sh\nprintf '%s\\n' ${JSON.stringify(JSON.stringify(report)).replace(/\$/g, '\\$')}\nexit 1\n`);
    chmodSync(eslint, 0o755);
    const found = await liveDiagnostics.checkFile(file('js-eslint/src/app.js', 'let x = 1;\n'), root);
    expect(found).toEqual([
      { file: 'app.js', severity: 'Error', message: "'x' is assigned a value but never used. (no-unused-vars)", line: 3, column: 7 },
      { file: 'app.js', severity: 'Warning', message: 'File ignored by default.', line: 0, column: 0 },
      { file: 'app.js', severity: 'Error', message: 'Parsing error: Unexpected token', line: 9, column: 2 },
      { file: 'app.js', severity: 'Warning', message: `${'y'.repeat(180)} (max-len)`, line: 1, column: 1 },
    ]);
  });

  it('a checker that outlives a shortened time-out gives nothing, and the call returns at the time-out', async () => {
    const path = file('slow/broken.js', 'function f( {\n');
    const checks = new LiveChecks({ node: 400 });
    const started = Date.now();
    const found = await onBareHost(() => checks.checkNode(path, join(dir, 'slow')));
    const took = Date.now() - started;
    expect(found).toEqual([]);
    expect(took).toBeGreaterThanOrEqual(350);
    expect(took).toBeLessThan(5000);
  });
});

describe('checkProject', () => {
  it('a type error gives file, line, column and "Error"', async () => {
    const root = tsProject('tsproj', true);
    const found = await liveDiagnostics.checkProject(root);
    expect(found).toHaveLength(1);
    expect(found[0]).toMatchObject({ file: 'bad.ts', severity: 'Error', line: 2, column: 14 });
    expect(found[0].message).toMatch(/^Type 'number' is not assignable to type 'string'/);
  }, 60000);

  it('without tsconfig.json gives nothing', async () => {
    expect(await liveDiagnostics.checkProject(tsProject('tsproj-noconfig', false))).toEqual([]);
  }, 60000);

  it('a folder that does not exist gives nothing', async () => {
    expect(await liveDiagnostics.checkProject(join(dir, 'nowhere'))).toEqual([]);
  });
});

describe('reading the checkers\' output', () => {
  it.each([
    ['spawn npx ENOENT', true],
    ['bash: eslint: command not found', true],
    ['sh: 1: python: not found', true],
    ['No such file or directory (os error 2)', true],
    ['The system cannot find the path specified.', true],
    ['The system cannot find the file specified.', true],
    ["'py' is not recognized as an internal or external command", true],
    ['Traceback (most recent call last): ValueError: bad', false],
    ['timeout', false],
  ])('%j: checker missing is %s', (stderr, missing) => {
    expect(isCheckerMissing({ exitCode: -1, stderr })).toBe(missing);
  });

  it('a missing-looking text with a real exit code is not a missing checker', () => {
    expect(isCheckerMissing({ exitCode: 1, stderr: 'module not found' })).toBe(false);
  });

  it.each([
    ['the file\'s line, not node\'s own stack frames', '/p/a.js:7\n\n\nSyntaxError: Unexpected end of input\n    at wrapSafe (node:internal/modules/cjs/loader:1464:18)\n', 7, 'SyntaxError: Unexpected end of input'],
    ['line and column', 'file:///p/a.mjs:3:5\nSyntaxError: Unexpected token', 3, 'SyntaxError: Unexpected token'],
    ['no location', 'something odd\n', 0, 'something odd'],
    ['no text', '', 0, 'Syntaxfehler'],
  ])('node: %s', (_what, stderr, line, message) => {
    expect(nodeFinding('/p/a.js', { stdout: '', stderr })).toMatchObject({ line, message });
  });

  it('ESLint output without a report is no report', () => {
    expect(eslintFindings('a.js', 'npm error could not determine executable to run')).toBeNull();
    expect(eslintFindings('a.js', 'Oops [not json')).toBeNull();
  });

  it('compiler lines name the file without folders and take warnings as "Warning"', () => {
    expect(
      tscFindings(
        'src/a b/x.ts(1,2): error TS1: skipped (blank in the name)\n' +
          'src/dir/y.tsx(10,4): warning TS6133: unused\r\n' +
          'z.ts(3,1):error TS2304:   Cannot find name\n',
      ),
    ).toEqual([
      { file: 'y.tsx', severity: 'Warning', message: 'unused', line: 10, column: 4 },
      { file: 'z.ts', severity: 'Error', message: 'Cannot find name', line: 3, column: 1 },
    ]);
  });
});

describe('failures', () => {
  it('a check that throws is logged as a warning and gives nothing', async () => {
    const warn = vi.spyOn(debugLog, 'warn').mockImplementation(() => {});
    const checks = await (liveDiagnostics as unknown as { load(): Promise<LiveChecks> }).load();
    const broken = vi.spyOn(checks, 'checkJson').mockRejectedValue(new Error('kaputt'));
    try {
      expect(await liveDiagnostics.checkFile(join(dir, 'x.json'), dir)).toEqual([]);
      expect(warn).toHaveBeenCalledWith('live-diagnostics', 'checkFile Fehler: kaputt');
    } finally {
      broken.mockRestore();
      warn.mockRestore();
    }
  });

  it('a rejected call gives nothing', async () => {
    setTransport(async () => Promise.reject('Verbindung verloren'));
    try {
      expect(await liveDiagnostics.checkPython('/x/a.py', '/x')).toEqual([]);
      expect(await liveDiagnostics.checkProject('/x')).toEqual([]);
    } finally {
      setTransport(host.transport);
    }
  });
});
