// One automatic hub reply on the shared hub agent loop: replaces a run still
// under way, reports what the assistant does as short status texts and
// always answers with a result.
import { debugLog } from '../services/logger';
import { hubAgentLoop } from './agentLoop';
import { messageOf, sleep } from './agentLoopRequest';
import {
  DEFAULT_MAX_ITERATIONS,
  HUB_TOOL_ACTIVITY_LABELS,
  type AgentLoopCallbacks,
  type HistoryEntry,
  type HubAgentRequest,
  type HubAgentResult,
} from './agentLoopTypes';

const CATEGORY = 'hub-agent';
/** How long a replaced run gets to stop before its flag is cleared. */
export const HUB_REPLACE_WAIT_MS = 2000;

/** Whether a provider id takes the Anthropic protocol. */
export function usesAnthropicProtocol(providerId: string): boolean {
  return providerId === 'claude' || providerId.includes('claude') || providerId.includes('anthropic');
}

export async function runHubAgentLoop(request: HubAgentRequest): Promise<HubAgentResult> {
  const loop = hubAgentLoop;
  if (loop.isRunning) {
    debugLog.warn(CATEGORY, 'Hub Agent Loop laeuft bereits - breche alten ab');
    loop.abort();
    await sleep(HUB_REPLACE_WAIT_MS);
    if (loop.isRunning) {
      debugLog.warn(CATEGORY, 'Force-Reset: isRunning war stuck');
      loop.forceReset();
    }
  }

  const pieces: string[] = [];
  const toolsUsed: string[] = [];
  let iterations = 0;
  let aborted = false;
  let outcome: { ok: HubAgentResult } | { error: Error } | null = null;
  const joined = () => pieces.join('').trim();

  const callbacks: AgentLoopCallbacks = {
    onTextDelta: (text) => {
      pieces.push(text);
      request.onTextDelta?.(text);
    },
    onToolStart: (call) => {
      debugLog.info(CATEGORY, `Tool: ${call.name}`, call.input);
      if (!toolsUsed.includes(call.name)) toolsUsed.push(call.name);
      request.onActivity?.(HUB_TOOL_ACTIVITY_LABELS[call.name] ?? `${call.name}...`);
      request.onToolStart?.(call);
    },
    onToolResult: (result) => {
      if (result.isError) debugLog.warn(CATEGORY, `Tool Fehler: ${result.output.slice(0, 100)}`);
      request.onToolResult?.(result);
    },
    onIteration: (n) => {
      iterations = n;
      debugLog.info(CATEGORY, `Iteration ${n}`);
      if (n >= 2) request.onActivity?.('denkt weiter nach...');
    },
    onDone: (summary) => {
      iterations = summary.iterations;
      aborted = summary.aborted;
      request.onActivity?.('');
      outcome ??= { ok: { text: joined(), toolsUsed: [...toolsUsed], iterations, aborted } };
    },
    onError: (error) => {
      debugLog.error(CATEGORY, `Fehler: ${error.message}`);
      outcome ??= { error };
    },
  };

  const history: HistoryEntry[] = [{ role: 'system', content: request.systemPrompt }, ...request.conversationHistory];
  const options = { maxIterations: request.maxIterations ?? DEFAULT_MAX_ITERATIONS, timeoutMs: request.timeoutMs };
  try {
    if (usesAnthropicProtocol(request.providerId)) {
      await loop.runClaude(request.userMessage, history, request.connection, callbacks, request.activeProject, options);
    } else {
      await loop.runOpenAI(request.userMessage, history, request.connection, request.providerId, callbacks, request.activeProject, options);
    }
  } catch (err) {
    outcome ??= { error: err instanceof Error ? err : new Error(messageOf(err)) };
  }
  const settled = outcome as { ok: HubAgentResult } | { error: Error } | null;
  if (settled && 'ok' in settled) return settled.ok;
  const message = settled ? settled.error.message : 'Hub Agent Loop endete ohne Ergebnis';
  debugLog.error(CATEGORY, `Hub Agent Loop Fehler: ${message}`);
  return { text: joined(), toolsUsed: [...toolsUsed], iterations, aborted, error: message };
}
