// The working record of one pipeline run and the account of it that every
// agent step reads in its system prompt.
import type { ProjectConfig, WorkspaceConfig } from '../../base/workspaceTypes';

export interface PipelineContext {
  task: string;
  workspace: WorkspaceConfig;
  /** The build's own workspace project: its folder is where the agents work. */
  activeProject: ProjectConfig;
  /** The workspace's project knowledge at the start of the run, possibly empty. */
  projectKnowledge: string;
  architectPlan?: unknown;
  /** Paths of every write_file call, in call order, repeats included. */
  createdFiles: string[];
  /** Paths of every edit_file call, in call order, repeats included. */
  modifiedFiles: string[];
  reviewIssues: unknown[];
  /** The tester's latest structured result. */
  testResults: Record<string, unknown> | null;
  /** Everything that went wrong, oldest first. */
  errorLog: string[];
  researchNotes: string[];
  /** Debugger steps of the error loop started so far. */
  retryCount: number;
}

export const NO_FILES_TEXT = 'Siehe Projektverzeichnis';

/** Created files, then modified files, joined with ", "; "Siehe Projektverzeichnis" when there are none. */
export function fileListText(context: PipelineContext): string {
  const files = [...context.createdFiles, ...context.modifiedFiles];
  return files.length > 0 ? files.join(', ') : NO_FILES_TEXT;
}

/** The failures of a test result; a missing or odd list counts as empty. */
export function failuresOf(results: Record<string, unknown> | null): unknown[] {
  const failures = results?.failures;
  return Array.isArray(failures) ? failures : [];
}

function countText(value: unknown): string {
  return value === undefined || value === null ? '?' : String(value);
}

/** The running account of the run, each block only when it has something to say. */
export function buildPipelineContextString(context: PipelineContext): string {
  const lines: string[] = [`Aufgabe: ${context.task}`];
  // Named so that the agents write into the build and not into the workspace's own project folders.
  lines.push(`Build-Verzeichnis: ${context.activeProject.location.path}`);
  if (context.architectPlan !== undefined && context.architectPlan !== null) {
    lines.push('', 'Architektur-Plan:', JSON.stringify(context.architectPlan, null, 2));
  }
  if (context.createdFiles.length > 0) lines.push('', `Erstellte Dateien: ${context.createdFiles.join(', ')}`);
  if (context.modifiedFiles.length > 0) lines.push('', `Geaenderte Dateien: ${context.modifiedFiles.join(', ')}`);
  if (context.reviewIssues.length > 0) lines.push('', 'Review-Issues:', JSON.stringify(context.reviewIssues));
  if (context.testResults) {
    const results = context.testResults;
    lines.push('', `Test-Ergebnisse: ${countText(results.passed)}/${countText(results.total_tests)} bestanden`);
    const failures = failuresOf(results);
    if (failures.length > 0) lines.push('Fehlgeschlagene Tests:', JSON.stringify(failures));
  }
  if (context.errorLog.length > 0) {
    const last = context.errorLog.slice(-5);
    lines.push('', `Fehler-Log (letzte ${last.length}):`, last.join('\n---\n'));
  }
  if (context.researchNotes.length > 0) lines.push('', 'Recherche-Ergebnisse:', context.researchNotes.join('\n---\n'));
  if (context.retryCount > 0) lines.push('', `Debug-Versuch: ${context.retryCount}`);
  return lines.join('\n');
}
