// The hash-chained audit log of tool executions: one JSON line per execution
// in audit/audit-<UTC date>.jsonl under the application data folder.
import { invoke, path as platformPath } from '../platform';
import { getClock, isoUtc, type Clock } from '../base/clock';
import { isMissingFileError } from './logger';
import { isSecretInputMember, maskInputMember, REDACTED, redactSecrets } from '../base/redact';
import { keepDamagedAside } from './damagedFiles';
import { reportSaveFailure, reportSaveSuccess } from './saveFailures';
import { onFinishSaves } from './pendingSaves';

export interface AuditEntry {
  actor: string;
  tool: string;
  input?: unknown;
  securityLevel: string;
  securityRule?: string;
  status: 'ok' | 'error' | 'blocked';
  outputLen: number;
  durationMs: number;
}

export interface AuditRecord {
  seq: number;
  ts: string;
  sessionId: string;
  actor: string;
  tool: string;
  input: string;
  securityLevel: string;
  securityRule?: string;
  status: string;
  outputLen: number;
  durationMs: number;
  prevHash: string;
  hash: string;
}

export interface AuditVerifyResult {
  ok: boolean;
  total: number;
  /** The `seq` of the first record that fails (0 when that line has none that can be read). */
  brokenAt?: number;
  /** 1-based line number of the first failing line in the day file. */
  brokenLine?: number;
  /** Why the check failed, when it is not a broken chain (an unreadable file). */
  error?: string;
}

/** The value a chain starts from. */
export const CHAIN_START = 'genesis';
/** Prefix and multiplier of the hash used when the web view offers no SHA-256. */
export const FALLBACK_HASH_PREFIX = 'h32-';
export const FALLBACK_HASH_MULTIPLIER = 31;
const AUDITDIR_MARKER_TEXT = 'Morvik Audit Log';
const UNSHOWABLE = '(nicht darstellbar)';

function fallbackHash(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, FALLBACK_HASH_MULTIPLIER) + text.charCodeAt(i)) >>> 0;
  return FALLBACK_HASH_PREFIX + h.toString(16);
}

/** SHA-256 of the text's UTF-8 bytes as 64 lower-case hex digits (the fallback form without a digest function). */
export async function sha256Hex(text: string): Promise<string> {
  try {
    const subtle = globalThis.crypto?.subtle;
    if (!subtle) return fallbackHash(text);
    const digest = await subtle.digest('SHA-256', new TextEncoder().encode(text));
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  } catch {
    return fallbackHash(text);
  }
}

/** One-line summary of a tool input: name=value pairs, secrets masked, at most 600 characters. */
export function summarizeAuditInput(input: unknown, tool?: string): string {
  try {
    const members = input && typeof input === 'object' ? Object.entries(input as Record<string, unknown>) : [];
    const parts = members.map(([name, value]) => {
      let text: string;
      if (isSecretInputMember(tool, name)) text = REDACTED;
      else if (typeof value === 'string') text = String(maskInputMember(tool, name, value, REDACTED));
      else text = JSON.stringify(value) ?? '';
      if (text.length > 160) text = `${text.slice(0, 160)}\u2026`;
      return `${name}=${text}`;
    });
    return redactSecrets(parts.join(' ')).slice(0, 600);
  } catch {
    return UNSHOWABLE;
  }
}

/** The UTC date as YYYY-MM-DD. */
function utcDate(ms: number): string {
  return isoUtc(ms).slice(0, 10);
}

/** The record without prevHash and hash, as compact JSON in member order. */
function recordText(record: Record<string, unknown>): string {
  const { prevHash: _p, hash: _h, ...rest } = record;
  return JSON.stringify(rest);
}

const AUDIT_ANEW = 'Neue Eintraege beginnen eine neue Datei mit einer neuen Kette.';
const AUDIT_LOST = 'Dieser Werkzeug-Aufruf fehlt im Protokoll; die naechsten werden wieder versucht.';

/** A line of the day file that is a record (a JSON object). */
function isRecordLine(line: string): boolean {
  try {
    const value: unknown = JSON.parse(line);
    return typeof value === 'object' && value !== null && !Array.isArray(value);
  } catch {
    return false;
  }
}

function nonEmptyLines(text: string): string[] {
  return text.split('\n').filter((l) => l.trim() !== '');
}

export interface AuditLogOptions {
  clock?: Clock;
}

export class AuditLog {
  private sessionId = '';
  private counter = 0;
  /** Chain value, and the day file it belongs to ("" before the first record of this run). */
  private chain = CHAIN_START;
  private chainDay = '';
  private auditDir = '';
  private prepared: Promise<void> | null = null;
  private queue: Promise<void> = Promise.resolve();

  constructor(private readonly options: AuditLogOptions = {}) {}

  private get clock(): Clock {
    return this.options.clock ?? getClock();
  }

  /** Sets the session id of the records that follow. */
  init(sessionId: string): void {
    this.sessionId = sessionId;
  }

  /** Queues one record; returns at once and never fails. */
  record(entry: AuditEntry): void {
    this.queue = this.queue.then(() => this.writeRecord(entry)).catch(() => undefined);
  }

  /** Completes when every record queued so far has been handled. */
  idle(): Promise<void> {
    return this.queue;
  }

  /** The last n records of today's day file, oldest first. */
  async readRecent(n = 200): Promise<AuditRecord[]> {
    const count = Math.max(1, Math.floor(n) || 1);
    try {
      await this.prepareFolder();
      const text = await invoke('read_file_content', { path: this.dayFile(utcDate(this.clock.now())) });
      const out: AuditRecord[] = [];
      for (const line of nonEmptyLines(text).slice(-count)) {
        try {
          out.push(JSON.parse(line) as AuditRecord);
        } catch {
          // a line that does not parse is skipped
        }
      }
      return out;
    } catch {
      return [];
    }
  }

  /** Checks the chain of today's day file. */
  async verify(): Promise<AuditVerifyResult> {
    try {
      await this.prepareFolder();
    } catch (err) {
      if (this.auditDir === '') return { ok: true, total: 0 };
    }
    let text: string;
    try {
      text = await invoke('read_file_content', { path: this.dayFile(utcDate(this.clock.now())) });
    } catch (err) {
      if (isMissingFileError(err)) return { ok: true, total: 0 };
      return { ok: false, total: 0, error: String(err) };
    }
    const rawLines = text.split('\n');
    const lines: Array<{ text: string; number: number }> = [];
    rawLines.forEach((l, i) => {
      if (l.trim() !== '') lines.push({ text: l, number: i + 1 });
    });
    const total = lines.length;
    let expected = CHAIN_START;
    for (const line of lines) {
      let parsed: Record<string, unknown> | null = null;
      try {
        const value = JSON.parse(line.text);
        if (value && typeof value === 'object' && !Array.isArray(value)) parsed = value as Record<string, unknown>;
      } catch {
        parsed = null;
      }
      if (!parsed) {
        const seq = /"seq"\s*:\s*(\d+)/.exec(line.text);
        return { ok: false, total, brokenAt: seq ? Number(seq[1]) : 0, brokenLine: line.number };
      }
      const computed = await sha256Hex(`${expected}|${recordText(parsed)}`);
      if (parsed.prevHash !== expected || parsed.hash !== computed) {
        return { ok: false, total, brokenAt: typeof parsed.seq === 'number' ? parsed.seq : 0, brokenLine: line.number };
      }
      expected = parsed.hash as string;
    }
    return { ok: true, total };
  }

  private dayFile(day: string): string {
    return platformPath.join(this.auditDir, `audit-${day}.jsonl`);
  }

  /**
   * Every caller waits for the one preparation: a second caller must not read
   * the folder before it is known. The folder is always the one in the
   * application data folder; a preparation that failed (no data folder, the
   * marker not written) is tried again by the next caller, and rejects.
   */
  private prepareFolder(): Promise<void> {
    this.prepared ??= (async () => {
      this.auditDir = platformPath.join(await platformPath.appDataDir(), 'audit');
      await invoke('write_file_content', { path: platformPath.join(this.auditDir, '.auditdir'), content: AUDITDIR_MARKER_TEXT });
    })().catch((err: unknown) => {
      this.prepared = null;
      throw err;
    });
    return this.prepared;
  }

  private async writeRecord(entry: AuditEntry): Promise<void> {
    try {
      await this.prepareFolder();
    } catch (err) {
      // without the data folder there is nowhere to write; a marker that could not be written is no reason to stop
      if (this.auditDir === '') {
        reportSaveFailure('audit', err, undefined, AUDIT_LOST);
        throw err;
      }
    }
    const now = this.clock.now();
    const ts = isoUtc(now);
    if (!this.sessionId) this.sessionId = `sess-${ts.replace(/[:.]/g, '-')}`;
    const day = utcDate(now);
    const file = this.dayFile(day);

    // The day file is read only for the first record of a day in this run: the
    // chain goes on from its last record (a second run on the same day, a new
    // day). Later records of the day are appended, so a record costs the same
    // at the end of a long day as at its start.
    let prev = this.chain;
    let lead = '';
    if (this.chainDay !== day) {
      let old = '';
      try {
        old = await invoke('read_file_content', { path: file });
      } catch (err) {
        // Only a day file that is not there yet starts empty; one that cannot
        // be read is kept aside first, and nothing is written over it while it stays.
        if (!isMissingFileError(err)) {
          if ((await keepDamagedAside(file, AUDIT_ANEW)) === null) {
            reportSaveFailure('audit', err, undefined, AUDIT_LOST);
            throw err;
          }
        }
      }
      // A day file holding lines that are no records is kept aside the same
      // way; the records then start a new file.
      if (old !== '' && nonEmptyLines(old).some((l) => !isRecordLine(l))) {
        if ((await keepDamagedAside(file, AUDIT_ANEW)) === null) {
          const err = new Error(`${file} ist beschaedigt und wird nicht ueberschrieben`);
          reportSaveFailure('audit', err, undefined, AUDIT_LOST);
          throw err;
        }
        old = '';
      }
      prev = CHAIN_START;
      const last = nonEmptyLines(old).pop();
      if (last !== undefined) {
        const parsed = JSON.parse(last) as { hash?: unknown };
        if (typeof parsed.hash === 'string') prev = parsed.hash;
      }
      if (old !== '' && !old.endsWith('\n')) lead = '\n';
    }

    const seq = this.counter + 1;
    const record: Record<string, unknown> = {
      seq,
      ts,
      sessionId: this.sessionId,
      actor: entry.actor,
      tool: entry.tool,
      input: summarizeAuditInput(entry.input, entry.tool),
      securityLevel: entry.securityLevel,
      securityRule: entry.securityRule ?? undefined,
      status: entry.status,
      outputLen: entry.outputLen,
      durationMs: entry.durationMs,
    };
    for (const key of Object.keys(record)) if (record[key] === undefined || record[key] === null) delete record[key];
    const text = JSON.stringify(record);
    const hash = await sha256Hex(`${prev}|${text}`);
    const line = JSON.stringify({ ...record, prevHash: prev, hash });

    // A failed write loses the record and leaves the chain where the file ends.
    try {
      await invoke('append_file_line', { path: file, line: `${lead}${line}` });
    } catch (err) {
      reportSaveFailure('audit', err, undefined, AUDIT_LOST);
      throw err;
    }
    reportSaveSuccess('audit');
    this.counter = seq;
    this.chain = hash;
    this.chainDay = day;
  }
}

/** The one audit log of the front end. */
export const auditLog = new AuditLog();

onFinishSaves(() => auditLog.idle());
