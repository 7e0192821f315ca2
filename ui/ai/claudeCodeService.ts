// The front end's driver of the Claude Code command-line tool: one prompt at a
// time goes to the back end's `spawn_claude` (print mode, stream-json output,
// the prompt on standard input); the lines that come back as "claude:*" events
// become text, tool-start, tool-result and done callbacks. An idle guard stops
// a CLI that stays silent while no tool runs, and the CLI's session id is kept
// so that the next prompt continues the conversation.
import { getClock, type TimerId } from '../base/clock';
import { debugLog } from '../services/logger';
import { invoke, listen } from '../platform';
import { CLAUDE_CLI_APPEND_PROMPT } from './claudePromptAddons';
import {
  getCliToolPreview,
  isResultLine,
  isTextEvent,
  isToolResultEvent,
  isToolStartEvent,
  StreamJsonParser,
  type CliEvent,
  type CliResultLine,
} from './claudeStreamJson';

export { CLAUDE_CLI_APPEND_PROMPT } from './claudePromptAddons';
export { getCliToolPreview, normalizeCliEvent, StreamJsonParser } from './claudeStreamJson';
export type { CliEvent } from './claudeStreamJson';

export const CLI_IDLE_TIMEOUT_MS = 300_000;
const CLI_IDLE_TIMEOUT_MIN = Math.round(CLI_IDLE_TIMEOUT_MS / 60_000);

export const CLAUDE_CLI_DEFAULT_MODEL = 'claude-sonnet-4-6';

export const CLAUDE_CLI_ALLOWED_TOOLS =
  'Bash(*),Edit(*),Read(*),Write(*),Glob(*),Grep(*),WebFetch(*),WebSearch(*),' +
  'mcp__morvik__list_agents,mcp__morvik__delegate_to_agent,mcp__morvik__schedule_task,' +
  'mcp__morvik__list_scheduled_tasks,mcp__morvik__remove_scheduled_task,mcp__morvik__vault_set,' +
  'mcp__morvik__vault_get,mcp__morvik__vault_list,mcp__morvik__vault_delete,mcp__morvik__memory_save,' +
  'mcp__morvik__memory_search,mcp__morvik__hub_channels,mcp__morvik__hub_messages,mcp__morvik__hub_send,' +
  'mcp__morvik__sync_state_get,mcp__morvik__sync_state_set,mcp__morvik__sync_tasks_create,' +
  'mcp__morvik__sync_tasks_list,mcp__morvik__devlog_briefing,mcp__morvik__hosting';

/** How long a new run waits for the "claude:exit" of a CLI it stopped: the back end's force-reset time. */
export const ABORTED_EXIT_WAIT_MS = 30_000;

const START_ATTEMPTS = 5;
const LOG = 'claude-cli';

export interface CliToolStart {
  id: string;
  name: string;
  input: unknown;
  inputPreview: string;
}

export interface CliToolResult {
  toolId: string;
  output: string;
  isError: boolean;
}

export interface CliDone {
  content: string;
  sessionId: string | null;
  /** Cost in US dollars as the CLI reports it; absent when it reports none. */
  cost: number | undefined;
  usage: { inputTokens: number; outputTokens: number };
}

export interface ClaudeCliCallbacks {
  onText(text: string): void;
  onToolStart(tool: CliToolStart): void;
  onToolResult(result: CliToolResult): void;
  onDone(result: CliDone): void;
  onError(error: Error): void;
}

interface OutputPayload {
  stream: string;
  data: string;
}

interface ExitPayload {
  code: number | null;
}

/** What one run of the CLI keeps while its events arrive. */
interface CliRun {
  prompt: string;
  workspacePath: string;
  callbacks: ClaudeCliCallbacks;
  model: string;
  noSession: boolean;
  parser: StreamJsonParser;
  outstandingTools: number;
  errorText: string;
  resultSeen: boolean;
  /** The CLI refused to resume the stored session. */
  resumeRefused: boolean;
  /** `spawn_claude` has been called for this run (it may still be answering). */
  spawnCalled: boolean;
  /** The subscriptions that tell when the CLI has ended: "claude:exit" and "claude:error". */
  endListeners: Array<() => void>;
  /** Set by `abort`: the run's end listeners only wait for the stopped CLI's end. */
  stopped: { resolve: () => void } | null;
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => getClock().setTimeout(resolve, ms));
}

function text(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function newConversationId(): string {
  return globalThis.crypto.randomUUID();
}

export class ClaudeCodeService {
  sessionId: string | null = null;
  accumulatedText = '';
  listeners: Array<() => void> = [];
  isRunning = false;
  idleTimer: TimerId | null = null;
  startTime = 0;
  toolCallCount = 0;

  private current: CliRun | null = null;
  /** The end of a CLI stopped by `abort`, which the next run waits for. */
  private stoppedExit: Promise<void> | null = null;

  get isBusy(): boolean {
    return this.isRunning;
  }

  get elapsedSeconds(): number {
    return this.isRunning ? this.secondsSinceStart() : 0;
  }

  get currentToolCallCount(): number {
    return this.toolCallCount;
  }

  getSessionId(): string | null {
    return this.sessionId;
  }

  resetSession(): void {
    this.sessionId = null;
  }

  /** The CLI's path; rejects with the back end's not-found text. */
  checkBinary(): Promise<string> {
    return invoke('get_claude_binary_path');
  }

  /** Starts one prompt; settles once the CLI has started or could not be started. */
  async run(
    prompt: string,
    workspacePath: string,
    callbacks: ClaudeCliCallbacks,
    model: string = CLAUDE_CLI_DEFAULT_MODEL,
    noSession = false,
  ): Promise<void> {
    if (this.isRunning) {
      callbacks.onError(new Error('Claude Code laeuft bereits'));
      return;
    }
    const run: CliRun = {
      prompt,
      workspacePath,
      callbacks,
      model,
      noSession,
      parser: new StreamJsonParser(),
      outstandingTools: 0,
      errorText: '',
      resultSeen: false,
      resumeRefused: false,
      spawnCalled: false,
      endListeners: [],
      stopped: null,
    };
    this.current = run;
    this.accumulatedText = '';
    this.isRunning = true;
    this.startTime = getClock().now();
    this.toolCallCount = 0;
    const resume = !noSession && this.sessionId !== null;
    debugLog.startSession();
    debugLog.info(LOG, 'Claude Code CLI gestartet', {
      model,
      workspacePath,
      hasSession: resume,
      promptLength: prompt.length,
    });

    const args = [
      '--print',
      '--verbose',
      '--output-format',
      'stream-json',
      '--model',
      model,
      '--allowedTools',
      CLAUDE_CLI_ALLOWED_TOOLS,
      '--append-system-prompt',
      CLAUDE_CLI_APPEND_PROMPT,
    ];
    // A new conversation gets an id of its own; a stored one is resumed (the
    // CLI refuses a second start with the same --session-id). The retry after
    // a refused start runs without any id.
    if (resume) args.push('--resume', this.sessionId as string);
    else if (!noSession) args.push('--session-id', newConversationId());

    this.touch(run);
    try {
      console.log('[ClaudeCode] Starte mit args:', args, workspacePath);
      if (this.stoppedExit) await this.stoppedExit;
      if (this.current !== run) return;
      await this.subscribe(run);
      if (this.current !== run) return;
      await this.start(run, args);
    } catch (err) {
      if (this.current !== run) return;
      const error = err instanceof Error ? err : new Error(`Claude Code konnte nicht gestartet werden: ${text(err)}`);
      debugLog.error(LOG, `Start-Fehler: ${error.message}`);
      this.cleanup();
      callbacks.onError(error);
      void debugLog.endSession('Start-Fehler');
    }
  }

  /** Stops the running CLI and ends the run; calls no callback. */
  async abort(): Promise<void> {
    debugLog.info(LOG, `Abort angefordert nach ${this.secondsSinceStart()}s`);
    const run = this.current;
    const killed = invoke('kill_claude').then(
      () => true,
      () => false,
    );
    if (run && run.endListeners.length === 2 && run.spawnCalled) this.keepWaitingForExit(run, killed);
    this.cleanup();
    await killed;
  }

  /** Ends the current run: no timer, no subscriptions. */
  cleanup(): void {
    this.isRunning = false;
    this.clearIdleTimer();
    for (const unlisten of this.listeners) unlisten();
    this.listeners = [];
    this.current = null;
  }

  private secondsSinceStart(): number {
    return this.startTime ? Math.floor((getClock().now() - this.startTime) / 1000) : 0;
  }

  private clearIdleTimer(): void {
    if (this.idleTimer !== null) getClock().clearTimeout(this.idleTimer);
    this.idleTimer = null;
  }

  /** Activity: the idle timer starts again, unless a tool call is still running. */
  private touch(run: CliRun): void {
    this.clearIdleTimer();
    if (run.outstandingTools > 0) return;
    this.idleTimer = getClock().setTimeout(() => this.onIdle(run), CLI_IDLE_TIMEOUT_MS);
  }

  private onIdle(run: CliRun): void {
    this.idleTimer = null;
    if (this.current !== run) return;
    const elapsedSec = this.secondsSinceStart();
    debugLog.error(LOG, `Idle-Timeout: ${CLI_IDLE_TIMEOUT_MIN} Min ohne Aktivitaet - CLI wird abgebrochen`, {
      toolCallCount: this.toolCallCount,
      textLength: this.accumulatedText.length,
      elapsedSec,
    });
    const count = this.toolCallCount;
    void this.abort();
    run.callbacks.onError(
      new Error(
        `Claude Code Idle-Timeout: ${CLI_IDLE_TIMEOUT_MIN} Minuten ohne Aktivitaet. ${count} Tool-Calls ausgefuehrt, ` +
          `gesamt ${Math.round(elapsedSec / 60)} Min. Abgebrochen.`,
      ),
    );
  }

  /**
   * After `abort`, the run's exit and error listeners stay until the stopped
   * CLI has ended (or the back end's force-reset time has passed), so that its
   * late "claude:exit" cannot end the next run.
   */
  private keepWaitingForExit(run: CliRun, killed: Promise<boolean>): void {
    const kept = run.endListeners;
    this.listeners = this.listeners.filter((l) => !kept.includes(l));
    let timer: TimerId | null = null;
    const waited = new Promise<void>((resolve) => {
      run.stopped = { resolve };
      timer = getClock().setTimeout(resolve, ABORTED_EXIT_WAIT_MS);
    });
    const done = waited.then(() => {
      if (timer !== null) getClock().clearTimeout(timer);
      for (const unlisten of kept) unlisten();
      if (this.stoppedExit === done) this.stoppedExit = null;
    });
    this.stoppedExit = done;
    // Nothing was running when the kill came (the start had not got that far):
    // there is no exit to wait for unless the start is still under way.
    void killed.then((ok) => {
      if (!ok && !run.spawnCalled) run.stopped?.resolve();
    });
  }

  private async subscribe(run: CliRun): Promise<void> {
    const keep = (unlisten: () => void) => {
      if (this.current === run) this.listeners.push(unlisten);
      else unlisten();
    };
    keep(await listen<OutputPayload>('claude:stdout', (e) => this.onStdout(run, e.payload)));
    keep(await listen<OutputPayload>('claude:stderr', (e) => this.onStderr(run, e.payload)));
    const unlistenExit = await listen<ExitPayload>('claude:exit', (e) => this.onExit(run, e.payload));
    run.endListeners.push(unlistenExit);
    keep(unlistenExit);
    const unlistenError = await listen<string>('claude:error', (e) => this.onSpawnError(run, e.payload));
    run.endListeners.push(unlistenError);
    keep(unlistenError);
  }

  private async start(run: CliRun, args: string[]): Promise<void> {
    let failure: { error: unknown } | null = null;
    for (let k = 1; k <= START_ATTEMPTS; k++) {
      const wait = Math.min(1000 * k, 5000);
      if (k > 1) {
        try {
          await invoke('get_claude_binary_path');
        } catch {
          debugLog.warn(LOG, `IPC nicht bereit (Versuch ${k}), warte ${wait}ms`);
          await sleep(wait);
          if (this.current !== run) return;
          continue;
        }
      }
      if (this.current !== run) return;
      try {
        run.spawnCalled = true;
        await invoke('spawn_claude', {
          args,
          cwd: run.workspacePath ? run.workspacePath : null,
          stdinText: run.prompt,
        });
        debugLog.info(LOG, `spawn_claude gestartet (Versuch ${k})`);
        failure = null;
        // Stopped while the start was answering: the CLI now runs unwanted.
        if (run.stopped) void invoke('kill_claude').catch(() => undefined);
        return;
      } catch (err) {
        run.spawnCalled = false;
        if (run.stopped) {
          run.stopped.resolve();
          return;
        }
        failure = { error: err };
        debugLog.warn(
          LOG,
          `spawn_claude Versuch ${k}/${START_ATTEMPTS} fehlgeschlagen: ${text(err)}, retry in ${wait}ms`,
        );
        if (k < START_ATTEMPTS) await sleep(wait);
        if (this.current !== run) return;
      }
    }
    if (failure) throw failure.error;
  }

  private onStdout(run: CliRun, payload: OutputPayload): void {
    if (this.current !== run) return;
    for (const event of run.parser.feed(`${payload.data}\n`)) {
      if (this.current !== run) return;
      this.handleEvent(run, event);
    }
  }

  private handleEvent(run: CliRun, event: CliEvent): void {
    const cb = run.callbacks;
    if (isTextEvent(event)) {
      this.accumulatedText += event.message.text;
      cb.onText(event.message.text);
      this.touch(run);
    } else if (isToolStartEvent(event)) {
      const { id, name, input } = event.message;
      this.toolCallCount += 1;
      run.outstandingTools += 1;
      this.touch(run);
      const inputPreview = getCliToolPreview(name, input);
      debugLog.info(LOG, `Tool-Call #${this.toolCallCount}: ${name}`, { toolId: id, inputPreview });
      cb.onToolStart({ id, name, input, inputPreview });
    } else if (isToolResultEvent(event)) {
      const { tool_use_id: toolId, content: output } = event.message;
      const isError = event.message.is_error ?? false;
      run.outstandingTools = Math.max(0, run.outstandingTools - 1);
      this.touch(run);
      debugLog.info(LOG, `Tool-Result: ${isError ? 'FEHLER' : 'OK'}`, {
        toolId,
        outputPreview: output.slice(0, 200),
        isError,
      });
      cb.onToolResult({ toolId, output, isError });
    } else if (isResultLine(event)) {
      this.onResult(run, event);
    }
  }

  private onResult(run: CliRun, line: CliResultLine): void {
    // A refused resume ends with a result line of its own; the retry answers instead.
    if (line.startup_failure_reason === 'resume_target_not_found') {
      run.resumeRefused = true;
      return;
    }
    run.resultSeen = true;
    const sessionId = typeof line.session_id === 'string' ? line.session_id : null;
    this.sessionId = sessionId;
    const cost = typeof line.cost_usd === 'number' ? line.cost_usd : line.total_cost_usd;
    const usage = {
      inputTokens: numberOr(line.usage?.input_tokens, 0),
      outputTokens: numberOr(line.usage?.output_tokens, 0),
    };
    debugLog.info(LOG, `CLI fertig nach ${this.secondsSinceStart()}s`, {
      sessionId,
      cost,
      inputTokens: usage.inputTokens,
      outputTokens: usage.outputTokens,
      toolCallCount: this.toolCallCount,
    });
    const content = typeof line.result === 'string' && line.result !== '' ? line.result : this.accumulatedText;
    run.callbacks.onDone({ content, sessionId, cost: typeof cost === 'number' ? cost : undefined, usage });
  }

  private onStderr(run: CliRun, payload: OutputPayload): void {
    if (this.current !== run) return;
    const line = payload.data;
    run.errorText += `${line}\n`;
    console.log('[ClaudeCode stderr]', line);
    if (line.includes('No conversation found with session ID')) run.resumeRefused = true;
    if (line.includes('error') || line.includes('Error') || line.includes('FATAL')) {
      debugLog.error(LOG, `stderr: ${line.slice(0, 500)}`);
    }
  }

  private onExit(run: CliRun, payload: ExitPayload): void {
    if (run.stopped) {
      run.stopped.resolve();
      return;
    }
    if (this.current !== run) return;
    const code = payload?.code ?? null;
    const seconds = this.secondsSinceStart();
    const tools = this.toolCallCount;
    debugLog.info(LOG, 'CLI Prozess beendet', { exitCode: code, durationSec: seconds, toolCallCount: tools });
    this.cleanup();
    const errorText = run.errorText.trim();
    const cb = run.callbacks;
    if (!run.noSession && (errorText.includes('already in use') || run.resumeRefused)) {
      console.warn('[ClaudeCode] Session ID veraltet, starte ohne Session ID neu...');
      debugLog.warn(LOG, 'Session ID veraltet - Retry ohne Session');
      this.sessionId = null;
      void this.run(run.prompt, run.workspacePath, cb, run.model, true);
      return;
    }
    if (code !== 0 && code !== null) {
      const message = errorText || `Claude CLI beendet mit Code ${code}`;
      debugLog.error(LOG, `CLI Fehler: ${message.slice(0, 500)}`);
      cb.onError(new Error(message));
    } else if (!run.resultSeen) {
      // The CLI ended without its result line: finish with what came, never leave the chat waiting.
      if (this.accumulatedText !== '') {
        cb.onDone({
          content: this.accumulatedText,
          sessionId: this.sessionId,
          cost: undefined,
          usage: { inputTokens: 0, outputTokens: 0 },
        });
      } else {
        const message = `Claude CLI ohne Antwort beendet (Code ${code === null ? 'unbekannt' : code})`;
        debugLog.error(LOG, `CLI Fehler: ${message}`);
        cb.onError(new Error(message));
      }
    }
    void debugLog.endSession(`CLI ${seconds}s, ${tools} Tools`);
  }

  private onSpawnError(run: CliRun, payload: string): void {
    // A CLI that could not be started sends no "claude:exit".
    if (run.stopped) {
      run.stopped.resolve();
      return;
    }
    if (this.current !== run) return;
    console.error('[ClaudeCode] Spawn Error:', payload);
    debugLog.error(LOG, `Spawn fehlgeschlagen: ${payload}`);
    this.cleanup();
    run.callbacks.onError(new Error(String(payload)));
    void debugLog.endSession('Spawn-Fehler');
  }
}

export const claudeCodeService = new ClaudeCodeService();
