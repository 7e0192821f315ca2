// The verdict on a tester answer that carries no structured result: its
// whole words, German and English. A failure word wins over a pass word, so
// "3 Tests fehlgeschlagen, 5 passed" is a failure and "Passwort" no pass.

const FAILURE_WORDS = new Set(['fail', 'fails', 'failed', 'failing', 'failure', 'failures', 'fehlgeschlagen', 'fehler']);
const PASS_WORDS = new Set(['pass', 'passes', 'passed', 'bestanden']);

/** True when the answer holds a pass word and no failure word. */
export function testerAnswerPassed(answer: string): boolean {
  const words = answer.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? [];
  if (words.some((word) => FAILURE_WORDS.has(word))) return false;
  return words.some((word) => PASS_WORDS.has(word));
}
