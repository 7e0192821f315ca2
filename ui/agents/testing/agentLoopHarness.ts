// Helpers of the agent-loop tests: a manual clock that notes the waits the loop
// starts, a recorder of the callbacks, connections and hand-made streams.
import { ManualClock } from '../../base/testing/manualClock';
import type { TimerId } from '../../base/clock';
import { REQUEST_TIMEOUT_MS, type AgentLoopCallbacks, type AgentLoopSummary } from '../agentLoopTypes';
import type { ProviderConnection } from '../../ai/providers';
import type { ToolCall, ToolResult } from '../../ai/wire';

/** A manual clock that lists every one-shot wait other than the 90 s bound of a request. */
export class WaitClock extends ManualClock {
  waits: number[] = [];
  private seen = 0;

  setTimeout(fn: () => void, ms: number): TimerId {
    if (ms !== REQUEST_TIMEOUT_MS) this.waits.push(ms);
    return super.setTimeout(fn, ms);
  }

  /** Waits (in real time) until the loop starts its next wait, and gives its length. */
  async nextWait(timeoutMs = 5000): Promise<number> {
    const until = Date.now() + timeoutMs;
    while (this.waits.length <= this.seen) {
      if (Date.now() > until) throw new Error(`no wait started (waits so far: ${this.waits.join(', ')})`);
      await new Promise((r) => setTimeout(r, 5));
    }
    return this.waits[this.seen++];
  }
}

export type Seen =
  | ['text', string]
  | ['toolStart', ToolCall]
  | ['toolResult', ToolResult]
  | ['iteration', number]
  | ['done', AgentLoopSummary]
  | ['error', string];

export interface Recorder {
  callbacks: AgentLoopCallbacks;
  seen: Seen[];
  kinds(): string[];
  of<K extends Seen[0]>(kind: K): Array<Extract<Seen, [K, unknown]>[1]>;
}

export function recorder(overrides: Partial<AgentLoopCallbacks> = {}): Recorder {
  const seen: Seen[] = [];
  const callbacks: AgentLoopCallbacks = {
    onTextDelta: (t) => void seen.push(['text', t]),
    onToolStart: (c) => void seen.push(['toolStart', c]),
    onToolResult: (r) => void seen.push(['toolResult', r]),
    onIteration: (n) => void seen.push(['iteration', n]),
    onDone: (s) => void seen.push(['done', s]),
    onError: (e) => void seen.push(['error', e.message]),
  };
  for (const [name, fn] of Object.entries(overrides) as Array<[keyof AgentLoopCallbacks, (...a: unknown[]) => void]>) {
    const base = callbacks[name] as (...a: unknown[]) => void;
    (callbacks as unknown as Record<string, (...a: unknown[]) => void>)[name] = (...args: unknown[]) => {
      base(...args);
      fn(...args);
    };
  }
  return {
    callbacks,
    seen,
    kinds: () => seen.map((s) => s[0]),
    of: (kind) => seen.filter((s) => s[0] === kind).map((s) => s[1]) as never,
  };
}

export const ANTHROPIC_KEY = 'sk-ant-api03-LOOPTESTKEY-0123456789abcdef';
export const OPENAI_KEY = 'sk-proj-LOOPTESTKEY-0123456789abcdef';

export function connection(providerId: string, baseUrl: string, apiKey: string, selectedModel = 'test-model'): ProviderConnection {
  return { providerId, authMethod: 'api_key', apiKey, baseUrl, selectedModel, isConnected: true };
}

/** One server-sent event block of the Anthropic stream. */
export function sse(event: Record<string, unknown> | string): string {
  if (typeof event === 'string') return `${event}\n\n`;
  return `event: ${String(event.type)}\ndata: ${JSON.stringify(event)}\n\n`;
}

export const anthropicEvents = {
  start: (): Record<string, unknown> => ({ type: 'message_start', message: { model: 'fake', content: [] } }),
  text: (index: number, text: string): Record<string, unknown>[] => [
    { type: 'content_block_start', index, content_block: { type: 'text', text: '' } },
    { type: 'content_block_delta', index, delta: { type: 'text_delta', text } },
    { type: 'content_block_stop', index },
  ],
  tool: (index: number, id: string, name: string, input: Record<string, unknown>): Record<string, unknown>[] => {
    const json = JSON.stringify(input);
    const mid = Math.floor(json.length / 2);
    return [
      { type: 'content_block_start', index, content_block: { type: 'tool_use', id, name, input: {} } },
      { type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: json.slice(0, mid) } },
      { type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: json.slice(mid) } },
      { type: 'content_block_stop', index },
    ];
  },
  stop: (reason: string): Record<string, unknown>[] => [
    { type: 'message_delta', delta: { stop_reason: reason }, usage: { output_tokens: 3 } },
    { type: 'message_stop' },
  ],
};

/** Lets real time pass (for network work), in small steps. */
export const realPause = (ms = 20) => new Promise((r) => setTimeout(r, ms));
