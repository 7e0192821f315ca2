import { describe, expect, it } from 'vitest';
import { scrollLeftToShow } from './stripScroll';

describe('scrollLeftToShow', () => {
  // A strip drawn from x=100 to x=500, scrolled 40 px.
  const strip = { left: 100, right: 500 };
  it.each([
    ['wholly inside: no movement', { left: 120, right: 200 }, 40],
    ['touching both ends: no movement', { left: 100, right: 500 }, 40],
    ['cut at the right end: scrolls on by the cut part', { left: 450, right: 560 }, 100],
    ['beyond the right end: scrolls on until its end shows', { left: 900, right: 1000 }, 540],
    ['cut at the left end: scrolls back by the cut part', { left: 80, right: 150 }, 20],
    ['wider than the strip: its start shows', { left: 300, right: 800 }, 240],
    ['cut by a fraction of a pixel at the right: a whole pixel on', { left: 400, right: 500.8 }, 41],
    ['cut by a fraction of a pixel at the left: a whole pixel back', { left: 99.6, right: 150 }, 39],
  ])('%s', (_name, item, expected) => {
    expect(scrollLeftToShow(strip, item, 40)).toBe(expected);
  });
});
