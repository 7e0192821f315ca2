// @vitest-environment node
// The pipeline's runs over the in-memory shell and the manual clock, with a
// scripted agent loop per role (text, tool starts and results, an error, a
// delay on the clock): the store's phases, steps, build record and error log,
// and what each step was told.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startOpenAIFake } from '../../../tests/fakes/openai.mjs';
import type { FakeItem, FakeServer } from '../../../tests/fakes/provider-fake-core.mjs';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { DEFAULT_AGENT_PROVIDERS, type BuildProject, type PipelinePhase } from '../../base/orchestratorTypes';
import type { ProjectConfig, WorkspaceConfig } from '../../base/workspaceTypes';
import { heartService } from '../../ai/heartService';
import { useProviderStore } from '../../ai/providerStore';
import { providerService } from '../../ai/providerService';
import { noConsensusText, TOO_FEW_PARTICIPANTS, type DiscussionParticipant, type DiscussionTurn } from '../../ai/multiAIDiscussion';
import type { ProviderConnection } from '../../ai/providers';
import { setTransport } from '../../platform';
import { MemoryShell } from '../../platform/testing/memoryShell';
import { saveBuildProjects, useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { TestRegistry, type TestRegistryEntry } from '../../tools/apptesting/testRegistry';
import type { AgentLoopCallbacks, AgentLoopOptions, HistoryEntry } from '../agentLoop';
import { AGENT_ROLES, buildRolePrompt, getToolsForRole, type AgentRole } from '../agentRoles';
import { assignRoles, OrchestratorPipeline, type PipelineLoop, type PipelineRunOptions } from './orchestratorPipeline';

const T0 = Date.parse('2026-12-01T10:00:00.000Z');
const HOME = '/home/tester';
const TASK = 'Rechner-Modul mit Addition';
const BUILD_DIR = `${HOME}/morvik-builds/morvik-build-20261201-100000-rechner-modul-mit-addition`;

// ---- the scripted loop ----

interface ScriptedTool {
  name: string;
  input: Record<string, unknown>;
  output?: string;
  isError?: boolean;
}

interface Reply {
  text?: string;
  tools?: ScriptedTool[];
  /** Ends the step with this error after the text and tools. */
  error?: string;
  /** Waits this long on the clock before answering; an abort ends the wait like the real loop. */
  delayMs?: number;
  /** Goes on after an abort (a loop that answers late). */
  ignoreAbort?: boolean;
  /** Reports done as well after its error (a loop that ends twice). */
  doneAfterError?: boolean;
}

interface Call {
  role: AgentRole;
  path: 'claude' | 'openai';
  providerId: string;
  message: string;
  system: string;
  project: ProjectConfig | null | undefined;
  options: AgentLoopOptions | undefined;
}

const ROLE_BY_HEADING = new Map(Object.values(AGENT_ROLES).map((r) => [`=== AGENT-ROLLE: ${r.name.toUpperCase()} ===`, r.role]));

const PLAN = { project_name: 'rechner', tech_stack: ['typescript'], files: [{ path: 'src/rechner.ts', purpose: 'Addition' }] };
const PASS = { total_tests: 2, passed: 2, failed: 0, all_passed: true, failures: [] };
const FAILURE = { test_name: 'addiert', error: 'erwartet 3, erhalten 4' };
const FAIL = { total_tests: 2, passed: 1, failed: 1, all_passed: false, failures: [FAILURE] };
const json = (value: unknown) => JSON.stringify(value);

const DEFAULT_REPLIES: Record<AgentRole, Reply> = {
  architect: { text: `Mein Plan:\n\`\`\`json\n${json(PLAN)}\n\`\`\`` },
  coder: {
    text: 'Implementiert.',
    tools: [
      { name: 'write_file', input: { path: 'src/rechner.ts', content: 'x' }, output: 'Datei geschrieben: src/rechner.ts' },
      { name: 'write_file', input: { path: 'src/rechner.test.ts', content: 't' }, output: 'Datei geschrieben: src/rechner.test.ts' },
      { name: 'edit_file', input: { path: 'src/rechner.ts', old_string: 'x', new_string: 'y' }, output: 'Datei bearbeitet: src/rechner.ts' },
    ],
  },
  reviewer: { text: json({ summary: 'ok', issues: [], approval: true }) },
  tester: { text: json(PASS) },
  debugger: { text: 'Behoben.' },
  researcher: { text: '' },
  quality_checker: { text: json({ overall_score: 90, blocking_issues: [] }) },
  devops: { text: '' },
};

class ScriptedLoops {
  calls: Call[] = [];
  private queues = new Map<AgentRole, Reply[]>();

  constructor(private clock: ManualClock) {}

  script(replies: Partial<Record<AgentRole, Reply[]>>): void {
    this.queues = new Map(Object.entries(replies).map(([role, list]) => [role as AgentRole, [...(list ?? [])]]));
  }

  of(role: AgentRole): Call[] {
    return this.calls.filter((c) => c.role === role);
  }

  readonly createLoop = (): PipelineLoop => {
    const play = (path: Call['path'], providerId: string, message: string, history: HistoryEntry[], callbacks: AgentLoopCallbacks, project: ProjectConfig | null | undefined, options: AgentLoopOptions | undefined) =>
      this.play({ path, providerId, message, system: history[0]?.content ?? '', project, options, role: this.roleOf(history) }, callbacks);
    return {
      runClaude: (message, history, connection, callbacks, project, options) => play('claude', connection.providerId, message, history, callbacks, project, options),
      runOpenAI: (message, history, _connection, providerId, callbacks, project, options) => play('openai', providerId, message, history, callbacks, project, options),
    };
  };

  private roleOf(history: HistoryEntry[]): AgentRole {
    const system = history[0]?.content ?? '';
    for (const [heading, role] of ROLE_BY_HEADING) if (system.includes(heading)) return role;
    throw new Error('no role heading in the system prompt');
  }

  private async play(call: Call, cb: AgentLoopCallbacks): Promise<void> {
    this.calls.push(call);
    const reply = this.queues.get(call.role)?.shift() ?? DEFAULT_REPLIES[call.role];
    const signal = call.options?.externalSignal;
    if (reply.delayMs !== undefined) {
      await new Promise<void>((resolve) => {
        this.clock.setTimeout(resolve, reply.delayMs!);
        if (!reply.ignoreAbort) signal?.addEventListener('abort', () => resolve(), { once: true });
      });
    }
    if (signal?.aborted && !reply.ignoreAbort) {
      cb.onDone({ totalText: '', iterations: 1, aborted: true });
      return;
    }
    let n = 0;
    for (const tool of reply.tools ?? []) {
      const id = `${call.role}-${++n}`;
      cb.onToolStart({ id, name: tool.name, input: tool.input });
      cb.onToolResult({ toolCallId: id, output: tool.output ?? 'ok', isError: tool.isError ?? false });
    }
    if (reply.text) cb.onTextDelta(reply.text);
    if (reply.error !== undefined) {
      cb.onError(new Error(reply.error));
      if (reply.doneAfterError) cb.onDone({ totalText: reply.text ?? '', iterations: 1, aborted: false });
    } else cb.onDone({ totalText: reply.text ?? '', iterations: 1, aborted: signal?.aborted ?? false });
  }
}

// ---- fixtures ----

/** The real registry, with its saves counted, so that a test ends only after the saves it started. */
class WatchedRegistry extends TestRegistry {
  pending: Promise<void>[] = [];
  saveTest(entry: TestRegistryEntry): Promise<void> {
    const save = super.saveTest(entry);
    this.pending.push(save);
    return save;
  }
  async idle(): Promise<void> {
    for (let seen = -1; seen !== this.pending.length; ) {
      seen = this.pending.length;
      await Promise.allSettled(this.pending);
      await settle();
    }
  }
}

let shell: MemoryShell;
let clock: ManualClock;
let loops: ScriptedLoops;
let registry: WatchedRegistry;
let pipeline: OrchestratorPipeline;
let phases: PipelinePhase[];
let knowledge: string;
let unsubscribe: () => void;

const workspace: WorkspaceConfig = {
  name: 'Werkstatt',
  type: 'local',
  local_paths: [`${HOME}/werkstatt`],
  servers: [],
  projects: [{ id: 'p-1', name: 'Werkstatt', location: { type: 'local', path: `${HOME}/werkstatt` }, knowledge_generated: true }],
  ki: { primary: 'claude', provider_config: {} },
  telegram: { enabled: false, notifications: [] },
};

const connection = (providerId: string, selectedModel: string): ProviderConnection => ({
  providerId,
  authMethod: 'api_key',
  apiKey: `sk-${providerId}`,
  baseUrl: 'http://127.0.0.1:9',
  selectedModel,
  isConnected: true,
});

/** Both protocol paths: "claude" and an OpenAI-compatible provider in turn. */
const PROVIDERS = {
  ...DEFAULT_AGENT_PROVIDERS,
  coder: 'deepseek',
  tester: 'deepseek',
  quality_checker: 'deepseek',
};

function options(over: Partial<PipelineRunOptions> = {}): PipelineRunOptions {
  return { task: TASK, workspace, activeProject: workspace.projects![0], agentProviders: { ...PROVIDERS }, maxRetries: 3, ...over };
}

const state = () => useOrchestratorStore.getState();
const steps = () => state().steps.map((s) => `${s.role}:${s.status}`);
const lastBuild = (): BuildProject => state().buildProjects.at(-1)!;

async function until(condition: () => boolean, what: string): Promise<void> {
  const end = Date.now() + 20_000;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 2));
  }
}

beforeEach(() => {
  clock = new ManualClock(T0);
  setClock(clock);
  shell = new MemoryShell({ home: HOME });
  knowledge = 'Node 20, TypeScript.';
  setTransport((cmd, args) => (cmd === 'read_all_knowledge' ? Promise.resolve(knowledge) : shell.transport(cmd, args)));
  heartService.herz = 'Richtlinie des Hauses.';
  useOrchestratorStore.getState().reset();
  useOrchestratorStore.getState().setBuildProjects([]);
  useWorkspaceStore.setState({ workspaces: [workspace], activeWorkspace: workspace });
  useProviderStore.setState({ connections: [connection('claude', 'claude-sonnet-4-6'), connection('deepseek', 'deepseek-chat')] });
  loops = new ScriptedLoops(clock);
  registry = new WatchedRegistry();
  pipeline = new OrchestratorPipeline({ createLoop: loops.createLoop, registry });
  phases = [];
  unsubscribe = useOrchestratorStore.subscribe((s, prev) => {
    if (s.pipelinePhase !== prev.pipelinePhase) phases.push(s.pipelinePhase);
  });
  for (const level of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(async () => {
  await registry.idle();
  unsubscribe();
  setClock(null);
  heartService.herz = null;
  vi.restoreAllMocks();
});

// ---- the run table ----

const START: PipelinePhase[] = ['architect', 'coder', 'reviewer'];
const FAILED_ONCE = `Test "${FAILURE.test_name}" fehlgeschlagen: ${FAILURE.error}`;
const FAILED_ONCE_STORE = `Test "${FAILURE.test_name}": ${FAILURE.error}`;
const FAILURES_FORM = `Folgende Tests sind fehlgeschlagen. Analysiere und behebe die Fehler:\n\n${JSON.stringify([FAILURE], null, 2)}`;
const ERRORS_FORM = 'Folgende Fehler sind aufgetreten. Analysiere und behebe sie:\n\n';
const PLAIN_CODER = `Implementiere folgende Aufgabe:\n\n${TASK}`;
const LONG_ANSWER = `0 failed, 10 passed\n${'x'.repeat(600)}`;
const TOOL_ERROR = `E${'r'.repeat(399)}`;
const CRITICAL = { severity: 'critical', file: 'src/rechner.ts', line: 3, description: 'Addition falsch', fix_suggestion: '+' };
const WARNING = { severity: 'warning', file: 'src/rechner.ts', line: 1, description: 'Name', fix_suggestion: '' };
const INFO = { severity: 'info', file: 'src/rechner.ts', line: 2, description: 'Kommentar', fix_suggestion: '' };

interface Row {
  name: string;
  replies?: Partial<Record<AgentRole, Reply[]>>;
  run?: Partial<PipelineRunOptions>;
  phases: PipelinePhase[];
  steps: string[];
  build: Partial<BuildProject>;
  storeErrors: string[];
  /** The exact messages of these roles, in call order. */
  messages?: Partial<Record<AgentRole, string[]>>;
  /** Text that the system prompt (or the message) of a role's n-th step holds, or with `not` lacks. */
  contexts?: Array<{ role: AgentRole; n: number; part?: 'system' | 'message'; has?: string[]; not?: string[] }>;
  /** Whether the passing tests were handed to the registry. */
  savedTests?: boolean;
}

const ALL_DONE = ['architect:done', 'coder:done', 'reviewer:done', 'tester:done', 'quality_checker:done'];

const rows: Row[] = [
  {
    name: 'plan read, files recorded, tests pass, quality report stored',
    phases: [...START, 'tester', 'quality_checker', 'done'],
    steps: ALL_DONE,
    build: {
      status: 'success',
      createdFiles: ['src/rechner.ts', 'src/rechner.test.ts'],
      modifiedFiles: ['src/rechner.ts'],
      retryCount: 0,
      errorSummary: undefined,
    },
    storeErrors: [],
    messages: {
      architect: [`Plane die Umsetzung folgender Aufgabe:\n\n${TASK}`],
      coder: [`Implementiere das Projekt nach diesem Architektur-Plan:\n\n${JSON.stringify(PLAN, null, 2)}\n\nOriginal-Aufgabe: ${TASK}`],
      reviewer: [
        `Pruefe den Code der fuer folgende Aufgabe geschrieben wurde:\n\n${TASK}\n\nErstellte/geaenderte Dateien: src/rechner.ts, src/rechner.test.ts, src/rechner.ts`,
      ],
      quality_checker: [
        `Fuehre einen umfassenden Quality-Check durch fuer:\n\n${TASK}\n\nDateien: src/rechner.ts, src/rechner.test.ts, src/rechner.ts\n\nPruefe: Security, Performance, Accessibility, Dependencies, Build-Health.`,
      ],
    },
    savedTests: true,
  },
  ...['0', ''].map(
    (answer): Row => ({
      name: `architect answer ${JSON.stringify(answer)}: no plan, the coder gets the plain task`,
      replies: { architect: [{ text: answer }], coder: [{ text: 'ok' }] },
      phases: [...START, 'tester', 'quality_checker', 'done'],
      steps: ALL_DONE,
      build: { status: 'success', createdFiles: [] },
      storeErrors: [],
      messages: {
        coder: [PLAIN_CODER],
        reviewer: [`Pruefe den Code der fuer folgende Aufgabe geschrieben wurde:\n\n${TASK}\n\nErstellte/geaenderte Dateien: Siehe Projektverzeichnis`],
      },
      contexts: [{ role: 'coder', n: 0, not: ['Architektur-Plan:'] }],
    }),
  ),
  {
    name: 'a critical review issue: one fix step of the coder with the critical issues only',
    replies: { reviewer: [{ text: `Befund: ${json({ summary: 's', issues: [WARNING, CRITICAL], approval: false })}` }] },
    phases: [...START, 'coder', 'tester', 'quality_checker', 'done'],
    steps: ['architect:done', 'coder:done', 'reviewer:done', 'coder:done', 'tester:done', 'quality_checker:done'],
    build: { status: 'success' },
    storeErrors: [],
    messages: {
      coder: [
        `Implementiere das Projekt nach diesem Architektur-Plan:\n\n${JSON.stringify(PLAN, null, 2)}\n\nOriginal-Aufgabe: ${TASK}`,
        `Der Code-Reviewer hat kritische Probleme gefunden. Bitte behebe sie:\n\n${JSON.stringify([CRITICAL], null, 2)}`,
      ],
    },
    contexts: [{ role: 'coder', n: 1, has: [`Review-Issues:\n${json([WARNING, CRITICAL])}`] }],
  },
  {
    name: 'review warnings and infos only: no fix step',
    replies: { reviewer: [{ text: json({ issues: [WARNING, INFO] }) }] },
    phases: [...START, 'tester', 'quality_checker', 'done'],
    steps: ALL_DONE,
    build: { status: 'success' },
    storeErrors: [],
  },
  {
    name: 'a structured failure, then a pass',
    replies: { tester: [{ text: json(FAIL) }, { text: json(PASS) }] },
    phases: [...START, 'tester', 'debugger', 'tester', 'quality_checker', 'done'],
    steps: ['architect:done', 'coder:done', 'reviewer:done', 'tester:done', 'debugger:done', 'tester:done', 'quality_checker:done'],
    build: { status: 'success', retryCount: 1, errorSummary: undefined },
    storeErrors: [FAILED_ONCE_STORE],
    messages: { debugger: [FAILURES_FORM] },
    contexts: [
      { role: 'debugger', n: 0, has: [`Test-Ergebnisse: 1/2 bestanden\nFehlgeschlagene Tests:\n${json([FAILURE])}`, `Fehler-Log (letzte 1):\n${FAILED_ONCE}`, 'Debug-Versuch: 1'] },
      { role: 'tester', n: 1, part: 'message', has: [`\n\nVorherige Fehler:\n${FAILED_ONCE}`] },
    ],
    savedTests: true,
  },
  {
    name: '"0 failed, 10 passed" without JSON counts as a failure; its first 500 characters go to the debugger',
    run: { maxRetries: 1 },
    replies: { tester: [{ text: LONG_ANSWER }] },
    phases: [...START, 'tester', 'debugger', 'error'],
    steps: ['architect:done', 'coder:done', 'reviewer:done', 'tester:done', 'debugger:done'],
    build: { status: 'error', retryCount: 1, errorSummary: undefined },
    storeErrors: [],
    messages: { debugger: [ERRORS_FORM + LONG_ANSWER.slice(0, 500)] },
  },
  {
    name: '"3 Tests fehlgeschlagen, 5 passed." without JSON: the failure word wins',
    run: { maxRetries: 1 },
    replies: { tester: [{ text: 'Ergebnis: 3 Tests fehlgeschlagen, 5 passed.' }] },
    phases: [...START, 'tester', 'debugger', 'error'],
    steps: ['architect:done', 'coder:done', 'reviewer:done', 'tester:done', 'debugger:done'],
    build: { status: 'error', retryCount: 1 },
    storeErrors: [],
    messages: { debugger: [`${ERRORS_FORM}Ergebnis: 3 Tests fehlgeschlagen, 5 passed.`] },
  },
  {
    name: '"All tests pass" without JSON succeeds; no tests are saved',
    replies: { tester: [{ text: 'All tests pass' }] },
    phases: [...START, 'tester', 'quality_checker', 'done'],
    steps: ALL_DONE,
    build: { status: 'success' },
    storeErrors: [],
    savedTests: false,
  },
  {
    name: 'all_passed false without failures: the debugger gets the error-log form, no failure block',
    run: { maxRetries: 1 },
    replies: { tester: [{ text: json({ all_passed: false, passed: 3, total_tests: 4 }) }] },
    phases: [...START, 'tester', 'debugger', 'error'],
    steps: ['architect:done', 'coder:done', 'reviewer:done', 'tester:done', 'debugger:done'],
    build: { status: 'error', retryCount: 1 },
    storeErrors: [],
    messages: { debugger: [ERRORS_FORM] },
    contexts: [{ role: 'debugger', n: 0, has: ['Test-Ergebnisse: 3/4 bestanden'], not: ['Fehlgeschlagene Tests:'] }],
  },
  {
    name: 'the failures of cycle 1 reach the debugger of cycle 2',
    run: { maxRetries: 2 },
    replies: { tester: [{ text: json(FAIL) }, { text: 'Es hakt noch an einer Stelle.' }] },
    phases: [...START, 'tester', 'debugger', 'tester', 'debugger', 'error'],
    steps: ['architect:done', 'coder:done', 'reviewer:done', 'tester:done', 'debugger:done', 'tester:done', 'debugger:done'],
    build: { status: 'error', retryCount: 2, errorSummary: FAILED_ONCE_STORE },
    storeErrors: [FAILED_ONCE_STORE],
    messages: { debugger: [FAILURES_FORM, FAILURES_FORM] },
    contexts: [{ role: 'debugger', n: 1, has: [`Fehler-Log (letzte 2):\n${FAILED_ONCE}\n---\nEs hakt noch an einer Stelle.`, 'Debug-Versuch: 2'] }],
  },
  {
    name: 'maxRetries 1: one debugger step, no second test, the run ends in "error"',
    run: { maxRetries: 1 },
    replies: { tester: [{ text: json(FAIL) }] },
    phases: [...START, 'tester', 'debugger', 'error'],
    steps: ['architect:done', 'coder:done', 'reviewer:done', 'tester:done', 'debugger:done'],
    build: { status: 'error', retryCount: 1, errorSummary: FAILED_ONCE_STORE },
    storeErrors: [FAILED_ONCE_STORE],
  },
  {
    name: 'blocking issues of the quality check: one debugger step, the run stays a success',
    replies: { quality_checker: [{ text: `Bericht ${json({ overall_score: 40, blocking_issues: ['SQL-Injection in query()'] })} Ende` }] },
    phases: [...START, 'tester', 'quality_checker', 'debugger', 'done'],
    steps: [...ALL_DONE, 'debugger:done'],
    build: { status: 'success', retryCount: 0 },
    storeErrors: [],
    messages: { debugger: [`Der Quality-Checker hat blocking Issues gefunden. Bitte behebe sie:\n\n${JSON.stringify(['SQL-Injection in query()'], null, 2)}`] },
  },
  {
    name: 'a role without a configured provider fails the run there, without a step',
    run: { agentProviders: { ...PROVIDERS, reviewer: 'nirgends' } },
    phases: [...START, 'error'],
    steps: ['architect:done', 'coder:done'],
    build: { status: 'error', errorSummary: 'Kein Provider "nirgends" fuer Agent "Code-Reviewer" konfiguriert' },
    storeErrors: ['Kein Provider "nirgends" fuer Agent "Code-Reviewer" konfiguriert'],
  },
  {
    name: 'a step that fails ends the run with its error',
    replies: { coder: [{ text: 'Ich beginne.', error: 'Verbindung verloren' }] },
    phases: ['architect', 'coder', 'error'],
    steps: ['architect:done', 'coder:error'],
    build: { status: 'error', errorSummary: 'Verbindung verloren' },
    storeErrors: ['Verbindung verloren'],
  },
  {
    name: 'a step whose loop reports an error and then done stays failed',
    replies: { coder: [{ text: 'Ich beginne.', error: 'Zeitlimit ueberschritten', doneAfterError: true }] },
    phases: ['architect', 'coder', 'error'],
    steps: ['architect:done', 'coder:error'],
    build: { status: 'error', errorSummary: 'Zeitlimit ueberschritten' },
    storeErrors: ['Zeitlimit ueberschritten'],
  },
  {
    name: 'a tool error goes into the context log only, cut at 300 characters; its path still counts',
    replies: { coder: [{ tools: [{ name: 'write_file', input: { path: '/gesperrt/a.ts' }, output: TOOL_ERROR, isError: true }] }] },
    phases: [...START, 'tester', 'quality_checker', 'done'],
    steps: ALL_DONE,
    build: { status: 'success', createdFiles: ['/gesperrt/a.ts'] },
    storeErrors: [],
    contexts: [{ role: 'reviewer', n: 0, has: [`Fehler-Log (letzte 1):\n${TOOL_ERROR.slice(0, 300)}`], not: [TOOL_ERROR.slice(0, 301)] }],
  },
];

describe('a pipeline run', () => {
  it.each(rows)('$name', async (row) => {
    loops.script(row.replies ?? {});
    const saveTest = vi.spyOn(registry, 'saveTest');
    await pipeline.run(options(row.run));

    expect(phases).toEqual(row.phases);
    expect(steps()).toEqual(row.steps);
    expect(state().isRunning).toBe(false);
    expect(pipeline.isRunning).toBe(false);
    expect(state().buildProjects).toHaveLength(1);
    // errorSummary is spelled out, so that an expected undefined means "left out".
    expect({ ...lastBuild(), errorSummary: lastBuild().errorSummary }).toMatchObject(row.build);
    expect(state().errorLog).toEqual(row.storeErrors);
    for (const [role, expected] of Object.entries(row.messages ?? {})) {
      expect(loops.of(role as AgentRole).map((c) => c.message), role).toEqual(expected);
    }
    for (const c of row.contexts ?? []) {
      const sent = loops.of(c.role)[c.n][c.part ?? 'system'];
      for (const text of c.has ?? []) expect(sent).toContain(text);
      for (const text of c.not ?? []) expect(sent).not.toContain(text);
    }
    if (row.savedTests !== undefined) expect(saveTest).toHaveBeenCalledTimes(row.savedTests ? 1 : 0);
  });

  it('gives every step its role, provider path, tools, limit, the run signal and the build project', async () => {
    const heart = vi.spyOn(heartService, 'buildSystemPrompt');
    await pipeline.run(options());

    const build = lastBuild();
    expect(build).toMatchObject({ id: expect.any(String), task: TASK, directory: BUILD_DIR, locationType: 'local', startedAt: T0, completedAt: T0 });
    const project: ProjectConfig = { id: build.id, name: `Build: ${TASK}`, location: { type: 'local', path: BUILD_DIR }, knowledge_generated: false };
    expect(useWorkspaceStore.getState().activeWorkspace?.projects?.at(-1)).toEqual(project);
    await until(() => JSON.stringify(shell.workspace('Werkstatt') ?? {}).includes(build.id), 'the saved workspace');
    expect(shell.hasDir(BUILD_DIR)).toBe(true);

    expect(loops.calls.map((c) => [c.role, c.path, c.providerId])).toEqual([
      ['architect', 'claude', 'claude'],
      ['coder', 'openai', 'deepseek'],
      ['reviewer', 'claude', 'claude'],
      ['tester', 'openai', 'deepseek'],
      ['quality_checker', 'openai', 'deepseek'],
    ]);
    for (const call of loops.calls) {
      const role = AGENT_ROLES[call.role];
      expect(call.project).toEqual(project);
      expect(call.options?.toolDefinitions).toEqual(getToolsForRole(role));
      expect(call.options?.maxIterations).toBe(role.maxIterations);
      expect(call.options?.externalSignal?.aborted).toBe(false);
    }
    expect(heart.mock.calls.every(([ws, known]) => ws === workspace && known === `=== Projekt: Werkstatt ===\n${knowledge}`)).toBe(true);
    const base = heartService.buildSystemPrompt(workspace, `=== Projekt: Werkstatt ===\n${knowledge}`);
    expect(loops.of('architect')[0].system).toBe(buildRolePrompt('architect', base, `Aufgabe: ${TASK}\nBuild-Verzeichnis: ${BUILD_DIR}`));

    expect(state().steps[0]).toEqual({
      id: expect.any(String),
      role: 'architect',
      agentName: AGENT_ROLES.architect.name,
      icon: AGENT_ROLES.architect.icon,
      status: 'done',
      startedAt: T0,
      completedAt: T0,
      content: DEFAULT_REPLIES.architect.text,
      toolCalls: [],
      provider: 'claude',
      model: 'claude-sonnet-4-6',
      retryCount: 0,
    });
    expect(state().steps[1].toolCalls[0]).toEqual({
      id: 'coder-1',
      name: 'write_file',
      input: { path: 'src/rechner.ts', content: 'x' },
      inputPreview: expect.any(String),
      status: 'done',
      startedAt: T0,
      output: 'Datei geschrieben: src/rechner.ts',
      isError: false,
      completedAt: T0,
    });
    expect(state().architectPlan).toEqual(PLAN);
    expect(state().qualityReport).toEqual({ overall_score: 90, blocking_issues: [] });
  });

  it('without project knowledge the policy prompt gets none', async () => {
    knowledge = '';
    const heart = vi.spyOn(heartService, 'buildSystemPrompt');
    await pipeline.run(options());
    expect(heart).toHaveBeenCalled();
    expect(heart.mock.calls.every(([, known]) => known === undefined)).toBe(true);
  });

  it('a remote project builds on its server; the workspace project points there', async () => {
    const remote: ProjectConfig = { id: 'r-1', name: 'Fern', location: { type: 'remote', server_id: 'srv-1', path: '/srv/app' }, knowledge_generated: false };
    await pipeline.run(options({ activeProject: remote }));
    const build = lastBuild();
    expect(build).toMatchObject({ locationType: 'remote', serverId: 'srv-1', directory: '~/morvik-builds/morvik-build-20261201-100000-rechner-modul-mit-addition' });
    expect(loops.calls[0].project?.location).toEqual({ type: 'remote', server_id: 'srv-1', path: build.directory });
  });

  it('a second run while one is under way does nothing', async () => {
    loops.script({ architect: [{ text: json(PLAN), delayMs: 1000 }] });
    const first = pipeline.run(options());
    await until(() => state().steps.length === 1, 'the architect step');
    await pipeline.run(options({ task: 'Noch etwas' }));
    expect(state().currentTask).toBe(TASK);
    expect(state().buildProjects).toHaveLength(1);
    await clock.advanceAsync(1000);
    await first;
    expect(lastBuild().status).toBe('success');
  });
});

describe('aborting', () => {
  it('during a step: the build is "aborted", the pipeline free at once, a newer run untouched by the first', async () => {
    loops.script({
      // The first run's architect answers only after the abort, with a write.
      architect: [
        { text: 'spaet', tools: [{ name: 'write_file', input: { path: 'alt.ts' } }], delayMs: 5000, ignoreAbort: true },
        { text: json(PLAN), delayMs: 10_000 },
      ],
    });
    const first = pipeline.run(options());
    await until(() => state().steps.length === 1, 'the first architect step');
    const firstBuild = lastBuild();

    pipeline.abort();
    expect(pipeline.isRunning).toBe(false);
    expect(pipeline.isAborted()).toBe(true);
    expect(state()).toMatchObject({ isRunning: false, pipelinePhase: 'error' });
    expect(lastBuild()).toMatchObject({ id: firstBuild.id, status: 'aborted', completedAt: T0 });
    expect(loops.calls[0].options?.externalSignal?.aborted).toBe(true);

    const second = pipeline.run(options({ task: 'Zweiter Lauf' }));
    expect(pipeline.isAborted()).toBe(false);
    await until(() => state().buildProjects.length === 2 && state().steps.length === 1, 'the second architect step');
    await clock.advanceAsync(5000); // the first run's late answer
    await first;
    expect(pipeline.isRunning).toBe(true);
    expect(state().createdFiles).toEqual([]);
    await clock.advanceAsync(5000);
    await second;

    expect(state().buildProjects.map((b) => b.status)).toEqual(['aborted', 'success']);
    expect(state().buildProjects[0]).toEqual({ ...firstBuild, status: 'aborted', completedAt: T0 });
    expect(state().createdFiles).toEqual(['src/rechner.ts', 'src/rechner.test.ts']);
    expect(state().steps.map((s) => s.role)).toEqual(['architect', 'coder', 'reviewer', 'tester', 'quality_checker']);
    expect(state().currentTask).toBe('Zweiter Lauf');
    expect(pipeline.isRunning).toBe(false);
    // The first run took no further step.
    expect(loops.calls.map((c) => c.role)).toEqual(['architect', 'architect', 'coder', 'reviewer', 'tester', 'quality_checker']);
  });

  it('during the quality check: the build stays "aborted", the phase "error", nothing more is recorded', async () => {
    loops.script({ quality_checker: [{ text: json({ blocking_issues: ['x'] }), delayMs: 1000 }] });
    const run = pipeline.run(options());
    await until(() => state().pipelinePhase === 'quality_checker' && state().steps.length === 5, 'the quality check');
    pipeline.abort();
    await run;
    expect(state()).toMatchObject({ isRunning: false, pipelinePhase: 'error', aborted: true, qualityReport: null });
    expect(lastBuild()).toMatchObject({ status: 'aborted', createdFiles: [], retryCount: 0 });
    expect(steps()).toEqual([...ALL_DONE.slice(0, -1), 'quality_checker:aborted']);
    expect(phases.at(-1)).toBe('error');
  });

  it('a step keeps its first outcome: a late answer after the abort does not turn it done', async () => {
    loops.script({ coder: [{ text: 'spaet', delayMs: 1000, ignoreAbort: true }] });
    const run = pipeline.run(options());
    await until(() => state().steps.length === 2, 'the coder step');
    pipeline.abort();
    expect(steps()).toEqual(['architect:done', 'coder:aborted']);
    await clock.advanceAsync(1000);
    await run;
    expect(steps()).toEqual(['architect:done', 'coder:aborted']);
    expect(state().steps[1].completedAt).toBe(T0);
  });

  it('with no run under way changes nothing: the last build and the phase stay', async () => {
    pipeline.abort();
    expect(state().pipelinePhase).toBe('idle');
    await pipeline.run(options());
    const before = { phase: state().pipelinePhase, builds: state().buildProjects };
    pipeline.abort();
    expect(state().pipelinePhase).toBe(before.phase);
    expect(state().buildProjects).toEqual(before.builds);
    expect(lastBuild().status).toBe('success');
  });
});

describe('a failure while preparing', () => {
  it('ends the run in "error" without a build; earlier builds stay; the next run goes ahead', async () => {
    await pipeline.run(options());
    const earlier = lastBuild();
    await saveBuildProjects();
    shell.failAlways('plugin:path|resolve_directory', 'Home-Ordner nicht erreichbar');
    await pipeline.run(options({ task: 'Zweiter Lauf' }));
    shell.clearFailures();

    expect(state()).toMatchObject({ isRunning: false, pipelinePhase: 'error', steps: [] });
    expect(state().errorLog).toEqual(['Build-Vorbereitung fehlgeschlagen: Home-Ordner nicht erreichbar']);
    expect(state().buildProjects).toEqual([earlier]);
    expect(pipeline.isRunning).toBe(false);

    await pipeline.run(options({ task: 'Dritter Lauf' }));
    expect(state().buildProjects.map((b) => [b.task, b.status])).toEqual([
      [TASK, 'success'],
      ['Dritter Lauf', 'success'],
    ]);
  });
});

describe('planning together', () => {
  const IDS = ['openai', 'deepseek', 'mistral'] as const;
  const fakes = new Map<string, FakeServer>();
  const participant = (id: string): DiscussionParticipant => ({ providerId: id, model: `${id}-m`, label: `${id} (${id}-m)` });
  const linked = (id: string): ProviderConnection => ({ ...connection(id, `${id}-m`), baseUrl: `${fakes.get(id)!.url}/v1` });

  beforeAll(async () => {
    for (const id of IDS) fakes.set(id, await startOpenAIFake({ idleMs: 120_000 }));
  });
  afterAll(async () => {
    await Promise.all([...fakes.values()].map((f) => f.stop()));
  });
  beforeEach(() => {
    for (const f of fakes.values()) f.reset();
    const all = IDS.map(linked);
    providerService.loadConnections(all);
    useProviderStore.setState({ connections: all });
  });

  it.each([
    [2, ['openai', 'deepseek', 'openai', 'deepseek', 'openai', 'deepseek', 'openai', 'deepseek']],
    [3, ['openai', 'deepseek', 'mistral', 'openai', 'deepseek', 'mistral', 'openai', 'deepseek']],
  ])('%i participants: the roles in turn', (count, expected) => {
    const roles = assignRoles(IDS.slice(0, count).map(participant));
    expect(Object.entries(roles)).toEqual(
      ['architect', 'coder', 'reviewer', 'tester', 'debugger', 'researcher', 'quality_checker', 'devops'].map((role, i) => [role, expected[i]]),
    );
  });

  it('discusses, then runs with the consensus under the task, the roles spread and 2 retries; resolves with the consensus', async () => {
    fakes.get('openai')!.script([{ text: 'Vorschlag A' }, { text: 'Kritik A' }, { text: 'Erst Modul, dann Tests.' }]);
    fakes.get('deepseek')!.script([{ text: 'Vorschlag B' }, { text: 'Kritik B' }]);
    const turns: DiscussionTurn[] = [];
    const consensus = await pipeline.runWithCollaborativePlanning({
      task: TASK,
      workspace,
      participants: [participant('openai'), participant('deepseek')],
      onPlanTurn: (t) => turns.push(t),
    });

    expect(consensus).toBe('Erst Modul, dann Tests.');
    expect(turns.map((t) => t.round)).toEqual([1, 1, 2, 2, 3]);
    const topic = `Plant dieses Projekt GEMEINSAM. Erstellt einen konkreten, umsetzbaren Plan (Architektur, benoetigte Dateien/Komponenten, Schritte, Tech-Stack, moegliche Stolpersteine):\n\n${TASK}`;
    expect(fakes.get('deepseek')!.requests[0].body.messages[1].content).toBe(`Aufgabe / Frage:\n${topic}\n\nGib deinen eigenen, unabhaengigen Loesungsvorschlag.`);
    const task = `${TASK}\n\n## Gemeinsam abgestimmter Plan (KI-Konsens):\nErst Modul, dann Tests.`;
    expect(state()).toMatchObject({ currentTask: task, maxRetries: 2, agentProviders: assignRoles([participant('openai'), participant('deepseek')]) });
    expect(lastBuild()).toMatchObject({ task, status: 'success' });
    expect(loops.calls.map((c) => [c.role, c.providerId])).toEqual([
      ['architect', 'openai'],
      ['coder', 'deepseek'],
      ['reviewer', 'openai'],
      ['tester', 'deepseek'],
      ['quality_checker', 'openai'],
    ]);
  });

  it('while a run is under way: the consensus comes back, nothing is built', async () => {
    loops.script({ architect: [{ text: json(PLAN), delayMs: 1000 }] });
    const running = pipeline.run(options({ agentProviders: assignRoles([participant('openai')]) }));
    await until(() => state().steps.length === 1, 'the architect step');
    fakes.get('openai')!.script([{ text: 'A' }, { text: 'K' }, { text: 'Einig.' }]);
    fakes.get('deepseek')!.script([{ text: 'B' }, { text: 'L' }]);
    const consensus = await pipeline.runWithCollaborativePlanning({ task: 'Anderes', workspace, participants: [participant('openai'), participant('deepseek')], maxRetries: 4 });
    expect(consensus).toBe('Einig.');
    expect(state().buildProjects).toHaveLength(1);
    expect(state().currentTask).toBe(TASK);
    await clock.advanceAsync(1000);
    await running;
  });

  it.each([
    ['fails', { status: 503, message: 'ueberlastet' }, 'ueberlastet'],
    ['answers nothing', { text: '' }, 'leere Antwort'],
  ])('a moderator that %s: rejected with the reason, nothing is built', async (_case, item, reason) => {
    fakes.get('openai')!.script([{ text: 'A' }, { text: 'KA' }, item as FakeItem]);
    fakes.get('deepseek')!.script([{ text: 'B' }, { text: 'KB' }]);
    const planned = pipeline.runWithCollaborativePlanning({ task: TASK, workspace, participants: [participant('openai'), participant('deepseek')] });
    await expect(planned).rejects.toThrow(`${noConsensusText(participant('openai').label, reason)} Die Bau-Pipeline wurde nicht gestartet.`);
    expect(state().pipelinePhase).toBe('idle');
    expect(state().buildProjects).toEqual([]);
    expect(loops.calls).toEqual([]);
  });

  it('fewer than two participants: rejected, no run', async () => {
    await expect(pipeline.runWithCollaborativePlanning({ task: TASK, workspace, participants: [participant('openai')] })).rejects.toThrow(TOO_FEW_PARTICIPANTS);
    expect(state().pipelinePhase).toBe('idle');
    expect(fakes.get('openai')!.requests).toHaveLength(0);
  });
});
