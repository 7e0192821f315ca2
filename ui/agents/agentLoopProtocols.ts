// The two tool-using protocols as the agent loop speaks them: how the
// conversation becomes messages, how a request looks, how the stream is read
// and how tool turns and results are appended.
import { getProviderEndpoint } from '../ai/endpoints';
import {
  anthropicBody,
  anthropicHeaders,
  anthropicUrl,
  createAnthropicStreamState,
  createOpenAIStreamState,
  openAIHeaders,
  openAIToolBody,
  openAIUrl,
  processAnthropicStreamEvent,
  processOpenAIStreamChunk,
  toAnthropicToolResults,
  toAnthropicTools,
  toOpenAIAssistantToolCallMessage,
  toOpenAIToolMessages,
  toOpenAITools,
  type AgentToolDefinition,
  type AnthropicBlock,
  type AnthropicMessage,
  type OpenAIMessage,
  type StreamEventResult,
  type ToolCall,
  type ToolResult,
} from '../ai/wire';
import type { HistoryEntry } from './agentLoopTypes';
import type { ProviderConnection } from '../ai/providers';

export interface LoopProtocol {
  /** Label of requests and error texts ("claude" or the provider id). */
  label: string;
  /** Name in log lines ("Claude" or the provider id). */
  name: string;
  /** The stop reason that ends a turn. */
  endReason: string;
  /** Whether an empty payload or "[DONE]" ends the reading after the chunk. */
  stopsAtDone: boolean;
  lessonsLog: string;
  finishLog: string;
  timeLimitLog: (iterations: number) => string;
  /** Message count of the conversation so far. */
  messageCount(): number;
  /** Adds the lessons text as a system message. */
  addLessons(text: string): void;
  setTools(tools: readonly AgentToolDefinition[]): void;
  url(connection: ProviderConnection): string;
  headers(apiKey: string): Record<string, string>;
  body(model: string): Record<string, unknown>;
  newStreamState(): (event: unknown) => StreamEventResult;
  appendText(role: 'user' | 'assistant', text: string): void;
  appendToolTurn(text: string, calls: ToolCall[]): void;
  appendResults(results: ToolResult[]): void;
}

export function anthropicProtocol(history: HistoryEntry[], userMessage: string): LoopProtocol {
  const system = history.filter((h) => h.role === 'system').map((h) => h.content);
  const messages: AnthropicMessage[] = history
    .filter((h) => h.role !== 'system')
    .map((h) => ({ role: h.role as 'user' | 'assistant', content: h.content }));
  messages.push({ role: 'user', content: userMessage });
  let tools: ReturnType<typeof toAnthropicTools> = [];
  return {
    label: 'claude',
    name: 'Claude',
    endReason: 'end_turn',
    stopsAtDone: false,
    lessonsLog: 'Morvik-Lehren injiziert',
    finishLog: 'KI ist fertig (end_turn oder keine Tools)',
    timeLimitLog: (n) => `Notbremse: 24h Limit erreicht (${n} Iterations)`,
    messageCount: () => messages.length,
    addLessons: (text) => void system.push(text),
    setTools: (list) => void (tools = toAnthropicTools([...list])),
    url: (c) => anthropicUrl(c.baseUrl || getProviderEndpoint('ANTHROPIC_BASE_URL')),
    headers: (key) => anthropicHeaders(key),
    body: (model) =>
      anthropicBody({ model, stream: true, tools, messages, system: system.length > 0 ? system.join('\n') : undefined }),
    newStreamState: () => {
      const state = createAnthropicStreamState();
      return (event) => processAnthropicStreamEvent(state, event);
    },
    appendText: (role, text) => void messages.push({ role, content: [{ type: 'text', text }] }),
    appendToolTurn: (text, calls) => {
      const blocks: AnthropicBlock[] = [];
      if (text) blocks.push({ type: 'text', text });
      for (const c of calls) blocks.push({ type: 'tool_use', id: c.id, name: c.name, input: c.input });
      messages.push({ role: 'assistant', content: blocks });
    },
    appendResults: (results) => void messages.push({ role: 'user', content: toAnthropicToolResults(results) }),
  };
}

export function openAIProtocol(providerId: string, history: HistoryEntry[], userMessage: string): LoopProtocol {
  const messages: OpenAIMessage[] = history.map((h) => ({ role: h.role, content: h.content }));
  messages.push({ role: 'user', content: userMessage });
  let tools: ReturnType<typeof toOpenAITools> = [];
  return {
    label: providerId,
    name: providerId,
    endReason: 'stop',
    stopsAtDone: true,
    lessonsLog: 'Morvik-Lehren injiziert (OpenAI)',
    finishLog: 'KI ist fertig (stop oder keine Tools)',
    timeLimitLog: () => 'Notbremse: 24h Limit erreicht',
    messageCount: () => messages.length,
    addLessons: (text) => void messages.unshift({ role: 'system', content: text }),
    setTools: (list) => void (tools = toOpenAITools([...list])),
    url: (c) => {
      // Without a base address the request would go to a bare path of the page's own origin.
      if (!c.baseUrl || c.baseUrl.trim() === '') throw new Error(`Keine Base-URL fuer Provider "${providerId}" konfiguriert`);
      return openAIUrl(c.baseUrl);
    },
    headers: (key) => openAIHeaders(key),
    body: (model) => openAIToolBody(model, messages, tools),
    newStreamState: () => {
      const state = createOpenAIStreamState();
      return (chunk) => processOpenAIStreamChunk(state, chunk);
    },
    appendText: (role, text) => void messages.push({ role, content: text }),
    appendToolTurn: (text, calls) => void messages.push(toOpenAIAssistantToolCallMessage(text || null, calls)),
    appendResults: (results) => void messages.push(...toOpenAIToolMessages(results)),
  };
}
