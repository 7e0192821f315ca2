// Reading git's output: status codes and quoted paths, branch lines, log
// lines with "|" in the subject, stash lines, and the log's relative dates.
import { describe, expect, it } from 'vitest';
import { parseBranches, parseLog, parseStashes, parseStatus, relativeDate, stashMessage, unquoteGitPath } from './gitParse';

describe('parseStatus', () => {
  it.each([
    [' M src/a.ts', { path: 'src/a.ts', status: 'modified', staged: false }],
    ['M  src/a.ts', { path: 'src/a.ts', status: 'modified', staged: true }],
    ['?? neu.txt', { path: 'neu.txt', status: 'untracked', staged: false }],
    ['MM both.ts', { path: 'both.ts', status: 'modified', staged: true }],
    ['AM added.ts', { path: 'added.ts', status: 'modified', staged: true }],
    ['A  added.ts', { path: 'added.ts', status: 'added', staged: true }],
    ['D  gone.ts', { path: 'gone.ts', status: 'deleted', staged: true }],
    [' D gone.ts', { path: 'gone.ts', status: 'deleted', staged: false }],
    ['R  old.ts -> new.ts', { path: 'new.ts', oldPath: 'old.ts', status: 'renamed', staged: true }],
    ['UU conflict.ts', { path: 'conflict.ts', status: 'conflicted', staged: true }],
    ['?? "a b.txt"', { path: 'a b.txt', status: 'untracked', staged: false }],
    ['?? "\\303\\274.txt"', { path: 'ü.txt', status: 'untracked', staged: false }],
    ['?? "tab\\there \\"q\\" \\\\.txt"', { path: 'tab\there "q" \\.txt', status: 'untracked', staged: false }],
    ['?? -n', { path: '-n', status: 'untracked', staged: false }],
    ['R  "a b.txt" -> "c -> d.txt"', { path: 'c -> d.txt', oldPath: 'a b.txt', status: 'renamed', staged: true }],
    ['R  "\\303\\244.txt" -> plain.txt', { path: 'plain.txt', oldPath: 'ä.txt', status: 'renamed', staged: true }],
  ])('%j', (line, change) => {
    expect(parseStatus(`${line}\n`)).toEqual([change]);
  });

  it('keeps the first line\'s leading blank and skips empty lines', () => {
    expect(parseStatus(' M first.ts\n\n?? second.ts\n')).toEqual([
      { path: 'first.ts', status: 'modified', staged: false },
      { path: 'second.ts', status: 'untracked', staged: false },
    ]);
  });
});

describe('unquoteGitPath', () => {
  it.each([
    ['plain.txt', 'plain.txt'],
    ['"a b.txt"', 'a b.txt'],
    ['"\\346\\227\\245\\346\\234\\254.md"', '日本.md'],
    ['"\\360\\237\\230\\200"', '😀'],
    ['"\\a\\b\\t\\n\\v\\f\\r"', '\x07\b\t\n\v\f\r'],
    ['"ohne ende', '"ohne ende'],
  ])('%s -> %j', (quoted, path) => expect(unquoteGitPath(quoted)).toBe(path));
});

describe('parseBranches', () => {
  it('reads current, local and remote-tracking lines', () => {
    expect(parseBranches('main|*\nfeature| \norigin/main| \nremotes/upstream/x| \n\n')).toEqual([
      { name: 'main', isCurrent: true, isRemote: false },
      { name: 'feature', isCurrent: false, isRemote: false },
      { name: 'origin/main', isCurrent: false, isRemote: true },
      { name: 'remotes/upstream/x', isCurrent: false, isRemote: true },
    ]);
  });
});

describe('parseLog', () => {
  const H = 'a'.repeat(40);
  it.each([
    [`${H}|aaaaaaa|Erster Commit|Tester|2026-12-01 10:00:00 +0100`, 'Erster Commit', 'Tester'],
    [`${H}|aaaaaaa|a | b || c|Tester|2026-12-01 10:00:00 +0100`, 'a | b || c', 'Tester'],
    [`${H}|aaaaaaa|"zitat" & 'x' \`y\`|Max Muster|2026-12-01 10:00:00 +0100`, '"zitat" & \'x\' `y`', 'Max Muster'],
    [`${H}|aaaaaaa||Tester|2026-12-01 10:00:00 +0100`, '', 'Tester'],
  ])('%s', (line, message, author) => {
    expect(parseLog(`${line}\n`)).toEqual([{ hash: H, shortHash: 'aaaaaaa', message, author, date: '2026-12-01 10:00:00 +0100' }]);
  });
});

describe('parseStashes', () => {
  it('reads "stash@{N}:" lines and drops the rest', () => {
    expect(
      parseStashes('stash@{0}: On main: Morvik Stash 10:11:12\nstash@{12}: WIP on dev: abc fix\nfatal: kaputt\nstash@{x}: nein\n'),
    ).toEqual([
      { index: 0, message: 'On main: Morvik Stash 10:11:12' },
      { index: 12, message: 'WIP on dev: abc fix' },
    ]);
  });
});

describe('relativeDate', () => {
  const now = Date.parse('2026-12-11T12:00:00Z');
  const at = (iso: string) => {
    // git's %ci form of that moment in UTC
    const d = new Date(iso);
    const p = (n: number) => String(n).padStart(2, '0');
    return `${d.getUTCFullYear()}-${p(d.getUTCMonth() + 1)}-${p(d.getUTCDate())} ${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())} +0000`;
  };
  it.each([
    ['30 minutes', at('2026-12-11T11:30:00Z'), 'gerade eben'],
    ['2 hours', at('2026-12-11T10:00:00Z'), 'vor 2h'],
    ['2 hours, other zone', '2026-12-11 11:00:00 +0100', 'vor 2h'],
    ['23 hours', at('2026-12-10T13:00:00Z'), 'vor 23h'],
    ['3 days', at('2026-12-08T11:00:00Z'), 'vor 3d'],
    ['10 days', at('2026-12-01T12:00:00Z'), new Date(Date.parse('2026-12-01T12:00:00Z')).toLocaleDateString('de-DE')],
    ['unreadable', 'gestern irgendwann', 'gestern irgendwann'],
  ])('%s', (_name, date, shown) => expect(relativeDate(date, now)).toBe(shown));
});

describe('stashMessage', () => {
  it('names the local time, hours:minutes:seconds', () => {
    const at = new Date(2026, 11, 1, 9, 5, 7).getTime();
    expect(stashMessage(at)).toBe('Morvik Stash 09:05:07');
  });
});
