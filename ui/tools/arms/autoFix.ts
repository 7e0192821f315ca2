// auto_fix: runs a build repeatedly; after each failure it reads the files
// named in the errors and announces each on the window bus as a fix request,
// until the build passes, the same errors come back or no file is named.
import { getClock } from '../../base/clock';
import { invoke } from '../../platform';
import { inputText, type ToolArm } from './armTypes';
import { numberInput, runLine, slashed } from './localLines';

export const AUTO_FIX_EVENT = 'morvik:auto-fix-request';
export const DEFAULT_MAX_ITERATIONS = 5;
export const AUTO_FIX_TIMEOUT_MS = 120_000;
export const ERROR_EXCERPT_CHARS = 2000;
export const MAX_FIX_FILES = 5;
export const ITERATION_PAUSE_MS = 500;

export interface AutoFixRequest {
  file: string;
  content: string;
  errors: string;
  iteration: number;
}

/** "file(line,column):" at the start of a line. */
const PAREN_REFERENCE = /^(.+?)\(\d+,\d+\):/gm;
/** "file:line:column" at the start of a line, the file as short as it can be. */
const COLON_REFERENCE = /^(.+?):\d+:\d+/gm;

/** The files the errors name, without repeats, those under node_modules left out. */
export function fileReferences(errors: string): string[] {
  const found: string[] = [];
  for (const pattern of [PAREN_REFERENCE, COLON_REFERENCE]) {
    for (const m of errors.matchAll(pattern)) {
      const ref = m[1].trim();
      if (ref && !ref.includes('node_modules') && !found.includes(ref)) found.push(ref);
    }
  }
  return found;
}

function requestFix(detail: AutoFixRequest): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(AUTO_FIX_EVENT, { detail }));
}

const pause = (ms: number) => new Promise<void>((done) => getClock().setTimeout(done, ms));

export const autoFix: ToolArm = async (input) => {
  const path = inputText(input, 'path');
  const command = inputText(input, 'command');
  if (!path || !command) throw new Error('path and command are required');
  const max = numberInput(input, 'max_iterations', DEFAULT_MAX_ITERATIONS);

  const report: string[] = [];
  let previous = '';
  let i = 0;
  for (let iteration = 1; iteration <= max; iteration++) {
    i = iteration;
    report.push(`\n=== Iteration ${i}/${max} ===`);
    const out = await invoke('execute_command', { command, cwd: path, timeoutMs: AUTO_FIX_TIMEOUT_MS });
    if (out.exit_code === 0) {
      report.push('BUILD ERFOLGREICH - Keine Fehler mehr!');
      break;
    }
    const errors = `${out.stdout}\n${out.stderr}`.trim();
    report.push(`Fehler gefunden:\n${errors.slice(0, ERROR_EXCERPT_CHARS)}`);
    if (errors === previous) {
      report.push('ABBRUCH: Gleiche Fehler wie vorher - KI konnte sie nicht fixen');
      break;
    }
    previous = errors;

    const refs = fileReferences(errors);
    if (refs.length === 0) {
      report.push('Keine Datei-Referenzen in Fehlern gefunden - kann nicht automatisch fixen');
      break;
    }
    report.push(`Betroffene Dateien: ${refs.join(', ')}`);
    for (const ref of refs.slice(0, MAX_FIX_FILES)) {
      const file = slashed(ref.startsWith('/') || ref.includes(':') ? ref : `${path}/${ref}`);
      let content: string;
      try {
        content = await invoke('read_file_content', { path: file });
      } catch {
        report.push(`Konnte ${ref} nicht lesen - uebersprungen`);
        continue;
      }
      requestFix({ file, content, errors, iteration: i });
      report.push(`Fix-Request gesendet fuer: ${ref}`);
    }
    await pause(ITERATION_PAUSE_MS);
  }
  return `Auto-Fix Ergebnis (${i} Iterationen):\n${report.join('\n')}`;
};
