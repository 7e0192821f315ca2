// The chat panel's road from the input to the saved answer: workspace
// preparation, prompt assembly, the five routes, aborting, the resume runner
// and the helpers the routes share.
import { maskInputMember } from '../../base/redact';
import type { AgentLoopCallbacks } from '../agentLoop';
import type { ClaudeCliCallbacks } from '../../ai/claudeCodeService';
import { getProviderDisplayName, type ProviderConnection } from '../../ai/providers';
import { useProviderStore } from '../../ai/providerStore';
import { useMemoryStore } from '../../ai/memoryStore';
import { getClock } from '../../base/clock';
import { randomUuid } from '../../services/notifications';
import { invoke } from '../../platform';
import { getSetting } from '../../platform/settings';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { useActivityStore, type Diagnostic } from '../../services/chat/activityStore';
import { tryChatCommand, type SendContext } from './chatCommands';
import { cliHistoryBlock, historyWindow, withSystemPrompt } from './chatHistory';
import { useChatPanelStore } from '../../services/chat/chatPanelStore';
import { chatServices } from './chatServices';
import { messagesOf, useChatStore } from '../../services/chat/chatStore';
import type { ResumeJob } from './resumeQueue';
import type { TaskId } from '../../services/hub/taskService';
import type { ChatMessageData, ToolCallRecord } from '../../base/chatTypes';

export const CHAT_AUTOSAVE_INTERVAL_MS = 30_000;
export const DEFAULT_CLAUDE_MODEL = 'claude-sonnet-4-6';
export const PROMPT_SEPARATOR = '\n\n---\n\n';

export const CLI_MISSING_TEXT =
  'Claude CLI nicht gefunden und kein Fallback API-Key konfiguriert.\n\nOptionen:\n- Installiere Claude Code in VS Code\n- Oder konfiguriere einen Anthropic API Key unter Einstellungen (Zahnrad-Icon)';

export function notConfiguredText(providerId: string): string {
  return `${getProviderDisplayName(providerId)} ist nicht konfiguriert. Oeffne die Einstellungen (Zahnrad-Icon) um den Provider einzurichten.`;
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));
const now = () => getClock().now();
const chat = () => useChatStore.getState();
const activity = () => useActivityStore.getState();

// ---- secrets in tool-call records -------------------------------------------

const SECRET_KEYS = new Set(['password', 'pfx_password']);
export const MASK = '********';

function maskValue(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(maskValue);
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = SECRET_KEYS.has(k) && v !== undefined && v !== null ? MASK : maskValue(v);
    return out;
  }
  return value;
}

/** The input as the chat file may keep it: passwords (also a connection's) and a stored secret's value masked. */
export function maskToolInput(name: string, input: Record<string, unknown>): Record<string, unknown> {
  const masked = maskValue(input ?? {}) as Record<string, unknown>;
  if (name === 'env_secret' && 'value' in masked && masked.value !== undefined && masked.value !== null) masked.value = MASK;
  for (const [key, value] of Object.entries(masked)) masked[key] = maskInputMember(name, key, value, MASK);
  return masked;
}

/** The output as the chat file may keep it: a stored secret's output is never kept. */
export function maskToolOutput(name: string, output: string): string {
  return name === 'env_secret' && output ? MASK : output;
}

// ---- helpers of the routes ------------------------------------------------

const DIAGNOSTIC_PATTERN = /([^\s:]+\.[a-z]{1,5})[:(](\d+)[,:)](\d+)?/gi;

/** Turns an error text into diagnostics and appends them to the existing ones. */
export function recordErrorDiagnostics(text: string): void {
  const matches = [...text.matchAll(DIAGNOSTIC_PATTERN)].slice(0, 10);
  const message = text.slice(0, 200);
  let added: Diagnostic[];
  if (matches.length > 0) {
    const severity = text.toLowerCase().includes('warning') ? 'Warning' : 'Error';
    added = matches.map((m) => ({
      file: m[1],
      line: Number(m[2]),
      column: m[3] === undefined ? 0 : Number(m[3]),
      severity,
      message,
    }));
  } else if (text.trim().length > 5) {
    added = [{ file: 'output', line: 0, column: 0, severity: 'Error', message }];
  } else {
    return;
  }
  activity().setDiagnostics([...activity().diagnostics, ...added]);
}

/** Ends the tool calls of a reply that are still running, and every active activity entry. */
export function closeRunningToolCalls(workspace: string, assistantId: string): void {
  const message = messagesOf(workspace).find((m) => m.id === assistantId);
  for (const call of message?.toolCalls ?? []) {
    if (call.status === 'running') chat().updateToolCall(workspace, assistantId, call.id, { status: 'done', completedAt: now() });
  }
  for (const entry of activity().entries) {
    if (entry.status === 'active') activity().updateEntry(entry.id, { status: 'completed' });
  }
}

/** The file extension of an image data URL: a fixed list, "png" for anything else. */
export function imageExtension(dataUrl: string): string {
  const subtype = /^data:image\/([a-z0-9.+-]+)[;,]/i.exec(dataUrl)?.[1]?.toLowerCase();
  const ext = subtype === 'jpeg' ? 'jpg' : subtype === 'svg+xml' ? 'svg' : subtype;
  return ext && ['png', 'jpg', 'gif', 'webp', 'svg', 'bmp'].includes(ext) ? ext : 'png';
}

function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Writes the images for the assistant to read; gives the note put after the prompt. */
export async function writeImages(images: string[]): Promise<string> {
  if (images.length === 0) return '';
  const svc = chatServices();
  try {
    const folder = getSetting('CHAT_IMAGE_FOLDER');
    await svc.mkdir(folder).catch(() => {});
    const ms = now();
    const paths: string[] = [];
    for (let i = 0; i < images.length; i++) {
      const comma = images[i].indexOf(',');
      const data = comma < 0 ? '' : images[i].slice(comma + 1);
      if (!data) continue;
      const path = `${folder}/screenshot_${ms}_${i}.${imageExtension(images[i])}`;
      await svc.writeFile(path, base64Bytes(data));
      paths.push(path);
    }
    if (paths.length === 0) return '';
    return `\n\n[Der User hat ${paths.length} Bild(er)/Screenshot(s) angehaengt, gespeichert unter:\n${paths.join('\n')}\nLies die Bilddateien mit dem Read-Tool (es sind echte Bilder) und beantworte die Frage des Users dazu.]`;
  } catch (err) {
    console.warn('[Chat] Bild-Speicherung fehlgeschlagen:', err);
    return '\n\n[User hat Screenshots angehaengt, aber sie konnten nicht gespeichert werden.]';
  }
}

function primaryOf(workspace: WorkspaceConfig): string {
  return workspace.ki?.primary ?? '';
}

export function connectionOf(workspace: WorkspaceConfig): ProviderConnection | undefined {
  const primary = primaryOf(workspace);
  return useProviderStore.getState().connections.find((c) => c.providerId === primary);
}

function restoreConnections(): void {
  chatServices().providers.loadConnections(useProviderStore.getState().connections);
}

function timeOfDay(ms: number): string {
  return new Date(ms).toLocaleTimeString('de-DE', { hour: '2-digit', minute: '2-digit' });
}

// ---- one reply --------------------------------------------------------------

/** Shared state of one reply on the Claude Code and agent-loop routes. */
class Reply {
  private afterTool = false;
  // The activity entry of each tool call: the agent loop starts every call of
  // an answer before the first result arrives, so "the newest active entry"
  // would mark the wrong row.
  private entries = new Map<string, string>();

  constructor(
    readonly workspace: string,
    readonly assistantId: string,
  ) {}

  exists(): boolean {
    return messagesOf(this.workspace).some((m) => m.id === this.assistantId);
  }

  content(): string {
    return messagesOf(this.workspace).find((m) => m.id === this.assistantId)?.content ?? '';
  }

  /** Appends a text piece, with a blank line after a tool when the text does not end in white space. */
  appendText(piece: string, provider: string): void {
    const content = this.content();
    const gap = this.afterTool && content !== '' && !/\s$/.test(content) ? '\n\n' : '';
    this.afterTool = false;
    chat().updateStreamingMessage(this.workspace, this.assistantId, content + gap + piece, provider);
  }

  append(text: string, provider: string): void {
    chat().updateStreamingMessage(this.workspace, this.assistantId, this.content() + text, provider);
  }

  toolStart(call: { id: string; name: string; input: Record<string, unknown> }, preview: string): void {
    this.afterTool = true;
    chat().setCurrentActivity(`${call.name}: ${preview}`);
    const record: ToolCallRecord = {
      id: call.id,
      name: call.name,
      input: maskToolInput(call.name, call.input),
      inputPreview: preview,
      status: 'running',
      startedAt: now(),
    };
    chat().addToolCall(this.workspace, this.assistantId, record);
    activity().addEntry({ type: 'tool_call', title: `${call.name}: ${preview}`, status: 'active' });
    this.entries.set(call.id, activity().entries[0].id);
  }

  toolResult(id: string, output: string, isError: boolean): void {
    chat().setCurrentActivity(null);
    const name = messagesOf(this.workspace).find((m) => m.id === this.assistantId)?.toolCalls?.find((t) => t.id === id)?.name ?? '';
    chat().updateToolCall(this.workspace, this.assistantId, id, {
      output: maskToolOutput(name, output),
      status: isError ? 'error' : 'done',
      isError,
      completedAt: now(),
    });
    const own = this.entries.get(id);
    const active = activity().entries.find((e) => e.status === 'active' && (own === undefined || e.id === own));
    if (active) {
      activity().updateEntry(active.id, isError ? { status: 'error', detail: output.slice(0, 120) } : { status: 'completed' });
    }
    if (isError) recordErrorDiagnostics(output);
  }

  end(): void {
    chat().setStreaming(false);
    chat().setCurrentActivity(null);
  }
}

// ---- the sender -------------------------------------------------------------

export function contextFor(workspace: WorkspaceConfig): SendContext | null {
  const connection = connectionOf(workspace);
  if (!connection) return null;
  return { workspace, connection, systemPrompt: useChatPanelStore.getState().systemPrompt };
}

export function sendViaClaudeCli(ctx: SendContext, prompt: string, assistantId: string, earlier: ChatMessageData[]): void {
  const svc = chatServices();
  const ws = ctx.workspace.name;
  const cwd = ctx.workspace.local_paths?.[0] ?? '';
  const model = ctx.connection.selectedModel || DEFAULT_CLAUDE_MODEL;
  const head = ctx.systemPrompt ? `[System-Kontext]\n${ctx.systemPrompt}\n[/System-Kontext]\n\n` : '';
  const fullPrompt = head + cliHistoryBlock(earlier) + prompt;
  chat().addMessage(ws, { id: assistantId, role: 'assistant', content: '', timestamp: now(), provider: 'claude', toolCalls: [] });
  const reply = new Reply(ws, assistantId);
  const callbacks: ClaudeCliCallbacks = {
    onText: (text) => reply.appendText(text, 'claude'),
    onToolStart: (tool) => reply.toolStart({ id: tool.id, name: tool.name, input: (tool.input ?? {}) as Record<string, unknown> }, tool.inputPreview),
    onToolResult: (result) => reply.toolResult(result.toolId, result.output, result.isError),
    onDone: (result) => {
      closeRunningToolCalls(ws, assistantId);
      const patch: Partial<ChatMessageData> = { sessionId: result.sessionId ?? undefined, cost: result.cost, usage: result.usage };
      void chat().finalizeMessage(ws, assistantId, patch);
      reply.end();
    },
    onError: (error) => {
      closeRunningToolCalls(ws, assistantId);
      reply.append(`\n\nFehler: ${errorText(error)}`, 'claude');
      reply.end();
      recordErrorDiagnostics(errorText(error));
    },
  };
  svc.claudeCode.run(fullPrompt, cwd, callbacks, model).catch((err) => callbacks.onError(err instanceof Error ? err : new Error(String(err))));
}

/** A failed stream keeps the text it brought, marked as incomplete, before the error. */
function withPartialAnswer(partial: string, errorLine: string): string {
  return partial.trim() === '' ? errorLine : `${partial}\n\n[Antwort unvollstaendig] ${errorLine}`;
}

export function sendViaApiFallback(ctx: SendContext, assistantId: string, earlier: ChatMessageData[], sent: ChatMessageData): void {
  const svc = chatServices();
  const ws = ctx.workspace.name;
  const key = ctx.connection.fallbackApiKey;
  if (!key) {
    chat().addMessage(ws, { id: assistantId, role: 'assistant', content: CLI_MISSING_TEXT, timestamp: now(), provider: 'claude' });
    chat().setStreaming(false);
    return;
  }
  svc.notify({ type: 'warning', title: 'Claude CLI nicht verfuegbar', message: 'Wechsle automatisch zur Anthropic Direct API.' });
  chat().addMessage(ws, { id: assistantId, role: 'assistant', content: '', timestamp: now(), provider: 'claude' });
  const others = useProviderStore.getState().connections.filter((c) => c.providerId !== 'claude');
  svc.providers.loadConnections([
    ...others,
    { ...ctx.connection, authMethod: 'api_key', apiKey: key, baseUrl: getSetting('ANTHROPIC_BASE_URL') },
  ]);
  const messages = withSystemPrompt(ctx.systemPrompt, historyWindow([...earlier, sent], 'short'));
  const model = ctx.connection.selectedModel || DEFAULT_CLAUDE_MODEL;
  const reply = new Reply(ws, assistantId);
  svc.providers.stream(
    'claude',
    messages,
    {
      onToken: (text) => reply.append(text, 'claude'),
      onDone: (result) => {
        chat().updateStreamingMessage(ws, assistantId, result.content, 'claude');
        chat().setStreaming(false);
        restoreConnections();
      },
      onError: (error) => {
        const partial = messagesOf(ws).find((m) => m.id === assistantId)?.content ?? '';
        chat().updateStreamingMessage(ws, assistantId, withPartialAnswer(partial, `Fehler (Direct API Fallback): ${errorText(error)}`), 'claude');
        chat().setStreaming(false);
        restoreConnections();
      },
    },
    model,
  );
}

// The maker task of the running agent run.
let makerTask: { id: TaskId | null; creating: boolean } | null = null;

export function sendViaAgentLoop(ctx: SendContext, prompt: string, assistantId: string, earlier: ChatMessageData[], sent: ChatMessageData): void {
  const svc = chatServices();
  const ws = ctx.workspace.name;
  const primary = primaryOf(ctx.workspace);
  chat().addMessage(ws, { id: assistantId, role: 'assistant', content: '', timestamp: now(), provider: primary, toolCalls: [] });
  const messages = withSystemPrompt(ctx.systemPrompt, historyWindow(earlier, 'long'));
  const reply = new Reply(ws, assistantId);
  const task = { id: null as TaskId | null, creating: false };
  makerTask = task;

  const ensureTask = () => {
    if (task.id !== null || task.creating) return;
    task.creating = true;
    const text = sent.content.replace(/\s+/g, ' ').trim();
    const short = text.slice(0, 80).trim();
    svc.tasks
      .createTask({
        title: `${ws}: ${short || 'KI-Aufgabe'}`,
        description: text.slice(0, 500),
        status: 'in_progress',
        priority: 3,
        source: 'ai',
      })
      .then((created) => {
        if (created && created.id !== undefined && created.id !== null) task.id = created.id;
        return svc.tasks.loadTasks();
      })
      .catch(() => {});
  };
  const finishTask = (how: 'done' | 'failed', message?: string) => {
    const id = task.id;
    task.id = null;
    if (makerTask === task) makerTask = null;
    if (id === null) return;
    const done =
      how === 'done'
        ? svc.tasks.completeTask(id)
        : svc.tasks.updateTask(id, { status: 'todo', description: `Fehler: ${message ?? ''}`.slice(0, 500) });
    done.catch(() => {});
  };

  const callbacks: AgentLoopCallbacks = {
    onTextDelta: (text) => {
      if (reply.exists()) reply.appendText(text, primary);
    },
    onToolStart: (call) => {
      ensureTask();
      if (!reply.exists()) return;
      reply.toolStart(call, svc.getToolInputPreview(call.name, call.input ?? {}));
    },
    onToolResult: (result) => {
      if (reply.exists()) reply.toolResult(result.toolCallId, result.output, result.isError);
    },
    onIteration: (n, max) => chat().setCurrentActivity(`Agent Loop: Iteration ${n}/${max}`),
    onDone: () => {
      if (reply.exists()) {
        closeRunningToolCalls(ws, assistantId);
        void chat().finalizeMessage(ws, assistantId, {});
      }
      finishTask('done');
      reply.end();
    },
    onError: (error) => {
      const message = errorText(error);
      const present = reply.exists();
      if (present) {
        closeRunningToolCalls(ws, assistantId);
        reply.append(`\n\nFehler: ${message}`, primary);
        recordErrorDiagnostics(message);
      }
      const limit = svc.resumeQueue.detectLimit(error);
      if (limit.isLimit) {
        void svc.resumeQueue
          .enqueue({ workspace: ws, providerId: primary, prompt, history: earlier, waitMs: limit.waitMs, note: message.slice(0, 140) })
          .catch(() => {});
        if (present) {
          reply.append(`\n\n(Wegen API-Limit pausiert - wird automatisch fortgesetzt gegen ${timeOfDay(now() + limit.waitMs)})`, primary);
        }
        task.id = null;
        if (makerTask === task) makerTask = null;
      } else {
        finishTask('failed', message);
      }
      reply.end();
    },
  };
  const text = sent.content;
  const run =
    primary === 'claude'
      ? svc.agentLoop.runClaude(text, messages, ctx.connection, callbacks)
      : svc.agentLoop.runOpenAI(text, messages, ctx.connection, primary, callbacks);
  run.catch((err) => callbacks.onError(err instanceof Error ? err : new Error(String(err))));
}

export function sendViaProviderStream(ctx: SendContext, earlier: ChatMessageData[], sent: ChatMessageData): void {
  const ws = ctx.workspace.name;
  const primary = primaryOf(ctx.workspace);
  const messages = withSystemPrompt(ctx.systemPrompt, historyWindow([...earlier, sent], 'short'));
  const id = randomUuid();
  let content = '';
  chatServices().providers.stream(primary, messages, {
    onToken: (text) => {
      content = (messagesOf(ws).find((m) => m.id === id)?.content ?? '') + text;
      chat().updateStreamingMessage(ws, id, content, primary);
    },
    onDone: (result) => {
      chat().updateStreamingMessage(ws, id, result.content, primary);
      chat().setStreaming(false);
    },
    onError: (error) => {
      const partial = messagesOf(ws).find((m) => m.id === id)?.content ?? '';
      chat().updateStreamingMessage(ws, id, withPartialAnswer(partial, `Fehler: ${errorText(error)}`), primary);
      chat().setStreaming(false);
    },
  });
}

export async function sendViaSelfBridge(ctx: SendContext, text: string, assistantId: string): Promise<void> {
  const ws = ctx.workspace.name;
  const folder = ctx.workspace.local_paths?.[0] || getSetting('DEFAULT_BRIDGE_FOLDER');
  chat().addMessage(ws, { id: assistantId, role: 'assistant', content: '', timestamp: now(), provider: 'claude' });
  chat().setCurrentActivity('Warte auf Self-Bridge Antwort...');
  try {
    const answer = await chatServices().selfBridge.sendRequest(text, folder);
    await chat().finalizeMessage(ws, assistantId, { content: answer });
  } catch (err) {
    await chat().finalizeMessage(ws, assistantId, {
      content: `Self-Bridge Fehler: ${errorText(err)}\n\nFuehre /bridge aus um Setup-Anweisungen zu sehen.`,
    });
  }
  chat().setStreaming(false);
  chat().setCurrentActivity(null);
}

/** The reply under way, so that abortReply can close its tool calls. */
let running: { workspace: string; assistantId: string } | null = null;

function activeWorkspace(): WorkspaceConfig | null {
  return useWorkspaceStore.getState().activeWorkspace;
}

export interface RouteChoice {
  route: 'self-bridge' | 'claude-cli' | 'agent-loop' | 'provider-stream';
}

/** The route of a workspace and its primary connection. */
export function chooseRoute(workspace: WorkspaceConfig, connection: ProviderConnection): RouteChoice['route'] {
  const primary = primaryOf(workspace);
  if (primary === 'claude' && connection.authMethod === 'vscode_bridge') {
    return connection.selfBridgeMode ? 'self-bridge' : 'claude-cli';
  }
  if (workspace.ki?.provider_config?.[primary]?.mode === 'agent' && connection.authMethod === 'api_key') return 'agent-loop';
  return 'provider-stream';
}

async function assemblePrompt(text: string, workspace: WorkspaceConfig): Promise<string> {
  const svc = chatServices();
  let prompt = text;
  const prepend = (piece: string) => {
    if (piece) prompt = piece + PROMPT_SEPARATOR + prompt;
  };
  try {
    prepend(svc.editorContext());
  } catch {
    // left out
  }
  prepend(await svc.proactiveRecall(text, workspace.name).catch(() => ''));
  prepend(await svc.buildProjectBriefing(workspace.name, workspace.local_paths?.[0]).catch(() => ''));
  return prompt;
}

/** Sends what the input holds. */
export async function handleSend(): Promise<void> {
  const panel = useChatPanelStore.getState();
  const workspace = activeWorkspace();
  const trimmed = panel.input.trim();
  if (!workspace) return;
  if (!trimmed && panel.pendingImages.length === 0 && panel.pendingAttachments.length === 0) return;
  if (chat().isStreaming && !panel.pendingQuestion) return;
  const ws = workspace.name;

  let text = trimmed;
  if (panel.pendingAttachments.length > 0) {
    const block = panel.pendingAttachments.map((a) => a.text).join(PROMPT_SEPARATOR);
    text = text ? `${text}\n\n${block}` : block;
    useChatPanelStore.setState({ pendingAttachments: [] });
  }

  const question = panel.pendingQuestion;
  if (question) {
    useChatPanelStore.setState({ input: '', pendingQuestion: null });
    chat().addMessage(ws, { id: randomUuid(), role: 'user', content: text, timestamp: now() });
    window.dispatchEvent(new CustomEvent('morvik:user-answer', { detail: { id: question.id, answer: text } }));
    return;
  }

  const handled = await tryChatCommand({
    workspace,
    text,
    routes: { context: contextFor, sendViaClaudeCli, sendViaApiFallback, sendViaAgentLoop, notConfiguredText },
  });
  if (handled) return;

  const prompt = await assemblePrompt(text, workspace);
  const images = useChatPanelStore.getState().pendingImages;
  const earlier = messagesOf(ws);
  const userMessage: ChatMessageData = {
    id: randomUuid(),
    role: 'user',
    content: text || '(Bild angehaengt)',
    timestamp: now(),
    ...(images.length > 0 ? { images: [...images] } : {}),
  };
  chat().addMessage(ws, userMessage);
  useChatPanelStore.setState({ input: '', pendingImages: [] });

  const note = await writeImages(images);
  const sent: ChatMessageData = { ...userMessage, content: prompt + note };
  const primary = primaryOf(workspace);
  const ctx = contextFor(workspace);
  if (!ctx) {
    chat().addMessage(ws, { id: randomUuid(), role: 'assistant', content: notConfiguredText(primary), timestamp: now(), provider: primary });
    return;
  }

  chat().setStreaming(true);
  const assistantId = randomUuid();
  running = { workspace: ws, assistantId };
  switch (chooseRoute(workspace, ctx.connection)) {
    case 'self-bridge':
      await sendViaSelfBridge(ctx, prompt + note, assistantId);
      return;
    case 'claude-cli':
      try {
        await chatServices().claudeCode.checkBinary();
      } catch {
        sendViaApiFallback(ctx, assistantId, earlier, sent);
        return;
      }
      sendViaClaudeCli(ctx, prompt, assistantId, earlier);
      return;
    case 'agent-loop':
      sendViaAgentLoop(ctx, prompt, assistantId, earlier, sent);
      return;
    default:
      sendViaProviderStream(ctx, earlier, sent);
  }
}

/** Stops the running reply; the text streamed so far stays. */
export async function abortReply(): Promise<void> {
  const svc = chatServices();
  const workspace = activeWorkspace();
  const primary = workspace ? primaryOf(workspace) : '';
  const connection = workspace ? connectionOf(workspace) : undefined;
  if (primary === 'claude' && connection?.authMethod === 'vscode_bridge') {
    await svc.claudeCode.abort().catch(() => {});
    svc.providers.abort('claude');
    restoreConnections();
  } else if (svc.agentLoop.isRunning) {
    svc.agentLoop.abort();
  } else {
    svc.providers.abort(primary);
  }
  if (running) closeRunningToolCalls(running.workspace, running.assistantId);
  else for (const e of activity().entries) if (e.status === 'active') activity().updateEntry(e.id, { status: 'completed' });
  chat().setStreaming(false);
  chat().setCurrentActivity(null);
}

/** Resumes a job the resume queue holds; false keeps it queued. */
export function resumeRunner(job: ResumeJob): boolean {
  const workspace = activeWorkspace();
  if (!workspace || workspace.name !== job.workspace) return false;
  if (chatServices().agentLoop.isRunning) return false;
  if (!useProviderStore.getState().connections.some((c) => c.providerId === job.providerId)) return false;
  // The run uses the workspace's current primary provider: without its connection it must not start.
  const ctx = contextFor(workspace);
  if (!ctx) return false;
  chat().setStreaming(true);
  const ms = now();
  const sent: ChatMessageData = { id: `u-${ms}`, role: 'user', content: job.prompt, timestamp: ms };
  running = { workspace: workspace.name, assistantId: `resume-${ms}` };
  sendViaAgentLoop(ctx, job.prompt, `resume-${ms}`, job.history ?? [], sent);
  return true;
}

// ---- workspace preparation ----------------------------------------------------

/** Builds the system prompt of the active workspace and loads its chat. */
export async function prepareWorkspace(workspace: WorkspaceConfig | null): Promise<void> {
  const svc = chatServices();
  await svc.heart.load().catch(() => {});
  if (!workspace) return;
  let knowledge = await svc.knowledge.loadWorkspaceKnowledge(workspace).catch(() => '');
  if (!knowledge && (workspace.projects?.length ?? 0) > 0 && workspace.name.toLowerCase() !== 'allgemein') {
    const project = workspace.projects!.find((p) => p.location?.type === 'local' && p.knowledge_generated !== true);
    if (project) {
      try {
        console.log(`[Knowledge] Auto-Scan fuer ${project.name}...`);
        const provider = workspace.ki?.primary || 'claude';
        const result = await svc.knowledge.scanProject(workspace, project, async (p) => (await svc.providers.chat(provider, [{ role: 'user', content: p }])).content);
        if (result.success) {
          const updated: WorkspaceConfig = {
            ...workspace,
            projects: workspace.projects!.map((p) => (p.id === project.id ? { ...p, knowledge_generated: true } : p)),
          };
          await invoke('save_workspace', { config: updated }).catch(() => {});
          knowledge = await svc.knowledge.loadWorkspaceKnowledge(updated).catch(() => '');
          console.log(`[Knowledge] Auto-Scan erfolgreich: ${result.files ?? result.filesGenerated ?? 0} Dateien`);
        }
      } catch (err) {
        console.warn('[Knowledge] Auto-Scan fehlgeschlagen:', err);
      }
    }
  }
  let context = knowledge || '';
  try {
    const entries = useMemoryStore
      .getState()
      .entries.filter((e) => !e.workspace || e.workspace === workspace.name)
      .sort((a, b) => (b.relevanceScore ?? 0) - (a.relevanceScore ?? 0))
      .slice(0, 10);
    if (entries.length > 0) {
      context += `\n\n=== LANGZEIT-GEDAECHTNIS ===\n${entries.map((e) => `[${e.type}] ${e.title}: ${e.content.slice(0, 200)}`).join('\n')}`;
    }
  } catch {
    // memory left out
  }
  useChatPanelStore.getState().setSystemPrompt(svc.heart.buildSystemPrompt(workspace, context || undefined));
  if (messagesOf(workspace.name).length === 0) await chat().loadChat(workspace.name);
}

/** Forgets the maker task and the running reply (tests). */
export function resetChatSend(): void {
  makerTask = null;
  running = null;
}
