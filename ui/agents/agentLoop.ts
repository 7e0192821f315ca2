// The agent loop: one user request carried out by a tool-using model. It
// streams the answer to the caller, runs the tool calls one after the other
// through the tool executor, sends the results back and repeats until the
// model ends its turn; before that it may send the model back once for a
// missing scheduled task (when schedule_task was offered) and up to twice for
// type errors after file writes.
import { auditLog } from '../services/audit';
import { getClock } from '../base/clock';
import { debugLog } from '../services/logger';
import { AGENT_TOOLS } from '../tools/agentTools';
import { customToolRegistry } from '../tools/customToolRegistry';
import { executeTool, toolOutputPreview } from '../tools/toolExecutor';
import type { ProjectConfig } from '../base/workspaceTypes';
import { learnFromToolResult, recordAgentSession } from '../ai/learningHooks';
import { anthropicProtocol, openAIProtocol, type LoopProtocol } from './agentLoopProtocols';
import {
  abortError,
  bodyJson,
  fetchWithRetry,
  isAbortError,
  messageOf,
  providerErrorMessage,
  readStreamSafely,
  releaseAttempt,
  toError,
  type SafeRead,
} from './agentLoopRequest';
import {
  AGENT_MAX_RUNTIME_MS,
  ALREADY_RUNNING,
  DEFAULT_MAX_ITERATIONS,
  MAX_TYPECHECK_ROUNDS,
  SCHEDULE_INTENT_PATTERN,
  SCHEDULE_NUDGE,
  TIME_LIMIT_ERROR,
  typeCheckNudge,
  type AgentLoopCallbacks,
  type AgentLoopDeps,
  type AgentLoopOptions,
  type HistoryEntry,
  type ProjectChecker,
} from './agentLoopTypes';
import type { ProviderConnection } from '../ai/providers';
import { splitCompleteLines, type ToolCall, type ToolResult } from '../ai/wire';

export * from './agentLoopTypes';

const CATEGORY = 'agent-loop';

async function defaultDiagnostics(): Promise<ProjectChecker> {
  return (await import('../services/panels/liveDiagnostics')).liveDiagnostics;
}

export const defaultAgentLoopDeps: AgentLoopDeps = {
  fetch: (url, init) => globalThis.fetch(url, init),
  executeTool: (call, project, offered) => executeTool(call, project, offered),
  customToolDefinitions: () => customToolRegistry.getToolDefinitions(),
  lessons: async () => (await import('../ai/morvikLessons')).morvikLessons,
  liveDiagnostics: defaultDiagnostics,
  learnFromToolResult: (call, result, project) => learnFromToolResult(call, result, project),
  recordAgentSession: (project, text, iterations, ms) => recordAgentSession(project, text, iterations, ms),
};

/** Starts background work without waiting for it; it can never fail the caller. */
function inBackground(start: () => Promise<void> | void): void {
  try {
    Promise.resolve(start()).catch(() => {});
  } catch {
    // started work that throws at once is ignored as well
  }
}

interface StreamOutcome {
  calls: ToolCall[];
  text: string;
  stopReason: string | undefined;
}

export class AgentLoop {
  abortController: AbortController | null = null;
  private _isRunning = false;
  /** The run that owns the flag and the controller; a replaced run's final step leaves them alone. */
  private runToken: object | null = null;
  deps: AgentLoopDeps;

  constructor(deps: Partial<AgentLoopDeps> = {}) {
    this.deps = { ...defaultAgentLoopDeps, ...deps };
  }

  get isRunning(): boolean {
    return this._isRunning;
  }

  /** Marks the instance idle without waiting for the run under way (that run still ends at its next check). */
  forceReset(): void {
    this._isRunning = false;
    this.runToken = null;
  }

  abort(): void {
    if (!this.abortController) return;
    debugLog.info(CATEGORY, 'Abort angefordert');
    this.abortController.abort();
  }

  fetchWithRetry(url: string, request: RequestInit, label: string, signal: AbortSignal): Promise<Response> {
    return fetchWithRetry(this.deps.fetch, url, request, label, signal);
  }

  readStreamSafely(reader: ReadableStreamDefaultReader<Uint8Array>): Promise<SafeRead> {
    return readStreamSafely(reader);
  }

  runClaude(
    userMessage: string,
    history: HistoryEntry[],
    connection: ProviderConnection,
    callbacks: AgentLoopCallbacks,
    activeProject?: ProjectConfig | null,
    options?: AgentLoopOptions,
  ): Promise<void> {
    return this.run(() => anthropicProtocol(history, userMessage), userMessage, history, connection, callbacks, activeProject, options);
  }

  runOpenAI(
    userMessage: string,
    history: HistoryEntry[],
    connection: ProviderConnection,
    providerId: string,
    callbacks: AgentLoopCallbacks,
    activeProject?: ProjectConfig | null,
    options?: AgentLoopOptions,
  ): Promise<void> {
    return this.run(() => openAIProtocol(providerId, history, userMessage), userMessage, history, connection, callbacks, activeProject, options);
  }

  private async run(
    makeProtocol: () => LoopProtocol,
    userMessage: string,
    history: HistoryEntry[],
    connection: ProviderConnection,
    callbacks: AgentLoopCallbacks,
    activeProject: ProjectConfig | null | undefined,
    options: AgentLoopOptions = {},
  ): Promise<void> {
    if (this._isRunning) {
      callbacks.onError(new Error(ALREADY_RUNNING));
      return;
    }
    const token = {};
    const controller = new AbortController();
    const signal = controller.signal;
    this.runToken = token;
    this._isRunning = true;
    this.abortController = controller;

    const clock = getClock();
    const project = activeProject ?? null;
    const proto = makeProtocol();
    let iterations = 0;
    let totalText = '';
    const started = clock.now();
    const seconds = () => Math.round((clock.now() - started) / 1000);
    const onExternalAbort = () => {
      debugLog.info(CATEGORY, 'Abort angefordert');
      controller.abort();
    };

    try {
      const maxIterations = options.maxIterations ?? DEFAULT_MAX_ITERATIONS;
      const timeoutMs = options.timeoutMs ?? AGENT_MAX_RUNTIME_MS;
      const tools = [...(options.toolDefinitions ?? AGENT_TOOLS)];
      try {
        const custom = await this.deps.customToolDefinitions();
        if (custom.length > 0) {
          tools.push(...custom);
          debugLog.info(CATEGORY, `${custom.length} Custom Tools hinzugefuegt`);
        }
      } catch {
        // the built-in tools still serve
      }
      if (options.externalSignal) {
        if (options.externalSignal.aborted) onExternalAbort();
        else options.externalSignal.addEventListener('abort', onExternalAbort, { once: true });
      }
      auditLog.init(debugLog.startSession());
      debugLog.info(CATEGORY, `${proto.name} Agent Loop gestartet`, {
        model: connection.selectedModel,
        maxIterations,
        timeoutMs,
        toolCount: tools.length,
        historyLength: history.length,
      });

      const projectFolder = project?.location.type === 'local' ? project.location.path : null;
      let fileWritten = false;
      let typeCheckNudges = 0;
      // The nudge asks for schedule_task: only a run that was offered the tool gets it.
      const scheduleIntent = tools.some((t) => t.name === 'schedule_task') && SCHEDULE_INTENT_PATTERN.test(userMessage ?? '');
      let scheduleCreated = false;
      let scheduleNudged = false;

      try {
        const lessons = await (await this.deps.lessons()).formatForPrompt(userMessage ?? '');
        if (lessons) {
          proto.addLessons(lessons);
          debugLog.info(CATEGORY, proto.lessonsLog);
        }
      } catch (err) {
        debugLog.debug(CATEGORY, 'Morvik-Lessons konnten nicht geladen werden', { error: messageOf(err) });
      }
      proto.setTools(tools);
      const offered: ReadonlySet<string> = new Set(tools.map((t) => t.name));
      const apiKey = connection.apiKey ?? '';
      const url = proto.url(connection);
      const model = connection.selectedModel;
      // Tools and earlier messages are written into the request once per run.
      const written = new WeakMap<object, string>();

      while (iterations < maxIterations) {
        if (signal.aborted) {
          debugLog.info(CATEGORY, 'Abgebrochen durch User/Signal');
          break;
        }
        if (clock.now() - started > timeoutMs) {
          debugLog.error(CATEGORY, proto.timeLimitLog(iterations));
          callbacks.onError(new Error(TIME_LIMIT_ERROR));
          break;
        }
        iterations++;
        callbacks.onIteration(iterations, maxIterations);
        debugLog.agentIteration(iterations, maxIterations, proto.label);
        debugLog.apiRequest(proto.label, model, proto.messageCount());

        const res = await this.fetchWithRetry(
          url,
          { method: 'POST', headers: proto.headers(apiKey), body: bodyJson(proto.body(model), written) },
          proto.label,
          signal,
        );
        if (!res.ok) {
          const message = (await providerErrorMessage(res)) ?? `${proto.name} API Fehler: HTTP ${res.status}`;
          debugLog.error('api', message, { status: res.status });
          throw new Error(message);
        }
        const turn = await this.readTurn(res, proto, callbacks, signal, (text) => (totalText += text));

        if (turn.calls.length === 0 || turn.stopReason === proto.endReason) {
          if (scheduleIntent && !scheduleCreated && !scheduleNudged && !signal.aborted) {
            scheduleNudged = true;
            if (turn.text) proto.appendText('assistant', turn.text);
            proto.appendText('user', SCHEDULE_NUDGE);
            debugLog.info(CATEGORY, 'Nudge: schedule_task nicht aufgerufen -> KI aufgefordert');
            continue;
          }
          if (fileWritten && typeCheckNudges < MAX_TYPECHECK_ROUNDS && projectFolder && !signal.aborted) {
            try {
              const found = await (await this.deps.liveDiagnostics()).checkProject(projectFolder);
              const errors = found.filter((d) => d.severity === 'Error');
              if (errors.length > 0) {
                typeCheckNudges++;
                fileWritten = false;
                if (turn.text) proto.appendText('assistant', turn.text);
                proto.appendText('user', typeCheckNudge(errors));
                debugLog.info(
                  CATEGORY,
                  `Pruefung vor Fertig: ${errors.length} Typfehler -> KI fixt (Runde ${typeCheckNudges}/${MAX_TYPECHECK_ROUNDS})`,
                );
                continue;
              }
            } catch (err) {
              debugLog.warn(CATEGORY, `Pruefung vor Fertig fehlgeschlagen: ${messageOf(err)}`);
            }
          }
          debugLog.info(CATEGORY, proto.finishLog, { stopReason: turn.stopReason });
          break;
        }

        proto.appendToolTurn(turn.text, turn.calls);
        const results: ToolResult[] = [];
        for (const call of turn.calls) {
          if (signal.aborted) break;
          debugLog.toolStart(call.name, call.input);
          const toolStarted = clock.now();
          const result = await this.deps.executeTool(call, project, offered);
          results.push(result);
          callbacks.onToolResult(result);
          if (!result.isError && (call.name === 'write_file' || call.name === 'edit_file')) fileWritten = true;
          if (!result.isError && call.name === 'schedule_task') scheduleCreated = true;
          debugLog.toolEnd(call.name, clock.now() - toolStarted, result.isError, toolOutputPreview(call.name, result.output));
          inBackground(() => this.deps.learnFromToolResult(call, result, project));
        }
        proto.appendResults(results);
      }

      const aborted = signal.aborted;
      debugLog.info(CATEGORY, `${proto.name} Loop fertig`, {
        iterations,
        durationMs: clock.now() - started,
        totalTextLength: totalText.length,
        aborted,
      });
      callbacks.onDone({ totalText, iterations, aborted });
    } catch (err) {
      if (isAbortError(err)) {
        debugLog.info(CATEGORY, `${proto.name} Loop abgebrochen (AbortError)`);
        callbacks.onDone({ totalText, iterations, aborted: true });
      } else {
        debugLog.error(CATEGORY, `${proto.name} Loop Fehler nach ${seconds()}s`, { error: messageOf(err), iteration: iterations });
        callbacks.onError(toError(err));
      }
    } finally {
      options.externalSignal?.removeEventListener('abort', onExternalAbort);
      if (this.runToken === token) {
        this._isRunning = false;
        this.abortController = null;
        this.runToken = null;
      }
      await debugLog.endSession(`${proto.name} ${iterations} Iterationen, ${seconds()}s`);
      const durationMs = clock.now() - started;
      if (iterations > 0 && totalText.length > 50) {
        inBackground(() => this.deps.recordAgentSession(project, totalText, iterations, durationMs));
      }
    }
  }

  /** Reads one streamed answer: text pieces to the caller, tool calls announced as they complete. */
  private async readTurn(
    res: Response,
    proto: LoopProtocol,
    callbacks: AgentLoopCallbacks,
    signal: AbortSignal,
    addToRun: (text: string) => void,
  ): Promise<StreamOutcome> {
    const process = proto.newStreamState();
    const outcome: StreamOutcome = { calls: [], text: '', stopReason: undefined };
    let events = 0;
    let parseErrors = 0;
    let finished = false;

    const handleLine = (line: string) => {
      if (!line.startsWith('data: ')) return;
      const payload = line.slice(6).trim();
      if (payload === '' || payload === '[DONE]') {
        if (proto.stopsAtDone) finished = true;
        return;
      }
      try {
        const result = process(JSON.parse(payload));
        events++;
        if (result.textDelta) {
          outcome.text += result.textDelta;
          addToRun(result.textDelta);
          callbacks.onTextDelta(result.textDelta);
        }
        if (result.toolCalls) {
          outcome.calls.push(...result.toolCalls);
          let failed: unknown;
          for (const call of result.toolCalls) {
            debugLog.info(CATEGORY, `Tool-Call erkannt: ${call.name}`, { toolId: call.id, inputKeys: Object.keys(call.input) });
            try {
              callbacks.onToolStart({ id: call.id, name: call.name, input: call.input });
            } catch (err) {
              failed ??= err;
            }
          }
          if (failed !== undefined) throw failed;
        }
        if (result.stopReason) {
          outcome.stopReason = result.stopReason;
          debugLog.debug(CATEGORY, `Stop-Reason: ${result.stopReason}`);
        }
      } catch {
        parseErrors++;
        debugLog.streamError(`SSE Parse Fehler #${parseErrors}`, payload.slice(0, 300));
      }
    };

    if (!res.body) throw new Error(`${proto.name} API Fehler: Kein Response Body`);
    const reader = res.body.getReader();
    const decoder = new TextDecoder('utf-8');
    let buffer = '';
    try {
      for (;;) {
        const chunk = await this.readStreamSafely(reader);
        if (chunk.done) {
          if ('error' in chunk && chunk.error !== undefined) {
            debugLog.error(CATEGORY, 'Stream abgebrochen', { error: messageOf(chunk.error) });
            if (outcome.calls.length > 0) {
              debugLog.warn(CATEGORY, 'Stream-Fehler aber Tool-Calls vorhanden - fahre fort');
              break;
            }
            if (signal.aborted) throw abortError();
            throw toError(chunk.error);
          }
          buffer += decoder.decode();
          const { lines, rest } = splitCompleteLines(buffer);
          for (const line of lines) handleLine(line);
          if (rest !== '') handleLine(rest);
          break;
        }
        buffer += decoder.decode(chunk.value, { stream: true });
        const { lines, rest } = splitCompleteLines(buffer);
        buffer = rest;
        for (const line of lines) handleLine(line);
        if (finished) break;
      }
    } finally {
      releaseAttempt(res);
      reader.cancel().catch(() => {});
    }
    debugLog.debug(CATEGORY, `Stream-Ende: ${events} Events, ${parseErrors} Parse-Fehler, ${outcome.calls.length} Tool-Calls`);
    return outcome;
  }
}

export const chatAgentLoop = new AgentLoop();
export const hubAgentLoop = new AgentLoop();
