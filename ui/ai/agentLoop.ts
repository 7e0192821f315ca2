// The agent loop: one user request carried out by a tool-using model, round
// after round. Not built yet: this stand-in keeps the interface the chat
// panel uses, and every run ends at once with an error.
import type { ProviderConnection } from './providers';
import type { ProviderMessage, ToolResult } from './wire';

export interface AgentLoopSummary {
  text: string;
  iterations: number;
  aborted: boolean;
}

export interface AgentLoopCallbacks {
  onTextDelta(text: string): void;
  onToolStart(call: { id: string; name: string; input: Record<string, unknown> }): void;
  onToolResult(result: ToolResult): void;
  onIteration(iteration: number, max: number): void;
  onDone(summary: AgentLoopSummary): void;
  onError(error: Error): void;
}

export const AGENT_LOOP_MISSING = 'Agent Loop ist in dieser Version noch nicht verfuegbar';

export class AgentLoop {
  abortController: AbortController | null = null;
  private _isRunning = false;

  get isRunning(): boolean {
    return this._isRunning;
  }

  async runClaude(_text: string, _messages: ProviderMessage[], _connection: ProviderConnection, callbacks: AgentLoopCallbacks): Promise<void> {
    callbacks.onError(new Error(AGENT_LOOP_MISSING));
  }

  async runOpenAI(
    _text: string,
    _messages: ProviderMessage[],
    _connection: ProviderConnection,
    _providerId: string,
    callbacks: AgentLoopCallbacks,
  ): Promise<void> {
    callbacks.onError(new Error(AGENT_LOOP_MISSING));
  }

  abort(): void {
    this.abortController?.abort();
  }
}

export const chatAgentLoop = new AgentLoop();
