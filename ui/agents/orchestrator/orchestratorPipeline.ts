// The multi-agent build pipeline: one task carried through architect, coder,
// reviewer, a tester/debugger loop and a quality check, each step a full
// tool-using agent loop on the build's own folder. Everything the user sees
// goes into the orchestrator store; one run at a time.
//
// A run owns its abort signal. `abort` frees the pipeline at once; the
// aborted run notices its signal after the step under way and then records
// nothing more, so a newer run started meanwhile is never touched by it.
import { getClock } from '../../base/clock';
import { AGENT_ROLE_NAMES, type AgentProviders, type BuildProject } from '../../base/orchestratorTypes';
import type { ProjectConfig, WorkspaceConfig } from '../../base/workspaceTypes';
import { heartService } from '../../ai/heartService';
import { knowledgeService } from '../../ai/knowledgeService';
import { runMultiAIDiscussion, type DiscussionParticipant, type DiscussionTurn } from '../../ai/multiAIDiscussion';
import { useProviderStore } from '../../ai/providerStore';
import type { ProviderConnection } from '../../ai/providers';
import { debugLog } from '../../services/logger';
import { createBuildRecord } from '../../services/orchestrator/buildProjects';
import { useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { testRegistry, type TestRegistry } from '../../tools/apptesting/testRegistry';
import { getToolInputPreview } from '../../tools/toolPreview';
import { AgentLoop, type AgentLoopCallbacks, type HistoryEntry } from '../agentLoop';
import { AGENT_ROLES, buildRolePrompt, getToolsForRole, type AgentRole } from '../agentRoles';
import { extractJSON } from './extractJSON';
import { buildPipelineContextString, failuresOf, type PipelineContext } from './pipelineContext';
import {
  architectMessage,
  coderMessage,
  debuggerMessage,
  planningTopic,
  plannedTask,
  qualityFixMessage,
  qualityMessage,
  registryHint,
  reviewerMessage,
  reviewFixMessage,
  testerMessage,
} from './pipelineMessages';
import { planTechStack, saveTestsToRegistry } from './pipelineTestSaving';
import { testerAnswerPassed } from './testerVerdict';

export type { PipelineContext } from './pipelineContext';

const LOG_CATEGORY = 'orchestrator';

/** The roles the start dialog assigns, in display order. */
export const PIPELINE_AGENT_ROLES = [
  'architect',
  'coder',
  'reviewer',
  'tester',
  'debugger',
  'researcher',
  'quality_checker',
] as const satisfies readonly AgentRole[];

export interface PipelineRunOptions {
  /** Given to the roles unchanged. */
  task: string;
  workspace: WorkspaceConfig;
  /** The user's current project: a remote one makes the build remote. */
  activeProject?: ProjectConfig | null;
  /** Role name -> provider id. */
  agentProviders: AgentProviders;
  /** Tester/debugger cycles of the error loop. */
  maxRetries: number;
}

/** The older name of the run options. */
export type PipelineConfig = PipelineRunOptions;

export interface CollaborativePlanOptions {
  task: string;
  workspace: WorkspaceConfig;
  activeProject?: ProjectConfig | null;
  /** At least two. */
  participants: DiscussionParticipant[];
  /** Each turn of the discussion, the moment it is produced. */
  onPlanTurn?: (turn: DiscussionTurn) => void;
  /** Default 2. */
  maxRetries?: number;
}

/** What a step needs of an agent loop. */
export type PipelineLoop = Pick<AgentLoop, 'runClaude' | 'runOpenAI'>;

export interface PipelineDeps {
  /** A new loop for each step. */
  createLoop: () => PipelineLoop;
  registry: TestRegistry;
}

const defaultDeps: PipelineDeps = {
  createLoop: () => new AgentLoop(),
  registry: testRegistry,
};

interface RunHandle {
  controller: AbortController;
}

const store = () => useOrchestratorStore.getState();

const messageOf = (err: unknown): string => (err instanceof Error ? err.message : String(err));

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** An answer's JSON counts unless nothing was found or it is false, 0 or an empty text. */
function counts(value: unknown): boolean {
  return value !== null && value !== undefined && value !== false && value !== 0 && value !== '';
}

/** The workspace project of a build: same id, "Build: " and the task's start, the build folder. */
export function buildWorkspaceProject(build: BuildProject): ProjectConfig {
  const location: ProjectConfig['location'] =
    build.locationType === 'remote' && build.serverId
      ? { type: 'remote', server_id: build.serverId, path: build.directory }
      : { type: 'local', path: build.directory };
  return { id: build.id, name: `Build: ${build.task.slice(0, 50)}`, location, knowledge_generated: false };
}

/** Roles spread over the participants: role i gets participant i modulo their number. */
export function assignRoles(participants: readonly DiscussionParticipant[]): AgentProviders {
  const providers: AgentProviders = {};
  AGENT_ROLE_NAMES.forEach((role, i) => {
    providers[role] = participants[i % participants.length].providerId;
  });
  return providers;
}

export class OrchestratorPipeline {
  private current: RunHandle | null = null;
  private abortController: AbortController | null = null;
  deps: PipelineDeps;

  constructor(deps: Partial<PipelineDeps> = {}) {
    this.deps = { ...defaultDeps, ...deps };
  }

  /** True from the start of a run until it ends or is aborted. */
  get isRunning(): boolean {
    return this.current !== null;
  }

  /** True when the latest run's abort signal is set. */
  isAborted(): boolean {
    return this.abortController?.signal.aborted ?? false;
  }

  /** Stops the run under way; does nothing while no run is under way. */
  abort(): void {
    const run = this.current;
    if (!run) return;
    run.controller.abort();
    store().abort();
    this.current = null;
    debugLog.info(LOG_CATEGORY, 'Pipeline abgebrochen');
  }

  extractJSON(text: string): unknown {
    return extractJSON(text);
  }

  buildPipelineContextString(context: PipelineContext): string {
    return buildPipelineContextString(context);
  }

  getConnection(providerId: string): ProviderConnection | undefined {
    return useProviderStore.getState().getConnection(providerId);
  }

  /** The run's build record; for local builds its folder is created. */
  createBuildProject(options: PipelineRunOptions): Promise<BuildProject> {
    return createBuildRecord({ task: options.task, activeProject: options.activeProject, agentProviders: options.agentProviders });
  }

  /** Saves the run's test files to the registry; never fails. */
  saveTestsToRegistry(context: PipelineContext): Promise<void> {
    return saveTestsToRegistry(context, this.deps.registry);
  }

  /** A whole run; resolves when it has ended. Step errors end it as failed and stay here. */
  async run(options: PipelineRunOptions): Promise<void> {
    if (this.current) return;
    const run: RunHandle = { controller: new AbortController() };
    this.current = run;
    this.abortController = run.controller;
    const signal = run.controller.signal;
    try {
      store().startRun(options.task, options.agentProviders, options.maxRetries);
      const context = await this.prepare(options, signal);
      if (context === null) return;
      try {
        const success = await this.runSteps(options, context, signal);
        if (signal.aborted) return;
        store().finishRun(success);
      } catch (err) {
        if (signal.aborted) return;
        debugLog.error(LOG_CATEGORY, `Pipeline fehlgeschlagen: ${messageOf(err)}`);
        store().addErrorLog(messageOf(err));
        store().finishRun(false);
      }
    } finally {
      if (this.current === run) this.current = null;
    }
  }

  /**
   * Discussion first, then a run with the roles spread over the participants;
   * resolves with the consensus. Rejects, without a run, when the moderator
   * gave no answer.
   */
  async runWithCollaborativePlanning(options: CollaborativePlanOptions): Promise<string> {
    const result = await runMultiAIDiscussion(planningTopic(options.task), options.participants, options.onPlanTurn);
    // A moderator without an answer leaves no plan to build from.
    if (result.consensusError !== undefined) throw new Error(`${result.consensusError} Die Bau-Pipeline wurde nicht gestartet.`);
    await this.run({
      task: plannedTask(options.task, result.consensus),
      workspace: options.workspace,
      activeProject: options.activeProject,
      agentProviders: assignRoles(options.participants),
      maxRetries: options.maxRetries ?? 2,
    });
    return result.consensus;
  }

  /**
   * Policy, build record and its workspace project, knowledge. A failure ends
   * the run here: a registered build is finished as failed, otherwise only
   * the store's run ends in "error"; earlier builds stay as they are.
   */
  private async prepare(options: PipelineRunOptions, signal: AbortSignal): Promise<PipelineContext | null> {
    let registered = false;
    let project: ProjectConfig;
    try {
      await heartService.load();
      if (signal.aborted) return null;
      const build = await this.createBuildProject(options);
      if (signal.aborted) return null;
      store().registerBuild(build);
      registered = true;
      project = buildWorkspaceProject(build);
      useWorkspaceStore.getState().addProject(project);
    } catch (err) {
      if (signal.aborted) return null;
      const text = `Build-Vorbereitung fehlgeschlagen: ${messageOf(err)}`;
      debugLog.error(LOG_CATEGORY, text);
      store().addErrorLog(text);
      if (registered) {
        store().finishRun(false);
      } else {
        useOrchestratorStore.setState({ isRunning: false, currentAgent: null, pipelinePhase: 'error', completedAt: getClock().now() });
      }
      return null;
    }
    let projectKnowledge = '';
    try {
      projectKnowledge = await knowledgeService.loadWorkspaceKnowledge(options.workspace);
    } catch {
      // the run goes on without it
    }
    if (signal.aborted) return null;
    return {
      task: options.task,
      workspace: options.workspace,
      activeProject: project,
      projectKnowledge,
      createdFiles: [],
      modifiedFiles: [],
      reviewIssues: [],
      testResults: null,
      errorLog: [],
      researchNotes: [],
      retryCount: 0,
    };
  }

  /** Architect to quality check; the success flag of the error loop. Returns early once aborted. */
  private async runSteps(options: PipelineRunOptions, context: PipelineContext, signal: AbortSignal): Promise<boolean> {
    store().setPhase('architect');
    const plan = extractJSON(await this.runAgent('architect', options, context, architectMessage(options.task), signal));
    if (signal.aborted) return false;
    if (counts(plan)) {
      context.architectPlan = plan;
      store().setArchitectPlan(plan);
    }

    store().setPhase('coder');
    await this.runAgent('coder', options, context, coderMessage(options.task, context.architectPlan), signal);
    if (signal.aborted) return false;

    store().setPhase('reviewer');
    const review = extractJSON(await this.runAgent('reviewer', options, context, reviewerMessage(context), signal));
    if (signal.aborted) return false;
    if (isObject(review) && Array.isArray(review.issues)) {
      context.reviewIssues = review.issues;
      store().setReviewIssues(review.issues);
      const critical = review.issues.filter((issue) => isObject(issue) && issue.severity === 'critical');
      if (critical.length > 0) {
        store().setPhase('coder');
        await this.runAgent('coder', options, context, reviewFixMessage(critical), signal);
        if (signal.aborted) return false;
      }
    }

    const success = await this.runErrorLoop(options, context, signal);
    if (signal.aborted || !success) return success;

    store().setPhase('quality_checker');
    const report = extractJSON(await this.runAgent('quality_checker', options, context, qualityMessage(context), signal));
    if (signal.aborted) return success;
    if (counts(report)) {
      store().setQualityReport(report as Record<string, unknown>);
      const blocking = isObject(report) ? report.blocking_issues : undefined;
      if (Array.isArray(blocking) && blocking.length > 0) {
        store().setPhase('debugger');
        await this.runAgent('debugger', options, context, qualityFixMessage(blocking), signal);
      }
    }
    return success;
  }

  /** Tester and debugger in turn, at most `maxRetries` cycles; true once the tests pass. */
  private async runErrorLoop(options: PipelineRunOptions, context: PipelineContext, signal: AbortSignal): Promise<boolean> {
    for (let cycle = 1; cycle <= options.maxRetries; cycle++) {
      if (signal.aborted) return false;
      store().setPhase('tester');
      const hint = await this.registryHintFor(context);
      const answer = await this.runAgent('tester', options, context, testerMessage(context, hint), signal);
      if (signal.aborted) return false;

      const result = extractJSON(answer);
      if (isObject(result) && typeof result.all_passed === 'boolean') {
        context.testResults = result;
        store().setTestResults(result);
        if (result.all_passed) {
          void this.saveTestsToRegistry(context);
          return true;
        }
        for (const failure of failuresOf(result)) {
          const name = isObject(failure) ? String(failure.test_name) : String(failure);
          const error = isObject(failure) ? String(failure.error) : '';
          context.errorLog.push(`Test "${name}" fehlgeschlagen: ${error}`);
          store().addErrorLog(`Test "${name}": ${error}`);
        }
      } else {
        if (testerAnswerPassed(answer)) return true;
        context.errorLog.push(answer.slice(0, 500));
      }

      store().setPhase('debugger');
      context.retryCount = cycle;
      store().incrementRetry();
      await this.runAgent('debugger', options, context, debuggerMessage(context), signal);
    }
    return false;
  }

  /** The registry hint for the plan's stack; none on a registry error. */
  private async registryHintFor(context: PipelineContext): Promise<string> {
    try {
      return registryHint(await this.deps.registry.findMatchingTests(planTechStack(context.architectPlan)));
    } catch {
      return '';
    }
  }

  /**
   * One agent step: a new loop with the role's tools and limit, shown as a
   * step of the run; resolves with the step's whole text, rejects with the
   * loop's error. Only the step's own record is written once the run is
   * aborted.
   */
  private runAgent(
    role: AgentRole,
    options: PipelineRunOptions,
    context: PipelineContext,
    message: string,
    signal: AbortSignal,
  ): Promise<string> {
    const definition = AGENT_ROLES[role];
    const providerId = options.agentProviders[role];
    const connection = this.getConnection(providerId);
    if (!connection) {
      return Promise.reject(new Error(`Kein Provider "${providerId}" fuer Agent "${definition.name}" konfiguriert`));
    }
    const clock = getClock();
    const stepId = globalThis.crypto.randomUUID();
    store().addStep({
      id: stepId,
      role,
      agentName: definition.name,
      icon: definition.icon,
      status: 'running',
      startedAt: clock.now(),
      content: '',
      toolCalls: [],
      provider: providerId,
      model: connection.selectedModel ?? '',
      retryCount: context.retryCount,
    });
    const knowledge = context.projectKnowledge !== '' ? context.projectKnowledge : undefined;
    const basePrompt = heartService.buildSystemPrompt(context.workspace, knowledge);
    const history: HistoryEntry[] = [{ role: 'system', content: buildRolePrompt(role, basePrompt, this.buildPipelineContextString(context)) }];
    const loopOptions = { toolDefinitions: getToolsForRole(definition), maxIterations: definition.maxIterations, externalSignal: signal };

    return new Promise<string>((resolve, reject) => {
      let text = '';
      // The first outcome is the step's: a loop that reports an error and then
      // done stays failed, and a step stopped with its run stays aborted.
      let ended = false;
      const end = (status: 'done' | 'error', error?: Error) => {
        if (ended) return;
        ended = true;
        if (signal.aborted) {
          // The run's abort marked the step already; later answers change nothing.
        } else if (error) {
          store().updateStep(stepId, { status: 'error', completedAt: clock.now(), error: error.message });
          context.errorLog.push(error.message);
        } else {
          store().updateStep(stepId, { status, completedAt: clock.now(), content: text });
        }
        if (error) reject(error);
        else resolve(text);
      };
      const callbacks: AgentLoopCallbacks = {
        onTextDelta: (piece) => {
          text += piece;
          store().appendStepText(stepId, piece);
        },
        onToolStart: (call) => {
          store().addToolCallToStep(stepId, {
            id: call.id,
            name: call.name,
            input: call.input,
            inputPreview: getToolInputPreview(call.name, call.input),
            status: 'running',
            startedAt: clock.now(),
          });
          const path = call.input?.path;
          if (typeof path !== 'string' || signal.aborted) return;
          if (call.name === 'write_file') {
            context.createdFiles.push(path);
            store().addCreatedFile(path);
          } else if (call.name === 'edit_file') {
            context.modifiedFiles.push(path);
            store().addModifiedFile(path);
          }
        },
        onToolResult: (result) => {
          store().updateToolCallInStep(stepId, result.toolCallId, {
            output: result.output,
            status: result.isError ? 'error' : 'done',
            isError: result.isError,
            completedAt: clock.now(),
          });
          if (result.isError) context.errorLog.push(result.output.slice(0, 300));
        },
        onIteration: () => {},
        onDone: () => end('done'),
        onError: (err) => end('error', err),
      };
      const loop = this.deps.createLoop();
      const started =
        providerId === 'claude'
          ? loop.runClaude(message, history, connection, callbacks, context.activeProject, loopOptions)
          : loop.runOpenAI(message, history, connection, providerId, callbacks, context.activeProject, loopOptions);
      // A loop that ends without either callback still ends the step.
      started.then(
        () => end('done'),
        (err: unknown) => end('error', err instanceof Error ? err : new Error(String(err))),
      );
    });
  }
}

export const orchestratorPipeline = new OrchestratorPipeline();
