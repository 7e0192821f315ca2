// What the tasks panel shows of tasks and automations: labels, badge colours,
// which tasks are listed and counted, the orders and the German date forms.
import type { Automation, ServerTask } from '../../services/hub/taskService';

export interface Badge {
  text: string;
  background: string;
  color: string;
}

const DARK_TEXT = '#1a1b26';
const LIGHT_TEXT = '#c0caf5';

const PRIORITIES: Record<number, { label: string; background: string }> = {
  1: { label: 'Kritisch', background: 'var(--red)' },
  2: { label: 'Hoch', background: 'var(--yellow)' },
  3: { label: 'Normal', background: 'var(--accent)' },
  4: { label: 'Niedrig', background: 'var(--text-secondary)' },
};

/** The priority badge; a value other than 1 to 4 shows as 3. */
export function priorityBadge(priority: unknown): Badge {
  const p = typeof priority === 'number' && PRIORITIES[priority] ? priority : 3;
  return { text: PRIORITIES[p].label, background: PRIORITIES[p].background, color: p <= 2 ? DARK_TEXT : LIGHT_TEXT };
}

export const STATUS_TITLES: Record<string, string> = {
  todo: 'Offen',
  in_progress: 'In Arbeit',
  done: 'Erledigt',
  cancelled: 'Abgebrochen',
};

const CREATORS: Record<string, { text: string; background: string }> = {
  morvik_desktop: { text: '🖥 Desktop', background: 'var(--green)' },
  morvik_server: { text: '🌐 Server', background: 'var(--magenta)' },
  ai: { text: '🤖 KI', background: 'var(--magenta)' },
};

/** The creator badge, or null for "user" and an empty creator. */
export function creatorBadge(createdBy: string | undefined): Badge | null {
  if (!createdBy || createdBy === 'user') return null;
  const known = CREATORS[createdBy];
  return { text: known?.text ?? createdBy, background: known?.background ?? 'var(--magenta)', color: LIGHT_TEXT };
}

/** Creators whose open tasks the tab badge counts. */
const COUNTED_CREATORS = new Set(['morvik_desktop', 'morvik_server', 'ai', 'proactive']);

export const isOpen = (t: ServerTask) => t.status === 'todo' || t.status === 'in_progress';
export const isFinished = (t: ServerTask) => t.status === 'done' || t.status === 'cancelled';

/** The number on the "Aufgaben" tab. */
export function openTaskBadgeCount(tasks: ServerTask[]): number {
  return tasks.filter((t) => isOpen(t) && COUNTED_CREATORS.has(t.created_by)).length;
}

/** Tasks not created by "user": open ones by priority, then position; finished ones newest first. */
export function shownTasks(tasks: ServerTask[]): { open: ServerTask[]; finished: ServerTask[] } {
  const shown = tasks.filter((t) => t.created_by !== 'user');
  const open = shown.filter(isOpen).sort((a, b) => a.priority - b.priority || a.position - b.position);
  const finished = shown.filter(isFinished).sort((a, b) => {
    const x = a.updated_at ?? '';
    const y = b.updated_at ?? '';
    return x < y ? 1 : x > y ? -1 : 0;
  });
  return { open, finished };
}

export const openTasksText = (n: number) => `${n} offene Aufgabe${n === 1 ? '' : 'n'}`;
export const finishedTasksText = (n: number) => `${n} erledigte Aufgabe${n === 1 ? '' : 'n'}`;
export const automationsText = (n: number) => `${n} Automation${n === 1 ? '' : 'en'}`;

/** A date text as a local date: "2026-12-24" means that day here, not in UTC. */
function parseDate(text: string): Date {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : new Date(text);
}

/** Two-digit day, month and year in German form. */
export function dueDateText(due: string): string {
  const d = parseDate(due);
  return Number.isNaN(d.getTime()) ? due : d.toLocaleDateString('de-DE', { day: '2-digit', month: '2-digit', year: '2-digit' });
}

export function isPastDue(due: string, now: number): boolean {
  const d = parseDate(due).getTime();
  return !Number.isNaN(d) && d < now;
}

const TRIGGERS: Record<string, string> = { interval: 'Intervall', cron: 'Zeitplan', event: 'Event' };
const ACTIONS: Record<string, string> = { ai_prompt: 'KI-Prompt', tool_call: 'Tool-Aufruf', notification: 'Benachrichtigung', workflow: 'Workflow' };
const UNITS: Record<string, string> = { minutes: 'Min', hours: 'Std', days: 'Tage' };

/** The trigger label with its value and unit or its cron expression. */
export function triggerText(a: Pick<Automation, 'trigger_type' | 'interval_value' | 'interval_unit' | 'cron_expression'>): string {
  const label = TRIGGERS[a.trigger_type] ?? a.trigger_type;
  if (a.trigger_type === 'interval' && a.interval_value) return `${label} — ${a.interval_value} ${UNITS[a.interval_unit ?? ''] ?? a.interval_unit ?? ''}`.trimEnd();
  if (a.trigger_type === 'cron' && a.cron_expression) return `${label} — ${a.cron_expression}`;
  return label;
}

export const actionText = (type: string) => ACTIONS[type] ?? type;

/** Active ones first, then by name in locale order. */
export function sortedAutomations(list: Automation[]): Automation[] {
  return [...list].sort((a, b) => Number(b.is_active) - Number(a.is_active) || (a.name ?? '').localeCompare(b.name ?? ''));
}

/** Two-digit day and month with hour and minute. */
export function nextRunText(at: string): string {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? at : d.toLocaleString('de-DE', { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });
}
