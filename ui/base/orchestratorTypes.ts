// The build orchestrator's records: the agent roles a pipeline knows, the
// steps and tool calls of a run, and the build project kept in builds.json.

/** The roles a pipeline and its views know, in this order. */
export const AGENT_ROLE_NAMES = [
  'architect',
  'coder',
  'reviewer',
  'tester',
  'debugger',
  'researcher',
  'quality_checker',
  'devops',
] as const;

export type AgentRoleName = (typeof AGENT_ROLE_NAMES)[number];

/** Role name -> provider id. */
export type AgentProviders = Record<string, string>;

/** Every role on "claude": a new store's assignment and what a reset restores. */
export const DEFAULT_AGENT_PROVIDERS: Readonly<Record<AgentRoleName, string>> = Object.freeze({
  architect: 'claude',
  coder: 'claude',
  reviewer: 'claude',
  tester: 'claude',
  debugger: 'claude',
  researcher: 'claude',
  quality_checker: 'claude',
  devops: 'claude',
});

/** "idle" until a run starts; a role while its step runs; "done" or "error" at the end. */
export type PipelinePhase =
  | 'idle'
  | 'architect'
  | 'coder'
  | 'reviewer'
  | 'tester'
  | 'debugger'
  | 'researcher'
  | 'quality_checker'
  | 'done'
  | 'error';

export type RunItemStatus = 'running' | 'done' | 'error';

/** A step also ends "aborted" when its run is stopped while it runs. */
export type StepStatus = RunItemStatus | 'aborted';

/** One tool call of a step. */
export interface PipelineToolCall {
  id: string;
  name: string;
  input: Record<string, unknown>;
  inputPreview: string;
  status: RunItemStatus;
  startedAt: number;
  output?: string;
  isError?: boolean;
  completedAt?: number;
}

/** One agent run inside a pipeline run (a card of the timeline). */
export interface PipelineStep {
  id: string;
  role: AgentRoleName;
  agentName: string;
  icon: string;
  status: StepStatus;
  startedAt: number;
  completedAt?: number;
  content: string;
  toolCalls: PipelineToolCall[];
  provider: string;
  model: string;
  retryCount: number;
  error?: string;
}

export type BuildStatus = 'running' | 'success' | 'error' | 'aborted';

/** One build run, kept for good in ~/.morvik/builds.json. */
export interface BuildProject {
  id: string;
  task: string;
  directory: string;
  locationType: 'local' | 'remote';
  /** Only for remote builds: the server that holds the folder. */
  serverId?: string;
  agentProviders: AgentProviders;
  status: BuildStatus;
  startedAt: number;
  createdFiles: string[];
  modifiedFiles: string[];
  retryCount: number;
  /** Absent while running. */
  completedAt?: number;
  /** Only for failed runs with a non-empty error log. */
  errorSummary?: string;
}

/** The keys of a build project in the order builds.json writes them. */
export const BUILD_PROJECT_KEYS: readonly (keyof BuildProject)[] = [
  'id',
  'task',
  'directory',
  'locationType',
  'serverId',
  'agentProviders',
  'status',
  'startedAt',
  'createdFiles',
  'modifiedFiles',
  'retryCount',
  'completedAt',
  'errorSummary',
];
