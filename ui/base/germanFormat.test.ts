import { describe, expect, it } from 'vitest';
import { countOf } from './germanFormat';

describe('countOf', () => {
  it.each([
    [0, 'Projekt', 'Projekte', '0 Projekte'],
    [1, 'Projekt', 'Projekte', '1 Projekt'],
    [2, 'Projekt', 'Projekte', '2 Projekte'],
    [1, 'Lauf', 'Laeufe', '1 Lauf'],
    [21, 'Datei', 'Dateien', '21 Dateien'],
    [-1, 'Datei', 'Dateien', '-1 Dateien'],
  ])('%i with "%s"/"%s" reads "%s"', (n, singular, plural, text) => {
    expect(countOf(n, singular, plural)).toBe(text);
  });
});
