// In-memory doubles of every service the chat panel's send routes call. Each
// call is recorded; a route's callbacks are kept so a test can drive them.
import { vi } from 'vitest';
import type { AgentLoopCallbacks } from '../../agentLoop';
import type { ClaudeCliCallbacks } from '../../../ai/claudeCodeService';
import type { StreamCallbacks } from '../../../ai/providerService';
import type { ProviderMessage } from '../../../ai/wire';
import type { ChatServices, MakerTaskFields } from '../chatServices';
import type { ResumeRequest } from '../resumeQueue';

export interface StreamCall {
  providerId: string;
  messages: ProviderMessage[];
  callbacks: StreamCallbacks;
  model?: string;
}

export class FakeChatServices implements ChatServices {
  streams: StreamCall[] = [];
  aborted: string[] = [];
  loadedConnections: unknown[][] = [];
  cliRuns: Array<{ prompt: string; cwd: string; callbacks: ClaudeCliCallbacks; model: string }> = [];
  cliFound = true;
  cliAborts = 0;
  loopRuns: Array<{ kind: 'claude' | 'openai'; text: string; messages: ProviderMessage[]; providerId?: string; callbacks: AgentLoopCallbacks }> = [];
  loopRunning = false;
  loopAborts = 0;
  enqueued: ResumeRequest[] = [];
  limitWhen: (error: unknown) => boolean = () => false;
  runner: unknown = null;
  bridgeRequests: Array<{ text: string; folder: string }> = [];
  bridgeAnswer: Promise<string> = Promise.resolve('bridge answer');
  recall = '';
  briefing = '';
  editor = '';
  tasksCreated: MakerTaskFields[] = [];
  tasksCompleted: string[] = [];
  tasksUpdated: Array<{ id: string; fields: unknown }> = [];
  notifications: unknown[] = [];
  written = new Map<string, Uint8Array>();
  folders: string[] = [];
  writeFails = false;

  providers = {
    stream: (providerId: string, messages: ProviderMessage[], callbacks: StreamCallbacks, model?: string) => {
      this.streams.push({ providerId, messages, callbacks, model });
    },
    abort: (providerId: string) => void this.aborted.push(providerId),
    loadConnections: (connections: unknown[]) => void this.loadedConnections.push(connections),
    chat: async () => ({ content: 'generated' }),
  };

  claudeCode = {
    checkBinary: async () => {
      if (!this.cliFound) throw 'Claude Code CLI nicht gefunden. Bitte installiere Claude Code ueber VS Code oder npm.';
      return '/usr/bin/claude';
    },
    run: async (prompt: string, cwd: string, callbacks: ClaudeCliCallbacks, model: string) => {
      this.cliRuns.push({ prompt, cwd, callbacks, model });
    },
    abort: async () => {
      this.cliAborts++;
    },
    resetSession: () => {},
  };

  agentLoop = {
    get isRunning() {
      return fake.loopRunning;
    },
    runClaude: async (text: string, messages: ProviderMessage[], _c: unknown, callbacks: AgentLoopCallbacks) => {
      this.loopRuns.push({ kind: 'claude', text, messages, callbacks });
    },
    runOpenAI: async (text: string, messages: ProviderMessage[], _c: unknown, providerId: string, callbacks: AgentLoopCallbacks) => {
      this.loopRuns.push({ kind: 'openai', text, messages, providerId, callbacks });
    },
    abort: () => {
      this.loopAborts++;
    },
  };

  resumeQueue = {
    detectLimit: (error: unknown) => (this.limitWhen(error) ? { isLimit: true, waitMs: 120_000 } : { isLimit: false, waitMs: 0 }),
    enqueue: async (request: ResumeRequest) => {
      this.enqueued.push(request);
      return request;
    },
    setRunner: (runner: unknown) => {
      this.runner = runner;
    },
    start: vi.fn(),
  };

  selfBridge = {
    sendRequest: (text: string, folder: string) => {
      this.bridgeRequests.push({ text, folder });
      return this.bridgeAnswer;
    },
  };

  heart = {
    load: vi.fn(async () => 'policy'),
    buildSystemPrompt: vi.fn((_w: unknown, context?: string | null) => `SYSTEM${context ? `|${context}` : ''}`),
  };

  knowledge = {
    loadWorkspaceKnowledge: vi.fn(async () => ''),
    scanProject: vi.fn(async () => ({ success: false })),
  };

  proactiveRecall = async () => this.recall;
  buildProjectBriefing = async () => this.briefing;
  editorContext = () => this.editor;

  tasks = {
    createTask: async (fields: MakerTaskFields) => {
      this.tasksCreated.push(fields);
      return { id: `task-${this.tasksCreated.length}` };
    },
    loadTasks: async () => {},
    completeTask: async (id: string) => void this.tasksCompleted.push(id),
    updateTask: async (id: string, fields: unknown) => void this.tasksUpdated.push({ id, fields }),
  };

  getToolInputPreview = (name: string, input: Record<string, unknown>) => `${name}-preview:${String(input.path ?? '')}`;
  notify = (n: unknown) => void this.notifications.push(n);
  mkdir = async (path: string) => void this.folders.push(path);
  writeFile = async (path: string, bytes: Uint8Array) => {
    if (this.writeFails) throw new Error('Platte voll');
    this.written.set(path, bytes);
  };
}

// The agent loop's isRunning getter reads the instance made last.
let fake: FakeChatServices;
export function makeFakeChatServices(): FakeChatServices {
  fake = new FakeChatServices();
  return fake;
}
