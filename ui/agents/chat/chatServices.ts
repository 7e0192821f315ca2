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
import { taskService, type TaskId, type TaskPriority, type TaskStatus } from '../../services/hub/taskService';
import { useTaskStore } from '../../services/hub/taskStore';
import { fs } from '../../platform';
import { getToolInputPreview } from '../../tools/toolPreview';
import type { ProjectConfig, WorkspaceConfig } from '../../base/workspaceTypes';
import { resumeQueue, type ResumeJob, type ResumeRequest } from './resumeQueue';

export interface MakerTaskFields {
  title: string;
  description: string;
  status?: TaskStatus;
  priority?: TaskPriority;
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
    createTask(fields: MakerTaskFields): Promise<{ id: TaskId } | null>;
    loadTasks(): Promise<void>;
    completeTask(id: TaskId): Promise<unknown>;
    updateTask(id: TaskId, fields: { status: TaskStatus; description: string }): Promise<unknown>;
  };
  getToolInputPreview(name: string, input: Record<string, unknown>): string;
  notify(notification: NotificationInput): void;
  mkdir(path: string): Promise<void>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
}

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
    createTask: (fields) => taskService.createTask(fields),
    loadTasks: () => useTaskStore.getState().loadTasks(),
    completeTask: (id) => useTaskStore.getState().completeTask(id),
    updateTask: (id, fields) => useTaskStore.getState().updateTask(id, fields),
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
