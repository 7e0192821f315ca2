import { describe, expect, it } from 'vitest';
import { auditStatusText } from './debugAudit';

describe('auditStatusText', () => {
  it.each([
    [{ ok: true, total: 0 }, '✓ Kette intakt (0 Eintraege, unveraendert)'],
    [{ ok: true, total: 1 }, '✓ Kette intakt (1 Eintrag, unveraendert)'],
    [{ ok: true, total: 2 }, '✓ Kette intakt (2 Eintraege, unveraendert)'],
    [{ ok: false, total: 5, brokenAt: 3 }, '⚠ Manipulation erkannt bei Eintrag #3 von 5'],
  ])('%j reads "%s"', (result, text) => {
    expect(auditStatusText(result as never)).toBe(text);
  });
});
