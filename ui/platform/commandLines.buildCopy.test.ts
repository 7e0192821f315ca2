// @vitest-environment node
// The copy lines of a build merge, run by the real /bin/sh in a temporary
// home: the folder's content arrives whole (dot files included), odd
// characters in a path stay part of the path, and only build folders of the
// name rule get a remote line.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { copyFolderContentLine, remoteBuildCopyLine } from './commandLines';

let home: string;
beforeEach(() => {
  home = mkdtempSync(join(tmpdir(), 'morvik-copy-'));
});
afterEach(() => rmSync(home, { recursive: true, force: true }));

const sh = (line: string) => execFileSync('/bin/sh', ['-c', line], { env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home }, stdio: 'pipe' });

function fill(dir: string) {
  mkdirSync(join(dir, 'src'), { recursive: true });
  writeFileSync(join(dir, '.env'), 'A=1');
  writeFileSync(join(dir, '.gitignore'), 'node_modules');
  writeFileSync(join(dir, 'src', 'app.ts'), 'neu');
}

describe('copyFolderContentLine', () => {
  it.each([['plain'], ["it's $(touch pwned) a; b"], ['-n leading dash']])('copies everything of %j', (name) => {
    const from = join(home, name, 'from');
    const into = join(home, name, 'into');
    fill(from);
    mkdirSync(into, { recursive: true });
    writeFileSync(join(into, 'keep.txt'), 'alt');
    sh(copyFolderContentLine(from, into));
    expect(readFileSync(join(into, '.env'), 'utf8')).toBe('A=1');
    expect(readFileSync(join(into, '.gitignore'), 'utf8')).toBe('node_modules');
    expect(readFileSync(join(into, 'src', 'app.ts'), 'utf8')).toBe('neu');
    expect(readFileSync(join(into, 'keep.txt'), 'utf8')).toBe('alt');
    expect(existsSync(join(home, 'pwned'))).toBe(false);
  });

  it('fails on a missing source', () => {
    mkdirSync(join(home, 'into'));
    expect(() => sh(copyFolderContentLine(join(home, 'gone'), join(home, 'into')))).toThrow();
  });
});

describe('remoteBuildCopyLine', () => {
  const ok = '~/morvik-builds/morvik-build-20261201-100000-app';
  it.each([
    ['~/morvik-builds/morvik-build-x; touch ~/sentinel'],
    ['~/morvik-builds/morvik-build-$(id)'],
    ['~/morvik-builds/morvik-build-../../etc'],
    ['~/morvik-builds/morvik-build-'],
    ['/home/u/morvik-builds/morvik-build-a'],
    ['~/morvik-builds/other'],
    ['~/morvik-builds/morvik-build-Ab'],
  ])('refuses %j', (dir) => {
    expect(remoteBuildCopyLine(dir, ok)).toBeNull();
    expect(remoteBuildCopyLine(ok, dir)).toBeNull();
  });

  it('copies a build folder into another below the home, dot files included', () => {
    const from = join(home, 'morvik-builds', 'morvik-build-a');
    const into = join(home, 'morvik-builds', 'morvik-build-b');
    fill(from);
    mkdirSync(into);
    sh(remoteBuildCopyLine('~/morvik-builds/morvik-build-a', '~/morvik-builds/morvik-build-b') as string);
    expect(readFileSync(join(into, '.env'), 'utf8')).toBe('A=1');
    expect(readFileSync(join(into, 'src', 'app.ts'), 'utf8')).toBe('neu');
  });
});
