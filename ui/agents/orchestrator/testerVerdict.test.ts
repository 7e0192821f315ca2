// How a tester answer without a structured result is judged: whole words,
// German and English, and a failure word wins over a pass word.
import { describe, expect, it } from 'vitest';
import { testerAnswerPassed } from './testerVerdict';

describe('a tester answer without JSON', () => {
  it.each([
    ['All tests pass', true],
    ['Alle 12 Tests bestanden.', true],
    ['5 passed', true],
    ['PASSED: suite', true],
    ['Ergebnis: 3 Tests fehlgeschlagen, 5 passed.', false],
    ['0 failed, 10 passed', false],
    ['Tests bestanden, aber ein Fehler im Build-Log', false],
    ['2 tests FAILED', false],
    ['Failures: 1', false],
    ['Das Passwort-Feld wird geprueft', false],
    ['compass bypass', false],
    ['Keine Ausgabe', false],
    ['', false],
  ])('%j passes: %s', (answer, passed) => {
    expect(testerAnswerPassed(answer)).toBe(passed);
  });
});
