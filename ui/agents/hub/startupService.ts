// The start-up check and the workspace summary. Once per program run, 3 s
// after start, the check greets the user in the active workspace's chat: it
// loads long-term memory, names new and blocked tools of the marketplace,
// reports the health of the maker's server, the hub, the local model server,
// git, the providers and SSH, writes the morning briefing, makes sure the
// legal reference exists, starts the messenger responder and, in the
// program's own source tree, runs the self-diagnosis. The hub store asks for
// the summary when the user switches workspaces while the hub is connected.
//
// Every result is a system message in the workspace's chat. A chat the store
// does not hold yet is read before the first change, so nothing stored is
// replaced; a stored chat that cannot be read gets no message at all.
//
// Git runs through `runInFolder`, so a workspace folder that is gone reads
// "Kein Repository" and never the status of whatever folder the program runs
// in. Waits and time-outs run on the app's clock.
import { getClock } from '../../base/clock';
import type { ChatMessageData } from '../../base/chatTypes';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { getSetting } from '../../platform/settings';
import { listOllamaModels } from '../../ai/ollamaClient';
import { useProviderStore } from '../../ai/providerStore';
import { loadMemoryFromDisk } from '../../ai/memoryStore';
import { backfillEmbeddings, ensureEmbedModelPulled, getEmbedStatus } from '../../ai/memoryEmbeddings';
import { heartService } from '../../ai/heartService';
import type { ScheduledTask } from '../../ai/scheduledTasks';
import { useChatStore } from '../../services/chat/chatStore';
import { useHubStore } from '../../services/hub/hubStore';
import { MAKER_PATHS, makerRequest, type MakerAuth, type MakerResponse } from '../../services/makerServer';
import { useProcessStore } from '../../services/panels/processStore';
import { runInFolder } from '../../services/panels/projectFolder';
import type { SelfDiagnosticReport } from '../../services/panels/selfDiagnostic';
import { useSshStore } from '../../services/panels/sshStore';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';

export const STARTUP_DELAY_MS = 3_000;
export const SELF_DIAGNOSTIC_DELAY_MS = 5_000;
export const GIT_TIMEOUT_MS = 5_000;
export const BACKFILL_LIMIT = 200;
export const BRIEFING_TITLE_CHARS = 80;
export const BRIEFING_LOOP_NAMES = 5;

/** What the check asks of outside services: the request, its time limit and the authentication. */
export const STARTUP_ENDPOINTS = {
  /** The maker's server is up: the status only. */
  serverHealth: { path: MAKER_PATHS.policy, timeoutMs: 5_000, auth: { kind: 'none' } },
  /** The local model server (OLLAMA_BASE_URL + "/api/tags"): `models`, each with `name`. */
  localModels: { timeoutMs: 2_000 },
  /** Unread messenger messages: `count`, else the length of `messages`, else 0. */
  unreadMessages: { path: MAKER_PATHS.relayUnread, timeoutMs: 8_000, auth: { kind: 'shared' } },
  /** The server's briefing: `open_issues` (with `title`) and `recent_changes`. */
  serverBriefing: { path: MAKER_PATHS.briefing, timeoutMs: 8_000, auth: { kind: 'none' } },
} as const satisfies Record<string, { path?: string; timeoutMs: number; auth?: MakerAuth }>;

export const STARTUP_MESSAGE_START = 'Morvik Desktop gestartet';
export const SUMMARY_START = 'Workspace:';
export const MEMORY_NOTE_START = '[Memory geladen]';
export const BRIEFING_GREETING = 'Guten Morgen';

export interface HealthReport {
  server: { ok: true; latency: number } | { ok: false; error: string };
  hub: { ok: boolean; channels: number };
  ollama: { ok: boolean; models: string[] };
  git: { ok: true; branch: string; changes: number } | { ok: false };
  providers: Array<{ name: string; ok: boolean }>;
  ssh: Array<{ name: string; connected: boolean }>;
}

interface Marketplace {
  syncFromStore(): Promise<{ available: string[] }>;
  checkBlockedTools(): Promise<string[]>;
}

interface Scheduler {
  init(): Promise<void>;
  getTasks(): ScheduledTask[];
}

interface SelfDiagnosis {
  run(options: { autofix?: boolean }): Promise<SelfDiagnosticReport>;
}

/** What the service uses of other parts; tests put stand-ins in. */
export interface StartupParts {
  loadMemoryFromDisk: () => Promise<void>;
  getEmbedStatus: () => Promise<{ available: boolean; model: string | null; ollamaUp: boolean }>;
  backfillEmbeddings: (limit: number) => Promise<number>;
  ensureEmbedModelPulled: () => Promise<void>;
  ensureLegalReference: () => Promise<unknown>;
  /** The marketplace client, loaded on first use. */
  loadMarketplace: () => Promise<Marketplace>;
  loadScheduler: () => Promise<Scheduler>;
  /** `start` of the messenger responder. */
  startResponder: () => Promise<void>;
  loadSelfDiagnostic: () => Promise<SelfDiagnosis>;
}

export const defaultStartupParts: StartupParts = {
  loadMemoryFromDisk,
  getEmbedStatus,
  backfillEmbeddings,
  ensureEmbedModelPulled,
  ensureLegalReference: () => heartService.ensureLegalReference(),
  loadMarketplace: () => import('../../tools/toolMarketplaceService').then((m) => m.toolMarketplaceService),
  loadScheduler: () => import('../../ai/localScheduler').then((m) => m.localSchedulerService),
  startResponder: () => import('./messengerResponder').then((m) => m.messengerResponder.start()),
  loadSelfDiagnostic: () => import('../../services/panels/selfDiagnostic').then((m) => m.selfDiagnostic),
};

/** Set when the check starts: it runs once per program run, whatever its outcome. */
let startupCheckStarted = false;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

function wait(ms: number): Promise<void> {
  return new Promise((resolve) => getClock().setTimeout(resolve, ms));
}

/** Runs `work` with a signal that the app's clock aborts after `ms`. */
async function withTimeout<T>(ms: number, work: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const clock = getClock();
  const controller = new AbortController();
  const timer = clock.setTimeout(() => controller.abort(), ms);
  try {
    return await work(controller.signal);
  } finally {
    clock.clearTimeout(timer);
  }
}

function askServer(endpoint: { path: string; timeoutMs: number; auth: MakerAuth }): Promise<MakerResponse> {
  return withTimeout(endpoint.timeoutMs, (signal) => makerRequest(endpoint.path, { method: 'GET', auth: endpoint.auth, signal }));
}

function activeWorkspace(): WorkspaceConfig | null {
  return useWorkspaceStore.getState().activeWorkspace;
}

function firstLocalPath(workspace: WorkspaceConfig | null): string | null {
  return workspace?.local_paths?.[0] || null;
}

function systemMessage(text: string): ChatMessageData {
  return { id: globalThis.crypto.randomUUID(), role: 'system', content: text, timestamp: getClock().now() };
}

function post(workspace: string, text: string): void {
  useChatStore.getState().addMessage(workspace, systemMessage(text));
}

/**
 * Makes sure the store holds the workspace's stored chat before anything is
 * written into it; false when the stored chat could not be read.
 */
async function chatReady(workspace: string): Promise<boolean> {
  const chat = useChatStore.getState();
  if ((chat.messages[workspace] ?? []).length > 0) return true;
  try {
    return await chat.loadChat(workspace);
  } catch {
    return false;
  }
}

/** Git's status lines in `folder`, or null when git does not answer with exit code 0 there. */
async function gitStatusLines(folder: string): Promise<string[] | null> {
  const out = await runInFolder(folder, 'git status --porcelain -b', { timeoutMs: GIT_TIMEOUT_MS });
  if (out.exit_code !== 0) return null;
  return out.stdout.split('\n').filter((line) => line.trim() !== '');
}

const withoutBranchMark = (line: string): string => (line.startsWith('## ') ? line.slice(3) : line);

function usableProvider(c: { apiKey?: string; authMethod: string }): boolean {
  return !!c.apiKey || c.authMethod === 'vscode_bridge' || c.authMethod === 'local';
}

function severityGrade(severity: string): string {
  if (severity === 'ok') return 'OK';
  if (severity === 'warning') return 'WARN';
  if (severity === 'error') return 'FAIL';
  return 'CRIT';
}

/** The text of a self-diagnosis report: the headline and one line per check. */
export function selfDiagnosticText(report: SelfDiagnosticReport): string {
  const seconds = Math.round(report.totalDurationMs / 1000);
  const lines = [
    `[Self-Diagnostic ${severityGrade(report.overallSeverity)}] ${report.errorCount} Errors, ${report.warningCount} Warnings in ${seconds}s`,
  ];
  for (const check of report.checks) {
    lines.push(`  - ${check.name}: ${check.ok ? 'OK' : 'FAIL'} (${check.errorCount}E, ${check.warningCount}W)`);
  }
  return lines.join('\n');
}

export class StartupService {
  private readonly parts: StartupParts;

  constructor(parts: Partial<StartupParts> = {}) {
    this.parts = { ...defaultStartupParts, ...parts };
  }

  async runStartupCheck(): Promise<void> {
    if (startupCheckStarted) return;
    startupCheckStarted = true;
    try {
      await this.startupCheck();
    } catch (err) {
      console.error('[Startup] Fehler:', err);
    }
  }

  private async startupCheck(): Promise<void> {
    await wait(STARTUP_DELAY_MS);
    const workspace = activeWorkspace();
    if (!workspace) return;
    const name = workspace.name;
    const writable = await chatReady(name);
    if (!writable) console.warn('[Startup] Chat nicht lesbar, keine Start-Meldungen fuer', name);
    if (writable) this.removeEarlierStartupMessages(name);

    await this.loadMemoryContext(name);

    let market: Marketplace | null = null;
    try {
      market = await this.parts.loadMarketplace();
    } catch {
      // no marketplace messages
    }
    if (market) {
      try {
        const { available } = await market.syncFromStore();
        if (writable && available.length > 0) {
          post(name, `${available.length} neue Tools im Store verfuegbar: ${available.join(', ')}. Installiere mit marketplace_install wenn benoetigt.`);
        }
      } catch {
        // ignored
      }
      try {
        const removed = await market.checkBlockedTools();
        if (writable && removed.length > 0) post(name, `Tools vom Admin blockiert und deaktiviert: ${removed.join(', ')}`);
      } catch {
        // ignored
      }
    }

    if (writable) {
      const report = await this.checkHealth();
      post(name, this.buildStartupMessage(name, report));
      await this.runMorningBriefing(name);
    }

    try {
      await this.parts.ensureLegalReference();
    } catch {
      // the reference is written at its next use
    }
    void Promise.resolve()
      .then(() => this.parts.startResponder())
      .catch((err) => console.warn('[Startup] MessengerResponder konnte nicht gestartet werden:', err));
    if (writable) void this.runSelfDiagnosticIfSelf(name);
  }

  /** Removes the start-up messages an earlier start left in the workspace's chat. */
  private removeEarlierStartupMessages(name: string): void {
    const prefixes = [STARTUP_MESSAGE_START, SUMMARY_START, `${BRIEFING_GREETING} ${getSetting('userDisplayName')}`, MEMORY_NOTE_START];
    const chat = useChatStore.getState();
    const list = chat.messages[name] ?? [];
    const kept = list.filter((m) => !(m.role === 'system' && typeof m.content === 'string' && prefixes.some((p) => m.content.startsWith(p))));
    if (kept.length !== list.length) chat.setMessages(name, kept);
  }

  async loadMemoryContext(_name: string): Promise<void> {
    try {
      await this.parts.loadMemoryFromDisk();
      console.log('[Startup] Memory von Disk geladen');
    } catch {
      // memory stays as it is
    }
    void (async () => {
      const status = await this.parts.getEmbedStatus();
      if (status.available) {
        const count = await this.parts.backfillEmbeddings(BACKFILL_LIMIT);
        console.log(`[Gedaechtnis] semantisch aktiv (${status.model}), ${count} Eintraege vektorisiert`);
      } else if (status.ollamaUp) {
        console.log('[Gedaechtnis] Ollama laeuft, ziehe Embedding-Modell im Hintergrund...');
        await this.parts.ensureEmbedModelPulled();
      } else {
        console.log('[Gedaechtnis] Ollama nicht aktiv -> lexikalischer Fallback');
      }
    })().catch(() => {});
  }

  async checkHealth(): Promise<HealthReport> {
    const report: HealthReport = {
      server: { ok: false, error: '' },
      hub: { ok: false, channels: 0 },
      ollama: { ok: false, models: [] },
      git: { ok: false },
      providers: [],
      ssh: [],
    };

    const started = getClock().now();
    try {
      const res = await askServer(STARTUP_ENDPOINTS.serverHealth);
      report.server = res.status >= 200 && res.status < 300 ? { ok: true, latency: getClock().now() - started } : { ok: false, error: `HTTP ${res.status}` };
    } catch (err) {
      report.server = { ok: false, error: errorText(err) };
    }

    try {
      const hub = useHubStore.getState();
      report.hub = { ok: hub.connected, channels: hub.channels.length };
    } catch {
      // not connected
    }

    try {
      const models = await withTimeout(STARTUP_ENDPOINTS.localModels.timeoutMs, (signal) => listOllamaModels({ signal }));
      report.ollama = { ok: true, models: models.map((m) => m.name) };
    } catch {
      // not running
    }

    try {
      const folder = firstLocalPath(activeWorkspace());
      const lines = folder ? await gitStatusLines(folder) : null;
      if (lines !== null) report.git = { ok: true, branch: withoutBranchMark(lines[0] ?? ''), changes: Math.max(0, lines.length - 1) };
    } catch {
      // no repository
    }

    try {
      report.providers = useProviderStore.getState().connections.map((c) => ({ name: c.providerId, ok: usableProvider(c) }));
    } catch {
      // none
    }

    try {
      report.ssh = Object.values(useSshStore.getState().connections).map((c) => ({
        name: c.serverName || c.serverId,
        connected: c.status === 'connected',
      }));
    } catch {
      // none
    }
    return report;
  }

  buildStartupMessage(name: string, report: HealthReport): string {
    const lines = [`${STARTUP_MESSAGE_START} — Workspace: ${name}`, ''];
    lines.push(`Server: ${report.server.ok ? `Online (${report.server.latency}ms)` : 'Offline'}`);
    lines.push(`Hub: ${report.hub.ok ? `Verbunden (${report.hub.channels} Kanaele)` : 'Nicht verbunden'}`);
    lines.push(`Ollama: ${report.ollama.ok ? `Aktiv (${report.ollama.models.join(', ')})` : 'Nicht gestartet'}`);
    const git = report.git;
    lines.push(`Git: ${git.ok ? `${git.branch}${git.changes > 0 ? ` — ${git.changes} Aenderungen` : ' — sauber'}` : 'Kein Repository'}`);
    const providers = report.providers.filter((p) => p.ok).map((p) => p.name);
    if (providers.length > 0) lines.push(`KI Provider: ${providers.join(', ')}`);
    const ssh = report.ssh.filter((s) => s.connected).map((s) => s.name);
    if (ssh.length > 0) lines.push(`SSH: ${ssh.join(', ')}`);
    return lines.join('\n');
  }

  async runMorningBriefing(name: string): Promise<void> {
    const lines = [`${BRIEFING_GREETING} ${getSetting('userDisplayName')} - dein Stand:`];

    try {
      const res = await askServer(STARTUP_ENDPOINTS.unreadMessages);
      if (res.ok) {
        const data = res.data;
        let unread = 0;
        if (isRecord(data) && typeof data.count === 'number') unread = data.count;
        else if (isRecord(data) && Array.isArray(data.messages)) unread = data.messages.length;
        if (unread > 0) lines.push(`- Telegram: ${unread} ungelesene Nachricht(en)`);
      }
    } catch {
      // left out
    }

    try {
      const res = await askServer(STARTUP_ENDPOINTS.serverBriefing);
      const data = res.ok && isRecord(res.data) ? res.data : null;
      if (data && Array.isArray(data.open_issues) && data.open_issues.length > 0) {
        const first: unknown = data.open_issues[0];
        const title = isRecord(first) && typeof first.title === 'string' && first.title !== '' ? ` (${first.title.slice(0, BRIEFING_TITLE_CHARS)})` : '';
        lines.push(`- Server: ${data.open_issues.length} offene(s) Problem(e)${title}`);
      }
      if (data && Array.isArray(data.recent_changes) && data.recent_changes.length > 0) {
        lines.push(`- Server: ${data.recent_changes.length} letzte Aenderung(en)`);
      }
    } catch {
      // left out
    }

    try {
      const scheduler = await this.parts.loadScheduler();
      await scheduler.init();
      const tasks = scheduler.getTasks();
      if (tasks.length > 0) {
        const active = tasks.filter((t) => t.enabled);
        const names = active.length > 0 ? `: ${active.slice(0, BRIEFING_LOOP_NAMES).map((t) => t.name).join(', ')}` : '';
        lines.push(`- Loops: ${active.length}/${tasks.length} aktiv${names}`);
      }
    } catch {
      // left out
    }

    if (lines.length > 1) post(name, lines.join('\n'));
  }

  async runSelfDiagnosticIfSelf(name: string): Promise<void> {
    const paths = activeWorkspace()?.local_paths ?? [];
    if (![...paths, name].some((p) => typeof p === 'string' && p.toLowerCase().includes('morvik-desktop'))) return;
    try {
      const diagnosis = await this.parts.loadSelfDiagnostic();
      await wait(SELF_DIAGNOSTIC_DELAY_MS);
      const report = await diagnosis.run({ autofix: false });
      post(name, selfDiagnosticText(report));
    } catch (err) {
      console.error('[Startup] SelfDiagnostic Fehler:', err);
    }
  }

  async runWorkspaceSummary(name: string): Promise<void> {
    const workspace = activeWorkspace();
    if (!workspace) return;
    if (!(await chatReady(name))) {
      console.warn('[Startup] Chat nicht lesbar, keine Workspace-Zusammenfassung fuer', name);
      return;
    }
    const lines = [`${SUMMARY_START} ${name}`];
    const folder = firstLocalPath(workspace);
    if (folder) {
      try {
        const status = await gitStatusLines(folder);
        if (status !== null) {
          const changes = Math.max(0, status.length - 1);
          const branch = status.length > 0 ? withoutBranchMark(status[0]) : 'unknown';
          lines.push(`Git: ${branch} ${changes > 0 ? `(${changes} Aenderungen)` : '(sauber)'}`);
        }
      } catch {
        // no git line
      }
      try {
        const log = await runInFolder(folder, 'git log --oneline -3', { timeoutMs: GIT_TIMEOUT_MS });
        const commits = log.exit_code === 0 ? log.stdout.trim() : '';
        if (commits !== '') lines.push('Letzte Commits:', commits);
      } catch {
        // no commit lines
      }
    }
    const running = useProcessStore.getState().processes.filter((p) => p.status === 'running');
    if (running.length > 0) {
      lines.push(`Laufende Prozesse: ${running.map((p) => (p.port ? `${p.name}:${p.port}` : p.name)).join(', ')}`);
    }
    const projects = workspace.projects ?? [];
    if (projects.length > 0) lines.push(`Projekte: ${projects.map((p) => p.name).join(', ')}`);
    lines.push(`KI: ${workspace.ki?.primary || 'unbekannt'}`);
    post(name, lines.join('\n'));
  }
}

export const startupService = new StartupService();
