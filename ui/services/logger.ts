// The front end's logger: every entry goes to the console at once and into a
// buffer that is written in batches to logs/agent-<session>.log under the
// application data folder.
import { invoke, path as platformPath } from '../platform';
import { getClock, isoUtc, type Clock, type TimerId } from '../base/clock';
import { isSecretInputMember, maskInputMember, REDACTED, redactSecrets } from '../base/redact';

export type LogLevel = 'DEBUG' | 'INFO' | 'WARN' | 'ERROR';

export interface LogEntry {
  timestamp: string;
  level: LogLevel;
  category: string;
  message: string;
  data?: unknown;
}

export const FLUSH_INTERVAL_MS = 3000;
export const FLUSH_AT_ENTRIES = 50;
export const MAX_LOG_LINES = 5000;
export const LINES_AFTER_ROTATION = 4000;
export const ROTATION_MARKER = '[LOG ROTATED - aeltere Eintraege entfernt]';
const LOGDIR_MARKER_TEXT = 'Morvik Debug Logs';
const FALLBACK_LOG_DIR = './logs';

/** The one text read_file_content answers for a file that is not there. */
export function isMissingFileError(err: unknown): boolean {
  return typeof err === 'string' && err.startsWith('Datei existiert nicht: ');
}

function describe(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** One line: "[ts] [LEVEL] [category] message", then " | " and the data as compact JSON when present. */
export function formatLogLine(entry: LogEntry): string {
  let line = `[${entry.timestamp}] [${entry.level}] [${entry.category}] ${entry.message}`;
  if (entry.data) {
    let json: string | undefined;
    try {
      json = JSON.stringify(entry.data);
    } catch {
      json = '"(nicht darstellbar)"';
    }
    if (json !== undefined) line += ` | ${json}`;
  }
  return redactSecrets(line);
}

/** The UTC date and time as YYYY-MM-DD_HH-MM-SS. */
export function sessionStamp(ms: number): string {
  const iso = isoUtc(ms);
  return `${iso.slice(0, 10)}_${iso.slice(11, 19).replace(/:/g, '-')}`;
}

export interface LoggerConsole {
  log(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

export interface DebugLogOptions {
  /** Defaults to the shared clock, looked up at each use. */
  clock?: Clock;
  console?: LoggerConsole;
}

export class DebugLog {
  private buffer: LogEntry[] = [];
  private sessionId = '';
  private timer: TimerId | null = null;
  private timerClock: Clock | null = null;
  private logDir = '';
  private prepared = false;
  /** The last flush in line; every new flush runs after it. */
  private tail: Promise<void> = Promise.resolve();
  /** A flush that is queued and has not started yet; further requests join it. */
  private queued: Promise<void> | null = null;
  /**
   * The file the last flush wrote whole and its number of lines since: while
   * new lines keep it below the limit they are appended, without reading it.
   */
  private written: { file: string; lines: number } | null = null;

  constructor(private readonly options: DebugLogOptions = {}) {}

  private get clock(): Clock {
    return this.options.clock ?? getClock();
  }

  private get out(): LoggerConsole {
    return this.options.console ?? console;
  }

  /** The current session id ("" before the first session). */
  get currentSession(): string {
    return this.sessionId;
  }

  /** Entries logged and not yet written. */
  get buffered(): number {
    return this.buffer.length;
  }

  debug(category: string, message: string, data?: unknown): void {
    this.log('DEBUG', category, message, data);
  }

  info(category: string, message: string, data?: unknown): void {
    this.log('INFO', category, message, data);
  }

  warn(category: string, message: string, data?: unknown): void {
    this.log('WARN', category, message, data);
  }

  error(category: string, message: string, data?: unknown): void {
    this.log('ERROR', category, message, data);
  }

  agentIteration(iteration: number, maximum: number, provider: string): void {
    this.log('INFO', 'agent-loop', `Iteration ${iteration}/${maximum}`, { provider });
  }

  apiRequest(provider: string, model: string, messageCount: number): void {
    this.log('DEBUG', 'api', `Request an ${provider}`, { model, messageCount });
  }

  apiResponse(status: number, provider: string): void {
    this.log(status >= 400 ? 'ERROR' : 'DEBUG', 'api', `Response: HTTP ${status}`, { provider });
  }

  apiRetry(attempt: number, maximum: number, status: number, waitMs: number): void {
    this.log('WARN', 'api', `Retry ${attempt}/${maximum} nach HTTP ${status}, warte ${waitMs}ms`);
  }

  streamError(message: string, raw?: string): void {
    this.log('ERROR', 'stream', `Stream-Fehler: ${message}`, raw ? { rawData: raw.slice(0, 500) } : undefined);
  }

  toolStart(name: string, input: unknown): void {
    let data: unknown = input;
    if (input && typeof input === 'object' && !Array.isArray(input)) {
      const copy: Record<string, unknown> = { ...(input as Record<string, unknown>) };
      if (typeof copy.content === 'string' && copy.content.length > 200) {
        copy.content = `${copy.content.slice(0, 200)}...`;
      }
      for (const key of Object.keys(copy)) {
        if (isSecretInputMember(name, key)) copy[key] = REDACTED;
        else copy[key] = maskInputMember(name, key, copy[key], REDACTED);
      }
      data = copy;
    }
    this.log('INFO', 'tool-exec', `Tool Start: ${name}`, data);
  }

  toolEnd(name: string, durationMs: number, isError: boolean, output?: string): void {
    const data: Record<string, unknown> = { durationMs, isError };
    if (output !== undefined && output !== null) data.outputPreview = String(output).slice(0, 200);
    this.log(isError ? 'WARN' : 'INFO', 'tool-exec', `Tool Ende: ${name} (${durationMs}ms)${isError ? ' [FEHLER]' : ''}`, data);
  }

  securityBlock(rule: string, tool: string, reason: string): void {
    this.log('WARN', 'security', `Blockiert: ${rule} - ${tool}`, { reason });
  }

  /** Begins a logging session; later flushes write into its file. Returns the session id. */
  startSession(id?: string): string {
    const sessionId = id ? id : sessionStamp(this.clock.now());
    this.sessionId = sessionId;
    this.stopTimer();
    const clock = this.clock;
    this.timer = clock.setInterval(() => void this.flush(), FLUSH_INTERVAL_MS);
    this.timerClock = clock;
    this.log('INFO', 'session', `=== Session gestartet: ${sessionId} ===`);
    return sessionId;
  }

  /** Logs the closing line, stops the timer and completes when the flush has. */
  endSession(note?: string): Promise<void> {
    this.log('INFO', 'session', note ? `=== Session Ende: ${note} ===` : '=== Session Ende ===');
    this.stopTimer();
    return this.flush();
  }

  /** Writes the buffered entries; flushes run one after the other. Never fails. */
  flush(): Promise<void> {
    if (this.queued) return this.queued;
    const run = this.tail.then(() => {
      this.queued = null;
      return this.writeBuffered();
    });
    this.queued = run;
    this.tail = run;
    return run;
  }

  private stopTimer(): void {
    if (this.timer !== null && this.timerClock) this.timerClock.clearInterval(this.timer);
    this.timer = null;
    this.timerClock = null;
  }

  private log(level: LogLevel, category: string, message: string, data?: unknown): void {
    try {
      const entry: LogEntry = { timestamp: isoUtc(this.clock.now()), level, category, message };
      if (data !== undefined) entry.data = data;
      this.buffer.push(entry);
      const line = formatLogLine(entry);
      if (level === 'ERROR') this.out.error(line);
      else if (level === 'WARN') this.out.warn(line);
      else if (level === 'INFO') this.out.log(line);
      if (level === 'ERROR' || this.buffer.length >= FLUSH_AT_ENTRIES) void this.flush();
    } catch {
      // the logger never fails its caller
    }
  }

  private async prepareFolder(): Promise<void> {
    if (this.prepared) return;
    this.prepared = true;
    try {
      const appData = await platformPath.appDataDir();
      const dir = platformPath.join(appData, 'logs');
      await invoke('write_file_content', { path: platformPath.join(dir, '.logdir'), content: LOGDIR_MARKER_TEXT });
      this.logDir = dir;
    } catch {
      this.logDir = FALLBACK_LOG_DIR;
    }
  }

  private async writeBuffered(): Promise<void> {
    if (this.buffer.length === 0) return;
    const entries = this.buffer.splice(0);
    const newText = entries.map((e) => `${formatLogLine(e)}\n`).join('');
    try {
      await this.prepareFolder();
      const file = platformPath.join(this.logDir, `agent-${this.sessionId}.log`);
      const newLines = countLineBreaks(newText);
      const known = this.written?.file === file ? this.written : null;
      this.written = null;
      if (known && known.lines + newLines < MAX_LOG_LINES) {
        await invoke('append_file_line', { path: file, line: newText.slice(0, -1) });
        this.written = { file, lines: known.lines + newLines };
        return;
      }
      let old = '';
      try {
        old = await invoke('read_file_content', { path: file });
      } catch (err) {
        // A file that is not there yet starts empty; one that exists but cannot
        // be read is left alone rather than replaced by the new lines only.
        if (!isMissingFileError(err)) throw err;
      }
      if (old !== '' && !old.endsWith('\n')) old += '\n';
      const text = old + newText;
      const lines = text.slice(0, -1).split('\n');
      const content =
        lines.length < MAX_LOG_LINES
          ? text
          : `${[ROTATION_MARKER, ...lines.slice(-(LINES_AFTER_ROTATION - 1))].join('\n')}\n`;
      await invoke('write_file_content', { path: file, content });
      this.written = { file, lines: countLineBreaks(content) };
    } catch (err) {
      this.out.error('[DebugLog] Flush fehlgeschlagen:', describe(err));
    }
  }
}

function countLineBreaks(text: string): number {
  let n = 0;
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) n++;
  return n;
}

/** The one logger of the front end. */
export const debugLog = new DebugLog();
