// The dashboard's rules without the back end: languages, markers, the short
// number form and the quality history's order and limit.
import { describe, expect, it } from 'vitest';
import { isTestFile, languageColor, languageOf, markersIn, shortNumber, withoutCommentMarker } from './dashboardScan';
import { resetDashboardStore, useDashboardStore } from './dashboardStore';

describe('languageOf', () => {
  it.each([
    ['src/app.ts', 'TypeScript'],
    ['src/App.TSX', 'TypeScript'],
    ['lib/x.py', 'Python'],
    ['config.yml', 'YAML'],
    ['Makefile', 'MAKEFILE'],
    ['a.b/Dockerfile', 'B/DOCKERFILE'],
    ['native/x.cpp', 'CPP'],
    ['.', 'other'],
  ])('%s -> %s', (path, language) => expect(languageOf(path)).toBe(language));

  it('colours known languages and the rest alike', () => {
    expect(languageColor('TypeScript')).toBe('#3178c6');
    expect(languageColor('Kotlin')).toBe('#7aa2f7');
  });
});

describe('isTestFile', () => {
  it.each([
    ['a.test.ts', true],
    ['b.spec.js', true],
    ['x/__test__/c.py', true],
    ['test/helper.ts', false],
    ['latest.ts', false],
  ])('%s', (path, yes) => expect(isTestFile(path)).toBe(yes));
});

describe('markersIn', () => {
  it.each([
    ['// TODO: FIXME this', ['TODO', 'FIXME']],
    ['# todo lowercase', ['TODO']],
    ['HACK!', ['HACK']],
    ['TODOs are many', []],
    ['MYTODO and TODO_LIST', []],
    ['TODO TODO twice', ['TODO']],
    ['todo, fixme, hack', ['TODO', 'FIXME', 'HACK']],
  ])('%s', (line, markers) => expect(markersIn(line)).toEqual(markers));
});

describe('withoutCommentMarker', () => {
  it.each([
    ['// TODO: aufraeumen', 'aufraeumen'],
    ['//fixme kaputt', 'kaputt'],
    ['x(); // Hack:  vorlaeufig', 'x(); vorlaeufig'],
    ['// NOTE: hinweis // TODO: zwei', 'hinweis // TODO: zwei'],
    ['# TODO: python', '# TODO: python'],
  ])('%s', (text, shown) => expect(withoutCommentMarker(text)).toBe(shown));
});

describe('shortNumber', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0K'],
    [12_345, '12.3K'],
    [1_500_000, '1.5M'],
  ])('%d -> %s', (n, text) => expect(shortNumber(n)).toBe(text));
});

describe('useDashboardStore.addQualityEntry', () => {
  it('puts the newest first and keeps 50', () => {
    resetDashboardStore();
    for (let i = 1; i <= 52; i++) useDashboardStore.getState().addQualityEntry({ score: `S${i}`, date: `d${i}` });
    const history = useDashboardStore.getState().qualityHistory;
    expect(history).toHaveLength(50);
    expect(history[0]).toEqual({ score: 'S52', date: 'd52' });
    expect(history[49].score).toBe('S3');
  });
});
