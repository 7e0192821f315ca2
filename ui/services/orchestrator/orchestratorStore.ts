// The build orchestrator's store: the live state of the one pipeline run and
// the list of build projects, kept in ~/.morvik/builds.json.
//
// The list is written whole by `saveBuildProjects`, which the actions start
// without waiting; saves run one after another in the order they were
// started, so the newest list is the one that stays. A builds.json that
// cannot be read, is no JSON or holds no list is never overwritten unseen:
// before the first save its text is kept beside it as builds.json.defekt-<ms>,
// and when that copy cannot be made nothing is saved. Entries that cannot be
// read (no id, no known status, ...) are left out of the list and the file
// is kept the same way.
import { countOf } from '../../base/germanFormat';
import { create } from 'zustand';
import { getClock } from '../../base/clock';
import { fs, path } from '../../platform';
import { ensureMorvikDir, morvikDir } from '../morvikDir';
import { reportDamagedFile } from '../damagedFiles';
import { reportSaveFailure, reportSaveSuccess } from '../saveFailures';
import { onFinishSaves } from '../pendingSaves';
import { generateBuildDirName, outsideBuildsText, removableBuildDirectory } from '../../base/buildFolders';
import {
  BUILD_PROJECT_KEYS,
  DEFAULT_AGENT_PROVIDERS,
  type AgentProviders,
  type AgentRoleName,
  type BuildProject,
  type PipelinePhase,
  type PipelineStep,
  type PipelineToolCall,
} from '../../base/orchestratorTypes';

export type {
  AgentProviders,
  AgentRoleName,
  BuildProject,
  BuildStatus,
  PipelinePhase,
  PipelineStep,
  PipelineToolCall,
  StepStatus,
} from '../../base/orchestratorTypes';

export { generateBuildDirName };

const BUILDS_FILE = 'builds.json';
const ERROR_LOG_LIMIT = 50;
const DEFAULT_MAX_RETRIES = 5;

export interface OrchestratorRunFields {
  isRunning: boolean;
  currentTask: string | null;
  currentAgent: AgentRoleName | null;
  pipelinePhase: PipelinePhase;
  steps: PipelineStep[];
  retryCount: number;
  maxRetries: number;
  startedAt: number | null;
  completedAt: number | null;
  agentProviders: AgentProviders;
  architectPlan: unknown;
  createdFiles: string[];
  modifiedFiles: string[];
  reviewIssues: unknown[];
  testResults: Record<string, unknown> | null;
  qualityReport: Record<string, unknown> | null;
  errorLog: string[];
  researchNotes: string[];
  /** The current or last run was stopped by the user (its phase is then "error"). */
  aborted: boolean;
}

export interface OrchestratorState extends OrchestratorRunFields {
  buildProjects: BuildProject[];
  currentBuildId: string | null;

  startRun(task: string, agentProviders: AgentProviders, maxRetries: number): void;
  addStep(step: PipelineStep): void;
  updateStep(stepId: string, partial: Partial<PipelineStep>): void;
  appendStepText(stepId: string, text: string): void;
  addToolCallToStep(stepId: string, toolCall: PipelineToolCall): void;
  updateToolCallInStep(stepId: string, toolCallId: string, partial: Partial<PipelineToolCall>): void;
  setPhase(phase: PipelinePhase): void;
  setArchitectPlan(plan: unknown): void;
  setReviewIssues(issues: unknown[]): void;
  setTestResults(results: Record<string, unknown> | null): void;
  setQualityReport(report: Record<string, unknown> | null): void;
  addCreatedFile(path: string): void;
  addModifiedFile(path: string): void;
  addErrorLog(text: string): void;
  incrementRetry(): void;
  finishRun(success: boolean): void;
  abort(): void;
  reset(): void;
  registerBuild(build: BuildProject): void;
  updateBuild(buildId: string, partial: Partial<BuildProject>): void;
  removeBuild(buildId: string): void;
  setBuildProjects(list: BuildProject[]): void;
}

function initialRunFields(): OrchestratorRunFields {
  return {
    isRunning: false,
    currentTask: null,
    currentAgent: null,
    pipelinePhase: 'idle',
    steps: [],
    retryCount: 0,
    maxRetries: DEFAULT_MAX_RETRIES,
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
}

function changeStep(steps: PipelineStep[], stepId: string, change: (step: PipelineStep) => PipelineStep): PipelineStep[] {
  return steps.map((step) => (step.id === stepId ? change(step) : step));
}

function withPath(list: string[], file: string): string[] {
  return list.includes(file) ? list : [...list, file];
}

/** The build list with the current build changed, if it is still running: a build's outcome is set once. */
function endCurrentBuild(state: OrchestratorState, change: (build: BuildProject) => BuildProject): BuildProject[] {
  const id = state.currentBuildId;
  if (id === null) return state.buildProjects;
  return state.buildProjects.map((build) => (build.id === id && build.status === 'running' ? change(build) : build));
}

export const useOrchestratorStore = create<OrchestratorState>()((set, get) => ({
  ...initialRunFields(),
  buildProjects: [],
  currentBuildId: null,

  startRun: (task, agentProviders, maxRetries) =>
    set({
      ...initialRunFields(),
      isRunning: true,
      currentTask: task,
      pipelinePhase: 'architect',
      maxRetries,
      startedAt: getClock().now(),
      agentProviders: { ...agentProviders },
    }),

  addStep: (step) => set((s) => ({ steps: [...s.steps, step], currentAgent: step.role })),

  updateStep: (stepId, partial) => set((s) => ({ steps: changeStep(s.steps, stepId, (step) => ({ ...step, ...partial })) })),

  appendStepText: (stepId, text) =>
    set((s) => ({ steps: changeStep(s.steps, stepId, (step) => ({ ...step, content: step.content + text })) })),

  addToolCallToStep: (stepId, toolCall) =>
    set((s) => ({ steps: changeStep(s.steps, stepId, (step) => ({ ...step, toolCalls: [...step.toolCalls, toolCall] })) })),

  updateToolCallInStep: (stepId, toolCallId, partial) =>
    set((s) => ({
      steps: changeStep(s.steps, stepId, (step) => ({
        ...step,
        toolCalls: step.toolCalls.map((call) => (call.id === toolCallId ? { ...call, ...partial } : call)),
      })),
    })),

  setPhase: (phase) => set({ pipelinePhase: phase }),
  setArchitectPlan: (plan) => set({ architectPlan: plan }),
  setReviewIssues: (issues) => set({ reviewIssues: issues }),
  setTestResults: (results) => set({ testResults: results }),
  setQualityReport: (report) => set({ qualityReport: report }),

  addCreatedFile: (file) => set((s) => ({ createdFiles: withPath(s.createdFiles, file) })),
  addModifiedFile: (file) => set((s) => ({ modifiedFiles: withPath(s.modifiedFiles, file) })),

  addErrorLog: (text) => set((s) => ({ errorLog: [...s.errorLog, text].slice(-ERROR_LOG_LIMIT) })),

  incrementRetry: () => set((s) => ({ retryCount: s.retryCount + 1 })),

  finishRun: (success) => {
    const now = getClock().now();
    const s = get();
    const buildProjects = endCurrentBuild(s, (build) => {
      const ended: BuildProject = {
        ...build,
        status: success ? 'success' : 'error',
        completedAt: now,
        createdFiles: [...s.createdFiles],
        modifiedFiles: [...s.modifiedFiles],
        retryCount: s.retryCount,
      };
      if (!success && s.errorLog.length > 0) ended.errorSummary = s.errorLog[s.errorLog.length - 1];
      return ended;
    });
    set({
      buildProjects,
      isRunning: false,
      currentAgent: null,
      pipelinePhase: success ? 'done' : 'error',
      completedAt: now,
    });
    void saveBuildProjects(buildProjects);
  },

  abort: () => {
    const now = getClock().now();
    const s = get();
    const buildProjects = endCurrentBuild(s, (build) => ({ ...build, status: 'aborted', completedAt: now }));
    // A step still running is stopped with the run; a step that ended keeps its outcome.
    const steps = s.steps.map((step): PipelineStep => (step.status === 'running' ? { ...step, status: 'aborted', completedAt: now } : step));
    set({ buildProjects, steps, isRunning: false, currentAgent: null, pipelinePhase: 'error', aborted: true, completedAt: now });
    void saveBuildProjects(buildProjects);
  },

  reset: () => set({ ...initialRunFields(), currentBuildId: null }),

  registerBuild: (build) => set((s) => ({ buildProjects: [...s.buildProjects, build], currentBuildId: build.id })),

  updateBuild: (buildId, partial) =>
    set((s) => ({ buildProjects: s.buildProjects.map((build) => (build.id === buildId ? { ...build, ...partial } : build)) })),

  removeBuild: (buildId) => {
    const buildProjects = get().buildProjects.filter((build) => build.id !== buildId);
    set({ buildProjects });
    void saveBuildProjects(buildProjects);
  },

  setBuildProjects: (list) => set({ buildProjects: list }),
}));

// ---- builds.json ----

/** A builds.json found unusable at load, to be kept beside itself before anything is saved over it. */
let damaged: { file: string; text: string | null } | null = null;
let saveQueue: Promise<void> = Promise.resolve();

function describe(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

async function buildsFilePath(): Promise<string> {
  return path.join(await morvikDir(), BUILDS_FILE);
}

/** A build project with its keys in the file's order; absent fields left out, other keys kept behind. */
function inFileOrder(build: BuildProject): Record<string, unknown> {
  const record = build as unknown as Record<string, unknown>;
  const ordered: Record<string, unknown> = {};
  for (const key of BUILD_PROJECT_KEYS) if (record[key] !== undefined) ordered[key] = record[key];
  for (const [key, value] of Object.entries(record)) if (!(key in ordered)) ordered[key] = value;
  return ordered;
}

const KEPT_ON_SAVE = 'beim naechsten Speichern wird die Datei als builds.json.defekt-<Zeit> daneben aufbewahrt.';

function markDamaged(file: string, text: string | null, problem: string, meanwhile = `Die Build-Liste beginnt leer; ${KEPT_ON_SAVE}`): void {
  damaged = { file, text };
  console.warn(`[Orchestrator] builds.json ist beschaedigt (${problem}) und wird vor dem naechsten Speichern aufbewahrt`);
  reportDamagedFile({ file, keptAt: file, meanwhile });
}

const BUILD_STATUSES: readonly unknown[] = ['running', 'success', 'error', 'aborted'];
const isText = (value: unknown): value is string => typeof value === 'string';
const isTextList = (value: unknown): boolean => Array.isArray(value) && value.every(isText);

/** An entry the list, the run's end and the merge can work with. */
function readableBuild(value: unknown): value is BuildProject {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const b = value as Record<string, unknown>;
  return (
    isText(b.id) &&
    b.id !== '' &&
    BUILD_STATUSES.includes(b.status) &&
    isText(b.task) &&
    isText(b.directory) &&
    (b.locationType === 'local' || b.locationType === 'remote') &&
    typeof b.startedAt === 'number' &&
    Number.isFinite(b.startedAt) &&
    isTextList(b.createdFiles) &&
    isTextList(b.modifiedFiles)
  );
}

/** Keeps the damaged file's text beside it; throws when that is not possible (then nothing may be saved). */
async function keepDamagedCopy(found: { file: string; text: string | null }): Promise<void> {
  let text = found.text;
  if (text === null) {
    try {
      text = await fs.readTextFile(found.file);
    } catch (err) {
      throw new Error(`${found.file} ist nicht lesbar und wird nicht ueberschrieben (${describe(err)})`);
    }
  }
  const copy = `${found.file}.defekt-${getClock().now()}`;
  try {
    await fs.writeTextFile(copy, text);
  } catch (err) {
    throw new Error(`Kopie ${copy} der beschaedigten Datei fehlgeschlagen, ${found.file} wird nicht ueberschrieben (${describe(err)})`);
  }
  console.warn(`[Orchestrator] Beschaedigte builds.json aufbewahrt als ${copy}`);
}

/** Reads builds.json into the store; a missing or unusable file leaves the store as it is. Never rejects. */
export async function loadBuildProjects(): Promise<void> {
  try {
    const file = await buildsFilePath();
    if (!(await fs.exists(file))) {
      damaged = null;
      return;
    }
    let text: string;
    try {
      text = await fs.readTextFile(file);
    } catch (err) {
      markDamaged(file, null, describe(err));
      return;
    }
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch (err) {
      markDamaged(file, text, `kein gueltiges JSON: ${describe(err)}`);
      return;
    }
    if (!Array.isArray(value)) {
      markDamaged(file, text, 'keine Liste');
      return;
    }
    const readable = value.filter(readableBuild);
    if (readable.length < value.length) {
      const numbers = value.flatMap((entry, i) => (readableBuild(entry) ? [] : [i + 1]));
      const entries = countOf(numbers.length, 'unlesbarer Eintrag', 'unlesbare Eintraege');
      const shown = numbers.length === 1 ? 'wird' : 'werden';
      markDamaged(file, text, `${entries}: Nr. ${numbers.join(', ')}`, `${entries} (Nr. ${numbers.join(', ')}) ${shown} nicht angezeigt; ${KEPT_ON_SAVE}`);
    } else {
      damaged = null;
    }
    useOrchestratorStore.getState().setBuildProjects(readable);
  } catch {
    // Without a home folder there is nothing to load; the list stays as it is.
  }
}

async function writeBuildsFile(list: BuildProject[]): Promise<void> {
  try {
    const dir = await ensureMorvikDir();
    const file = path.join(dir, BUILDS_FILE);
    const found = damaged;
    if (found) {
      await keepDamagedCopy(found);
      if (damaged === found) damaged = null;
    }
    await fs.writeTextFile(file, JSON.stringify(list.map(inFileOrder), null, 2));
    reportSaveSuccess('builds');
  } catch (err) {
    console.error('Build-Projekte konnten nicht gespeichert werden:', err);
    reportSaveFailure('builds', err);
  }
}

/**
 * Writes the given list, or the store's build projects, whole to builds.json.
 * Resolves when this save (and every one started before it) is done; a
 * failure is logged, never thrown.
 */
export function saveBuildProjects(list?: BuildProject[]): Promise<void> {
  const snapshot = list ?? useOrchestratorStore.getState().buildProjects;
  const run = saveQueue.then(() => writeBuildsFile(snapshot));
  saveQueue = run;
  return run;
}

onFinishSaves(() => saveQueue);

/**
 * Removes a build's folder with everything below it, if it exists. Only a
 * folder "morvik-build-..." directly inside {home}/morvik-builds is removed;
 * any other path is refused. A failure is logged and thrown on.
 */
export async function deleteBuildDirectory(directory: string): Promise<void> {
  try {
    const target = removableBuildDirectory(directory, await path.homeDir());
    if (target === null) throw new Error(outsideBuildsText(directory));
    if (await fs.exists(target)) await fs.remove(target, { recursive: true });
  } catch (err) {
    console.error('Build-Verzeichnis konnte nicht geloescht werden:', err);
    throw err;
  }
}
