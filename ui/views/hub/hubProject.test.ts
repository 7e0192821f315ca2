// Reading git's and grep's output for the project status bar and the project
// search, and the search's command line.
import { describe, expect, it } from 'vitest';
import { projectSearchLine } from '../../platform/lines/hubViews';
import { cutText, groupByFile, parseSearchOutput, resultPath } from './projectSearch';
import { parseCommits, parseStatus } from './projectStatus';

describe('git status and log', () => {
  it.each([
    ['## main...origin/main [ahead 1]\n M a.ts\n?? b.ts\n', 'main', 2],
    ['## feature/x\n', 'feature/x', 0],
    ['## No commits yet on main\n', 'No commits yet on main', 0],
    [' M a.ts\n', 'unknown', 0],
    ['', 'unknown', 0],
  ])('status %j gives branch %s and %i changed', (output, branch, count) => {
    expect(parseStatus(output)).toEqual({ branch, uncommittedCount: count });
  });

  it.each([
    ['a1b2c3d|Erster Stand|2 hours ago\n', [{ hash: 'a1b2c3d', message: 'Erster Stand', age: '2 hours ago' }]],
    ['"a1b2c3d|Zitat|3 days ago"\n\n', [{ hash: 'a1b2c3d', message: 'Zitat', age: '3 days ago' }]],
    ['a1b2c3d|ohne Alter\n', [{ hash: 'a1b2c3d', message: 'ohne Alter', age: '' }]],
    ['a1b2c3d|A | B|1 day ago\n', [{ hash: 'a1b2c3d', message: 'A | B', age: '1 day ago' }]],
    ['', []],
  ])('log %j', (output, commits) => {
    expect(parseCommits(output)).toEqual(commits);
  });
});

describe('project search', () => {
  it('keeps term and filter as single arguments and searches every file by default', () => {
    const skip = `--exclude-dir='node_modules' --exclude-dir='.git' --exclude-dir='target' --exclude-dir='dist'`;
    expect(projectSearchLine("it's", '*.*')).toBe(`timeout 15 grep -r -n -i -I -F ${skip} -e 'it'\\''s' --`);
    expect(projectSearchLine('x', '*.tsx')).toBe(`timeout 15 grep -r -n -i -I -F ${skip} -e 'x' --include='*.tsx' --`);
  });

  it('reads file, line and text, and drops the left-out folders', () => {
    const output = [
      'src/a.ts:3:  const a = 1; // 10:20: ',
      'node_modules/x/index.js:1:a',
      'dist/a.js:2:a',
      'target/debug/a:2:a',
      '.git/config:4:a',
      'README:12:a: b',
      '',
      'kein Treffer',
    ].join('\n');
    expect(parseSearchOutput(output, 'a')).toEqual([
      { file: 'src/a.ts', line: 3, text: 'const a = 1; // 10:20:', match: 'a' },
      { file: 'README', line: 12, text: 'a: b', match: 'a' },
    ]);
  });

  it('reads only the first 200 non-empty lines', () => {
    const hidden = Array.from({ length: 200 }, (_, i) => `node_modules/m.js:${i + 1}:a`);
    expect(parseSearchOutput([...hidden, 'src/a.ts:1:a'].join('\n\n'), 'a')).toEqual([]);
  });

  it('groups by file, cuts long lines and builds absolute paths', () => {
    const r = (file: string, line: number) => ({ file, line, text: '', match: '' });
    expect(groupByFile([r('a', 1), r('b', 2), r('a', 3)]).map(([f, l]) => [f, l.map((x) => x.line)])).toEqual([
      ['a', [1, 3]],
      ['b', [2]],
    ]);
    expect(cutText('x'.repeat(120))).toBe('x'.repeat(120));
    expect(cutText('x'.repeat(121))).toBe(`${'x'.repeat(120)}...`);
    expect(resultPath('/p', 'src/a.ts')).toBe('/p/src/a.ts');
    expect(resultPath('/p', '/etc/hosts')).toBe('/etc/hosts');
  });
});
