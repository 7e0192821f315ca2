// The records of the local scheduler's file, .morvik/scheduled-tasks.json in
// the application data folder: one JSON array of tasks, keys in a fixed order.

export interface ScheduledTask {
  name: string;
  prompt: string;
  workspacePath: string;
  /** Minutes from the end of one run to the start of the next. */
  intervalMinutes: number;
  /** Only enabled tasks have a timer. */
  enabled: boolean;
  id: string;
  /** Start of the latest run (also of a skipped one), ISO time. */
  lastRun: string | null;
  lastResult: string | null;
  lastError: string | null;
  /** Runs started, skipped ones included. */
  runCount: number;
  errorCount: number;
  createdAt: string;
}

export type NewScheduledTask = Pick<ScheduledTask, 'name' | 'prompt' | 'workspacePath' | 'intervalMinutes' | 'enabled'>;

/** The keys of a task in the order the file holds them. */
export const SCHEDULED_TASK_KEYS: ReadonlyArray<keyof ScheduledTask> = [
  'name',
  'prompt',
  'workspacePath',
  'intervalMinutes',
  'enabled',
  'id',
  'lastRun',
  'lastResult',
  'lastError',
  'runCount',
  'errorCount',
  'createdAt',
];

/** The whole file's text: the list with two-space indentation, each task's keys in file order, other keys behind. */
export function scheduledTasksText(tasks: readonly ScheduledTask[]): string {
  const ordered = tasks.map((task) => {
    const record = task as unknown as Record<string, unknown>;
    const out: Record<string, unknown> = {};
    for (const key of SCHEDULED_TASK_KEYS) if (record[key] !== undefined) out[key] = record[key];
    for (const [key, value] of Object.entries(record)) if (!(key in out)) out[key] = value;
    return out;
  });
  return JSON.stringify(ordered, null, 2);
}

/**
 * The tasks of a parsed file: entries without a text `id` are left out, an id
 * seen before is left out, and run fields an outside writer left away start
 * empty, so counting on them never gives NaN. Throws when the value is no list.
 */
export function tasksFromFile(value: unknown): ScheduledTask[] {
  if (!Array.isArray(value)) throw new Error('Die Datei enthaelt keine Liste');
  const seen = new Set<string>();
  const tasks: ScheduledTask[] = [];
  for (const entry of value) {
    if (!entry || typeof entry !== 'object' || Array.isArray(entry)) continue;
    const id = (entry as { id?: unknown }).id;
    if (typeof id !== 'string' || id === '' || seen.has(id)) continue;
    seen.add(id);
    const task = { lastRun: null, lastResult: null, lastError: null, ...(entry as object) } as ScheduledTask;
    if (typeof task.runCount !== 'number') task.runCount = 0;
    if (typeof task.errorCount !== 'number') task.errorCount = 0;
    tasks.push(task);
  }
  return tasks;
}

/** Milliseconds between runs, or null when the interval is no number above 0. */
export function intervalMs(task: ScheduledTask): number | null {
  const minutes = task.intervalMinutes;
  return typeof minutes === 'number' && Number.isFinite(minutes) && minutes > 0 ? minutes * 60_000 : null;
}
