// Build folder names and the rule which folders a build may remove.
import { afterEach, describe, expect, it } from 'vitest';
import { setClock } from './clock';
import { ManualClock } from './testing/manualClock';
import { generateBuildDirName, removableBuildDirectory } from './buildFolders';

describe('generateBuildDirName', () => {
  const savedTz = process.env.TZ;
  afterEach(() => {
    setClock(null);
    process.env.TZ = savedTz;
    if (savedTz === undefined) delete process.env.TZ;
  });

  it.each([
    ['umlauts deleted, spaces to hyphens', 'Büro-App für Ärzte', 'morvik-build-20261201-100000-bro-app-fr-rzte'],
    ['only punctuation: the name ends with "-"', '?!. ,;', 'morvik-build-20261201-100000-'],
    ['only non-ASCII letters', 'äöü ß', 'morvik-build-20261201-100000-'],
    ['leading spaces give a leading "-"', '   Todo App', 'morvik-build-20261201-100000--todo-app'],
    ['tabs and line breaks are white space', 'a\t\tb\nc', 'morvik-build-20261201-100000-a-b-c'],
    ['cut at 30 characters', 'abcdefghij abcdefghij abcdefghij abc', 'morvik-build-20261201-100000-abcdefghij-abcdefghij-abcdefgh'],
    ['a 30th character "-" is dropped', 'abcdefghijabcdefghijabcdefghi xyz', 'morvik-build-20261201-100000-abcdefghijabcdefghijabcdefghi'],
    ['only one "-" is dropped', 'abcdefghijabcdefghijabcdefgh--x', 'morvik-build-20261201-100000-abcdefghijabcdefghijabcdefgh-'],
    ['digits and "-" stay', 'Version 2-0 API', 'morvik-build-20261201-100000-version-2-0-api'],
  ])('%s', (_case, task, name) => {
    setClock(new ManualClock(Date.parse('2026-12-01T10:00:00.000Z')));
    expect(generateBuildDirName(task)).toBe(name);
  });

  it('takes date and time in UTC: 00:30 one hour east of UTC is the previous day', () => {
    process.env.TZ = 'Etc/GMT-1';
    const localHalfPastMidnight = new Date(2026, 11, 2, 0, 30, 5).getTime();
    expect(new Date(localHalfPastMidnight).toISOString()).toBe('2026-12-01T23:30:05.000Z');
    setClock(new ManualClock(localHalfPastMidnight));
    expect(generateBuildDirName('x')).toBe('morvik-build-20261201-233005-x');
  });
});

describe('removableBuildDirectory', () => {
  const home = '/home/tester';
  it.each([
    ['a build folder inside the base', '/home/tester/morvik-builds/morvik-build-20261201-100000-app', '/home/tester/morvik-builds/morvik-build-20261201-100000-app'],
    ['repeated "/" and "." resolved', '/home/tester//morvik-builds/./morvik-build-x/', '/home/tester/morvik-builds/morvik-build-x'],
    ['".." that stays inside', '/home/tester/morvik-builds/other/../morvik-build-x', '/home/tester/morvik-builds/morvik-build-x'],
    ['the base itself', '/home/tester/morvik-builds', null],
    ['the base with a trailing "/"', '/home/tester/morvik-builds/', null],
    ['the home folder', '/home/tester', null],
    ['the root', '/', null],
    ['~/.morvik', '/home/tester/.morvik', null],
    ['".." leading out', '/home/tester/morvik-builds/morvik-build-x/../..', null],
    ['".." leading out into a look-alike', '/home/tester/morvik-builds/../morvik-build-x', null],
    ['a folder not named morvik-build-…', '/home/tester/morvik-builds/project', null],
    ['a folder below a build folder', '/home/tester/morvik-builds/morvik-build-x/src', null],
    ['a remote folder', '~/morvik-builds/morvik-build-x', null],
    ['a relative path', 'morvik-builds/morvik-build-x', null],
    ['an empty path', '', null],
  ])('%s', (_case, directory, expected) => {
    expect(removableBuildDirectory(directory, home)).toBe(expected);
  });

  it('reads a home folder with a trailing "/" the same', () => {
    expect(removableBuildDirectory('/home/tester/morvik-builds/morvik-build-x', '/home/tester/')).toBe('/home/tester/morvik-builds/morvik-build-x');
  });
});
