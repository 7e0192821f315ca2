// The timeline's labels and time spans.
import type { PipelinePhase } from '../../services/orchestrator/orchestratorStore';

export const PHASE_LABELS: Readonly<Record<string, string>> = {
  idle: 'Bereit',
  architect: 'Architekt plant...',
  coder: 'Programmierer arbeitet...',
  reviewer: 'Code-Review...',
  tester: 'Tests laufen...',
  debugger: 'Debugger fixt...',
  researcher: 'Recherche...',
  quality_checker: 'Quality-Check...',
  done: 'Abgeschlossen',
  error: 'Fehlgeschlagen',
};

/** A run or step stopped by the user (the run's phase is then "error"). */
export const ABORTED_LABEL = 'Abgebrochen';

/** The phase's label; a phase without one shows its own name. */
export function phaseLabel(phase: PipelinePhase | string): string {
  return Object.prototype.hasOwnProperty.call(PHASE_LABELS, phase) ? PHASE_LABELS[phase] : phase;
}

/** "42s" under a minute, else "1m 15s". */
export function formatSeconds(ms: number): string {
  const total = Math.floor(Math.max(0, ms) / 1000);
  if (total < 60) return `${total}s`;
  return `${Math.floor(total / 60)}m ${total % 60}s`;
}

/** A step's duration: "850ms" under a second, else as `formatSeconds`. */
export function formatStepDuration(ms: number): string {
  if (ms < 1000) return `${Math.max(0, Math.floor(ms))}ms`;
  return formatSeconds(ms);
}

/** The task as the timeline shows it: at most 120 characters, then "...". */
export function shortTask(task: string): string {
  return task.length > 120 ? `${task.slice(0, 120)}...` : task;
}
