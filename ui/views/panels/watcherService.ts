// The background watcher, shown to the user as "Desktop Monitor": every five
// minutes it looks at the git state of every workspace's local folders, at the
// ports of running processes and at new error lines in the watched log files.
// Warnings and errors go as one alert text to a development channel of the hub;
// errors also to the maker's messenger relay. New commits are only returned.
import { getClock, setLongTimeout, type Clock, type LongTimer, type TimerId } from '../../base/clock';
import { debugLog } from '../../services/logger';
import { redactSecrets } from '../../base/redact';
import { useHubStore } from '../../services/hub/hubStore';
import { invoke } from '../../platform';
import { portListeningLine, watcherGitLines } from '../../platform/commandLines';
import { MAKER_PATHS, makerRequest } from '../../services/makerServer';
import { getServerBaseUrl, watchedLogFiles } from '../../platform/settings';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { useProcessStore } from '../../services/panels/processStore';
import { runInFolder } from './projectFolder';

export interface WatcherFinding {
  type: 'git' | 'process' | 'log';
  severity: 'info' | 'warning' | 'error';
  message: string;
  detail?: string;
}

export const CHECK_INTERVAL_MS = 300_000;
export const FIRST_CHECK_DELAY_MS = 30_000;
export const GIT_TIMEOUT_MS = 5_000;
export const PORT_TIMEOUT_MS = 3_000;
export const RELAY_TIMEOUT_MS = 5_000;
/** More changed files than this in one folder are a warning. */
export const DIRTY_LIMIT = 10;
/** Only the last lines of a log file are looked at. */
export const LOG_TAIL_LINES = 50;
export const ERROR_KEYWORDS = ['ERROR', 'CRITICAL', 'Exception', 'Traceback', 'FAILED', 'crash'] as const;
/** A hub channel whose lower-cased name holds one of these takes the alerts. */
export const ALERT_CHANNEL_WORDS = ['development', 'morvik', 'dev'] as const;

const CATEGORY = 'watcher';

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** The text after the last "/" of a path. */
function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

function deAtTime(ms: number): string {
  return new Date(ms).toLocaleTimeString('de-AT');
}

/** The alert text for the problems of one check at `now`. */
export function alertText(problems: readonly WatcherFinding[], now: number): string {
  const errors = problems.filter((p) => p.severity === 'error').length;
  const warnings = problems.filter((p) => p.severity === 'warning').length;
  let counts = errors > 0 ? `${errors} Fehler` : '';
  if (warnings > 0) counts += ` ${warnings} Warnungen`;
  const lines = [`Desktop Monitor — ${deAtTime(now)}`, counts, ''];
  for (const p of problems) {
    lines.push(`${p.severity === 'error' ? '🔴' : '🟡'} ${p.message}`);
    if (p.detail) lines.push(`   ${p.detail.slice(0, 120)}`);
  }
  return lines.join('\n').trim();
}

/**
 * The new lines of a log file: those after the last occurrence of the line
 * seen before, among the file's last 50 lines. None when nothing was seen yet
 * or that line is gone (the file was rotated).
 */
export function newLogLines(lines: readonly string[], lastSeen: string | undefined): string[] {
  if (lastSeen === undefined) return [];
  const tail = lines.slice(-LOG_TAIL_LINES);
  const at = tail.lastIndexOf(lastSeen);
  return at < 0 ? [] : tail.slice(at + 1);
}

export interface WatcherOptions {
  /** Defaults to the shared clock, looked up at each use. */
  clock?: Clock;
}

export class WatcherService {
  private timer: TimerId | null = null;
  private initialTimer: TimerId | null = null;
  private lastGitState = new Map<string, string>();
  private lastGitDirtyCount = new Map<string, number>();
  private lastLogLines = new Map<string, string>();
  private running = false;
  private enabled = true;
  private reEnableTimer: LongTimer | null = null;

  constructor(private readonly options: WatcherOptions = {}) {}

  private get clock(): Clock {
    return this.options.clock ?? getClock();
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    const clock = this.clock;
    this.initialTimer = clock.setTimeout(() => {
      this.initialTimer = null;
      void this.runCheck();
    }, FIRST_CHECK_DELAY_MS);
    this.timer = clock.setInterval(() => void this.runCheck(), CHECK_INTERVAL_MS);
    debugLog.info(CATEGORY, 'WatcherService gestartet (Intervall: 5min)');
  }

  stop(): void {
    const clock = this.clock;
    if (this.initialTimer !== null) clock.clearTimeout(this.initialTimer);
    if (this.timer !== null) clock.clearInterval(this.timer);
    this.initialTimer = null;
    this.timer = null;
    this.running = false;
  }

  setEnabled(flag: boolean): void {
    this.enabled = flag;
    debugLog.info(CATEGORY, flag ? 'Monitor aktiviert' : 'Monitor deaktiviert');
  }

  isEnabled(): boolean {
    return this.enabled;
  }

  private scheduleReEnable(ms: number, message: string): void {
    const clock = this.clock;
    this.reEnableTimer?.cancel();
    // Any number of minutes may be asked for, more than one platform timer waits.
    this.reEnableTimer = setLongTimeout(clock, () => {
      this.reEnableTimer = null;
      this.enabled = true;
      debugLog.info(CATEGORY, message);
    }, ms);
  }

  disableFor(minutes: number): void {
    this.enabled = false;
    this.scheduleReEnable(minutes * 60_000, `Monitor automatisch reaktiviert nach ${minutes} Minuten`);
    debugLog.info(CATEGORY, `Monitor fuer ${minutes} Minuten deaktiviert`);
  }

  disableUntilMorning(): void {
    this.enabled = false;
    const now = this.clock.now();
    const morning = new Date(now);
    morning.setDate(morning.getDate() + 1);
    morning.setHours(8, 0, 0, 0);
    this.scheduleReEnable(morning.getTime() - now, 'Monitor automatisch reaktiviert (morgen 08:00)');
    debugLog.info(CATEGORY, `Monitor deaktiviert bis ${deAtTime(morning.getTime())}`);
  }

  /** One check; resolves with every finding (info ones included). */
  async runCheck(): Promise<WatcherFinding[]> {
    if (!this.enabled) {
      debugLog.info(CATEGORY, 'Check uebersprungen (Monitor deaktiviert)');
      return [];
    }
    try {
      const findings = [...(await this.checkGit()), ...(await this.checkProcesses()), ...(await this.checkLogs())];
      const problems = findings.filter((f) => f.severity !== 'info');
      if (problems.length > 0) await this.report(problems);
      debugLog.info(CATEGORY, `Check abgeschlossen: ${findings.length} Ergebnisse, ${problems.length} Probleme`);
      return findings;
    } catch (err) {
      debugLog.error(CATEGORY, `Check fehlgeschlagen: ${errorText(err)}`);
      return [];
    }
  }

  private async checkGit(): Promise<WatcherFinding[]> {
    const findings: WatcherFinding[] = [];
    for (const workspace of useWorkspaceStore.getState().workspaces) {
      for (const folder of workspace.local_paths ?? []) {
        try {
          await this.checkGitFolder(workspace.name, folder, findings);
        } catch {
          // this folder is left for the next check
        }
      }
    }
    return findings;
  }

  private async checkGitFolder(workspace: string, folder: string, findings: WatcherFinding[]): Promise<void> {
    const head = await runInFolder(folder, watcherGitLines.head(), { timeoutMs: GIT_TIMEOUT_MS });
    if (head.exit_code !== 0) return;
    const hash = head.stdout.trim();
    const previous = this.lastGitState.get(folder);
    if (previous !== undefined && previous !== hash) {
      const log = await runInFolder(folder, watcherGitLines.newCommits(previous), { timeoutMs: GIT_TIMEOUT_MS });
      const commits = log.stdout.trim();
      if (commits) findings.push({ type: 'git', severity: 'info', message: `Git: Neue Commits in ${workspace}`, detail: commits });
    }
    this.lastGitState.set(folder, hash);

    const status = await runInFolder(folder, watcherGitLines.status(), { timeoutMs: GIT_TIMEOUT_MS });
    if (status.exit_code !== 0 || status.stdout.trim() === '') return;
    const count = status.stdout.split('\n').filter((l) => l.trim() !== '').length;
    if (count > DIRTY_LIMIT && count !== this.lastGitDirtyCount.get(folder)) {
      findings.push({
        type: 'git',
        severity: 'warning',
        message: `Git: ${count} ungespeicherte Dateien in ${workspace} (${baseName(folder)})`,
        detail: `git status: ${count} Dateien geaendert aber nicht committed`,
      });
    }
    this.lastGitDirtyCount.set(folder, count);
  }

  private async checkProcesses(): Promise<WatcherFinding[]> {
    const findings: WatcherFinding[] = [];
    const running = useProcessStore.getState().processes.filter((p) => p.status === 'running' && p.port !== undefined && p.port !== null);
    for (const entry of running) {
      const line = portListeningLine(entry.port as number);
      if (line === null) continue; // not a port: no command is built from it
      try {
        const out = await invoke('execute_command', { command: line, timeoutMs: PORT_TIMEOUT_MS });
        if (out.exit_code !== 0 || out.stdout.trim() === '') {
          findings.push({
            type: 'process',
            severity: 'error',
            message: `Prozess gestoppt: ${entry.name} (Port ${entry.port})`,
            detail: `"${entry.name}" laeuft laut Prozess-Store auf Port ${entry.port}, ist aber nicht mehr erreichbar.`,
          });
        }
      } catch {
        // this entry is looked at again next time
      }
    }
    return findings;
  }

  private async checkLogs(): Promise<WatcherFinding[]> {
    const findings: WatcherFinding[] = [];
    for (const path of watchedLogFiles()) {
      try {
        const text = await invoke('read_file_content', { path });
        const lines = text.split(/\r?\n/).filter((l) => l !== '');
        if (lines.length === 0) continue;
        const errors = newLogLines(lines, this.lastLogLines.get(path)).filter((l) => ERROR_KEYWORDS.some((k) => l.includes(k)));
        if (errors.length > 0) {
          findings.push({
            type: 'log',
            severity: 'error',
            message: `Fehler in ${baseName(path)}: ${errors.length} neue Fehler`,
            detail: errors.slice(0, 3).join('\n'),
          });
        }
        this.lastLogLines.set(path, lines[lines.length - 1]);
      } catch {
        // a missing or unreadable file is skipped
      }
    }
    return findings;
  }

  private async report(problems: WatcherFinding[]): Promise<void> {
    // Details carry raw log lines; they leave this machine only redacted.
    const safe = problems.map((p) => ({ ...p, message: redactSecrets(p.message), ...(p.detail ? { detail: redactSecrets(p.detail) } : {}) }));
    const text = alertText(safe, this.clock.now());
    await Promise.all([this.postToHub(text), safe.some((p) => p.severity === 'error') ? this.postToRelay(text) : Promise.resolve()]);
  }

  private async postToHub(text: string): Promise<void> {
    const hub = useHubStore.getState();
    const channel = hub.channels.find((c) => {
      const name = String(c.name ?? '').toLowerCase();
      return ALERT_CHANNEL_WORDS.some((w) => name.includes(w));
    });
    if (!channel || !hub.connected) return;
    try {
      await hub.sendMessage(String(channel.id), text);
      debugLog.info(CATEGORY, `Alert in Hub-Channel "${channel.name}" gepostet`);
    } catch (err) {
      debugLog.error(CATEGORY, `Hub-Post fehlgeschlagen: ${errorText(err)}`);
    }
  }

  private async postToRelay(text: string): Promise<void> {
    if (getServerBaseUrl() === '') return;
    const controller = new AbortController();
    const clock = this.clock;
    const timer = clock.setTimeout(() => controller.abort(), RELAY_TIMEOUT_MS);
    try {
      await makerRequest(MAKER_PATHS.relayAlert, {
        method: 'POST',
        auth: { kind: 'shared' },
        body: { message: `Desktop Monitor Alert:\n${text}`, bot: 'claude' },
        signal: controller.signal,
      });
    } catch {
      // the relay is best effort
    } finally {
      clock.clearTimeout(timer);
    }
  }
}

export const watcherService = new WatcherService();
