// @vitest-environment node
// Quoting for the interpreters that read the command lines, checked against
// the real /bin/sh: every value comes back as exactly one unchanged argument.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import {
  fileListingLine,
  HTTP_WRITE_OUT,
  httpGetLine,
  httpRequestLine,
  inFolder,
  isTcpPort,
  makeFolderLine,
  portListeningLine,
  privateFolderLine,
  programLine,
  quotePowerShell,
  quoteSh,
  removeFileLine,
  shArg,
  stopPortLine,
  watcherGitLines,
} from './commandLines';
import { errorScreenshotLine } from './lines/errorScreenshots';

const VALUES = [
  '',
  'plain',
  "it's",
  "''",
  'a b\tc\nd',
  '$HOME $(id) `id` ${x}',
  '; rm -rf / #',
  '"double" \\back\\',
  '* ? [a] ~ !',
  '-n',
  'ümlaut → ✓',
];

describe('quoteSh', () => {
  it.each(VALUES)('passes %j as one unchanged argument', (value) => {
    const out = execFileSync('/bin/sh', ['-c', `printf '%s|' ${quoteSh(value)}; printf '%s' "$#"`, 'sh'], {
      encoding: 'utf8',
    });
    expect(out).toBe(`${value}|0`);
  });
});

describe('quotePowerShell', () => {
  it.each([
    ['plain', "'plain'"],
    ["it's", "'it''s'"],
    ['$env:PATH', "'$env:PATH'"],
    ['a\u2019b', "'a\u2019\u2019b'"],
  ])('%j -> %s', (value, quoted) => expect(quotePowerShell(value)).toBe(quoted));
});

describe('errorScreenshotLine', () => {
  const runLine = (folder: string, env: Record<string, string>) => {
    try {
      execFileSync('/bin/sh', ['-c', errorScreenshotLine(folder, '2026-01-01T00-00-00')], { env, stdio: 'pipe' });
      return 0;
    } catch (e) {
      return (e as { status: number }).status;
    }
  };

  it('fails without a display and creates nothing', () => {
    const base = mkdtempSync(join(tmpdir(), 'morvik-shots-'));
    expect(runLine(`${base}/bilder`, { PATH: process.env.PATH ?? '' })).toBe(1);
    expect(readdirSync(base)).toEqual([]);
    rmSync(base, { recursive: true });
  });

  it('makes the folder and the pictures for the user alone', () => {
    const base = mkdtempSync(join(tmpdir(), 'morvik-shots-'));
    const bin = `${base}/bin`;
    mkdirSync(bin);
    // Stand-ins for the screen grabber and the monitor list, which need an X display.
    writeFileSync(`${bin}/import`, '#!/bin/sh\nfor a; do f=$a; done\nprintf png > "$f"\n', { mode: 0o755 });
    writeFileSync(`${bin}/xrandr`, '#!/bin/sh\nexit 1\n', { mode: 0o755 });
    expect(runLine(`${base}/bilder`, { PATH: `${bin}:${process.env.PATH ?? ''}`, DISPLAY: ':1' })).toBe(0);
    expect((statSync(`${base}/bilder`).mode & 0o777).toString(8)).toBe('700');
    expect((statSync(`${base}/bilder/error_2026-01-01T00-00-00_monitor0.png`).mode & 0o777).toString(8)).toBe('600');
    rmSync(base, { recursive: true });
  });

  it('takes the folder as data, whatever characters it holds', () => {
    const base = mkdtempSync(join(tmpdir(), 'morvik-shots-'));
    const folder = `${base}/a'$(touch ${base}/injected)'b`;
    expect(runLine(folder, { PATH: process.env.PATH ?? '', DISPLAY: ':no-such-display' })).toBe(1);
    expect(existsSync(folder)).toBe(true);
    expect(existsSync(`${base}/injected`)).toBe(false);
    rmSync(base, { recursive: true });
  });
});

describe('shArg', () => {
  it.each([...VALUES, 'a=b', '-x', 'user@host:/pfad/datei.txt', '~', 'x{a,b}'])('passes %j as one unchanged argument', (value) => {
    const out = execFileSync('/bin/sh', ['-c', `printf '%s|' ${shArg(value)}; printf '%s' "$#"`, 'sh'], { encoding: 'utf8' });
    expect(out).toBe(`${value}|0`);
  });

  it('leaves plain words bare', () => {
    expect(shArg('--testPathPattern=a/b.ts')).toBe('--testPathPattern=a/b.ts');
    expect(shArg('a b')).toBe("'a b'");
  });
});

describe('inFolder', () => {
  const run = (line: string) => {
    try {
      return { out: execFileSync('/bin/sh', ['-c', line], { encoding: 'utf8', stdio: 'pipe' }), code: 0 };
    } catch (e) {
      return { out: String((e as { stdout: string }).stdout), code: (e as { status: number }).status };
    }
  };

  it('runs the line in the folder, and nothing of it when the folder is missing', () => {
    const base = mkdtempSync(join(tmpdir(), "morvik-in folder-'"));
    expect(run(inFolder(base, 'pwd'))).toEqual({ out: `${base}\n`, code: 0 });
    expect(run(inFolder(`${base}/fehlt`, 'false || echo gelaufen # Kommentar'))).toEqual({ out: '', code: 2 });
    expect(run(inFolder(base, 'false || echo gelaufen # Kommentar'))).toEqual({ out: 'gelaufen\n', code: 0 });
    rmSync(base, { recursive: true });
  });
});

describe('programLine', () => {
  it('hands every value to the program as one argument, in order', () => {
    const out = execFileSync('/bin/sh', ['-c', `${programLine('printf', ['%s|', ...VALUES])}`], { encoding: 'utf8' });
    expect(out).toBe(VALUES.map((v) => `${v}|`).join(''));
  });
});

describe('inFolder, with an awkward folder name', () => {
  const sh = (line: string, cwd: string) => {
    try {
      return { out: execFileSync('/bin/sh', ['-c', line], { cwd, encoding: 'utf8', stdio: 'pipe' }), code: 0 };
    } catch (e) {
      return { out: String((e as { stdout: string }).stdout), code: (e as { status: number }).status };
    }
  };

  it('runs the line in the folder, whatever its name holds', () => {
    const base = mkdtempSync(join(tmpdir(), 'morvik-cd-'));
    const folder = `${base}/-x $(touch injected) 'q'`;
    mkdirSync(folder);
    expect(sh(inFolder(folder, 'pwd'), base)).toEqual({ out: `${folder}
`, code: 0 });
    expect(existsSync(`${base}/injected`)).toBe(false);
    rmSync(base, { recursive: true });
  });

  it('runs nothing when the folder is gone', () => {
    const base = mkdtempSync(join(tmpdir(), 'morvik-cd-'));
    const result = sh(inFolder(`${base}/weg`, 'touch made'), base);
    expect(result.code).not.toBe(0);
    expect(readdirSync(base)).toEqual([]);
    rmSync(base, { recursive: true });
  });
});

describe('makeFolderLine', () => {
  it('creates the folder with its parents, whatever its name holds, and an existing one is no failure', () => {
    const base = mkdtempSync(join(tmpdir(), 'morvik-mkdir-'));
    const folder = `${base}/-p $(touch injected) 'q'/a b/.morvik/memory`;
    for (let i = 0; i < 2; i++) execFileSync('/bin/sh', ['-c', makeFolderLine(folder)], { cwd: base });
    expect(existsSync(folder)).toBe(true);
    expect(existsSync(`${base}/injected`)).toBe(false);
    rmSync(base, { recursive: true });
  });
});

describe('fileListingLine', () => {
  it('lists files relative to the folder, without the three kinds of folders, up to the limit', () => {
    const base = mkdtempSync(join(tmpdir(), 'morvik-list-'));
    for (const f of ['a.ts', 'src/b c.py', 'Node_Modules/x.js', 'lib/__pycache__/y.pyc', '.git/HEAD', 'docs/.GITignore', 'src/deep/d.md']) {
      mkdirSync(join(base, f, '..'), { recursive: true });
      writeFileSync(join(base, f), 'x');
    }
    const list = (limit: number) =>
      execFileSync('/bin/sh', ['-c', fileListingLine(limit)], { cwd: base, encoding: 'utf8' }).split('\n').filter(Boolean);
    expect(list(500).sort()).toEqual(['a.ts', 'src/b c.py', 'src/deep/d.md']);
    expect(list(2)).toHaveLength(2);
    rmSync(base, { recursive: true });
  });
});

describe('privateFolderLine and removeFileLine, with awkward paths', () => {
  // Names the shell would read as options, variables, globs or a second command.
  const NAMES = ['-rf', 'a b', "it's", '$HOME', '*', 'x; touch pwned', 'nul'];

  it.each(NAMES)('creates and removes %j literally, the new folder private', (name) => {
    const base = mkdtempSync(join(tmpdir(), 'morvik-lines-'));
    try {
      const folder = `${base}/${name}/inner`;
      execFileSync('/bin/sh', ['-c', privateFolderLine(folder)], { cwd: base });
      execFileSync('/bin/sh', ['-c', privateFolderLine(folder)], { cwd: base });
      expect(statSync(folder).isDirectory()).toBe(true);
      expect(statSync(folder).mode & 0o777).toBe(0o700);
      const file = `${folder}/${name}`;
      writeFileSync(file, 'x');
      execFileSync('/bin/sh', ['-c', removeFileLine(file)], { cwd: base });
      expect(existsSync(file)).toBe(false);
      // a missing file is no failure
      execFileSync('/bin/sh', ['-c', removeFileLine(file)], { cwd: base });
      expect(readdirSync(base)).toEqual([name]);
      expect(readdirSync(folder)).toEqual([]);
    } finally {
      rmSync(base, { recursive: true, force: true });
    }
  });
});

describe('port lines', () => {
  it.each<[unknown, boolean]>([
    [1, true],
    [3000, true],
    [65535, true],
    [0, false],
    [65536, false],
    [-1, false],
    [80.5, false],
    [Number.NaN, false],
    ['3000', false],
    ['3000; rm -rf ~', false],
    [null, false],
  ])('%j is a TCP port: %s', (port, ok) => {
    expect(isTcpPort(port)).toBe(ok);
    expect(stopPortLine(port as number) !== null).toBe(ok);
    expect(portListeningLine(port as number) !== null).toBe(ok);
  });

  it('filters ss by the port itself', () => {
    expect(portListeningLine(3000)).toBe("ss -Hltn 'sport = :3000'");
    expect(stopPortLine(3000)).toContain("ss -Hltnp 'sport = :3000'");
  });

  it('runs the stop line cleanly when nothing listens', () => {
    const out = execFileSync('/bin/sh', ['-c', `${stopPortLine(1)}; echo "rc=$?"`], { encoding: 'utf8' });
    expect(out).toBe('rc=0\n');
  });

  it('refuses a commit for the watcher that git would read as an option', () => {
    expect(watcherGitLines.newCommits('abc123')).toBe('git log abc123..HEAD --oneline');
    expect(() => watcherGitLines.newCommits('--output=x')).toThrow('Commit darf nicht mit "-" beginnen: --output=x');
  });
});

describe('HTTP request lines', () => {
  // A stand-in curl on PATH that prints the arguments it was given, NUL-separated.
  const bin = mkdtempSync(join(tmpdir(), 'morvik-curl-'));
  writeFileSync(join(bin, 'curl'), '#!/bin/sh\nprintf \'%s\\0\' "$@"\n', { mode: 0o755 });
  const argsOf = (line: string): string[] =>
    execFileSync('/bin/sh', ['-c', line], { encoding: 'utf8', env: { PATH: `${bin}:/usr/bin:/bin` } }).split('\0').slice(0, -1);
  afterAll(() => rmSync(bin, { recursive: true, force: true }));

  it('passes every value as one argument, the body as --data-raw and the address after --url', () => {
    const body = VALUES.join('|');
    const line = httpRequestLine({
      url: '-K/etc/passwd',
      method: "PO'ST $(id)",
      maxTimeSeconds: 7,
      headers: [['X-A', 'a $(id) `b`'], ['0', "it's"]],
      body,
    });
    expect(argsOf(line)).toEqual([
      '-s', '-w', HTTP_WRITE_OUT, '-X', "PO'ST $(id)", '--max-time', '7',
      '-H', 'X-A: a $(id) `b`', '-H', "0: it's",
      '--data-raw', body,
      '--proto', '=http,https', '--proto-redir', '=http,https', '--url', '-K/etc/passwd',
    ]);
    expect(HTTP_WRITE_OUT).toBe('\\n---HTTP_STATUS:%{http_code}---\\nTIME_TOTAL:%{time_total}s');
  });

  it('sends no body option without a body and refuses a header name beginning with "@"', () => {
    const plain = argsOf(httpRequestLine({ url: 'http://x', method: 'GET', maxTimeSeconds: 30, headers: [], body: null }));
    expect(plain).not.toContain('--data-raw');
    expect(() => httpRequestLine({ url: 'http://x', method: 'GET', maxTimeSeconds: 30, headers: [['@/etc/passwd', '']], body: null })).toThrow(
      'Header-Name darf nicht mit "@" beginnen: @/etc/passwd',
    );
    expect(argsOf(httpGetLine('http://x/?q=a>b&c=$(id)'))).toEqual(['-s', '--url', 'http://x/?q=a>b&c=$(id)']);
  });
});
