// The thinking words on the manual clock with a scripted random draw: which
// list, the draw at once, the timer's draws and when the timer stops.
import { act, cleanup, render, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { drawOther, ROLE_THINKING_WORDS, setThinkingRandom, THINKING_WORDS, useThinkingText } from './thinkingWords';
import { ThinkingBadge } from './ThinkingBadge';
import { ThinkingBlock } from './ThinkingBlock';

let clock: ManualClock;
let draws: number[];

/** Each draw takes the next scripted value; an empty script draws 0. */
function script(...values: number[]) {
  draws = values;
}

beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
  draws = [];
  setThinkingRandom(() => draws.shift() ?? 0);
});

afterEach(() => {
  cleanup();
  setClock(null);
  setThinkingRandom(null);
});

describe('which words', () => {
  it.each([
    ['architect', ROLE_THINKING_WORDS.architect],
    ['coder', ROLE_THINKING_WORDS.coder],
    ['reviewer', ROLE_THINKING_WORDS.reviewer],
    ['tester', ROLE_THINKING_WORDS.tester],
    ['debugger', ROLE_THINKING_WORDS.debugger],
    ['researcher', ROLE_THINKING_WORDS.researcher],
    ['quality_checker', THINKING_WORDS],
    ['devops', THINKING_WORDS],
    [undefined, THINKING_WORDS],
  ])('role %s draws from its list', (role, list) => {
    const seen = new Set<string>();
    const { result } = renderHook(() => useThinkingText(true, role));
    seen.add(result.current);
    for (let i = 0; i < 40; i++) {
      script((i * 7919) % 1000 / 1000);
      act(() => clock.advance(3000));
      seen.add(result.current);
    }
    expect([...seen].every((w) => list.includes(w))).toBe(true);
    expect(seen.size).toBeGreaterThan(1);
  });

  it('keeps the lists word for word', () => {
    expect(THINKING_WORDS).toHaveLength(15);
    expect(THINKING_WORDS[0]).toBe('Nachdenken...');
    expect(THINKING_WORDS[14]).toBe('Durchforsten...');
    expect(Object.keys(ROLE_THINKING_WORDS)).toEqual(['architect', 'coder', 'reviewer', 'tester', 'debugger', 'researcher']);
    expect(ROLE_THINKING_WORDS.debugger).toEqual(['Analysiere Fehler...', 'Suche Ursache...', 'Implementiere Fix...', 'Verifiziere Loesung...', 'Trace Error-Stack...']);
  });
});

describe('drawing', () => {
  it('draws at once when it becomes active (a repeat allowed), then a different word every interval', () => {
    const list = ROLE_THINKING_WORDS.coder;
    script(0, 0); // the first word, then the draw at once: the same word again
    const { result } = renderHook(() => useThinkingText(true, 'coder'));
    expect(result.current).toBe(list[0]);
    for (let i = 0; i < 12; i++) {
      const before = result.current;
      // A draw over the whole list would land on the word shown now.
      script((list.indexOf(before) + 0.5) / list.length);
      act(() => clock.advance(3000));
      expect(result.current).not.toBe(before);
      expect(list).toContain(result.current);
    }
  });

  it('does not change before the interval ends and honours a custom interval', () => {
    const { result } = renderHook(() => useThinkingText(true, 'tester', 500));
    const first = result.current;
    act(() => clock.advance(499));
    expect(result.current).toBe(first);
    act(() => clock.advance(1));
    expect(result.current).not.toBe(first);
  });

  it.each([
    [['Nur...'], 'Nur...', 'Nur...'],
    [['Nur...'], 'Anderes...', 'Nur...'],
    [['a', 'b'], 'a', 'b'],
    [['a', 'b'], 'b', 'a'],
  ])('the timer draw from %j after %s gives %s', (list, current, next) => {
    script(0.99);
    expect(drawOther(list, current)).toBe(next);
  });

  it('keeps the word and stops the timer while inactive and after unmount', () => {
    const { result, rerender, unmount } = renderHook(({ active }) => useThinkingText(active, 'reviewer'), { initialProps: { active: true } });
    expect(clock.pending).toBe(1);
    rerender({ active: false });
    expect(clock.pending).toBe(0);
    const kept = result.current;
    script(0.5);
    act(() => clock.advance(10_000));
    expect(result.current).toBe(kept);
    rerender({ active: true });
    expect(clock.pending).toBe(1);
    unmount();
    expect(clock.pending).toBe(0);
  });
});

describe('badge and block', () => {
  it('show the word with the loader; the block shows its detail only when given', () => {
    script(0, 0);
    render(
      <>
        <ThinkingBadge agentRole="debugger" className="extra" />
        <ThinkingBlock detail="liest package.json" />
        <ThinkingBlock agentRole="coder" />
      </>,
    );
    const badge = document.querySelector('[data-testid="thinking-badge"]')!;
    expect(badge.className).toBe('thinking-badge extra');
    expect(badge.querySelector('.thinking-text')!.textContent).toBe('Analysiere Fehler...');
    expect(badge.querySelector('svg')!.getAttribute('width')).toBe('12');
    const blocks = document.querySelectorAll('[data-testid="thinking-block"]');
    expect(blocks[0].querySelector('.thinking-block-main')!.textContent).toBe('Nachdenken...');
    expect(blocks[0].querySelector('.thinking-block-main svg')!.getAttribute('width')).toBe('14');
    expect(blocks[0].querySelector('.thinking-detail')!.textContent).toBe('liest package.json');
    expect(blocks[1].querySelector('.thinking-detail')).toBeNull();
    expect(clock.pending).toBe(3);
  });
});
