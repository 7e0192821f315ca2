// The German instructions the pipeline gives each role, with the hints the
// tester gets.
import type { TestRegistryEntry } from '../../tools/apptesting/testRegistry';
import { fileListText, type PipelineContext } from './pipelineContext';

const pretty = (value: unknown): string => JSON.stringify(value, null, 2);

export function architectMessage(task: string): string {
  return `Plane die Umsetzung folgender Aufgabe:\n\n${task}`;
}

export function coderMessage(task: string, plan: unknown): string {
  if (plan === undefined || plan === null) return `Implementiere folgende Aufgabe:\n\n${task}`;
  return `Implementiere das Projekt nach diesem Architektur-Plan:\n\n${pretty(plan)}\n\nOriginal-Aufgabe: ${task}`;
}

export function reviewerMessage(context: PipelineContext): string {
  return `Pruefe den Code der fuer folgende Aufgabe geschrieben wurde:\n\n${context.task}\n\nErstellte/geaenderte Dateien: ${fileListText(context)}`;
}

export function reviewFixMessage(criticalIssues: unknown[]): string {
  return `Der Code-Reviewer hat kritische Probleme gefunden. Bitte behebe sie:\n\n${pretty(criticalIssues)}`;
}

export function qualityMessage(context: PipelineContext): string {
  return (
    `Fuehre einen umfassenden Quality-Check durch fuer:\n\n${context.task}\n\nDateien: ${fileListText(context)}\n\n` +
    'Pruefe: Security, Performance, Accessibility, Dependencies, Build-Health.'
  );
}

export function qualityFixMessage(blockingIssues: unknown[]): string {
  return `Der Quality-Checker hat blocking Issues gefunden. Bitte behebe sie:\n\n${pretty(blockingIssues)}`;
}

export const WEB_HINT =
  'Dieses Projekt hat eine Web-UI. Nutze browser_test um die visuelle Darstellung zu testen (Seite laden, Elemente pruefen, Screenshot machen). Starte zuerst den Dev-Server falls noetig.';

const WEB_FILE_MARKS = ['.html', '.tsx', '.jsx', '.vue', '.svelte'];
// Plain substrings: "ui" also matches inside "build" or "guide".
const WEB_TASK_WORDS = ['dashboard', 'webapp', 'website', 'frontend', 'gui', 'ui'];

/** Whether the files or the task point to a web interface. */
export function needsWebHint(context: PipelineContext): boolean {
  const files = [...context.createdFiles, ...context.modifiedFiles].join(', ').toLowerCase();
  const task = context.task.toLowerCase();
  return WEB_FILE_MARKS.some((mark) => files.includes(mark)) || WEB_TASK_WORDS.some((word) => task.includes(word));
}

/** The registry hint for the first three matching tests; empty without any. */
export function registryHint(tests: readonly TestRegistryEntry[]): string {
  if (tests.length === 0) return '';
  const lines = tests
    .slice(0, 3)
    .map((t) => `- "${t.name}" (${[t.framework, t.category, `Erfolg: ${t.success_rate}%`].join(', ')})`);
  return ['Vorhandene wiederverwendbare Tests in der Registry:', ...lines, 'Du kannst diese als Vorlage nutzen oder eigene schreiben.'].join('\n');
}

/** The tester's instruction: task, files, web hint, registry hint and the last three errors. */
export function testerMessage(context: PipelineContext, registryText: string): string {
  let message = `Schreibe und fuehre Tests aus fuer:\n\n${context.task}\n\nDateien: ${fileListText(context)}`;
  if (needsWebHint(context)) message += `\n\n${WEB_HINT}`;
  if (registryText !== '') message += `\n\n${registryText}`;
  if (context.errorLog.length > 0) message += `\n\nVorherige Fehler:\n${context.errorLog.slice(-3).join('\n')}`;
  return message;
}

/** The debugger's instruction: the structured failures when a result carries any list, else the last five errors. */
export function debuggerMessage(context: PipelineContext): string {
  const results = context.testResults;
  if (results && results.failures !== undefined) {
    return `Folgende Tests sind fehlgeschlagen. Analysiere und behebe die Fehler:\n\n${pretty(results.failures)}`;
  }
  return `Folgende Fehler sind aufgetreten. Analysiere und behebe sie:\n\n${context.errorLog.slice(-5).join('\n\n')}`;
}

export function planningTopic(task: string): string {
  return `Plant dieses Projekt GEMEINSAM. Erstellt einen konkreten, umsetzbaren Plan (Architektur, benoetigte Dateien/Komponenten, Schritte, Tech-Stack, moegliche Stolpersteine):\n\n${task}`;
}

export function plannedTask(task: string, consensus: string): string {
  return `${task}\n\n## Gemeinsam abgestimmter Plan (KI-Konsens):\n${consensus}`;
}
