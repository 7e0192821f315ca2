// Learning from the agent's own work: after each tool call a failing tool
// becomes an error entry of the long-term memory and a notable success a
// context, pattern or decision entry; after a run a one-line session summary.
// Both run in the background and swallow every failure.
//
// Entries are later recalled into prompts sent to cloud providers, so the
// input members that carry secrets are masked and input and output pass
// through the secret redaction before anything is stored.
import { getClock } from '../base/clock';
import { isSecretInputMember, REDACTED, redactSecrets } from '../base/redact';
import type { ProjectConfig } from '../base/workspaceTypes';
import { ensureMemoryLoaded, useMemoryStore, type MemoryEntry } from './memoryStore';
import type { ToolCall, ToolResult } from './wire';

export const LEARN_MIN_OUTPUT = 20;
export const LEARN_DUPLICATE_WINDOW_MS = 3_600_000;
export const LEARN_ENTRY_CAP = 200;
const IGNORED_ERRORS = ['No such file', 'not found', 'ENOENT'];

/** Entries the hooks add carry the tag "auto"; the user's own entries do not. */
function isAutomatic(entry: MemoryEntry): boolean {
  return Array.isArray(entry.tags) && entry.tags.includes('auto');
}

function suffix(): string {
  return Math.random().toString(36).slice(2, 6).padEnd(4, '0');
}

interface ProjectValues {
  label: string | null;
  workspace: string;
  projectPath?: string;
}

function projectValues(project?: ProjectConfig | null): ProjectValues {
  const name = project?.name ? project.name : null;
  const location = project?.location;
  return {
    label: name,
    workspace: name ?? '',
    projectPath: location && location.type === 'local' ? location.path : undefined,
  };
}

/** The call's input as JSON text with secret members masked and token shapes redacted. */
export function safeInputText(tool: string, input: unknown): string {
  let masked: unknown = input;
  if (input && typeof input === 'object' && !Array.isArray(input)) {
    masked = Object.fromEntries(
      Object.entries(input as Record<string, unknown>).map(([k, v]) => [k, isSecretInputMember(tool, k) ? REDACTED : v]),
    );
  }
  let text: string;
  try {
    text = JSON.stringify(masked) ?? '';
  } catch {
    text = '';
  }
  return redactSecrets(text);
}

interface Rule {
  type: string;
  title: string;
  score: number;
}

function classify(call: ToolCall, output: string, label: string, inputText: string): Rule | null {
  const input = (call.input ?? {}) as Record<string, unknown>;
  const str = (v: unknown) => (typeof v === 'string' ? v : '');
  const tool = call.name;
  if ((tool === 'write_file' || tool === 'edit_file') && str(input.path) !== '') {
    const p = str(input.path);
    const name = p.includes('/') ? p.slice(p.lastIndexOf('/') + 1) : p;
    return { type: 'context', title: `Datei ${tool === 'write_file' ? 'erstellt' : 'bearbeitet'}: ${name}`, score: 20 };
  }
  if (tool === 'run_command') {
    const command = str(input.command);
    if (['npm install', 'pip install', 'cargo build'].some((c) => command.includes(c))) {
      return { type: 'pattern', title: `Build/Install erfolgreich: ${command.slice(0, 60)}`, score: 40 };
    }
    if (['npm run build', 'npm start', 'python'].some((c) => command.includes(c)) && !['error', 'Error', 'FAILED'].some((c) => output.includes(c))) {
      return { type: 'pattern', title: `Befehl erfolgreich: ${command.slice(0, 60)}`, score: 25 };
    }
    return null;
  }
  if (tool === 'git_commit') return { type: 'decision', title: `Git Commit: ${str(input.message)}`.slice(0, 80), score: 35 };
  if (tool === 'run_tests' && output.includes('PASSED')) return { type: 'pattern', title: `Tests bestanden: ${label}`, score: 50 };
  if (tool === 'security_audit') return { type: 'pattern', title: `Security Audit: ${label}`, score: 50 };
  if (tool === 'auto_fix' && !output.includes('Keine Fehler')) return { type: 'error_solution', title: `Auto-Fix erfolgreich: ${label}`, score: 50 };
  if (tool === 'web_search' && output.length > 100) return { type: 'context', title: `Web-Recherche: ${inputText.slice(0, 60)}`, score: 20 };
  if (tool.startsWith('custom_') && output.includes('[OK]')) return { type: 'pattern', title: `Custom Tool ${tool}: erfolgreich`, score: 30 };
  return null;
}

async function learn(call: ToolCall, result: ToolResult, project?: ProjectConfig | null): Promise<void> {
  await ensureMemoryLoaded();
  const store = useMemoryStore.getState();
  const now = getClock().now();
  const values = projectValues(project);
  const label = values.label ?? 'Unbekannt';
  const tool = call.name;
  const inputText = safeInputText(tool, call.input).slice(0, 200);
  const output = redactSecrets(typeof result.output === 'string' ? result.output : String(result.output ?? ''));
  const base = {
    tags: [tool, label.toLowerCase()],
    workspace: values.workspace,
    ...(values.projectPath !== undefined ? { projectPath: values.projectPath } : {}),
    createdAt: now,
    lastAccessed: now,
    accessCount: 0,
  };

  if (result.isError) {
    if (tool === 'memory_save') return;
    const excerpt = output.slice(0, 300);
    if (excerpt.length <= LEARN_MIN_OUTPUT || IGNORED_ERRORS.some((m) => excerpt.includes(m))) return;
    const probe = excerpt.slice(0, 100);
    const known = store.entries.some(
      (e) => e.type === 'error_solution' && (e.workspace ?? '') === values.workspace && String(e.content).includes(probe),
    );
    if (known) return;
    const entry: MemoryEntry = {
      id: `err-${now}-${suffix()}`,
      type: 'error_solution',
      title: `Fehler bei ${tool}: ${excerpt.slice(0, 60)}`,
      content: `Tool: ${tool}\nInput: ${inputText}\nFehler: ${excerpt}`,
      ...base,
      tags: [...base.tags, 'error', 'auto'],
      relevanceScore: 30,
    };
    store.addEntry(entry);
    return;
  }

  if (output.length < LEARN_MIN_OUTPUT || ['memory_save', 'memory_search', 'list_directory'].includes(tool)) return;
  const rule = classify(call, output, label, inputText);
  if (!rule) return;
  const recent = store.entries.some(
    (e) => e.title === rule.title && (e.workspace ?? '') === values.workspace && e.createdAt > now - LEARN_DUPLICATE_WINDOW_MS,
  );
  if (recent) return;
  if (store.entries.length >= LEARN_ENTRY_CAP) {
    // Only what the hooks learned themselves makes room; the user's own
    // entries are never pushed out. Without an automatic entry the new one
    // is not kept.
    let lowest: MemoryEntry | null = null;
    for (const e of store.entries) {
      if (!isAutomatic(e)) continue;
      if (!lowest || (e.relevanceScore ?? 0) < (lowest.relevanceScore ?? 0)) lowest = e;
    }
    if (!lowest) return;
    store.removeEntry(lowest.id);
  }
  store.addEntry({
    id: `mem-${now}-${suffix()}`,
    type: rule.type,
    title: rule.title,
    content: `Tool: ${tool}\nInput: ${inputText}\nErgebnis: ${output.slice(0, 500)}`,
    ...base,
    tags: [...base.tags, 'auto'],
    relevanceScore: rule.score,
  });
}

/** Learns from one tool result in the background; the promise never rejects and callers need not wait. */
export function learnFromToolResult(call: ToolCall, result: ToolResult, project?: ProjectConfig | null): Promise<void> {
  return learn(call, result, project).catch(() => {});
}

/** Records a one-line summary of an agent run as a memory session; never fails. */
export function recordAgentSession(project: ProjectConfig | null | undefined, text: string, iterations: number, durationMs: number): Promise<void> {
  return (async () => {
    if (iterations < 1 || String(text ?? '').length <= 50) return;
    await ensureMemoryLoaded();
    const now = getClock().now();
    const values = projectValues(project);
    useMemoryStore.getState().addSession({
      id: `session-${now}`,
      workspace: values.workspace,
      startedAt: now - durationMs,
      summary: `${values.label ?? 'Allgemein'}: ${text.slice(0, 300).replace(/\n/g, ' ')}`,
      keyDecisions: [],
      filesModified: [],
      tasksCompleted: [`${iterations} Iterationen in ${Math.round(durationMs / 1000)}s`],
    });
  })().catch(() => {});
}
