// Everything the chat panel's send routes call outside the chat: providers,
// the Claude Code tool, the agent loop, the resume queue, the policy and
// prompt services, memory, tasks and the file system. Tests swap the whole
// set with setChatServices.
import { chatAgentLoop, type AgentLoopCallbacks } from '../agentLoop';
import { claudeCodeService, type ClaudeCliCallbacks } from '../../ai/claudeCodeService';
import { editorContextProvider } from '../../ai/editorContextProvider';
import { heartService } from '../../ai/heartService';
import { knowledgeService } from '../../ai/knowledgeService';
import { buildProjectBriefing } from '../../ai/projectBriefing';
import type { ProviderConnection } from '../../ai/providers';
import { providerService, type StreamCallbacks } from '../../ai/providerService';
import { selfBridgeService } from '../../ai/selfBridgeService';
import type { ProviderMessage } from '../../ai/wire';
import { useNotificationStore, type NotificationInput } from '../../services/notifications';
import { taskService, type NewTask } from '../../services/hub/taskService';
import { useTaskStore } from '../../services/hub/taskStore';
import { fs } from '../../platform';
import { getToolInputPreview } from '../../tools/toolPreview';
import type { ProjectConfig, WorkspaceConfig } from '../../base/workspaceTypes';
import { resumeQueue, type ResumeJob, type ResumeRequest } from './resumeQueue';

export interface MakerTaskFields {
  title: string;
  description: string;
  status?: string;
  priority?: number;
  source?: string;
}

export interface ChatServices {
  providers: {
    stream(providerId: string, messages: ProviderMessage[], callbacks: StreamCallbacks, model?: string): void;
    abort(providerId: string): void;
    loadConnections(connections: ProviderConnection[]): void;
    chat(providerId: string, messages: ProviderMessage[]): Promise<{ content: string }>;
  };
  claudeCode: {
    checkBinary(): Promise<unknown>;
    run(prompt: string, cwd: string, callbacks: ClaudeCliCallbacks, model: string): Promise<void>;
    abort(): Promise<void>;
    resetSession(): void;
  };
  agentLoop: {
    readonly isRunning: boolean;
    runClaude(text: string, messages: ProviderMessage[], connection: ProviderConnection, callbacks: AgentLoopCallbacks): Promise<void>;
    runOpenAI(
      text: string,
      messages: ProviderMessage[],
      connection: ProviderConnection,
      providerId: string,
      callbacks: AgentLoopCallbacks,
    ): Promise<void>;
    abort(): void;
  };
  resumeQueue: {
    detectLimit(error: unknown): { isLimit: boolean; waitMs: number };
    enqueue(request: ResumeRequest): Promise<unknown>;
    setRunner(runner: ((job: ResumeJob) => boolean | Promise<boolean>) | null): void;
    start(): void;
  };
  selfBridge: { sendRequest(text: string, folder: string): Promise<string> };
  heart: {
    load(): Promise<unknown>;
    buildSystemPrompt(workspace: WorkspaceConfig, projectKnowledge?: string | null): string;
  };
  knowledge: {
    loadWorkspaceKnowledge(workspace: WorkspaceConfig): Promise<string>;
    scanProject(
      workspace: WorkspaceConfig,
      project: ProjectConfig,
      generate: (prompt: string) => Promise<string>,
    ): Promise<{ success: boolean; files?: number; filesGenerated?: number }>;
  };
  proactiveRecall(text: string, workspaceName: string): Promise<string>;
  buildProjectBriefing(workspaceName: string, localPath: string | undefined): Promise<string>;
  editorContext(): string;
  tasks: {
    createTask(fields: MakerTaskFields): Promise<{ id: string } | null>;
    loadTasks(): Promise<void>;
    completeTask(id: string): Promise<void>;
    updateTask(id: string, fields: { status: string; description: string }): Promise<void>;
  };
  getToolInputPreview(name: string, input: Record<string, unknown>): string;
  notify(notification: NotificationInput): void;
  mkdir(path: string): Promise<void>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
}

// Parts of the task store that are still being built are reached only when present.
type MaybeTaskStore = {
  loadTasks?: () => Promise<void>;
  completeTask?: (id: string) => Promise<void>;
  updateTask?: (id: string, fields: { status: string; description: string }) => Promise<void>;
};

export const defaultChatServices: ChatServices = {
  providers: providerService,
  claudeCode: claudeCodeService,
  agentLoop: chatAgentLoop,
  resumeQueue,
  selfBridge: selfBridgeService,
  heart: heartService,
  knowledge: {
    loadWorkspaceKnowledge: (workspace) => knowledgeService.loadWorkspaceKnowledge(workspace),
    scanProject: async (workspace, project, generate) => {
      const result = await knowledgeService.scanProject(workspace, project, generate);
      return { success: result.success, files: result.filesGenerated };
    },
  },
  proactiveRecall: async (text, workspaceName) => (await import('../../ai/memoryEmbeddings')).proactiveRecall(text, workspaceName),
  buildProjectBriefing,
  editorContext: () => editorContextProvider.formatContextPrompt(editorContextProvider.getContext()),
  tasks: {
    createTask: async (fields) => taskService.createTask(fields as NewTask),
    loadTasks: async () => (useTaskStore.getState() as MaybeTaskStore).loadTasks?.(),
    completeTask: async (id) => (useTaskStore.getState() as MaybeTaskStore).completeTask?.(id),
    updateTask: async (id, fields) => (useTaskStore.getState() as MaybeTaskStore).updateTask?.(id, fields),
  },
  getToolInputPreview,
  notify: (n) => useNotificationStore.getState().addNotification(n),
  mkdir: (path) => fs.mkdir(path, { recursive: true }),
  writeFile: (path, bytes) => fs.writeFile(path, bytes),
};

let current: ChatServices = defaultChatServices;

export function chatServices(): ChatServices {
  return current;
}

/** Replaces the services (tests); null restores the real ones. */
export function setChatServices(services: ChatServices | null): void {
  current = services ?? defaultChatServices;
}
