// The activity log (one line per tool call or direct command), the current
// build and tool problems (diagnostics) and a small record of agent errors.
// A change of the build-error count and error-looking process output post
// throttled system notices into the active workspace's chat.
import { create } from 'zustand';
import { getClock } from '../../base/clock';
import { randomUuid } from '../notifications';
import { useWorkspaceStore } from '../workspaces/workspaceStore';
import { useChatStore } from './chatStore';

export type ActivityStatus = 'active' | 'completed' | 'error';

export interface ActivityEntry {
  id: string;
  type: string;
  title: string;
  detail?: string;
  status: ActivityStatus;
  timestamp: number;
}

export type DiagnosticSeverity = 'Error' | 'Warning' | 'Information' | 'Hint';

export interface Diagnostic {
  file: string;
  line?: number;
  column?: number;
  severity: DiagnosticSeverity | string;
  message: string;
  source?: string;
}

export interface AgentError {
  id: string;
  timestamp: number;
  resolved: boolean;
  [field: string]: unknown;
}

export const MAX_ACTIVITY_ENTRIES = 100;
export const MAX_AGENT_ERRORS = 50;
export const BUILD_ERROR_NOTICE_INTERVAL_MS = 30_000;
export const ERROR_NOTICE_INTERVAL_MS = 10_000;

/** Output that looks like an error; matched anywhere, regardless of letter case. */
export const ERROR_PATTERNS: readonly RegExp[] = [
  /error\s*(?:TS\d+|:)/i,
  /SyntaxError:/i,
  /ReferenceError:/i,
  /TypeError:/i,
  /FAILED/i,
  /panic!/i,
  /Traceback \(most recent/i,
  /Build failed/i,
  /EADDRINUSE/i,
  /Cannot find module/i,
  /ModuleNotFoundError/i,
];

export interface ActivityState {
  entries: ActivityEntry[];
  diagnostics: Diagnostic[];
  agentErrors: AgentError[];
  retryCount: number;
  lastErrorTime: number | null;

  addEntry: (entry: Omit<ActivityEntry, 'id' | 'timestamp'>) => void;
  updateEntry: (id: string, fields: Partial<ActivityEntry>) => void;
  clearEntries: () => void;
  setDiagnostics: (list: Diagnostic[]) => void;
  addAgentError: (fields: Record<string, unknown>) => void;
  resolveAgentError: (id: string) => void;
  incrementRetry: () => void;
  clearAgentErrors: () => void;
}

const errorCount = (list: Diagnostic[]) => list.filter((d) => d.severity === 'Error').length;

/** Runs after the caller's step has returned; a failure in it is ignored. */
function later(fn: () => void): void {
  queueMicrotask(() => {
    try {
      fn();
    } catch {
      // notices never fail towards their caller
    }
  });
}

function systemMessage(workspace: string, content: string): void {
  useChatStore.getState().addMessage(workspace, {
    id: randomUuid(),
    role: 'system',
    content,
    timestamp: getClock().now(),
  });
}

function postBuildErrorNotice(list: Diagnostic[], after: number): void {
  const lines = list
    .filter((d) => d.severity === 'Error')
    .slice(0, 5)
    .map((d) => `${d.file}:${d.line ?? 0} — ${d.message}`)
    .join('\n');
  later(() => {
    const workspace = useWorkspaceStore.getState().activeWorkspace?.name;
    if (!workspace) return;
    const chat = useChatStore.getState().messages[workspace] ?? [];
    for (let i = chat.length - 1; i >= 0; i--) {
      const m = chat[i];
      if (m.role === 'system' && m.content.includes('Build-Fehler')) {
        if (getClock().now() - m.timestamp < BUILD_ERROR_NOTICE_INTERVAL_MS) return;
        break;
      }
    }
    let content = `Build-Fehler erkannt (${after}):\n${lines}`;
    if (after > 5) content += `\n... und ${after - 5} weitere`;
    content += '\n\nSag "fix" um die Fehler automatisch beheben zu lassen.';
    systemMessage(workspace, content);
  });
}

export const useActivityStore = create<ActivityState>()((set, get) => ({
  entries: [],
  diagnostics: [],
  agentErrors: [],
  retryCount: 0,
  lastErrorTime: null,

  addEntry: (entry) =>
    set((s) => ({
      entries: [{ ...entry, id: randomUuid(), timestamp: getClock().now() }, ...s.entries].slice(0, MAX_ACTIVITY_ENTRIES),
    })),

  updateEntry: (id, fields) =>
    set((s) => ({ entries: s.entries.map((e) => (e.id === id ? { ...e, ...fields } : e)) })),

  clearEntries: () => set({ entries: [] }),

  setDiagnostics: (list) => {
    const before = errorCount(get().diagnostics);
    const after = errorCount(list);
    set({ diagnostics: list });
    if (after === 0 || after === before) return;
    postBuildErrorNotice(list, after);
  },

  addAgentError: (fields) => {
    const now = getClock().now();
    const record: AgentError = { ...fields, id: randomUuid(), timestamp: now, resolved: false };
    set((s) => ({ agentErrors: [record, ...s.agentErrors].slice(0, MAX_AGENT_ERRORS), lastErrorTime: now }));
  },

  resolveAgentError: (id) =>
    set((s) => ({ agentErrors: s.agentErrors.map((e) => (e.id === id ? { ...e, resolved: true } : e)) })),

  incrementRetry: () => set((s) => ({ retryCount: s.retryCount + 1 })),

  clearAgentErrors: () => set({ agentErrors: [], retryCount: 0, lastErrorTime: null }),
}));

export function matchesErrorPattern(text: string): boolean {
  return ERROR_PATTERNS.some((p) => p.test(text));
}

// The time of each key's last error notice, for the whole run.
const lastNotice = new Map<string, number>();

/** Posts an error-looking output chunk into the active workspace's chat, once per key in 10 s. */
export function postErrorNotice(key: string, text: string): void {
  const now = getClock().now();
  const last = lastNotice.get(key);
  if (last !== undefined && now - last < ERROR_NOTICE_INTERVAL_MS) return;
  lastNotice.set(key, now);
  later(() => {
    const workspace = useWorkspaceStore.getState().activeWorkspace?.name;
    if (!workspace) return;
    systemMessage(workspace, `[${key}] ${text.trim()}`);
  });
}

/** Puts the store and the notice times back to their start state (tests). */
export function resetActivityStore(): void {
  lastNotice.clear();
  useActivityStore.setState({ entries: [], diagnostics: [], agentErrors: [], retryCount: 0, lastErrorTime: null });
}
