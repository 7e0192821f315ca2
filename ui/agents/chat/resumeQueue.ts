// Requests paused by a provider limit. The chat panel queues them here; the
// queue keeps them in resume-queue/queue.json of the application data folder
// and hands each due job to the runner the chat panel registers.
import { getClock, type TimerId } from '../../base/clock';
import { debugLog } from '../../services/logger';
import { fs, path } from '../../platform';
import type { ChatMessageData } from '../../base/chatTypes';
import { keepDamagedAside, reportDamagedFile } from '../../services/damagedFiles';

export interface ResumeJob {
  id: string;
  workspace: string;
  providerId: string;
  prompt: string;
  history: ChatMessageData[];
  resumeAt: number;
  attempts: number;
  note: string;
  createdAt: number;
}

export interface ResumeRequest {
  workspace: string;
  providerId: string;
  prompt: string;
  waitMs: number;
  history?: ChatMessageData[];
  note?: string;
}

export type ResumeRunner = (job: ResumeJob) => boolean | Promise<boolean>;

export const RESUME_TICK_MS = 180_000;
export const RESUME_RETRY_DELAY_MS = 1_800_000;
export const RESUME_DEFAULT_WAIT_MS = 3_600_000;
export const RESUME_MAX_WAIT_MS = 21_600_000;
export const RESUME_MIN_WAIT_MS = 60_000;
export const RESUME_QUEUE_DIR = 'resume-queue';
export const RESUME_QUEUE_FILE = 'queue.json';
export const RESUME_DEFAULT_NOTE = 'Wegen API-Limit pausiert';

export const RATE_LIMIT_MARKERS = [
  '429',
  '529',
  'rate limit',
  'rate-limit',
  'usage limit',
  'nutzungslimit',
  'quota',
  'overloaded',
  'too many',
  'limit erreicht',
  'limit reached',
];

// Status codes count only as whole numbers ("HTTP 429", not "Zeile 4291").
const STATUS_MARKERS = new Set(['429', '529']);
// The agent loop's own time limit ends a run; it is no provider limit.
const OWN_TIME_LIMIT = 'agent loop notbremse';
const RETRY_AFTER = /retry[- ]after[:= ]+(\d+)/;

const LOG = 'resume-queue';

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message;
    return typeof message === 'string' ? message : message == null ? '' : String(message);
  }
  return '';
}

function hasMarker(text: string, marker: string): boolean {
  if (!STATUS_MARKERS.has(marker)) return text.includes(marker);
  return new RegExp(`(^|\\D)${marker}(\\D|$)`).test(text);
}

export function detectLimit(error: unknown): { isLimit: boolean; waitMs: number } {
  const text = errorText(error).toLowerCase();
  const isLimit = !text.includes(OWN_TIME_LIMIT) && RATE_LIMIT_MARKERS.some((m) => hasMarker(text, m));
  let waitMs = RESUME_DEFAULT_WAIT_MS;
  const match = RETRY_AFTER.exec(text);
  if (match) waitMs = Math.min(Number(match[1]) * 1000, RESUME_MAX_WAIT_MS);
  return { isLimit, waitMs };
}

/** Where the queue keeps its file; tests may point it elsewhere. */
export interface ResumeQueueStorage {
  folder(): Promise<string>;
}

const appDataStorage: ResumeQueueStorage = {
  folder: async () => path.join(await path.appDataDir(), RESUME_QUEUE_DIR),
};

export class ResumeQueue {
  jobs: ResumeJob[] = [];
  runner: ResumeRunner | null = null;
  timer: TimerId | null = null;
  loaded = false;
  seq = 0;
  /** Why the file could not be read; saves are refused meanwhile. */
  unreadable: string | null = null;

  constructor(private readonly storage: ResumeQueueStorage = appDataStorage) {}

  detectLimit(error: unknown): { isLimit: boolean; waitMs: number } {
    return detectLimit(error);
  }

  async enqueue(request: ResumeRequest): Promise<ResumeJob> {
    await this.load();
    this.seq += 1;
    const now = getClock().now();
    const job: ResumeJob = {
      id: `resume_${now}_${this.seq}`,
      workspace: request.workspace,
      providerId: request.providerId,
      prompt: request.prompt,
      history: request.history ?? [],
      resumeAt: now + Math.max(RESUME_MIN_WAIT_MS, request.waitMs),
      attempts: 0,
      note: request.note ?? RESUME_DEFAULT_NOTE,
      createdAt: now,
    };
    this.jobs.push(job);
    await this.save();
    debugLog.info(LOG, `Aufgabe eingereiht, Fortsetzung ~${new Date(job.resumeAt).toLocaleTimeString()}`);
    return job;
  }

  setRunner(runner: ResumeRunner | null): void {
    this.runner = runner;
  }

  start(): void {
    if (this.timer !== null) return;
    this.timer = getClock().setInterval(() => void this.tick(), RESUME_TICK_MS);
    void this.tick();
  }

  /** Stops the timer (used when the application or a test ends). */
  stop(): void {
    if (this.timer === null) return;
    getClock().clearInterval(this.timer);
    this.timer = null;
  }

  async tick(): Promise<void> {
    await this.load();
    const runner = this.runner;
    if (!runner || this.jobs.length === 0) return;
    const now = getClock().now();
    const due = this.jobs.filter((job) => job.resumeAt <= now);
    for (const job of due) {
      job.attempts += 1;
      try {
        if (await runner(job)) {
          this.jobs = this.jobs.filter((j) => j !== job);
          debugLog.info(LOG, `Aufgabe fortgesetzt: ${job.id}`);
        } else {
          job.resumeAt = now + RESUME_RETRY_DELAY_MS;
        }
      } catch (error) {
        job.resumeAt = now + RESUME_RETRY_DELAY_MS;
        debugLog.warn(LOG, `Fortsetzen fehlgeschlagen (${job.id}): ${errorText(error) || String(error)}`);
      }
      await this.save();
    }
  }

  async load(): Promise<void> {
    if (this.loaded) return;
    this.loaded = true;
    let file = '';
    try {
      file = path.join(await this.storage.folder(), RESUME_QUEUE_FILE);
      let present = false;
      try {
        present = await fs.exists(file);
      } catch {
        present = false;
      }
      if (!present) return;
      let text: string;
      try {
        text = await fs.readTextFile(file);
      } catch (error) {
        await this.setAside(file, error);
        throw error;
      }
      let value: unknown;
      try {
        value = JSON.parse(text);
      } catch (error) {
        await this.setAside(file, error);
        throw error;
      }
      if (!Array.isArray(value)) {
        const error = new Error('queue.json enthaelt keine Liste');
        await this.setAside(file, error);
        throw error;
      }
      this.jobs = value as ResumeJob[];
    } catch (error) {
      this.jobs = [];
      debugLog.warn(LOG, `Laden fehlgeschlagen: ${errorText(error) || String(error)}`);
    }
  }

  async save(): Promise<void> {
    if (this.unreadable !== null) {
      debugLog.warn(LOG, `Speichern fehlgeschlagen: queue.json ist nicht lesbar und wird nicht ueberschrieben (${this.unreadable})`);
      return;
    }
    try {
      const folder = await this.storage.folder();
      let present = false;
      try {
        present = await fs.exists(folder);
      } catch {
        present = false;
      }
      if (!present) {
        try {
          await fs.mkdir(folder, { recursive: true });
        } catch {
          // writing below reports the failure
        }
      }
      await fs.writeTextFile(path.join(folder, RESUME_QUEUE_FILE), JSON.stringify(this.jobs));
    } catch (error) {
      debugLog.warn(LOG, `Speichern fehlgeschlagen: ${errorText(error) || String(error)}`);
    }
  }

  // A file that cannot be read, parsed or holds no list is moved beside the queue, never overwritten.
  private async setAside(file: string, error: unknown): Promise<void> {
    const aside = await keepDamagedAside(file, 'Die Warteschlange beginnt leer.');
    if (aside === null) {
      this.keepInPlace(file, error);
      return;
    }
    debugLog.warn(LOG, 'Defekte queue.json beiseitegelegt', { path: aside });
  }

  // A damaged file that cannot be moved is left alone; this run's jobs stay in memory.
  private keepInPlace(file: string, error: unknown): void {
    this.unreadable = errorText(error) || String(error);
    reportDamagedFile({
      file,
      keptAt: file,
      meanwhile: 'Die Warteschlange wird nicht gespeichert, bis die Datei repariert ist; neue Auftraege gelten nur bis zum Programmende.',
    });
  }
}

export const resumeQueue = new ResumeQueue();
