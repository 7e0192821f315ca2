// One client per protocol for plain, tool-less chat: a whole answer (chat) or
// a streamed one (stream). The agent loop speaks the tool-using protocols itself.
import { debugLog } from '../services/logger';
import { getProviderEndpoint, redactUrl } from './endpoints';
import {
  anthropicChatBody,
  anthropicHeaders,
  anthropicUrl,
  createAnthropicStreamState,
  geminiBody,
  geminiHeaders,
  geminiText,
  geminiUrl,
  ollamaChatBody,
  ollamaChatUrl,
  openAIChatBody,
  openAIHeaders,
  openAIUrl,
  processAnthropicStreamEvent,
  readJsonLines,
  readSseEvents,
  type ProviderMessage,
} from './wire';

export interface ChatUsageCounts {
  inputTokens: number;
  outputTokens: number;
}

export interface ChatResult {
  content: string;
  model: string;
  provider: string;
  usage?: ChatUsageCounts;
}

export interface StreamCallbacks {
  onToken: (text: string) => void;
  onDone: (result: ChatResult) => void;
  onError: (error: Error) => void;
}

export interface ProviderAdapter {
  id: string;
  chat(
    messages: ProviderMessage[],
    model: string,
    signal: AbortSignal | undefined,
    apiKey: string | undefined,
    baseUrl: string | undefined,
  ): Promise<ChatResult>;
  stream(
    messages: ProviderMessage[],
    model: string,
    callbacks: StreamCallbacks,
    signal: AbortSignal | undefined,
    apiKey: string | undefined,
    baseUrl: string | undefined,
  ): Promise<void>;
}

function obj(value: unknown): Record<string, any> {
  return typeof value === 'object' && value !== null ? (value as Record<string, any>) : {};
}

function num(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function str(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function isAbortError(err: unknown): boolean {
  return typeof err === 'object' && err !== null && (err as { name?: unknown }).name === 'AbortError';
}

/** The body's `error.message` when the body is JSON and has one. */
async function errorMessageOf(res: Response): Promise<string | undefined> {
  let text = '';
  try {
    text = await res.text();
  } catch {
    return undefined;
  }
  try {
    const message = obj(obj(JSON.parse(text)).error).message;
    return typeof message === 'string' && message !== '' ? message : undefined;
  } catch {
    return undefined;
  }
}

async function post(
  provider: string,
  url: string,
  headers: Record<string, string>,
  body: unknown,
  signal: AbortSignal | undefined,
  fallbackError: (status: number) => string,
  readErrorBody: boolean,
): Promise<Response> {
  debugLog.debug('api', `POST ${redactUrl(url)}`, { provider });
  const res = await fetch(url, { method: 'POST', headers, body: JSON.stringify(body), signal });
  if (res.ok) {
    debugLog.debug('api', `Response: HTTP ${res.status}`, { provider });
    return res;
  }
  debugLog.error('api', `Response: HTTP ${res.status}`, { provider });
  const message = readErrorBody ? await errorMessageOf(res) : undefined;
  if (!readErrorBody) res.body?.cancel().catch(() => {});
  throw new Error(message ?? fallbackError(res.status));
}

function toError(err: unknown): Error {
  return err instanceof Error ? err : new Error(String(err));
}

/** Runs a streamed request and routes its outcome to the callbacks; an abort calls nothing. */
async function runStream(callbacks: StreamCallbacks, body: () => Promise<ChatResult>): Promise<void> {
  let result: ChatResult;
  try {
    result = await body();
  } catch (err) {
    if (isAbortError(err)) return;
    callbacks.onError(toError(err));
    return;
  }
  callbacks.onDone(result);
}

/** The error of a body that ended without the provider's end marker: the answer is cut off. */
function unfinished(label: string): Error {
  return new Error(`${label}: Stream ohne Abschluss beendet (Antwort unvollstaendig)`);
}

/** The message of an error object inside a stream ({"error": {...}}), or null when there is none. */
function streamErrorOf(event: unknown, fallback: string): string | null {
  const failure = obj(event).error;
  if (failure === undefined || failure === null) return null;
  const message = obj(failure).message;
  return typeof message === 'string' && message !== '' ? message : fallback;
}

function bodyOf(res: Response): ReadableStream<Uint8Array> {
  if (!res.body) throw new Error('Kein Response Body');
  return res.body;
}

export class ClaudeAdapter implements ProviderAdapter {
  readonly id = 'claude';
  private fallback = (status: number) => `Claude API Fehler: HTTP ${status}`;

  private base(baseUrl: string | undefined): string {
    return baseUrl || getProviderEndpoint('ANTHROPIC_BASE_URL');
  }

  async chat(messages: ProviderMessage[], model: string, signal?: AbortSignal, apiKey?: string, baseUrl?: string) {
    const url = anthropicUrl(this.base(baseUrl));
    const res = await post('claude', url, anthropicHeaders(apiKey), anthropicChatBody(model, messages, false), signal, this.fallback, true);
    const reply = obj(await res.json());
    const usage = obj(reply.usage);
    return {
      content: str(obj(reply.content?.[0]).text),
      model: str(reply.model),
      provider: 'claude',
      usage: { inputTokens: num(usage.input_tokens), outputTokens: num(usage.output_tokens) },
    };
  }

  stream(messages: ProviderMessage[], model: string, callbacks: StreamCallbacks, signal?: AbortSignal, apiKey?: string, baseUrl?: string) {
    return runStream(callbacks, async () => {
      const url = anthropicUrl(this.base(baseUrl));
      const res = await post('claude', url, anthropicHeaders(apiKey), anthropicChatBody(model, messages, true), signal, this.fallback, true);
      const state = createAnthropicStreamState();
      let content = '';
      let reported = '';
      let usage: ChatUsageCounts = { inputTokens: 0, outputTokens: 0 };
      let stopped = false;
      for await (const event of readSseEvents(bodyOf(res))) {
        const ev = obj(event);
        // An error event ends the answer early; finishing it as a success would pass off a cut answer as whole.
        if (ev.type === 'error') throw new Error(str(obj(ev.error).message) || 'Claude API Fehler: Stream abgebrochen');
        if (ev.type === 'message_start') {
          const message = obj(ev.message);
          reported = str(message.model) || reported;
          // The input tokens are counted once, at the start; message_delta carries the output tokens.
          if (message.usage && typeof message.usage === 'object') usage = { ...usage, inputTokens: num(message.usage.input_tokens) };
        }
        if (ev.type === 'message_delta' && ev.usage && typeof ev.usage === 'object') {
          usage = {
            inputTokens: typeof ev.usage.input_tokens === 'number' ? num(ev.usage.input_tokens) : usage.inputTokens,
            outputTokens: num(ev.usage.output_tokens),
          };
        }
        if (ev.type === 'message_stop') stopped = true;
        const { textDelta } = processAnthropicStreamEvent(state, event);
        if (textDelta) {
          content += textDelta;
          callbacks.onToken(textDelta);
        }
      }
      if (!stopped) throw unfinished('Claude API Fehler');
      return { content, model: reported || model, provider: 'claude', usage };
    });
  }
}

export class OpenAICompatAdapter implements ProviderAdapter {
  constructor(readonly id: string) {}

  private fallback = (status: number) => `${this.id} API Fehler: HTTP ${status}`;

  private base(baseUrl: string | undefined): string {
    if (!baseUrl || baseUrl.trim() === '') {
      throw new Error(`Keine Base-URL fuer Provider "${this.id}" konfiguriert`);
    }
    return baseUrl;
  }

  async chat(messages: ProviderMessage[], model: string, signal?: AbortSignal, apiKey?: string, baseUrl?: string) {
    const url = openAIUrl(this.base(baseUrl));
    const res = await post(this.id, url, openAIHeaders(apiKey), openAIChatBody(model, messages, false), signal, this.fallback, true);
    const reply = obj(await res.json());
    const usage = obj(reply.usage);
    return {
      content: str(obj(obj(reply.choices?.[0]).message).content),
      model: str(reply.model) || model,
      provider: this.id,
      usage: { inputTokens: num(usage.prompt_tokens), outputTokens: num(usage.completion_tokens) },
    };
  }

  stream(messages: ProviderMessage[], model: string, callbacks: StreamCallbacks, signal?: AbortSignal, apiKey?: string, baseUrl?: string) {
    return runStream(callbacks, async () => {
      const url = openAIUrl(this.base(baseUrl));
      const res = await post(this.id, url, openAIHeaders(apiKey), openAIChatBody(model, messages, true), signal, this.fallback, true);
      let content = '';
      // The answer is whole once a finish reason or the closing "[DONE]" line has come.
      let finished = false;
      for await (const chunk of readSseEvents(bodyOf(res), () => void (finished = true))) {
        const failure = streamErrorOf(chunk, `${this.id} API Fehler: Fehler im Stream`);
        if (failure !== null) throw new Error(failure);
        const choice = obj(obj(chunk).choices?.[0]);
        if (typeof choice.finish_reason === 'string' && choice.finish_reason !== '') finished = true;
        const text = obj(choice.delta).content;
        if (typeof text === 'string' && text !== '') {
          content += text;
          callbacks.onToken(text);
        }
      }
      if (!finished) throw unfinished(`${this.id} API Fehler`);
      return { content, model, provider: this.id };
    });
  }
}

export class GeminiAdapter implements ProviderAdapter {
  readonly id = 'gemini';
  private fallback = (status: number) => `Gemini API Fehler: HTTP ${status}`;

  private base(baseUrl: string | undefined): string {
    return baseUrl || getProviderEndpoint('GEMINI_BASE_URL');
  }

  async chat(messages: ProviderMessage[], model: string, signal?: AbortSignal, apiKey?: string, baseUrl?: string) {
    const url = geminiUrl(this.base(baseUrl), model, apiKey, false);
    const res = await post('gemini', url, geminiHeaders(), geminiBody(messages), signal, this.fallback, true);
    const reply = obj(await res.json());
    const usage = obj(reply.usageMetadata);
    return {
      content: geminiText(reply),
      model,
      provider: 'gemini',
      usage: { inputTokens: num(usage.promptTokenCount), outputTokens: num(usage.candidatesTokenCount) },
    };
  }

  stream(messages: ProviderMessage[], model: string, callbacks: StreamCallbacks, signal?: AbortSignal, apiKey?: string, baseUrl?: string) {
    return runStream(callbacks, async () => {
      const url = geminiUrl(this.base(baseUrl), model, apiKey, true);
      const res = await post('gemini', url, geminiHeaders(), geminiBody(messages), signal, this.fallback, true);
      let content = '';
      let finished = false;
      for await (const event of readSseEvents(bodyOf(res))) {
        const failure = streamErrorOf(event, 'Gemini API Fehler: Fehler im Stream');
        if (failure !== null) throw new Error(failure);
        const reason = obj(obj(event).candidates?.[0]).finishReason;
        if (typeof reason === 'string' && reason !== '') finished = true;
        const text = geminiText(event);
        if (text !== '') {
          content += text;
          callbacks.onToken(text);
        }
      }
      if (!finished) throw unfinished('Gemini API Fehler');
      return { content, model, provider: 'gemini' };
    });
  }
}

export class OllamaAdapter implements ProviderAdapter {
  readonly id = 'ollama';
  private fallback = (status: number) => `Ollama Fehler: HTTP ${status}`;

  private base(baseUrl: string | undefined): string {
    return baseUrl || getProviderEndpoint('OLLAMA_BASE_URL');
  }

  async chat(messages: ProviderMessage[], model: string, signal?: AbortSignal, _apiKey?: string, baseUrl?: string) {
    const url = ollamaChatUrl(this.base(baseUrl));
    const res = await post('ollama', url, { 'Content-Type': 'application/json' }, ollamaChatBody(model, messages, false), signal, this.fallback, false);
    const reply = obj(await res.json());
    return {
      content: str(obj(reply.message).content),
      model: str(reply.model) || model,
      provider: 'ollama',
      usage: { inputTokens: num(reply.prompt_eval_count), outputTokens: num(reply.eval_count) },
    };
  }

  stream(messages: ProviderMessage[], model: string, callbacks: StreamCallbacks, signal?: AbortSignal, _apiKey?: string, baseUrl?: string) {
    return runStream(callbacks, async () => {
      const url = ollamaChatUrl(this.base(baseUrl));
      const res = await post('ollama', url, { 'Content-Type': 'application/json' }, ollamaChatBody(model, messages, true), signal, this.fallback, false);
      let content = '';
      let finished = false;
      for await (const line of readJsonLines(bodyOf(res))) {
        const failure = obj(line).error;
        if (typeof failure === 'string' && failure !== '') throw new Error(`Ollama Fehler: ${failure}`);
        if (obj(line).done === true) finished = true;
        const text = obj(obj(line).message).content;
        if (typeof text === 'string' && text !== '') {
          content += text;
          callbacks.onToken(text);
        }
      }
      if (!finished) throw unfinished('Ollama Fehler');
      return { content, model, provider: 'ollama' };
    });
  }
}

export const providerAdapters: Record<string, ProviderAdapter> = {
  claude: new ClaudeAdapter(),
  openai: new OpenAICompatAdapter('openai'),
  deepseek: new OpenAICompatAdapter('deepseek'),
  mistral: new OpenAICompatAdapter('mistral'),
  grok: new OpenAICompatAdapter('grok'),
  gemini: new GeminiAdapter(),
  ollama: new OllamaAdapter(),
};
