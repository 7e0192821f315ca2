// The chat panel's window events: a build to start, a text to send on its own,
// a question of the AI and a plan prompt.
import { getClock } from '../../base/clock';
import { randomUuid } from '../../services/notifications';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { PLAN_PROMPT_EVENT } from './chatCommands';
import { useChatPanelStore } from '../../services/chat/chatPanelStore';
import { contextFor, sendViaAgentLoop, sendViaClaudeCli } from './chatSend';
import { chatServices } from './chatServices';
import { messagesOf, useChatStore } from '../../services/chat/chatStore';
import type { ChatMessageData } from '../../base/chatTypes';
import { ASK_USER_EVENT, chatViewAttached, START_BUILD_EVENT, USER_ANSWER_EVENT } from '../../services/chat/chatViews';

export { ASK_USER_EVENT, START_BUILD_EVENT, USER_ANSWER_EVENT };
export const AUTO_SEND_EVENT = 'morvik:auto-send';
export const CREATE_WORKSPACE_EVENT = 'morvik:create-workspace';
export { PLAN_PROMPT_EVENT };

export const AUTO_SEND_HISTORY_MESSAGES = 20;
export const AUTO_SEND_MESSAGE_CHARS = 500;

export interface PendingQuestionData {
  id: string;
  question: string;
  context?: string;
  placeholder?: string;
}

export interface ChatEventHandlers {
  /** Puts an AI question into the input area. */
  setPendingQuestion: (question: PendingQuestionData | null) => void;
}

const chat = () => useChatStore.getState();
const detailOf = (e: Event) => ((e as CustomEvent).detail ?? {}) as Record<string, unknown>;
const text = (value: unknown) => (typeof value === 'string' ? value : '');

function userMessage(content: string): ChatMessageData {
  return { id: randomUuid(), role: 'user', content, timestamp: getClock().now() };
}

const isAgentApi = (workspace: WorkspaceConfig, authMethod: string) =>
  workspace.ki?.provider_config?.[workspace.ki.primary]?.mode === 'agent' && authMethod === 'api_key';

/** The prompt of an auto-send: the recent conversation, then the new message. */
export function autoSendPrompt(messages: ChatMessageData[], messageText: string): string {
  const history = messages
    .slice(-AUTO_SEND_HISTORY_MESSAGES)
    .filter((m) => m.role === 'user' || m.role === 'assistant')
    .map((m) => `[${m.role === 'user' ? 'User' : 'KI'}]: ${m.content.slice(0, AUTO_SEND_MESSAGE_CHARS)}`)
    .join('\n\n');
  return history ? `Bisheriger Chatverlauf:\n---\n${history}\n---\n\nNeue Nachricht:\n${messageText}` : messageText;
}

async function autoSend(messageText: string): Promise<void> {
  const workspace = useWorkspaceStore.getState().activeWorkspace;
  if (!messageText || !workspace || chat().isStreaming) return;
  const messages = messagesOf(workspace.name);
  const prompt = autoSendPrompt(messages, messageText);
  chat().setStreaming(true);
  const assistantId = randomUuid();
  const ctx = contextFor(workspace);
  if (ctx && workspace.ki?.primary === 'claude' && ctx.connection.authMethod === 'vscode_bridge') {
    try {
      await chatServices().claudeCode.checkBinary();
    } catch {
      chat().setStreaming(false);
      return;
    }
    sendViaClaudeCli(ctx, prompt, assistantId, messages);
    return;
  }
  if (ctx && isAgentApi(workspace, ctx.connection.authMethod)) {
    sendViaAgentLoop(ctx, prompt, assistantId, messages, userMessage(prompt));
    return;
  }
  chat().setStreaming(false);
}

function planPrompt(prompt: string, workspaceName: string): void {
  const workspace = useWorkspaceStore.getState().activeWorkspace;
  if (!prompt || !workspace || workspace.name !== workspaceName) return;
  chat().setStreaming(true);
  const ctx = contextFor(workspace);
  if (ctx && isAgentApi(workspace, ctx.connection.authMethod)) {
    sendViaAgentLoop(ctx, prompt, randomUuid(), messagesOf(workspace.name), userMessage(prompt));
    return;
  }
  chat().setStreaming(false);
}

function askUser(detail: Record<string, unknown>, handlers: ChatEventHandlers): void {
  const id = text(detail.id);
  if (!id) return;
  const question = text(detail.question);
  const context = text(detail.context);
  const placeholder = text(detail.placeholder);
  handlers.setPendingQuestion({ id, question, ...(context ? { context } : {}), ...(placeholder ? { placeholder } : {}) });
  const workspace = useWorkspaceStore.getState().activeWorkspace;
  if (!workspace) return;
  chat().addMessage(workspace.name, {
    id: randomUuid(),
    role: 'system',
    content: `**KI fragt:**\n${question}${context ? `\n\n*Kontext: ${context}*` : ''}`,
    timestamp: getClock().now(),
  });
}

/**
 * Attaches the listeners and counts the panel as listening (ask_user needs one
 * to put its question to); returns a function that removes them.
 */
export function attachChatEvents(handlers: ChatEventHandlers): () => void {
  const listeners: Array<[string, (e: Event) => void]> = [
    [
      START_BUILD_EVENT,
      (e) => {
        const task = text(detailOf(e).task);
        if (task) useChatPanelStore.getState().setBuildTask(task);
      },
    ],
    [AUTO_SEND_EVENT, (e) => void autoSend(text(detailOf(e).message))],
    [ASK_USER_EVENT, (e) => askUser(detailOf(e), handlers)],
    [
      PLAN_PROMPT_EVENT,
      (e) => {
        const d = detailOf(e);
        planPrompt(text(d.prompt), text(d.workspaceName));
      },
    ],
  ];
  for (const [name, fn] of listeners) window.addEventListener(name, fn);
  const release = chatViewAttached();
  return () => {
    for (const [name, fn] of listeners) window.removeEventListener(name, fn);
    release();
  };
}

/** Asks the workspace sidebar to open its creation dialog. */
export function requestCreateWorkspace(): void {
  document.dispatchEvent(new CustomEvent(CREATE_WORKSPACE_EVENT));
}
