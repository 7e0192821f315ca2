// The words the thinking indicators cycle through while an assistant works,
// and the hook that picks them.
import { useEffect, useState } from 'react';
import { getClock } from '../../base/clock';

export const THINKING_WORDS: readonly string[] = [
  'Nachdenken...',
  'Analysieren...',
  'Gruebeln...',
  'Verarbeiten...',
  'Kombinieren...',
  'Abwaegen...',
  'Durchdenken...',
  'Strukturieren...',
  'Formulieren...',
  'Zusammenfuegen...',
  'Ueberpruefen...',
  'Optimieren...',
  'Reflektieren...',
  'Kalkulieren...',
  'Durchforsten...',
];

export const ROLE_THINKING_WORDS: Readonly<Record<string, readonly string[]>> = {
  architect: ['Plane Projektstruktur...', 'Definiere Architektur...', 'Waehle Tech-Stack...', 'Erstelle Bauplan...', 'Analysiere Anforderungen...'],
  coder: ['Schreibe Code...', 'Implementiere Logik...', 'Erstelle Dateien...', 'Programmiere...', 'Generiere Implementierung...'],
  reviewer: ['Pruefe Code-Qualitaet...', 'Analysiere Sicherheit...', 'Suche Probleme...', 'Bewerte Best Practices...', 'Inspiziere Code...'],
  tester: ['Schreibe Tests...', 'Fuehre Tests aus...', 'Pruefe Ergebnisse...', 'Validiere Ausgaben...', 'Teste Funktionalitaet...'],
  debugger: ['Analysiere Fehler...', 'Suche Ursache...', 'Implementiere Fix...', 'Verifiziere Loesung...', 'Trace Error-Stack...'],
  researcher: ['Recherchiere...', 'Durchsuche Dokumentation...', 'Sammle Informationen...', 'Analysiere Quellen...', 'Fasse Ergebnisse zusammen...'],
};

export const DEFAULT_THINKING_INTERVAL_MS = 3000;

/** A number in [0, 1); tests put in their own draw with `setThinkingRandom`. */
let random: () => number = Math.random;

export function setThinkingRandom(draw: (() => number) | null): void {
  random = draw ?? Math.random;
}

/** The role's own list, else the general one. */
export function thinkingWordsFor(role?: string | null): readonly string[] {
  if (role && Object.prototype.hasOwnProperty.call(ROLE_THINKING_WORDS, role)) return ROLE_THINKING_WORDS[role];
  return THINKING_WORDS;
}

function drawFrom(list: readonly string[]): string {
  return list[Math.min(list.length - 1, Math.floor(random() * list.length))];
}

/** A word of the list other than `current`; the first word when no other exists. */
export function drawOther(list: readonly string[], current: string): string {
  const others = list.filter((w) => w !== current);
  return others.length === 0 ? list[0] : drawFrom(others);
}

/** The word to show now; while active a new one at once and then a different one every interval. */
export function useThinkingText(active: boolean, role?: string | null, intervalMs = DEFAULT_THINKING_INTERVAL_MS): string {
  const [word, setWord] = useState(() => drawFrom(thinkingWordsFor(role)));

  useEffect(() => {
    if (!active) return;
    const list = thinkingWordsFor(role);
    setWord(drawFrom(list));
    const clock = getClock();
    const timer = clock.setInterval(() => setWord((current) => drawOther(list, current)), intervalMs);
    return () => clock.clearInterval(timer);
  }, [active, role, intervalMs]);

  return word;
}
