// The orchestrator store's actions over the in-memory shell and the manual
// clock: what each changes, and which of them start a save of builds.json.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { DEFAULT_AGENT_PROVIDERS, type BuildProject, type PipelineStep, type PipelineToolCall } from '../../base/orchestratorTypes';
import { setTransport } from '../../platform';
import { MemoryShell } from '../../platform/testing/memoryShell';
import { useOrchestratorStore, type OrchestratorState } from './orchestratorStore';

const T0 = Date.parse('2026-12-01T10:00:00.000Z');
const T1 = T0 + 60_000;
const BUILDS_FILE = '/home/tester/.morvik/builds.json';

function build(over: Partial<BuildProject> = {}): BuildProject {
  return {
    id: 'b-1',
    task: 'Todo-App',
    directory: '/home/tester/morvik-builds/morvik-build-20261201-100000-todo-app',
    locationType: 'local',
    agentProviders: { ...DEFAULT_AGENT_PROVIDERS },
    status: 'running',
    startedAt: T0,
    createdFiles: [],
    modifiedFiles: [],
    retryCount: 0,
    ...over,
  };
}

function step(over: Partial<PipelineStep> = {}): PipelineStep {
  return {
    id: 's-1',
    role: 'architect',
    agentName: 'Architekt',
    icon: 'A',
    status: 'running',
    startedAt: T0,
    content: '',
    toolCalls: [],
    provider: 'claude',
    model: 'claude-sonnet-4-6',
    retryCount: 0,
    ...over,
  };
}

const toolCall = (over: Partial<PipelineToolCall> = {}): PipelineToolCall => ({
  id: 't-1',
  name: 'write_file',
  input: { path: 'a.ts' },
  inputPreview: 'a.ts',
  status: 'running',
  startedAt: T0,
  ...over,
});

const INITIAL_RUN = {
  isRunning: false,
  currentTask: null,
  currentAgent: null,
  pipelinePhase: 'idle',
  steps: [],
  retryCount: 0,
  maxRetries: 5,
  startedAt: null,
  completedAt: null,
  agentProviders: { ...DEFAULT_AGENT_PROVIDERS },
  architectPlan: null,
  createdFiles: [],
  modifiedFiles: [],
  reviewIssues: [],
  testResults: null,
  qualityReport: null,
  errorLog: [],
  researchNotes: [],
  aborted: false,
};

/** A run in the middle of its work: every run field off its initial value. */
const MID_RUN: Partial<OrchestratorState> = {
  isRunning: true,
  currentTask: 'Alte Aufgabe',
  currentAgent: 'tester',
  pipelinePhase: 'tester',
  steps: [step()],
  retryCount: 2,
  maxRetries: 3,
  startedAt: T0,
  completedAt: null,
  agentProviders: { ...DEFAULT_AGENT_PROVIDERS, coder: 'openai' },
  architectPlan: { files: ['a.ts'] },
  createdFiles: ['/p/a.ts'],
  modifiedFiles: ['/p/b.ts'],
  reviewIssues: [{ severity: 'high' }],
  testResults: { passed: false },
  qualityReport: { overall: 'warn' },
  errorLog: ['Test fehlgeschlagen: a', 'Test fehlgeschlagen: b'],
  researchNotes: ['Notiz'],
  aborted: true,
  buildProjects: [build()],
  currentBuildId: 'b-1',
};

const pristine = useOrchestratorStore.getState();
let shell: MemoryShell;

beforeEach(() => {
  shell = new MemoryShell();
  setTransport(shell.transport);
  setClock(new ManualClock(T0));
  useOrchestratorStore.setState(pristine, true);
});
afterEach(() => {
  setClock(null);
  vi.restoreAllMocks();
});

const pick = (keys: string[]) => Object.fromEntries(keys.map((k) => [k, (useOrchestratorStore.getState() as any)[k]]));

interface ActionCase {
  name: string;
  given?: Partial<OrchestratorState>;
  act: (s: OrchestratorState) => void;
  want: Record<string, unknown>;
  saves: boolean;
}

const cases: ActionCase[] = [
  {
    name: 'startRun resets the run fields and keeps the builds',
    given: MID_RUN,
    act: (s) => s.startRun('Neue Aufgabe', { coder: 'deepseek' }, 7),
    want: {
      ...INITIAL_RUN,
      isRunning: true,
      currentTask: 'Neue Aufgabe',
      pipelinePhase: 'architect',
      maxRetries: 7,
      startedAt: T1,
      agentProviders: { coder: 'deepseek' },
      buildProjects: [build()],
      currentBuildId: 'b-1',
    },
    saves: false,
  },
  {
    name: 'addStep appends the step and names its role the current agent',
    given: { steps: [step()], currentAgent: 'architect' },
    act: (s) => s.addStep(step({ id: 's-2', role: 'coder', agentName: 'Programmierer' })),
    want: { steps: [step(), step({ id: 's-2', role: 'coder', agentName: 'Programmierer' })], currentAgent: 'coder' },
    saves: false,
  },
  {
    name: 'updateStep merges into that step only',
    given: { steps: [step(), step({ id: 's-2' })] },
    act: (s) => s.updateStep('s-2', { status: 'done', completedAt: T1, content: 'Fertig' }),
    want: { steps: [step(), step({ id: 's-2', status: 'done', completedAt: T1, content: 'Fertig' })] },
    saves: false,
  },
  {
    name: 'appendStepText appends to the content',
    given: { steps: [step({ content: 'Hal' }), step({ id: 's-2' })] },
    act: (s) => s.appendStepText('s-1', 'lo'),
    want: { steps: [step({ content: 'Hallo' }), step({ id: 's-2' })] },
    saves: false,
  },
  {
    name: 'tool calls are added in order and updated by id',
    given: { steps: [step({ toolCalls: [toolCall()] })] },
    act: (s) => {
      s.addToolCallToStep('s-1', toolCall({ id: 't-2', name: 'read_file' }));
      s.updateToolCallInStep('s-1', 't-1', { status: 'done', output: 'ok', isError: false, completedAt: T1 });
    },
    want: {
      steps: [
        step({
          toolCalls: [toolCall({ status: 'done', output: 'ok', isError: false, completedAt: T1 }), toolCall({ id: 't-2', name: 'read_file' })],
        }),
      ],
    },
    saves: false,
  },
  {
    name: 'file lists hold each path once, in first-seen order',
    act: (s) => {
      for (const f of ['/p/a.ts', '/p/b.ts', '/p/a.ts']) s.addCreatedFile(f);
      for (const f of ['/p/c.ts', '/p/c.ts']) s.addModifiedFile(f);
    },
    want: { createdFiles: ['/p/a.ts', '/p/b.ts'], modifiedFiles: ['/p/c.ts'] },
    saves: false,
  },
  {
    name: 'the 51st error entry drops the oldest',
    given: { errorLog: Array.from({ length: 50 }, (_, i) => `Fehler ${i + 1}`) },
    act: (s) => s.addErrorLog('Fehler 51'),
    want: { errorLog: Array.from({ length: 50 }, (_, i) => `Fehler ${i + 2}`) },
    saves: false,
  },
  {
    name: 'setters, phase and retry counter',
    act: (s) => {
      s.setPhase('debugger');
      s.setArchitectPlan({ files: [] });
      s.setReviewIssues([{ issue: 'x' }]);
      s.setTestResults({ passed: true });
      s.setQualityReport({ overall: 'pass' });
      s.incrementRetry();
      s.incrementRetry();
    },
    want: {
      pipelinePhase: 'debugger',
      architectPlan: { files: [] },
      reviewIssues: [{ issue: 'x' }],
      testResults: { passed: true },
      qualityReport: { overall: 'pass' },
      retryCount: 2,
    },
    saves: false,
  },
  {
    name: 'finishRun(true) records success with the files and retries, no error summary',
    given: MID_RUN,
    act: (s) => s.finishRun(true),
    want: {
      isRunning: false,
      currentAgent: null,
      pipelinePhase: 'done',
      completedAt: T1,
      currentBuildId: 'b-1',
      steps: [step()],
      buildProjects: [
        build({ status: 'success', completedAt: T1, createdFiles: ['/p/a.ts'], modifiedFiles: ['/p/b.ts'], retryCount: 2 }),
      ],
    },
    saves: true,
  },
  {
    name: 'finishRun(false) takes the newest error entry as summary',
    given: MID_RUN,
    act: (s) => s.finishRun(false),
    want: {
      isRunning: false,
      pipelinePhase: 'error',
      completedAt: T1,
      buildProjects: [
        build({
          status: 'error',
          completedAt: T1,
          createdFiles: ['/p/a.ts'],
          modifiedFiles: ['/p/b.ts'],
          retryCount: 2,
          errorSummary: 'Test fehlgeschlagen: b',
        }),
      ],
    },
    saves: true,
  },
  {
    name: 'finishRun(false) with an empty error log leaves the summary out',
    given: { ...MID_RUN, errorLog: [], aborted: false },
    act: (s) => s.finishRun(false),
    want: {
      pipelinePhase: 'error',
      aborted: false,
      buildProjects: [build({ status: 'error', completedAt: T1, createdFiles: ['/p/a.ts'], modifiedFiles: ['/p/b.ts'], retryCount: 2 })],
    },
    saves: true,
  },
  {
    name: 'abort marks the build, the run and the running step aborted; ended steps and the files stay',
    given: { ...MID_RUN, aborted: false, steps: [step({ id: 's-0', status: 'error', completedAt: T0 + 1, error: 'weg' }), step()] },
    act: (s) => s.abort(),
    want: {
      isRunning: false,
      currentAgent: null,
      pipelinePhase: 'error',
      aborted: true,
      completedAt: T1,
      currentBuildId: 'b-1',
      createdFiles: ['/p/a.ts'],
      steps: [step({ id: 's-0', status: 'error', completedAt: T0 + 1, error: 'weg' }), step({ status: 'aborted', completedAt: T1 })],
      buildProjects: [build({ status: 'aborted', completedAt: T1 })],
    },
    saves: true,
  },
  {
    name: 'finishRun with no current build changes only the run and still saves',
    given: { ...MID_RUN, currentBuildId: null },
    act: (s) => s.finishRun(true),
    want: { isRunning: false, pipelinePhase: 'done', completedAt: T1, buildProjects: [build()], currentBuildId: null },
    saves: true,
  },
  {
    name: 'finishRun on a build already finished leaves it as it is',
    given: { ...MID_RUN, buildProjects: [build({ status: 'success', completedAt: T0 + 5 })] },
    act: (s) => s.finishRun(false),
    want: { pipelinePhase: 'error', buildProjects: [build({ status: 'success', completedAt: T0 + 5 })] },
    saves: true,
  },
  {
    name: 'abort on a build already finished leaves it as it is',
    given: { ...MID_RUN, buildProjects: [build({ status: 'success', completedAt: T0 + 5 })] },
    act: (s) => s.abort(),
    want: { pipelinePhase: 'error', isRunning: false, buildProjects: [build({ status: 'success', completedAt: T0 + 5 })] },
    saves: true,
  },
  {
    name: 'reset returns every run field and clears the current build, keeping the list',
    given: { ...MID_RUN, pipelinePhase: 'done', isRunning: false },
    act: (s) => s.reset(),
    want: { ...INITIAL_RUN, buildProjects: [build()], currentBuildId: null },
    saves: false,
  },
  {
    name: 'registerBuild appends and makes it current, without saving',
    given: { buildProjects: [build()], currentBuildId: 'b-1' },
    act: (s) => s.registerBuild(build({ id: 'b-2' })),
    want: { buildProjects: [build(), build({ id: 'b-2' })], currentBuildId: 'b-2' },
    saves: false,
  },
  {
    name: 'updateBuild merges, setBuildProjects replaces, neither saves',
    given: { buildProjects: [build()] },
    act: (s) => {
      s.setBuildProjects([build(), build({ id: 'b-2' })]);
      useOrchestratorStore.getState().updateBuild('b-2', { createdFiles: ['/x'] });
    },
    want: { buildProjects: [build(), build({ id: 'b-2', createdFiles: ['/x'] })] },
    saves: false,
  },
  {
    name: 'removeBuild removes it and saves',
    given: { buildProjects: [build(), build({ id: 'b-2' })] },
    act: (s) => s.removeBuild('b-1'),
    want: { buildProjects: [build({ id: 'b-2' })] },
    saves: true,
  },
];

describe('useOrchestratorStore actions', () => {
  it('starts with the initial run fields and no builds', () => {
    expect(pick(Object.keys(INITIAL_RUN))).toEqual(INITIAL_RUN);
    expect(pick(['buildProjects', 'currentBuildId'])).toEqual({ buildProjects: [], currentBuildId: null });
  });

  it.each(cases)('$name', async ({ given, act, want, saves }) => {
    if (given) useOrchestratorStore.setState(structuredClone(given));
    setClock(new ManualClock(T1));
    act(useOrchestratorStore.getState());
    expect(pick(Object.keys(want))).toEqual(want);
    await settle();
    const written = shell.callsOf('plugin:fs|write_text_file').filter((c) => c.args.path === BUILDS_FILE);
    expect(written.length).toBe(saves ? 1 : 0);
    if (saves) expect(JSON.parse(shell.readFile(BUILDS_FILE)!)).toEqual(useOrchestratorStore.getState().buildProjects);
  });

  it('reset restores the default assignment as a copy', () => {
    const s = useOrchestratorStore.getState();
    s.startRun('x', { coder: 'openai' }, 1);
    s.reset();
    const providers = useOrchestratorStore.getState().agentProviders;
    expect(providers).toEqual(DEFAULT_AGENT_PROVIDERS);
    expect(providers).not.toBe(DEFAULT_AGENT_PROVIDERS);
  });
});
