// @vitest-environment node
// Quoting for the interpreters that read the command lines, checked against
// the real /bin/sh: every value comes back as exactly one unchanged argument.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { errorScreenshotLine, quotePowerShell, quoteSh } from './commandLines';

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

  it('takes the folder as data, whatever characters it holds', () => {
    const base = mkdtempSync(join(tmpdir(), 'morvik-shots-'));
    const folder = `${base}/a'$(touch ${base}/injected)'b`;
    expect(runLine(folder, { PATH: process.env.PATH ?? '', DISPLAY: ':no-such-display' })).toBe(1);
    expect(existsSync(folder)).toBe(true);
    expect(existsSync(`${base}/injected`)).toBe(false);
    rmSync(base, { recursive: true });
  });
});
