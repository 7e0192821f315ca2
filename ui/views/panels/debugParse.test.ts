// Compiler lines as the build check and the type check read them.
import { describe, expect, it } from 'vitest';
import { entryPath, failedBuildEntry, failedCheckEntry, parseBuildOutput, parseTscOutput, type DebugEntry } from './debugParse';

const NOW = 1_700_000_000_000;
const pick = ({ file, line, column, type, message }: DebugEntry) => ({ file, line, column, type, message });

describe('build check lines', () => {
  it.each([
    ['tsc line', "src/a.ts(12,5): error TS1005: ';' expected.", { file: 'src/a.ts', line: 12, column: 5, type: 'error', message: "TS1005: ';' expected." }],
    ['colon warning', 'file:3:1: warning text', { file: 'file', line: 3, column: 1, type: 'warning', message: 'text' }],
    ['colon error, no blank after the colon', 'x.c:7:2:error bad', { file: 'x.c', line: 7, column: 2, type: 'error', message: 'bad' }],
    [
      'drive letter, parentheses in a folder name',
      'C:\\Users\\me\\Proj (alt)\\src\\a.ts(4,9): error TS2322: Type mismatch',
      { file: 'C:\\Users\\me\\Proj (alt)\\src\\a.ts', line: 4, column: 9, type: 'error', message: 'TS2322: Type mismatch' },
    ],
    [
      'drive letter in the colon form',
      'C:\\Proj (2)\\main.c:10:3: warning unused variable',
      { file: 'C:\\Proj (2)\\main.c', line: 10, column: 3, type: 'warning', message: 'unused variable' },
    ],
    ['shortest file part', 'a.ts:1:2: error x b.ts:3:4: error y', { file: 'a.ts', line: 1, column: 2, type: 'error', message: 'x b.ts:3:4: error y' }],
    ['a position-like part in the file name', 'v1:2:3/a.c:4:5: warning w', { file: 'v1:2:3/a.c', line: 4, column: 5, type: 'warning', message: 'w' }],
  ])('%s', (_name, line, expected) => {
    const found = parseBuildOutput(line, NOW);
    expect(found.map(pick)).toEqual([expected]);
    expect(found[0].id).toMatch(new RegExp(`^build-${NOW}-[0-9a-z]{3}$`));
    expect(found[0]).toMatchObject({ source: 'build', timestamp: NOW });
  });

  it.each([
    ['capitalised Warning', 'file:3:1: Warning text'],
    ['capitalised ERROR', 'file(1,1): ERROR TS1: x'],
    ['no message', 'file:3:1: warning'],
    ['vite output', '✓ 1520 modules transformed.'],
    ['eslint line', '  1:7  error  unused  no-unused-vars'],
    ['npm error', 'npm ERR! code ELIFECYCLE'],
    ['gcc note', 'main.c:2:5: note: declared here'],
  ])('%s gives nothing', (_name, line) => {
    expect(parseBuildOutput(line, NOW)).toEqual([]);
  });

  it('keeps line order over several lines and CRLF endings', () => {
    const text = 'a.ts(1,1): error TS1: one\r\nnoise\r\nb.c:2:2: warning two\r\n';
    expect(parseBuildOutput(text, NOW).map((e) => e.message)).toEqual(['TS1: one', 'two']);
  });

  it('a rejected run is one err- entry', () => {
    expect(failedBuildEntry('Befehl konnte nicht gestartet werden', NOW)).toEqual({
      id: `err-${NOW}`,
      message: 'Befehl konnte nicht gestartet werden',
      type: 'error',
      source: 'build',
      timestamp: NOW,
    });
  });
});

describe('a check that found nothing to read', () => {
  const run = (exit_code: number | null, stdout = '', stderr = '', timed_out = false) => ({ stdout, stderr, exit_code, timed_out });
  const many = Array.from({ length: 14 }, (_, i) => `Zeile ${i + 1}`).join('\n');
  it.each([
    ['its program was not found', run(127, '\n> x@1 build\n> vite build\n', 'sh: 1: vite: not found\n'), 0,
      'npm run build konnte nicht ausgefuehrt werden (Exit-Code 127):\n> x@1 build\n> vite build\nsh: 1: vite: not found'],
    ['it failed without compiler lines: the last ten lines', run(1, many), 0,
      `npm run build fehlgeschlagen (Exit-Code 1), keine Meldungen erkannt:\n${many.split('\n').slice(4).join('\n')}`],
    ['it timed out', run(null, 'halb', 'Befehl Timeout ueberschritten', true), 0,
      'npm run build: Zeitlimit ueberschritten, keine Meldungen erkannt:\nhalb\nBefehl Timeout ueberschritten'],
    ['it failed silently', run(2), 0, 'npm run build fehlgeschlagen (Exit-Code 2), keine Meldungen erkannt'],
    ['it failed and its lines were read', run(2, 'a.ts(1,1): error x'), 1, null],
    ['it passed', run(0, 'alles gut'), 0, null],
  ])('%s', (_name, out, found, message) => {
    const entry = failedCheckEntry('npm run build', out, found, NOW);
    if (message === null) expect(entry).toBeNull();
    else expect(entry).toMatchObject({ id: expect.stringMatching(new RegExp(`^err-${NOW}-[0-9a-z]{3}$`)), message, type: 'error', source: 'build' });
  });
});

describe('type check lines', () => {
  it('the tsc line gives the code, a colon, a blank and the text', () => {
    const found = parseTscOutput("file(12,5): error TS1005:   ';' expected.", NOW);
    expect(found.map(pick)).toEqual([{ file: 'file', line: 12, column: 5, type: 'error', message: "TS1005: ';' expected." }]);
    expect(found[0].id).toMatch(new RegExp(`^tsc-${NOW}-[0-9a-z]{3}$`));
  });

  it.each([
    ['a warning', 'file(1,1): warning TS6133: unused'],
    ['the colon form', 'file:1:1: error TS2322: x'],
    ['no TS code', 'file(1,1): error something'],
    ['a summary line', 'Found 2 errors in the same file, starting at: src/a.ts:1'],
  ])('%s gives nothing', (_name, line) => {
    expect(parseTscOutput(line, NOW)).toEqual([]);
  });
});

describe('the path an entry opens', () => {
  it.each([
    ['/abs/a.ts', '/proj', '/abs/a.ts'],
    ['C:\\work\\a.ts', '/proj', 'C:\\work\\a.ts'],
    ['src/a.ts', '/proj', '/proj/src/a.ts'],
    ['src/a.ts', null, null],
  ])('%s in %s opens %s', (file, folder, expected) => {
    expect(entryPath(file, folder)).toBe(expected);
  });
});
