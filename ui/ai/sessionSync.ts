// Session sync: mirrors the active chat into two Markdown files in the memory
// folder of the Claude Code command-line tool (CLAUDE_MEMORY_DIR), so that a
// later run of that tool starts with context. current_session.md is rewritten
// after each answer; feedback_auto.md only grows, by one section per
// correction the user gives. The application root starts the service once.
//
// While CLAUDE_MEMORY_DIR is empty nothing is written (the paths would
// otherwise lie at the file-system root); that is logged once. File errors are
// logged under "session" and never reach the chat store.
import { getClock, type Clock } from '../base/clock';
import { debugLog, isMissingFileError } from '../services/logger';
import { useChatStore, type ChatState } from '../services/chat/chatStore';
import type { ChatMessageData } from '../base/chatTypes';
import { invoke } from '../platform';
import { getSetting } from '../platform/settings';
import { useWorkspaceStore } from '../services/workspaces/workspaceStore';

const CATEGORY = 'session';
export const SESSION_FILE = 'current_session.md';
export const FEEDBACK_FILE = 'feedback_auto.md';

/** Phrases that mark a user's message as a correction (lower case). */
export const CORRECTION_PHRASES: readonly string[] = [
  'nein',
  'falsch',
  'nicht so',
  'stop',
  'nochmal',
  'das stimmt nicht',
  'mach das rueckgaengig',
  'das war falsch',
  'vergiss das',
  'nicht machen',
  'das ist wrong',
  'cancel',
  'abbrechen',
  'das wollte ich nicht',
  'andere loesung',
  'anders machen',
  'nicht das',
  'zu viel',
  'zu wenig',
];

export interface FeedbackEntry {
  /** The first 200 characters of the user's text. */
  correction: string;
  /** The first 300 characters of the last assistant message. */
  context: string;
  /** Milliseconds since the epoch. */
  timestamp: number;
}

const FILE_TOOLS = new Set(['read_file', 'write_file', 'edit_file']);

const FEEDBACK_HEADER = [
  '---',
  'name: feedback_auto',
  'description: Automatisch erkannte Korrekturen vom User',
  'type: feedback',
  '---',
  '',
  '# Automatische Feedback-Korrekturen',
  '',
  'Diese Datei wird automatisch aktualisiert wenn der User eine Korrektur gibt.',
].join('\n');

function firstChars(text: string, max: number): string {
  if (text.length <= max) return text;
  return Array.from(text).slice(0, max).join('');
}

function charCount(text: string): number {
  return text.length <= 1 ? text.length : Array.from(text).length;
}

const pad = (n: number) => String(n).padStart(2, '0');

function utcDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

function utcStamp(ms: number): string {
  const d = new Date(ms);
  return `${utcDate(ms)} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}`;
}

function describe(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** True when the user's text reads as a correction. */
export function isCorrection(text: string): boolean {
  const t = text.toLowerCase().trim();
  return CORRECTION_PHRASES.some((phrase) => t.includes(phrase) || t === phrase.slice(0, 5));
}

function conversationLine(message: ChatMessageData): string {
  const label = message.role === 'user' ? 'Jorlen' : 'Claude';
  const text = firstChars(message.content, 200).replace(/\r\n|\r|\n/g, ' ');
  return `**${label}:** ${text}${charCount(message.content) > 200 ? '...' : ''}`;
}

/** The text of current_session.md for a workspace's conversation. */
export function sessionSummary(workspace: string, messages: ChatMessageData[], storeMessages: ChatMessageData[], now: number): string {
  const stamp = utcStamp(now);
  const conversation = messages
    .slice(-6)
    .filter((m) => m.role !== 'system')
    .map(conversationLine);
  const toolNames = storeMessages
    .filter((m) => (m.toolCalls?.length ?? 0) > 0)
    .slice(-3)
    .flatMap((m) => m.toolCalls!.map((t) => t.name));
  const files = messages
    .flatMap((m) => m.toolCalls ?? [])
    .filter((t) => FILE_TOOLS.has(t.name))
    .slice(-5)
    .map((t) => t.input?.path)
    .filter((p): p is string => typeof p === 'string' && p !== '');
  const lastAssistant = [...messages].reverse().find((m) => m.role === 'assistant');
  const output = lastAssistant
    ? `${firstChars(lastAssistant.content, 400)}${charCount(lastAssistant.content) > 400 ? '...' : ''}`
    : '(keine)';
  const lines = [
    '---',
    'name: current_session',
    'description: Aktueller Session-Stand — wird automatisch aktualisiert',
    'type: project',
    `updated: ${stamp}`,
    '---',
    '',
    `# Aktuelle Session — ${stamp}`,
    '',
    `**Workspace:** ${workspace}`,
    `**Nachrichten in Session:** ${messages.filter((m) => m.role !== 'system').length}`,
    '',
    '## Letzte Konversation',
    ...(conversation.length > 0 ? conversation : ['(noch keine Nachrichten)']),
    '',
    '## Letzte Tool-Calls',
    toolNames.length > 0 ? toolNames.join(', ') : '(keine)',
    '',
    '## Bearbeitete Dateien',
    ...(files.length > 0 ? files.map((p) => `- ${p}`) : ['(keine)']),
    '',
    '## Letzter Assistent-Output (Zusammenfassung)',
    output,
    '',
    '**How to apply:** Beim naechsten Session-Start diese Datei lesen um sofort Kontext zu haben.',
  ];
  return `${lines.join('\n')}\n`;
}

/** One appended section of feedback_auto.md. */
export function feedbackSection(entry: FeedbackEntry, workspace: string): string {
  return [
    `## ${utcDate(entry.timestamp)} — Workspace: ${workspace}`,
    '',
    `**User-Korrektur:** ${entry.correction}`,
    '',
    `**Was Claude davor gemacht hat:** ${entry.context}`,
    '',
    '**How to apply:** Diesen Ansatz vermeiden bei aehnlichen Situationen.',
    '',
    '---',
    '',
  ].join('\n');
}

export interface SessionSyncOptions {
  /** Defaults to the shared clock, looked up at each use. */
  clock?: Clock;
}

export class SessionSyncService {
  /** The id of the last message that triggered a sync or a correction check. */
  lastSyncedMsgId = '';
  private unsubscribe: (() => void) | null = null;
  private feedbackTail: Promise<void> = Promise.resolve();
  private pending = new Set<Promise<void>>();
  private missingFolderLogged = false;

  constructor(private readonly options: SessionSyncOptions = {}) {}

  private now(): number {
    return (this.options.clock ?? getClock()).now();
  }

  /** Follows the chat store; a second call while running changes nothing. */
  start(): void {
    if (this.unsubscribe) return;
    this.unsubscribe = useChatStore.subscribe((state, prev) => this.onChatChange(state, prev));
    debugLog.info(CATEGORY, 'SessionSyncService gestartet');
  }

  stop(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  /** Writes current_session.md for the active workspace's chat at once; nothing without an active workspace. */
  forcSync(): Promise<void> {
    const workspace = useWorkspaceStore.getState().activeWorkspace?.name;
    if (!workspace) return Promise.resolve();
    return this.syncSession(workspace, useChatStore.getState().messages[workspace] ?? []);
  }

  /** Completes when every write started so far has finished (tests). */
  async idle(): Promise<void> {
    while (this.pending.size > 0) await Promise.all([...this.pending]);
  }

  private track(work: Promise<void>): Promise<void> {
    this.pending.add(work);
    void work.finally(() => this.pending.delete(work));
    return work;
  }

  private onChatChange(state: ChatState, prev: ChatState): void {
    const workspace = useWorkspaceStore.getState().activeWorkspace?.name;
    if (!workspace) return;
    const list = state.messages[workspace] ?? [];
    const before = prev.messages[workspace] ?? [];
    if (list.length > before.length) {
      const last = list[list.length - 1];
      if (last && last.id !== this.lastSyncedMsgId) {
        this.lastSyncedMsgId = last.id;
        if (last.role === 'user') this.checkForCorrection(last.content, list);
        else if (last.role === 'assistant' && !state.isStreaming) void this.syncSession(workspace, list);
      }
    }
    if (prev.isStreaming && !state.isStreaming && list.length > 0) void this.syncSession(workspace, list);
  }

  /** The memory folder, or null (logged once) while the setting is empty. */
  private memoryDir(): string | null {
    const dir = getSetting('CLAUDE_MEMORY_DIR');
    if (dir !== '') return dir;
    if (!this.missingFolderLogged) {
      this.missingFolderLogged = true;
      debugLog.warn(CATEGORY, 'CLAUDE_MEMORY_DIR ist nicht gesetzt - Session-Sync und Feedback-Memory schreiben nichts');
    }
    return null;
  }

  /** Rewrites current_session.md. Never fails. */
  syncSession(workspace: string, messages: ChatMessageData[]): Promise<void> {
    const dir = this.memoryDir();
    if (dir === null) return Promise.resolve();
    const storeMessages = useChatStore.getState().messages[workspace] ?? [];
    const content = sessionSummary(workspace, messages, storeMessages, this.now());
    return this.track(
      (async () => {
        try {
          await invoke('write_file_content', { path: `${dir}/${SESSION_FILE}`, content });
          debugLog.info(CATEGORY, `Session-Sync: ${messages.length} Nachrichten`);
        } catch (err) {
          debugLog.error(CATEGORY, `Session-Sync fehlgeschlagen: ${describe(err)}`);
        }
      })(),
    );
  }

  /** Records the user's text as feedback when it is a correction of an assistant's answer. */
  checkForCorrection(text: string, messages: ChatMessageData[]): boolean {
    if (!isCorrection(text)) return false;
    const assistant = [...messages].reverse().find((m) => m.role === 'assistant');
    if (!assistant) return false;
    const entry: FeedbackEntry = {
      correction: firstChars(text, 200),
      context: firstChars(assistant.content, 300),
      timestamp: this.now(),
    };
    void this.saveFeedbackMemory(entry);
    debugLog.info(CATEGORY, `Korrektur erkannt: "${firstChars(text, 50)}"`);
    return true;
  }

  /**
   * Appends one section to feedback_auto.md. Appends run one after another,
   * each on the file as the previous one left it. Never fails.
   */
  saveFeedbackMemory(entry: FeedbackEntry): Promise<void> {
    const workspace = useWorkspaceStore.getState().activeWorkspace?.name || 'unbekannt';
    const dir = this.memoryDir();
    if (dir === null) return Promise.resolve();
    const run = this.feedbackTail.then(() => this.appendFeedback(`${dir}/${FEEDBACK_FILE}`, entry, workspace));
    this.feedbackTail = run;
    return this.track(run);
  }

  private async appendFeedback(path: string, entry: FeedbackEntry, workspace: string): Promise<void> {
    try {
      let old: string;
      try {
        old = await invoke('read_file_content', { path });
      } catch (err) {
        if (!isMissingFileError(err)) throw err;
        old = FEEDBACK_HEADER;
      }
      const content = `${old.trim()}\n\n${feedbackSection(entry, workspace)}`;
      await invoke('write_file_content', { path, content });
    } catch (err) {
      debugLog.error(CATEGORY, `Feedback-Memory schreiben fehlgeschlagen: ${describe(err)}`);
    }
  }
}

export const sessionSyncService = new SessionSyncService();
