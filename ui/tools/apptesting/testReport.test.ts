// The verdict of a run: at least 60 % of its steps passed.
import { describe, expect, it } from 'vitest';
import { runPassed } from './testReport';
import type { TestStep } from './testRunTypes';

const steps = (passed: number, all: number): TestStep[] =>
  Array.from({ length: all }, (_, i) => ({ name: `Schritt ${i}`, success: i < passed, output: '', duration_ms: 0 }));

describe('the 60 % rule', () => {
  it.each([
    [3, 5, true],
    [2, 4, false],
    [0, 0, true],
    [0, 1, false],
    [1, 1, true],
  ])('%i of %i passed: %s', (passed, all, verdict) => {
    expect(runPassed(steps(passed, all))).toBe(verdict);
  });
});
