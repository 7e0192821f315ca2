// Records, limits and fixed texts of the agent loop.
import type { Diagnostic } from '../services/chat/activityStore';
import type { ProjectConfig } from '../base/workspaceTypes';
import type { ProviderConnection } from '../ai/providers';
import type { AgentToolDefinition, ToolCall, ToolResult } from '../ai/wire';

export const DEFAULT_MAX_ITERATIONS = 200;
export const AGENT_MAX_RUNTIME_MS = 86_400_000;
export const MAX_RETRIES = 3;
export const RETRY_BASE_DELAY_MS = 1000;
export const RETRYABLE_STATUS_CODES: readonly number[] = Object.freeze([429, 500, 502, 503, 504]);
export const REQUEST_TIMEOUT_MS = 90_000;
export const RETRY_AFTER_CAP_MS = 30_000;
export const MAX_TYPECHECK_ROUNDS = 2;
/** Errors listed in one type-check nudge. */
export const MAX_TYPECHECK_LINES = 30;

export const SCHEDULE_INTENT_PATTERN =
  /jede[nrs]?\s*stunde|st[uü]ndlich|t[aä]glich|jeden\s+(tag|morgen)|w[oö]chentlich|wiederkehr|zeitplan|scheduled?|periodisch|regelm[aä][sß]ig|alle\s+\d+\s*(min|minuten|stunden)|cron/i;

export const ALREADY_RUNNING = 'Agent Loop laeuft bereits';
export const TIME_LIMIT_ERROR = 'Agent Loop Notbremse: 24h Limit erreicht';

export const SCHEDULE_NUDGE =
  'WICHTIG: Der Nutzer moechte einen wiederkehrenden/zeitlichen Task, aber du hast das Tool schedule_task NICHT aufgerufen - dadurch wurde KEIN Task angelegt und er erscheint nicht im Zeitplan. Rufe JETZT schedule_task auf (name, prompt, interval_minutes), um ihn wirklich anzulegen. Nur beschreiben genuegt nicht.';

/** The type-check nudge for the errors found (at most 30 listed). */
export function typeCheckNudge(errors: Diagnostic[]): string {
  const lines = errors
    .slice(0, MAX_TYPECHECK_LINES)
    .map((d) => `  - ${d.file}:${d.line ?? 0}:${d.column ?? 0} ${d.message}`);
  return (
    `PRUEFUNG VOR FERTIG: Der projektweite Typcheck (tsc --noEmit) hat ${errors.length} Fehler gefunden, ` +
    'bevor du fertig bist. Behebe sie und pruefe dann nochmal - erst dann bist du wirklich fertig:\n' +
    lines.join('\n')
  );
}

export const HUB_TOOL_ACTIVITY_LABELS: Readonly<Record<string, string>> = Object.freeze({
  read_file: 'liest Datei...',
  write_file: 'schreibt Datei...',
  edit_file: 'bearbeitet Datei...',
  run_command: 'führt Befehl aus...',
  web_search: 'sucht im Web...',
  git_status: 'prüft Git-Status...',
  git_commit: 'erstellt Commit...',
  git_diff: 'prüft Änderungen...',
  git_push: 'pusht zu Remote...',
  git_branch: 'verwaltet Branches...',
  list_directory: 'liest Verzeichnis...',
  system_monitor: 'prüft System...',
  screenshot: 'macht Screenshot...',
});

export interface AgentLoopSummary {
  totalText: string;
  iterations: number;
  aborted: boolean;
}

export interface AgentLoopCallbacks {
  onTextDelta: (text: string) => void;
  onToolStart: (call: ToolCall) => void;
  onToolResult: (result: ToolResult) => void;
  onIteration: (iteration: number, maxIterations: number) => void;
  onDone: (summary: AgentLoopSummary) => void;
  onError: (error: Error) => void;
}

export interface AgentLoopOptions {
  maxIterations?: number;
  timeoutMs?: number;
  toolDefinitions?: readonly AgentToolDefinition[];
  externalSignal?: AbortSignal;
}

export interface HistoryEntry {
  role: 'system' | 'user' | 'assistant';
  content: string;
}

export interface HubAgentRequest {
  systemPrompt: string;
  conversationHistory: HistoryEntry[];
  userMessage: string;
  providerId: string;
  connection: ProviderConnection;
  activeProject?: ProjectConfig | null;
  maxIterations?: number;
  timeoutMs?: number;
  onTextDelta?: (text: string) => void;
  onToolStart?: (call: ToolCall) => void;
  onToolResult?: (result: ToolResult) => void;
  onActivity?: (status: string) => void;
}

export interface HubAgentResult {
  text: string;
  toolsUsed: string[];
  iterations: number;
  aborted: boolean;
  error?: string;
}

/** The project-wide type check of the end-of-turn nudge. */
export interface ProjectChecker {
  checkProject(projectFolder: string): Promise<Diagnostic[]>;
}

/** The lessons store as the loop asks it. */
export interface LessonSource {
  formatForPrompt(text: string): Promise<string>;
}

/** What the loop calls outside itself; tests replace single entries. */
export interface AgentLoopDeps {
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  executeTool: (call: ToolCall, project: ProjectConfig | null) => Promise<ToolResult>;
  customToolDefinitions: () => Promise<AgentToolDefinition[]>;
  lessons: () => Promise<LessonSource>;
  liveDiagnostics: () => Promise<ProjectChecker>;
  learnFromToolResult: (call: ToolCall, result: ToolResult, project: ProjectConfig | null) => Promise<void> | void;
  recordAgentSession: (project: ProjectConfig | null, text: string, iterations: number, durationMs: number) => Promise<void> | void;
}
