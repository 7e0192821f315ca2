// Message shapes of the four model protocols (Anthropic messages, OpenAI-
// compatible chat completions, Gemini, the local Ollama server), the framing of
// streamed answers and the two accumulators that turn a streamed, tool-using
// answer into text pieces and complete tool calls.
import { joinUrl } from './endpoints';

export const MAX_OUTPUT_TOKENS = 4096;
export const ANTHROPIC_VERSION = '2023-06-01';

export interface ProviderMessage {
  role: 'system' | 'user' | 'assistant';
  content: string;
}

export interface ToolCall {
  id: string;
  name: string;
  input: Record<string, unknown>;
}

export interface ToolResult {
  toolCallId: string;
  output: string;
  isError: boolean;
}

export interface AgentToolDefinition {
  name: string;
  description: string;
  parameters: Record<string, unknown>;
}

export interface StreamEventResult {
  textDelta?: string;
  toolCalls?: ToolCall[];
  stopReason?: string;
}

// ---- Anthropic ----

export type AnthropicBlock =
  | { type: 'text'; text: string }
  | { type: 'tool_use'; id: string; name: string; input: Record<string, unknown> }
  | { type: 'tool_result'; tool_use_id: string; content: string; is_error: boolean };

export interface AnthropicMessage {
  role: 'user' | 'assistant';
  content: string | AnthropicBlock[];
}

export interface AnthropicTool {
  name: string;
  description: string;
  input_schema: Record<string, unknown>;
}

export function toAnthropicTools(tools: AgentToolDefinition[]): AnthropicTool[] {
  return tools.map((t) => ({ name: t.name, description: t.description, input_schema: t.parameters }));
}

export function toAnthropicToolResults(results: ToolResult[]): AnthropicBlock[] {
  return results.map((r) => ({
    type: 'tool_result' as const,
    tool_use_id: r.toolCallId,
    content: r.output,
    is_error: r.isError,
  }));
}

/** The system text (all system messages joined by a line feed, or undefined) and the other messages. */
export function splitSystemMessages(messages: ProviderMessage[]): { system?: string; rest: ProviderMessage[] } {
  const system = messages.filter((m) => m.role === 'system').map((m) => m.content);
  const rest = messages.filter((m) => m.role !== 'system');
  return { system: system.length > 0 ? system.join('\n') : undefined, rest };
}

export function anthropicUrl(baseUrl: string): string {
  return joinUrl(baseUrl, '/v1/messages');
}

export function anthropicHeaders(apiKey: string | undefined): Record<string, string> {
  return {
    'x-api-key': apiKey ?? '',
    'anthropic-version': ANTHROPIC_VERSION,
    'content-type': 'application/json',
    'anthropic-dangerous-direct-browser-access': 'true',
  };
}

/** Request body in the order model, max_tokens, stream, tools, messages, system. */
export function anthropicBody(opts: {
  model: string;
  messages: AnthropicMessage[];
  system?: string;
  stream: boolean;
  tools?: AnthropicTool[];
}): Record<string, unknown> {
  const body: Record<string, unknown> = { model: opts.model, max_tokens: MAX_OUTPUT_TOKENS };
  if (opts.stream) body.stream = true;
  if (opts.tools) body.tools = opts.tools;
  body.messages = opts.messages;
  if (opts.system !== undefined) body.system = opts.system;
  return body;
}

/** The plain-chat request body for a list of provider messages. */
export function anthropicChatBody(model: string, messages: ProviderMessage[], stream: boolean): Record<string, unknown> {
  const { system, rest } = splitSystemMessages(messages);
  return anthropicBody({
    model,
    messages: rest.map((m) => ({ role: m.role as 'user' | 'assistant', content: m.content })),
    system,
    stream,
  });
}

export interface AnthropicStreamState {
  activeToolCalls: Map<number, { id: string; name: string; inputJson: string }>;
  textContent: string;
}

export function createAnthropicStreamState(): AnthropicStreamState {
  return { activeToolCalls: new Map(), textContent: '' };
}

/** Arguments text of a tool call → its input; empty or unparsable text gives the empty object. */
export function parseToolInput(text: string): Record<string, unknown> {
  if (text.trim() === '') return {};
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function obj(value: unknown): Record<string, any> {
  return typeof value === 'object' && value !== null ? (value as Record<string, any>) : {};
}

function textOf(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

export function processAnthropicStreamEvent(state: AnthropicStreamState, event: unknown): StreamEventResult {
  const ev = obj(event);
  switch (ev.type) {
    case 'content_block_start': {
      const block = obj(ev.content_block);
      if (block.type === 'tool_use') {
        state.activeToolCalls.set(Number(ev.index), { id: textOf(block.id), name: textOf(block.name), inputJson: '' });
      }
      return {};
    }
    case 'content_block_delta': {
      const delta = obj(ev.delta);
      if (delta.type === 'input_json_delta') {
        const open = state.activeToolCalls.get(Number(ev.index));
        if (open && typeof delta.partial_json === 'string') open.inputJson += delta.partial_json;
        return {};
      }
      if (delta.type === 'text_delta') {
        const text = typeof delta.text === 'string' ? delta.text : '';
        state.textContent += text;
        return { textDelta: text };
      }
      return {};
    }
    case 'content_block_stop': {
      const index = Number(ev.index);
      const open = state.activeToolCalls.get(index);
      if (!open) return {};
      state.activeToolCalls.delete(index);
      return { toolCalls: [{ id: open.id, name: open.name, input: parseToolInput(open.inputJson) }] };
    }
    case 'message_delta': {
      const delta = obj(ev.delta);
      return typeof delta.stop_reason === 'string' ? { stopReason: delta.stop_reason } : {};
    }
    default:
      return {};
  }
}

// ---- OpenAI-compatible ----

export interface OpenAIMessage {
  role: 'system' | 'user' | 'assistant' | 'tool';
  content: string | null;
  tool_calls?: Array<{ id: string; type: 'function'; function: { name: string; arguments: string } }>;
  tool_call_id?: string;
}

export interface OpenAITool {
  type: 'function';
  function: { name: string; description: string; parameters: Record<string, unknown> };
}

export function toOpenAITools(tools: AgentToolDefinition[]): OpenAITool[] {
  return tools.map((t) => ({
    type: 'function' as const,
    function: { name: t.name, description: t.description, parameters: t.parameters },
  }));
}

export function toOpenAIToolMessages(results: ToolResult[]): OpenAIMessage[] {
  return results.map((r) => ({ role: 'tool' as const, tool_call_id: r.toolCallId, content: r.output }));
}

/** An assistant turn that calls tools. */
export function toOpenAIAssistantToolCallMessage(text: string | null, calls: ToolCall[]): OpenAIMessage {
  return {
    role: 'assistant',
    content: text,
    tool_calls: calls.map((c) => ({
      id: c.id,
      type: 'function' as const,
      function: { name: c.name, arguments: JSON.stringify(c.input) },
    })),
  };
}

export function openAIUrl(baseUrl: string): string {
  return joinUrl(baseUrl, '/chat/completions');
}

export function openAIHeaders(apiKey: string | undefined): Record<string, string> {
  return { Authorization: `Bearer ${apiKey ?? ''}`, 'Content-Type': 'application/json' };
}

/** Plain chat: model, messages, max_tokens and, when streamed, stream. */
export function openAIChatBody(model: string, messages: ProviderMessage[], stream: boolean): Record<string, unknown> {
  const body: Record<string, unknown> = {
    model,
    messages: messages.map((m) => ({ role: m.role, content: m.content })),
    max_tokens: MAX_OUTPUT_TOKENS,
  };
  if (stream) body.stream = true;
  return body;
}

/** Agent loop: model, messages, tools, max_tokens, stream. */
export function openAIToolBody(model: string, messages: OpenAIMessage[], tools: OpenAITool[]): Record<string, unknown> {
  return { model, messages, tools, max_tokens: MAX_OUTPUT_TOKENS, stream: true };
}

export interface OpenAIStreamState {
  toolCalls: Map<number, { id: string; name: string; argumentsJson: string }>;
  textContent: string;
}

export function createOpenAIStreamState(): OpenAIStreamState {
  return { toolCalls: new Map(), textContent: '' };
}

function finishToolCalls(state: OpenAIStreamState): ToolCall[] {
  const calls = [...state.toolCalls.values()].map((c) => ({
    id: c.id,
    name: c.name,
    input: parseToolInput(c.argumentsJson),
  }));
  state.toolCalls.clear();
  return calls;
}

function recordToolFragments(state: OpenAIStreamState, fragments: unknown): void {
  if (!Array.isArray(fragments)) return;
  for (const raw of fragments) {
    const frag = obj(raw);
    const fn = obj(frag.function);
    const index = Number(frag.index);
    const known = state.toolCalls.get(index);
    if (known) {
      if (typeof fn.arguments === 'string') known.argumentsJson += fn.arguments;
    } else {
      state.toolCalls.set(index, { id: textOf(frag.id), name: textOf(fn.name), argumentsJson: textOf(fn.arguments) });
    }
  }
}

export function processOpenAIStreamChunk(state: OpenAIStreamState, chunk: unknown): StreamEventResult {
  const choices = obj(chunk).choices;
  if (!Array.isArray(choices) || choices.length === 0) return {};
  const choice = obj(choices[0]);
  const delta = obj(choice.delta);
  const finish = choice.finish_reason;
  // Fragments are recorded even when the chunk also carries text: some servers
  // send both in one chunk, and dropping them would lose the tool call.
  recordToolFragments(state, delta.tool_calls);
  if (typeof delta.content === 'string' && delta.content !== '') {
    state.textContent += delta.content;
    const result: StreamEventResult = { textDelta: delta.content };
    if (finish === 'tool_calls') {
      result.toolCalls = finishToolCalls(state);
      result.stopReason = 'tool_calls';
    }
    return result;
  }
  if (finish === 'tool_calls') return { toolCalls: finishToolCalls(state), stopReason: 'tool_calls' };
  if (finish === 'stop') return { stopReason: 'stop' };
  return {};
}

// ---- Gemini ----

export function geminiUrl(baseUrl: string, model: string, apiKey: string | undefined, stream: boolean): string {
  const key = encodeURIComponent(apiKey ?? '');
  const name = encodeURIComponent(model);
  return stream
    ? joinUrl(baseUrl, `/models/${name}:streamGenerateContent?alt=sse&key=${key}`)
    : joinUrl(baseUrl, `/models/${name}:generateContent?key=${key}`);
}

export function geminiHeaders(): Record<string, string> {
  return { 'Content-Type': 'application/json' };
}

export function geminiBody(messages: ProviderMessage[]): Record<string, unknown> {
  const { system, rest } = splitSystemMessages(messages);
  const body: Record<string, unknown> = {
    contents: rest.map((m) => ({ role: m.role === 'assistant' ? 'model' : 'user', parts: [{ text: m.content }] })),
  };
  if (system !== undefined) body.systemInstruction = { parts: [{ text: system }] };
  return body;
}

export function geminiText(reply: unknown): string {
  const text = obj(obj(obj(obj(reply).candidates?.[0]).content).parts?.[0]).text;
  return typeof text === 'string' ? text : '';
}

// ---- Ollama ----

export function ollamaChatUrl(baseUrl: string): string {
  return joinUrl(baseUrl, '/api/chat');
}

export function ollamaChatBody(model: string, messages: ProviderMessage[], stream: boolean): Record<string, unknown> {
  return { model, messages: messages.map((m) => ({ role: m.role, content: m.content })), stream };
}

// ---- Stream framing ----

/** Cuts the buffer at every line feed: the complete lines and the unfinished rest. */
export function splitCompleteLines(buffer: string): { lines: string[]; rest: string } {
  const pieces = buffer.split('\n');
  const rest = pieces.pop() ?? '';
  return { lines: pieces, rest };
}

/** The JSON text of a server-sent-events line, or null when the line carries no event. */
export function ssePayload(line: string): string | null {
  if (!line.startsWith('data: ')) return null;
  const payload = line.slice(6).trim();
  if (payload === '' || payload === '[DONE]') return null;
  return payload;
}

/**
 * Reads a streamed body line by line: chunks are decoded with a streaming UTF-8
 * decoder (a character split between chunks is joined) and a line split between
 * chunks is handed on once, whole. A last line without a line feed is handed on
 * at the end of the body.
 */
export async function* readBodyLines(body: ReadableStream<Uint8Array>): AsyncGenerator<string> {
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  let buffer = '';
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      const { lines, rest } = splitCompleteLines(buffer);
      buffer = rest;
      for (const line of lines) yield line;
    }
    buffer += decoder.decode();
    const { lines, rest } = splitCompleteLines(buffer);
    for (const line of lines) yield line;
    if (rest !== '') yield rest;
  } finally {
    reader.releaseLock();
  }
}

/** True for the "data: [DONE]" line that closes an OpenAI-compatible stream. */
export function isSseDoneLine(line: string): boolean {
  return line.startsWith('data: ') && line.slice(6).trim() === '[DONE]';
}

/**
 * The parsed JSON events of a server-sent-events body; unparsable payloads are
 * skipped. onDoneLine is told when the "[DONE]" line passes.
 */
export async function* readSseEvents(body: ReadableStream<Uint8Array>, onDoneLine?: () => void): AsyncGenerator<unknown> {
  for await (const line of readBodyLines(body)) {
    if (onDoneLine && isSseDoneLine(line)) onDoneLine();
    const payload = ssePayload(line);
    if (payload === null) continue;
    let event: unknown;
    try {
      event = JSON.parse(payload);
    } catch {
      continue;
    }
    yield event;
  }
}

/** The parsed JSON objects of a line-per-object body (Ollama); blank and unparsable lines are skipped. */
export async function* readJsonLines(body: ReadableStream<Uint8Array>): AsyncGenerator<unknown> {
  for await (const line of readBodyLines(body)) {
    if (line.trim() === '') continue;
    let value: unknown;
    try {
      value = JSON.parse(line);
    } catch {
      continue;
    }
    yield value;
  }
}
