// The provider service: plain chat with any configured provider, whole
// (chat, generateSimple) or streamed (stream). A Claude connection using the
// editor bridge needs no key: it is answered by an editor's bridge extension
// when one is reachable, else by the Claude Code command-line tool.
import { invoke } from '../platform';
import { debugLog } from '../services/logger';
import { isAbortError, providerAdapters, type ChatResult, type ProviderAdapter, type StreamCallbacks } from './adapters';
import type { ProviderConnection } from './providers';
import type { ProviderMessage } from './wire';

export type { ChatResult, StreamCallbacks, ProviderAdapter } from './adapters';

/** What the provider service uses of an editor bridge (discovery and the claudeChat request). */
export interface EditorBridgeClient {
  isConnected(): boolean;
  claudeChat(message: string, model: string | undefined): Promise<{ success: boolean; data?: { response?: string } }>;
  /** Registers a handler for streamed bridge messages; returns a function that removes it. */
  onStream(handler: (message: { chunk?: string }) => void): () => void;
}

export interface EditorBridgeAccess {
  discoverBridges(): Promise<Array<{ workspacePath: string }>>;
  getClient(workspacePath: string): Promise<EditorBridgeClient | null>;
}

export interface ProviderServiceOptions {
  /** Waits the given milliseconds (replaced in tests). */
  sleep?: (ms: number) => Promise<void>;
  adapters?: Record<string, ProviderAdapter>;
}

const realSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const CLI_ATTEMPTS = 5;
const REPLAY_WORD_MS = 15;

function toError(err: unknown): Error {
  return err instanceof Error ? err : new Error(String(err));
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function abortError(message: string): Error {
  const err = new Error(message);
  err.name = 'AbortError';
  return err;
}

/** Rejects with an AbortError as soon as the signal fires; the work itself is left to end on its own. */
function untilAborted<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(abortError('Claude Code Anfrage abgebrochen'));
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError('Claude Code Anfrage abgebrochen'));
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (err) => {
        signal.removeEventListener('abort', onAbort);
        reject(err);
      },
    );
  });
}

/**
 * True when the command-line tool could not be started at all. Only then is a
 * run tried again: a run that started may have acted already, and sending the
 * prompt once more would do it twice.
 */
function couldNotStart(err: unknown): boolean {
  const message = messageOf(err);
  return message.startsWith('Claude Code CLI nicht gefunden') || message.startsWith('Claude CLI Start fehlgeschlagen');
}

export class ProviderService {
  connections = new Map<string, ProviderConnection>();
  abortControllers = new Map<string, AbortController>();

  // Settles a running stream's caller when a newer stream for the same provider replaces it.
  private streamSettlers = new WeakMap<AbortController, (err: Error) => void>();
  private editorBridge: EditorBridgeAccess | null = null;
  private sleep: (ms: number) => Promise<void>;
  private adapters: Record<string, ProviderAdapter>;

  constructor(options: ProviderServiceOptions = {}) {
    this.sleep = options.sleep ?? realSleep;
    this.adapters = options.adapters ?? providerAdapters;
  }

  /** Plugs in the editor bridges; without them the command-line tool answers. */
  setEditorBridgeAccess(access: EditorBridgeAccess | null): void {
    this.editorBridge = access;
  }

  loadConnections(connections: ProviderConnection[]): void {
    this.connections = new Map();
    for (const c of connections) this.connections.set(c.providerId, c);
  }

  private release(providerId: string, controller: AbortController): void {
    if (this.abortControllers.get(providerId) === controller) this.abortControllers.delete(providerId);
  }

  async chat(providerId: string, messages: ProviderMessage[], model?: string): Promise<ChatResult> {
    const conn = this.connections.get(providerId);
    if (!conn) throw new Error(`Provider "${providerId}" nicht konfiguriert`);
    const useModel = model ?? conn.selectedModel;
    if (conn.authMethod === 'vscode_bridge') return this.chatViaVSCodeBridge(messages, useModel);
    const adapter = Object.prototype.hasOwnProperty.call(this.adapters, providerId) ? this.adapters[providerId] : undefined;
    if (!adapter) throw new Error(`Kein Adapter fuer Provider "${providerId}"`);
    const controller = new AbortController();
    this.abortControllers.set(providerId, controller);
    debugLog.debug('api', `Request an ${providerId}`, { model: useModel, messages: messages.length });
    try {
      return await adapter.chat(messages, useModel, controller.signal, conn.apiKey, conn.baseUrl);
    } finally {
      this.release(providerId, controller);
    }
  }

  stream(providerId: string, messages: ProviderMessage[], callbacks: StreamCallbacks, model?: string): void {
    const conn = this.connections.get(providerId);
    if (!conn) {
      callbacks.onError(new Error(`Provider "${providerId}" nicht konfiguriert`));
      return;
    }
    const useModel = model ?? conn.selectedModel;
    if (conn.authMethod === 'vscode_bridge') {
      void this.streamViaVSCodeBridge(messages, useModel, callbacks);
      return;
    }
    const adapter = Object.prototype.hasOwnProperty.call(this.adapters, providerId) ? this.adapters[providerId] : undefined;
    if (!adapter) {
      callbacks.onError(new Error(`Kein Adapter fuer Provider "${providerId}"`));
      return;
    }

    // The request being replaced is aborted; its caller is told so instead of waiting for ever.
    const previous = this.abortControllers.get(providerId);
    if (previous) {
      const settle = this.streamSettlers.get(previous);
      this.abort(providerId);
      settle?.(abortError(`Anfrage an "${providerId}" abgebrochen: eine neuere Anfrage hat sie ersetzt`));
    }
    const controller = new AbortController();
    this.abortControllers.set(providerId, controller);

    let settled = false;
    const finish = (deliver: () => void) => {
      if (settled) return;
      settled = true;
      this.release(providerId, controller);
      deliver();
    };
    this.streamSettlers.set(controller, (err) => finish(() => callbacks.onError(err)));
    const wrapped: StreamCallbacks = {
      onToken: (text) => {
        if (!settled) callbacks.onToken(text);
      },
      onDone: (result) => finish(() => callbacks.onDone(result)),
      onError: (err) => finish(() => callbacks.onError(err)),
    };
    debugLog.debug('api', `Request an ${providerId}`, { model: useModel, messages: messages.length, stream: true });
    adapter.stream(messages, useModel, wrapped, controller.signal, conn.apiKey, conn.baseUrl).catch((err) => {
      if (!isAbortError(err)) wrapped.onError(toError(err));
    });
  }

  async generateSimple(providerId: string, prompt: string): Promise<string> {
    const result = await this.chat(providerId, [{ role: 'user', content: prompt }]);
    return result.content;
  }

  abort(providerId: string): void {
    const controller = this.abortControllers.get(providerId);
    if (!controller) return;
    this.abortControllers.delete(providerId);
    controller.abort();
  }

  /** Registers a Claude request of the editor-bridge path, so that abort('claude') ends it. */
  private registerClaude(): AbortController {
    const controller = new AbortController();
    this.abortControllers.set('claude', controller);
    return controller;
  }

  async chatViaVSCodeBridge(messages: ProviderMessage[], model?: string): Promise<ChatResult> {
    const controller = this.registerClaude();
    try {
      return await this.answerViaBridgeOrCli(messages, model, controller.signal);
    } finally {
      this.release('claude', controller);
    }
  }

  private async answerViaBridgeOrCli(messages: ProviderMessage[], model: string | undefined, signal: AbortSignal): Promise<ChatResult> {
    const lastUser = [...messages].reverse().find((m) => m.role === 'user');
    if (!lastUser) throw new Error('Keine User-Nachricht gefunden');

    const viaBridge = await untilAborted(this.askEditorBridge(lastUser.content, model, null), signal);
    if (viaBridge) return viaBridge;

    const dialogue = messages.filter((m) => m.role !== 'system');
    const prompt =
      dialogue.length > 1
        ? dialogue.map((m) => (m.role === 'assistant' ? `[Morvik Desktop]: ${m.content}` : m.content)).join('\n\n')
        : lastUser.content;
    const systemPrompt = messages.find((m) => m.role === 'system')?.content ?? null;

    let lastError: unknown = null;
    for (let attempt = 1; attempt <= CLI_ATTEMPTS; attempt++) {
      if (attempt > 1) {
        try {
          await untilAborted(invoke('get_claude_binary_path'), signal);
        } catch (err) {
          if (isAbortError(err)) throw err;
          await untilAborted(this.sleep(attempt * 1000), signal);
          continue;
        }
      }
      try {
        const text = await untilAborted(invoke('run_claude_print', { prompt, systemPrompt, model: model ?? null }), signal);
        return { content: typeof text === 'string' ? text : String(text ?? ''), model: model ?? '', provider: 'claude' };
      } catch (err) {
        if (isAbortError(err)) throw err;
        lastError = err;
        debugLog.warn('claude', `Claude Code Lauf ${attempt}/${CLI_ATTEMPTS} fehlgeschlagen`, { error: messageOf(err) });
        if (!couldNotStart(err)) break;
        if (attempt < CLI_ATTEMPTS) await untilAborted(this.sleep(attempt * 1000), signal);
      }
    }
    throw new Error(`VS Code Bridge Fehler: ${messageOf(lastError)}`);
  }

  async streamViaVSCodeBridge(messages: ProviderMessage[], model: string | undefined, callbacks: StreamCallbacks): Promise<void> {
    const lastUser = [...messages].reverse().find((m) => m.role === 'user');
    if (!lastUser) {
      callbacks.onError(new Error('Keine User-Nachricht'));
      return;
    }
    // Registered for the whole answer, replay included: an abort ends it with no callback at all.
    const controller = this.registerClaude();
    const signal = controller.signal;
    try {
      const viaBridge = await untilAborted(this.askEditorBridge(lastUser.content, model, callbacks.onToken), signal);
      if (viaBridge) {
        callbacks.onDone(viaBridge);
        return;
      }
      let result: ChatResult;
      try {
        result = await this.answerViaBridgeOrCli(messages, model, signal);
      } catch (err) {
        if (!isAbortError(err)) callbacks.onError(toError(err));
        return;
      }
      const words = result.content.split(' ');
      for (let i = 0; i < words.length; i++) {
        if (i > 0) await untilAborted(this.sleep(REPLAY_WORD_MS), signal);
        callbacks.onToken(i === 0 ? words[i] : ` ${words[i]}`);
      }
      callbacks.onDone(result);
    } catch (err) {
      if (!isAbortError(err)) callbacks.onError(toError(err));
    } finally {
      this.release('claude', controller);
    }
  }

  /**
   * Sends the last user message to the first editor bridge. Gives the answer,
   * or null when no bridge answered (the caller falls back to the command line).
   * Streamed chunks are passed to onToken when it is given.
   */
  private async askEditorBridge(
    message: string,
    model: string | undefined,
    onToken: ((text: string) => void) | null,
  ): Promise<ChatResult | null> {
    if (!this.editorBridge) return null;
    let stopListening: (() => void) | null = null;
    try {
      const bridges = await this.editorBridge.discoverBridges();
      if (bridges.length === 0) return null;
      const client = await this.editorBridge.getClient(bridges[0].workspacePath);
      if (!client || !client.isConnected()) return null;
      let streamed = '';
      if (onToken) {
        stopListening = client.onStream((m) => {
          if (typeof m.chunk !== 'string') return;
          streamed += m.chunk;
          onToken(m.chunk);
        });
      }
      const answer = await client.claudeChat(message, model);
      if (!answer.success || !answer.data) return null;
      const response = answer.data.response ?? '';
      return { content: onToken && response === '' ? streamed : response, model: model ?? '', provider: 'claude' };
    } catch (err) {
      debugLog.info('claude', 'Editor-Bridge nicht erreichbar, nutze Claude Code CLI', { error: messageOf(err) });
      return null;
    } finally {
      stopListening?.();
    }
  }
}

export const providerService = new ProviderService();
