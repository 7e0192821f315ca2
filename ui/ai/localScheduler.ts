// The local scheduler: recurring prompts that Claude Code carries out in a
// working folder every so many minutes, kept in .morvik/scheduled-tasks.json
// in the application data folder. The file is read back every 8 seconds so
// that tasks another writer puts there are picked up.
//
// Each enabled task has a one-shot timer: the first run comes one interval
// after the timer starts, the next one interval after the end of a run. A run
// while Claude Code is busy is skipped and recorded.
//
// Saves run one after another, each writing the list as it is then. A reload
// passes while a save is under way or queued, and drops what it read when a
// save started meanwhile: the file it read may not hold a task just added and
// may still hold one just removed.
//
// Every save first reads the file and merges what another writer (another
// program, a second window) put there meanwhile, by task id: tasks added
// there are taken over, tasks removed there stay away, tasks removed here
// stay removed, and of a task both hold the own fields win except the run
// record, where the newer `lastRun` brings its result and the higher counts win.
//
// After a failed save the file is behind the list until a save succeeds, and
// the reload passes too.
//
// A file that exists but cannot be read, is no JSON or holds no list starts
// an empty list; before the first save its text is kept beside it as
// scheduled-tasks.json.defekt-<ms>, and when that copy cannot be made nothing
// is saved.
import { getClock, isoUtc, setLongTimeout, type LongTimer } from '../base/clock';
import { fs, path } from '../platform';
import { getSetting } from '../platform/settings';
import { reportDamagedFile } from '../services/damagedFiles';
import { reportSaveFailure, reportSaveSuccess } from '../services/saveFailures';
import { onFinishSaves } from '../services/pendingSaves';
import { debugLog } from '../services/logger';
import { PRIVATE_DIR_MODE } from '../services/morvikDir';
import { claudeCodeService, type ClaudeCliCallbacks } from './claudeCodeService';
import { intervalMs, scheduledTasksText, tasksFromFile, type NewScheduledTask, type ScheduledTask } from './scheduledTasks';

export type { NewScheduledTask, ScheduledTask } from './scheduledTasks';

export const SCHEDULER_FILE = 'scheduled-tasks.json';
export const RELOAD_INTERVAL_MS = 8_000;
export const RUN_TIMEOUT_MS = 300_000;
export const RESULT_MAX_CHARS = 500;
export const SKIPPED_RESULT = '[Uebersprungen - Claude beschaeftigt]';
const TIMEOUT_MESSAGE = 'Timeout nach 5 Minuten';
const LOG = 'Scheduler';

/** What the scheduler needs of the Claude Code service. */
export interface ClaudeRunner {
  readonly isBusy: boolean;
  run(prompt: string, workspacePath: string, callbacks: ClaudeCliCallbacks): Promise<void>;
}

export interface SchedulerStats {
  totalRuns: number;
  totalErrors: number;
  activeCount: number;
  /** Milliseconds since the epoch of the latest run's start; 0 before any. */
  lastActivity: number;
}

interface TaskTimer {
  timer: LongTimer | null;
  running: boolean;
}

/** A run refused because its working folder is gone. */
class FolderMissing extends Error {
  constructor(folder: string) {
    super(`Arbeitsordner nicht gefunden: ${folder}`);
  }
}

function message(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** Milliseconds of an ISO time text; -Infinity for none or one that is no time. */
function runTime(value: string | null | undefined): number {
  const ms = typeof value === 'string' ? Date.parse(value) : NaN;
  return Number.isNaN(ms) ? -Infinity : ms;
}

/**
 * Of the same task in the list (`own`) and in the file (`theirs`): the later
 * run's `lastRun`, `lastResult` and `lastError`, and the higher counts.
 */
function mergeRunRecord(own: ScheduledTask, theirs: ScheduledTask): void {
  if (runTime(theirs.lastRun) > runTime(own.lastRun)) {
    own.lastRun = theirs.lastRun;
    own.lastResult = theirs.lastResult;
    own.lastError = theirs.lastError;
  }
  if (theirs.runCount > own.runCount) own.runCount = theirs.runCount;
  if (theirs.errorCount > own.errorCount) own.errorCount = theirs.errorCount;
}

export class LocalSchedulerService {
  stats: SchedulerStats = { totalRuns: 0, totalErrors: 0, activeCount: 0, lastActivity: 0 };

  private tasks: ScheduledTask[] = [];
  private timers = new Map<string, TaskTimer>();
  private initialized = false;
  private savePath: string | null = null;
  private started: Promise<void> | null = null;
  private reloading = false;
  /** The latest save failed: the file is behind the list, so a reload would undo changes. */
  private fileBehind = false;
  private saveTail: Promise<void> = Promise.resolve();
  /** Saves started and not yet finished. */
  private savesPending = 0;
  /** Saves started since the program began; a reload compares it before and after reading. */
  private savesStarted = 0;
  /** Ids the file held when it was last read or written: a task of the list missing there was removed outside. */
  private fileIds = new Set<string>();
  /** Ids removed here; a save never takes them back from the file. */
  private removedIds = new Set<string>();
  /** A damaged file found by the load, kept beside itself before the first save; `text` null when unread. */
  private damaged: { text: string | null } | null = null;

  constructor(private readonly claude: ClaudeRunner = claudeCodeService) {}

  /** Loads the file and starts the timers once; every call answers the same promise, which never rejects. */
  init(): Promise<void> {
    this.started ??= this.start();
    return this.started;
  }

  get isInitialized(): boolean {
    return this.initialized;
  }

  /** A copy of the list. */
  getTasks(): ScheduledTask[] {
    return this.tasks.map((t) => ({ ...t }));
  }

  getTask(id: string): ScheduledTask | undefined {
    return this.tasks.find((t) => t.id === id);
  }

  async addTask(fields: NewScheduledTask): Promise<ScheduledTask> {
    const task: ScheduledTask = {
      name: fields.name,
      prompt: fields.prompt,
      workspacePath: fields.workspacePath,
      intervalMinutes: fields.intervalMinutes,
      enabled: fields.enabled,
      id: globalThis.crypto.randomUUID(),
      lastRun: null,
      lastResult: null,
      lastError: null,
      runCount: 0,
      errorCount: 0,
      createdAt: isoUtc(getClock().now()),
    };
    this.tasks.push(task);
    const saved = this.save();
    if (task.enabled) this.startTimer(task.id);
    this.updateStats();
    debugLog.info(LOG, `Task hinzugefuegt: ${task.name} (alle ${task.intervalMinutes} Min)`);
    await saved;
    return task;
  }

  /** Merges `changes` into the task (its id stays); an enabled task's timer starts anew, a disabled one's stops. */
  async updateTask(id: string, changes: Partial<ScheduledTask>): Promise<void> {
    const task = this.getTask(id);
    if (!task) return;
    Object.assign(task, changes, { id });
    if (task.enabled) this.startTimer(id);
    else this.stopTimer(id);
    this.updateStats();
    await this.save();
  }

  async toggleTask(id: string): Promise<void> {
    const task = this.getTask(id);
    if (!task) return;
    task.enabled = !task.enabled;
    if (task.enabled) this.startTimer(id);
    else this.stopTimer(id);
    const saved = this.save();
    this.updateStats();
    debugLog.info(LOG, `Task ${task.name}: ${task.enabled ? 'aktiviert' : 'deaktiviert'}`);
    await saved;
  }

  async removeTask(id: string): Promise<void> {
    this.stopTimer(id);
    const before = this.tasks.length;
    this.tasks = this.tasks.filter((t) => t.id !== id);
    if (this.tasks.length === before) return;
    this.removedIds.add(id);
    const saved = this.save();
    this.updateStats();
    await saved;
  }

  /** Runs the task at once, also a disabled one; resolves when the run has ended. Its timer is left alone. */
  async runNow(id: string): Promise<void> {
    const task = this.getTask(id);
    if (task) await this.runTask(task);
  }

  stopAll(): void {
    for (const id of [...this.timers.keys()]) this.stopTimer(id);
    debugLog.info(LOG, 'Alle Tasks gestoppt');
  }

  startAll(): void {
    for (const task of this.tasks) if (task.enabled) this.startTimer(task.id);
    debugLog.info(LOG, 'Alle aktiven Tasks gestartet');
  }

  /** Whether the task has a timer that is running. */
  hasTimer(id: string): boolean {
    return this.timers.get(id)?.running === true;
  }

  // ---- start and the file ----

  private async start(): Promise<void> {
    try {
      const appData = await path.appDataDir();
      const dir = path.join(appData, '.morvik');
      try {
        await fs.mkdir(appData, { recursive: true });
        await fs.mkdir(dir, { recursive: true, mode: PRIVATE_DIR_MODE });
      } catch {
        // the load and the saves tell what is wrong
      }
      const file = path.join(dir, SCHEDULER_FILE);
      this.tasks = await this.load(file);
      this.fileIds = new Set(this.tasks.map((t) => t.id));
      this.savePath = file;
      this.initialized = true;
      debugLog.info(LOG, `Initialisiert: ${this.tasks.length} Tasks`);
      for (const task of this.tasks) if (task.enabled) this.startTimer(task.id);
      this.updateStats();
      getClock().setInterval(() => void this.reload(), RELOAD_INTERVAL_MS);
    } catch (err) {
      debugLog.warn(LOG, `Init Fehler: ${message(err)}`);
    }
  }

  /** The tasks of the file; a missing file gives none, an unusable one none and a note to keep it. */
  private async load(file: string): Promise<ScheduledTask[]> {
    let text: string | null = null;
    try {
      if (!(await fs.exists(file))) return [];
      text = await fs.readTextFile(file);
      return tasksFromFile(JSON.parse(text));
    } catch (err) {
      debugLog.warn(LOG, `Load Fehler: ${message(err)}`);
      this.damaged = { text };
      reportDamagedFile({
        file,
        keptAt: file,
        meanwhile: `Die Loops beginnen leer; beim naechsten Speichern wird die Datei als ${SCHEDULER_FILE}.defekt-<Zeit> daneben aufbewahrt.`,
      });
      return [];
    }
  }

  /** Keeps the damaged file's text beside it; throws when that is not possible. */
  private async keepDamagedCopy(file: string, found: { text: string | null }): Promise<void> {
    let text = found.text;
    if (text === null) {
      try {
        text = await fs.readTextFile(file);
      } catch (err) {
        throw new Error(`${file} ist nicht lesbar und wird nicht ueberschrieben (${message(err)})`);
      }
    }
    const copy = `${file}.defekt-${getClock().now()}`;
    try {
      await fs.writeTextFile(copy, text);
    } catch (err) {
      throw new Error(`Kopie ${copy} der beschaedigten Datei fehlgeschlagen, ${file} wird nicht ueberschrieben (${message(err)})`);
    }
    debugLog.warn(LOG, `Beschaedigte Datei aufbewahrt als ${copy}`);
  }

  /** Queues a write of the whole list; resolves when it is done. Never rejects; nothing before `init`. */
  private save(): Promise<void> {
    const file = this.savePath;
    if (file === null) return Promise.resolve();
    this.savesPending += 1;
    this.savesStarted += 1;
    const run = this.saveTail.then(async () => {
      try {
        if (this.damaged) {
          await this.keepDamagedCopy(file, this.damaged);
          this.damaged = null;
        } else {
          await this.mergeFile(file);
        }
        await fs.writeTextFile(file, scheduledTasksText(this.tasks));
        this.fileIds = new Set(this.tasks.map((t) => t.id));
        this.fileBehind = false;
        reportSaveSuccess('scheduler');
      } catch (err) {
        this.fileBehind = true;
        debugLog.warn(LOG, `Save Fehler: ${message(err)}`);
        reportSaveFailure('scheduler', err);
      } finally {
        this.savesPending -= 1;
      }
    });
    this.saveTail = run;
    return run;
  }

  /** Settles when every save asked for so far is written. */
  idle(): Promise<void> {
    return this.saveTail;
  }

  /**
   * Brings into the list what another writer changed in the file since it was
   * last read or written. A file that is missing or cannot be read merges
   * nothing: the list is written as it is.
   */
  private async mergeFile(file: string): Promise<void> {
    let inFile: ScheduledTask[];
    try {
      if (!(await fs.exists(file))) return;
      inFile = tasksFromFile(JSON.parse(await fs.readTextFile(file)));
    } catch (err) {
      debugLog.debug(LOG, `Abgleich mit der Datei uebersprungen: ${message(err)}`);
      return;
    }
    const byId = new Map(inFile.map((t) => [t.id, t]));
    const gone = this.tasks.filter((t) => this.fileIds.has(t.id) && !byId.has(t.id));
    for (const task of gone) this.stopTimer(task.id);
    this.tasks = this.tasks.filter((t) => !gone.includes(t));
    const known = new Set(this.tasks.map((t) => t.id));
    const added: ScheduledTask[] = [];
    for (const theirs of inFile) {
      const own = this.getTask(theirs.id);
      if (own) mergeRunRecord(own, theirs);
      else if (!known.has(theirs.id) && !this.removedIds.has(theirs.id)) added.push(theirs);
    }
    for (const task of added) {
      this.tasks.push(task);
      if (task.enabled) this.startTimer(task.id);
    }
    if (added.length > 0 || gone.length > 0) this.updateStats();
    if (added.length > 0) debugLog.info(LOG, `${added.length} extern hinzugefuegte Task(s) nachgeladen`);
  }

  /** Takes over the tasks another writer added to the file and drops those it removed. */
  private async reload(): Promise<void> {
    const file = this.savePath;
    if (file === null || this.reloading) return;
    if (this.savesPending > 0 || this.fileBehind) {
      debugLog.debug(LOG, `Reload uebersprungen: ${this.fileBehind ? 'letztes Speichern fehlgeschlagen' : 'Speichern laeuft'}`);
      return;
    }
    this.reloading = true;
    const savesBefore = this.savesStarted;
    try {
      if (!(await fs.exists(file))) return;
      const text = await fs.readTextFile(file);
      if (this.savesStarted !== savesBefore || this.savesPending > 0) {
        debugLog.debug(LOG, 'Reload uebersprungen: Speichern laeuft');
        return;
      }
      const inFile = tasksFromFile(JSON.parse(text));
      const known = new Set(this.tasks.map((t) => t.id));
      const added = inFile.filter((t) => !known.has(t.id) && !this.removedIds.has(t.id));
      const kept = new Set(inFile.map((t) => t.id));
      this.fileIds = kept;
      const gone = this.tasks.filter((t) => !kept.has(t.id));
      for (const task of gone) this.stopTimer(task.id);
      this.tasks = this.tasks.filter((t) => kept.has(t.id));
      for (const task of added) {
        this.tasks.push(task);
        if (task.enabled) this.startTimer(task.id);
      }
      if (added.length > 0 || gone.length > 0) this.updateStats();
      if (added.length > 0) debugLog.info(LOG, `${added.length} extern hinzugefuegte Task(s) nachgeladen`);
    } catch (err) {
      debugLog.debug(LOG, `Reload uebersprungen: ${message(err)}`);
    } finally {
      this.reloading = false;
    }
  }

  // ---- timers and runs ----

  private updateStats(): void {
    this.stats.activeCount = this.tasks.filter((t) => t.enabled).length;
  }

  private startTimer(id: string): void {
    this.stopTimer(id);
    const entry: TaskTimer = { timer: null, running: true };
    this.timers.set(id, entry);
    this.schedule(id, entry);
  }

  private stopTimer(id: string): void {
    const entry = this.timers.get(id);
    if (!entry) return;
    entry.running = false;
    entry.timer?.cancel();
    entry.timer = null;
    this.timers.delete(id);
  }

  private schedule(id: string, entry: TaskTimer): void {
    const task = this.getTask(id);
    if (!task) return;
    const ms = intervalMs(task);
    if (ms === null) {
      // 0 or no number would run the prompt without a pause
      debugLog.warn(LOG, `Ungueltiges Intervall bei ${task.name}: ${String(task.intervalMinutes)}`);
      entry.running = false;
      this.timers.delete(id);
      return;
    }
    // Intervals of weeks are longer than one platform timer can wait.
    entry.timer = setLongTimeout(getClock(), () => void this.fire(id, entry), ms);
  }

  private async fire(id: string, entry: TaskTimer): Promise<void> {
    entry.timer = null;
    if (!entry.running) return;
    const task = this.getTask(id);
    if (!task || !task.enabled) return;
    await this.runTask(task);
    if (!entry.running) return;
    const now = this.getTask(id);
    if (!now || !now.enabled) return;
    this.schedule(id, entry);
  }

  private async runTask(task: ScheduledTask): Promise<void> {
    const now = getClock().now();
    debugLog.info(LOG, `Ausfuehren: ${task.name}`);
    task.lastRun = isoUtc(now);
    task.runCount += 1;
    this.stats.totalRuns += 1;
    this.stats.lastActivity = now;
    if (this.claude.isBusy) {
      debugLog.info(LOG, `Uebersprungen (Claude beschaeftigt): ${task.name}`);
      task.lastResult = SKIPPED_RESULT;
      await this.save();
      return;
    }
    try {
      await this.ensureFolder(task);
      const answer = await this.ask(task);
      task.lastResult = answer.slice(0, RESULT_MAX_CHARS);
      task.lastError = null;
      debugLog.info(LOG, `Erledigt: ${task.name} (${task.lastResult.length} Zeichen)`);
    } catch (err) {
      task.lastError = `Error: ${message(err)}`;
      task.errorCount += 1;
      this.stats.totalErrors += 1;
      if (!(err instanceof FolderMissing)) debugLog.warn(LOG, `Fehler bei ${task.name}: ${message(err)}`);
    }
    await this.save();
  }

  /**
   * A run needs its working folder: without it Claude Code would work in the
   * program's own folder. The program's bot folder is created on first use;
   * any other folder that is gone refuses the run.
   */
  private async ensureFolder(task: ScheduledTask): Promise<void> {
    const folder = task.workspacePath;
    if (folder.trim() !== '' && (await fs.exists(folder))) return;
    if (folder.trim() !== '' && folder === getSetting('DEFAULT_BOT_FOLDER')) {
      await fs.mkdir(folder, { recursive: true });
      debugLog.info(LOG, `Bot-Ordner angelegt: ${folder}`);
      return;
    }
    debugLog.warn(LOG, `Arbeitsordner fehlt, Lauf verweigert: ${task.name} (${folder})`);
    throw new FolderMissing(folder);
  }

  /** The answer of one Claude Code run: its result text, else the collected pieces; at most RUN_TIMEOUT_MS waited. */
  private ask(task: ScheduledTask): Promise<string> {
    const clock = getClock();
    return new Promise<string>((resolve, reject) => {
      const pieces: string[] = [];
      let settled = false;
      const finish = (done: () => void) => {
        if (settled) return;
        settled = true;
        clock.clearTimeout(timeout);
        done();
      };
      // The run itself goes on after the time-out; what it answers later is ignored.
      const timeout = clock.setTimeout(() => finish(() => reject(new Error(TIMEOUT_MESSAGE))), RUN_TIMEOUT_MS);
      const callbacks: ClaudeCliCallbacks = {
        onText: (text) => pieces.push(text),
        onToolStart: () => {},
        onToolResult: () => {},
        onDone: (result) => finish(() => resolve(result.content || pieces.join(''))),
        onError: (err) => finish(() => reject(err)),
      };
      this.claude.run(task.prompt, task.workspacePath, callbacks).catch((err: unknown) => finish(() => reject(err)));
    });
  }
}

export const localSchedulerService = new LocalSchedulerService();

onFinishSaves(() => localSchedulerService.idle());
