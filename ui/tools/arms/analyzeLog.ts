// analyze_log: groups the error lines of a log file by their text with times
// and numbers taken out, and counts them.
import { invoke } from '../../platform';
import { inputText, type ToolArm } from './armTypes';
import { numberInput } from './localLines';

export const LEVEL_LADDER = ['DEBUG', 'INFO', 'WARNING', 'WARN', 'ERROR', 'CRITICAL'] as const;
export const DEFAULT_LAST_N = 1000;
export const DEFAULT_TOP = 10;
export const GROUP_TEXT_LENGTH = 120;

const TIMESTAMP = /\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(?:[.,]\d*)?/g;

/** The ladder's words from the level on; a level not on the ladder counts CRITICAL only. */
export function levelWords(level: string): string[] {
  const at = (LEVEL_LADDER as readonly string[]).indexOf(level);
  return at >= 0 ? LEVEL_LADDER.slice(at) : ['CRITICAL'];
}

/** The text a line is grouped by. */
export function groupText(line: string): string {
  return line.replace(TIMESTAMP, '<timestamp>').replace(/\d+/g, '<n>').trim().slice(0, GROUP_TEXT_LENGTH);
}

export const analyzeLog: ToolArm = async (input) => {
  const path = inputText(input, 'path');
  if (!path) throw new Error('path is required');
  const level = (inputText(input, 'level') || 'ERROR').toUpperCase();
  const lastN = numberInput(input, 'last_n', DEFAULT_LAST_N);
  const top = numberInput(input, 'top', DEFAULT_TOP);
  const pattern = inputText(input, 'pattern');

  const text = await invoke('read_file_content', { path });
  let lines = text.split('\n').map((l) => l.replace(/\r$/, ''));
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop(); // the final line break ends the last line
  if (lastN > 0) lines = lines.slice(-lastN);
  if (pattern) lines = lines.filter((l) => l.includes(pattern));

  const words = levelWords(level);
  const counted = lines.filter((l) => {
    const upper = l.toUpperCase();
    return words.some((w) => upper.includes(w));
  });
  const groups = new Map<string, number>();
  for (const line of counted) {
    const key = groupText(line);
    groups.set(key, (groups.get(key) ?? 0) + 1);
  }
  const shown = [...groups.entries()].sort((a, b) => b[1] - a[1]).slice(0, Math.max(0, top));
  const out = [
    `Log-Analyse: ${path}`,
    `Zeilen analysiert: ${lines.length} | Fehler gefunden: ${counted.length}`,
    '',
    `Top ${shown.length} häufigste Fehler:`,
  ];
  if (shown.length === 0) out.push('(keine Fehler gefunden)');
  else shown.forEach(([text, count], i) => out.push(`${i + 1}. [${count}x] ${text}`));
  return out.join('\n');
};
