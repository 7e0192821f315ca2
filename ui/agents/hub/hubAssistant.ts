// The desktop's assistant in the hub: one answer to a channel's messages,
// written by the Claude Code command-line tool (editor bridge connections) or
// by the hub agent loop with its tools, and mirrored into the chat of the
// workspace the channel belongs to. Beside it, the two records this desktop
// reports to the hub: the active workspace's capabilities and the workspace
// part of the heartbeat.
//
// What leaves this desktop is cleared of secrets first (./hubRedact): the
// project's key files before they go to the provider, the answer before it is
// posted into the channel. The local chat mirror keeps the plain answer.
import { invoke } from '../../platform';
import { PROJECT_LISTING_LINE } from '../../platform/commandLines';
import { getSetting } from '../../platform/settings';
import type { ChatMessageData } from '../../base/chatTypes';
import type { ProjectConfig, WorkspaceConfig } from '../../base/workspaceTypes';
import { useChatStore } from '../../services/chat/chatStore';
import type { HubMessage } from '../../services/hub/hubClient';
import { useHubStore } from '../../services/hub/hubStore';
import { projectFolderOf, runInFolder } from '../../services/panels/projectFolder';
import { useProcessStore } from '../../services/panels/processStore';
import { useSshStore } from '../../services/panels/sshStore';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { ProviderConnection } from '../../ai/providers';
import { useProviderStore } from '../../ai/providerStore';
import { runHubAgentLoop } from '../hubAgentLoop';
import { hubContextText, hubHistory, hubSystemPrompt, hubUserLine, HUB_SELF_SENDER } from './hubPrompt';
import { redactForHub } from './hubRedact';

export { HUB_SELF_SENDER };

/** The direct-command intents this desktop carries out, as the hub is told. */
export const SUPPORTED_INTENTS = [
  'local_app',
  'local_file',
  'server_edit',
  'server_command',
  'apk_feature',
  'apk_task',
  'hub_message',
  'build_project',
  'query_status',
  'workspace_control',
  'file_browse',
  'ai_task',
  'run_task',
] as const;

/** The files of a project that tell the assistant what it is, read in this order. */
export const PROJECT_KEY_FILES = [
  'README.md',
  'readme.md',
  'package.json',
  'composer.json',
  'requirements.txt',
  'Cargo.toml',
  'wp-config.php',
  'config.php',
  '.env.example',
  'src/index.ts',
  'src/main.ts',
  'index.php',
  'functions.php',
] as const;

export const KEY_FILE_CHARS = 800;
export const LISTING_CHARS = 400;
export const LISTING_TIMEOUT_MS = 3000;
export const HUB_MAX_ITERATIONS = 200;
const INPUT_PREVIEW_CHARS = 100;
const DEFAULT_PRIMARY = 'claude';

export interface HubProjectInfo {
  name: string;
  location_type: string;
  tech_stack: string[];
  run_command?: string;
  run_port?: number;
}

/** The capabilities of the active workspace, as the hub is told on connect and on each workspace change. */
export interface HubWorkspaceContext {
  name: string;
  type: string;
  group?: string;
  projects: HubProjectInfo[];
  servers: Array<{ name: string; host: string; connected: boolean }>;
  ki: { primary: string; available_providers: string[] };
  running_processes: Array<{ name: string; port?: number }>;
  supported_intents: string[];
}

/** The workspace part of the heartbeat. */
export type HeartbeatWorkspaceInfo = {
  workspace_name: string;
  project_count: number;
  connected_servers: number;
  running_processes: number;
  primary_ki: string;
};

/** A connection the assistant can answer with: it has an API key or uses the editor bridge. */
export function isUsableConnection(c: ProviderConnection): boolean {
  return Boolean(c.apiKey) || c.authMethod === 'vscode_bridge';
}

const primaryOf = (ws: WorkspaceConfig): string => ws.ki?.primary || DEFAULT_PRIMARY;

/** A project record may carry how the project is started; the stored record does not. */
type ProjectWithRun = ProjectConfig & { run_command?: string | null; run_port?: number | null };

function projectInfo(p: ProjectWithRun): HubProjectInfo {
  const info: HubProjectInfo = { name: p.name, location_type: p.location.type, tech_stack: p.tech_stack ?? [] };
  if (p.run_command !== undefined && p.run_command !== null) info.run_command = p.run_command;
  if (p.run_port !== undefined && p.run_port !== null) info.run_port = p.run_port;
  return info;
}

const runningProcesses = () => useProcessStore.getState().processes.filter((p) => p.status === 'running');

export function buildHubWorkspaceContext(): HubWorkspaceContext | null {
  const ws = useWorkspaceStore.getState().activeWorkspace;
  if (!ws) return null;
  const ssh = useSshStore.getState().connections;
  const context: HubWorkspaceContext = {
    name: ws.name,
    type: ws.type,
    projects: (ws.projects ?? []).map(projectInfo),
    servers: (ws.servers ?? []).map((s) => ({ name: s.name, host: s.host, connected: ssh[s.id]?.status === 'connected' })),
    ki: {
      primary: primaryOf(ws),
      available_providers: useProviderStore.getState().connections.filter(isUsableConnection).map((c) => c.providerId),
    },
    running_processes: runningProcesses().map((p) => (p.port !== undefined ? { name: p.name, port: p.port } : { name: p.name })),
    supported_intents: [...SUPPORTED_INTENTS],
  };
  if (ws.group !== undefined) context.group = ws.group;
  return context;
}

export function getHeartbeatWorkspaceInfo(): HeartbeatWorkspaceInfo | undefined {
  const ws = useWorkspaceStore.getState().activeWorkspace;
  if (!ws) return undefined;
  return {
    workspace_name: ws.name,
    project_count: ws.projects?.length ?? 0,
    connected_servers: useSshStore.getState().getConnectedCount(),
    running_processes: runningProcesses().length,
    primary_ki: primaryOf(ws),
  };
}

/**
 * The project's folder listing and key files as text blocks, the listing
 * first. A file that cannot be read or holds only white space is left out, so
 * is a listing that fails; a folder that does not exist gives the empty text.
 */
export async function readProjectContext(folder: string): Promise<string> {
  const blocks: string[] = [];
  for (const name of PROJECT_KEY_FILES) {
    let text: string;
    try {
      text = await invoke('read_file_content', { path: `${folder}/${name}` });
    } catch {
      continue;
    }
    if (typeof text !== 'string' || text.trim() === '') continue;
    const cut = text.length > KEY_FILE_CHARS ? '\n[...gekuerzt]' : '';
    blocks.push(`\n--- ${name} ---\n${text.slice(0, KEY_FILE_CHARS)}${cut}`);
  }
  try {
    // Only in the folder: execute_command alone would list the program's own folder when it is gone.
    const out = await runInFolder(folder, PROJECT_LISTING_LINE, { timeoutMs: LISTING_TIMEOUT_MS });
    if (out.stdout.trim() !== '') blocks.unshift(`\n--- Projektstruktur (${folder}) ---\n${out.stdout.slice(0, LISTING_CHARS)}`);
  } catch {
    // no listing
  }
  return blocks.join('\n');
}

const sameName = (a: string, b: string): boolean => a.toLowerCase() === b.toLowerCase();

/** The workspace a channel belongs to: by its own name or by one of its projects' names. */
const belongsTo = (ws: WorkspaceConfig, channel: string): boolean =>
  sameName(ws.name, channel) || (ws.projects ?? []).some((p) => sameName(p.name, channel));

const withKey = (c: ProviderConnection): boolean => Boolean(c.apiKey);

/** The connection that answers, and the provider id it answers as; null when none can. */
export function chooseHubConnection(
  connections: readonly ProviderConnection[],
  primary: string,
): { connection: ProviderConnection; provider: string } | null {
  const bridge = connections.find((c) => c.providerId === 'claude' && c.authMethod === 'vscode_bridge');
  if (bridge) return { connection: bridge, provider: 'claude' };
  const ofPrimary = connections.find((c) => c.providerId === primary && c.authMethod === 'api_key' && withKey(c));
  if (ofPrimary) return { connection: ofPrimary, provider: primary };
  const claude = connections.find((c) => c.providerId === 'claude' && withKey(c));
  if (claude) return { connection: claude, provider: 'claude' };
  return firstKeyConnection(connections);
}

function firstKeyConnection(connections: readonly ProviderConnection[]): { connection: ProviderConnection; provider: string } | null {
  const any = connections.find((c) => c.authMethod === 'api_key' && withKey(c));
  return any ? { connection: any, provider: any.providerId } : null;
}

/** Where the exchange is mirrored in the local chat. */
interface Mirror {
  workspace: string;
  messageId: string;
}

function startMirror(workspace: string, channel: string, answered: HubMessage, provider: string): Mirror {
  const chat = useChatStore.getState();
  const now = Date.now();
  chat.addMessage(workspace, { id: crypto.randomUUID(), role: 'user', content: `[Hub "${channel}"] ${answered.content}`, timestamp: now });
  const reply: ChatMessageData = { id: crypto.randomUUID(), role: 'assistant', content: '', timestamp: now, provider, toolCalls: [] };
  chat.addMessage(workspace, reply);
  return { workspace, messageId: reply.id };
}

function mirroredContent(mirror: Mirror): string {
  return useChatStore.getState().messages[mirror.workspace]?.find((m) => m.id === mirror.messageId)?.content ?? '';
}

/**
 * One answer of this desktop's assistant to a message of a hub channel, or
 * null when there is none (no usable connection, an error anywhere, a loop
 * that failed without text). The answer is cleared of secrets.
 */
export async function generateKIResponse(channel: string, messages: readonly HubMessage[], answered: HubMessage): Promise<string | null> {
  try {
    const workspaces = useWorkspaceStore.getState();
    const target = workspaces.workspaces.find((ws) => belongsTo(ws, channel));
    if (target && workspaces.activeWorkspace?.name !== target.name) {
      workspaces.setActiveWorkspace(target);
      console.log(`[Hub] Workspace gewechselt zu "${target.name}" (Channel: ${channel})`);
    }

    const connections = useProviderStore.getState().connections;
    if (connections.length === 0) return null;
    const active = useWorkspaceStore.getState().activeWorkspace;
    let chosen = chooseHubConnection(connections, active ? primaryOf(active) : DEFAULT_PRIMARY);
    if (!chosen) return null;

    try {
      useWorkspaceStore.getState().setWorkspaces(await invoke('list_workspaces'));
    } catch {
      // the list the store holds stays
    }

    const contextText = hubContextText(
      buildHubWorkspaceContext(),
      useWorkspaceStore.getState().workspaces.map((ws) => ws.name),
    );
    const folder = projectFolderOf(active);
    const projectContext = folder ? redactForHub(await readProjectContext(folder)) : '';
    const systemPrompt = hubSystemPrompt({
      userName: getSetting('userDisplayName'),
      channel,
      contextText,
      projectFolder: folder,
      projectContext,
      workspaceName: active?.name ?? channel,
      newProjectsDir: getSetting('NEW_PROJECTS_DIR'),
    });
    const history = hubHistory(messages, answered);
    const userMessage = hubUserLine(answered);
    console.log(`[Hub] Agent-Loop startet | Channel: ${channel} | Provider: ${chosen.provider} | History: ${history.length}`);

    const mirror = active && belongsTo(active, channel) ? startMirror(active.name, channel, answered, chosen.provider) : null;
    const chat = useChatStore.getState();

    if (chosen.connection.authMethod === 'vscode_bridge') {
      const prompt = `${history
        .filter((t) => t.role === 'user')
        .map((t) => t.content)
        .join('\n')}\n${userMessage}`;
      try {
        const answer = await invoke('run_claude_print', {
          prompt,
          systemPrompt: systemPrompt || null,
          model: chosen.connection.selectedModel || null,
          // The tool works in the project the prompt names, not in the program's own folder.
          cwd: folder,
        });
        if (mirror && answer) chat.updateStreamingMessage(mirror.workspace, mirror.messageId, answer, chosen.provider);
        return answer && answer.trim() !== '' ? redactForHub(answer) : null;
      } catch (err) {
        console.warn('[Hub] Claude Code fehlgeschlagen, weiter mit API-Key-Verbindung:', err);
        chosen = firstKeyConnection(connections);
        if (!chosen) return null;
      }
    }

    const provider = chosen.provider;
    let streamed = '';
    const result = await runHubAgentLoop({
      systemPrompt,
      conversationHistory: history,
      userMessage,
      connection: chosen.connection,
      providerId: provider,
      activeProject: active?.projects?.[0] ?? null,
      maxIterations: HUB_MAX_ITERATIONS,
      onActivity: (text) => useHubStore.getState().setKiActivity(text),
      onTextDelta: (text) => {
        if (!mirror) return;
        streamed += text;
        chat.updateStreamingMessage(mirror.workspace, mirror.messageId, streamed, provider);
      },
      onToolStart: (call) => {
        if (!mirror) return;
        chat.addToolCall(mirror.workspace, mirror.messageId, {
          id: call.id,
          name: call.name,
          input: call.input,
          inputPreview: JSON.stringify(call.input ?? {}).slice(0, INPUT_PREVIEW_CHARS),
          status: 'running',
          startedAt: Date.now(),
        });
      },
      onToolResult: (r) => {
        if (!mirror) return;
        chat.updateToolCall(mirror.workspace, mirror.messageId, r.toolCallId, {
          output: r.output,
          status: r.isError ? 'error' : 'done',
          isError: r.isError,
          completedAt: Date.now(),
        });
      },
    });
    if (mirror && result.text && mirroredContent(mirror) === '') {
      chat.updateStreamingMessage(mirror.workspace, mirror.messageId, result.text, provider);
    }
    if (result.error && !result.text) return null;
    return result.text ? redactForHub(result.text) : null;
  } catch (err) {
    console.error('[Hub] KI-Antwort fehlgeschlagen:', err);
    return null;
  }
}
