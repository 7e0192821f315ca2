// Direct commands without an AI round trip: the chat's "/run" text and
// commands of the maker's hub. One command runs at a time.
import { useProviderStore } from '../../ai/providerStore';
import { randomUuid } from '../../services/notifications';
import { invoke } from '../../platform';
import { APP_NOT_FOUND_EXIT, APP_PROGRAMS, appStartLine, TEXT_SEARCH_SECONDS, textSearchLine } from '../../platform/commandLines';
import { useProcessStore } from '../../services/panels/processStore';
import { sshManager } from '../../services/panels/sshManager';
import { useSshStore } from '../../services/panels/sshStore';
import { executeTool } from '../../tools/toolExecutor';
import type { ProjectConfig, WorkspaceConfig } from '../../base/workspaceTypes';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { useActivityStore } from '../../services/chat/activityStore';
import type { NewTask, TaskPriority } from '../../services/hub/taskService';

export interface IntentCommand {
  id: string;
  intent: string;
  target: string;
  content: string;
  params: Record<string, string | number>;
  source_device: string;
  channel_id?: string | number;
}

export interface IntentResult {
  success: boolean;
  output: string;
  error?: string;
}

export const BLOCKED_COMMAND_PHRASES = ['rm -rf /', 'format c:', 'del /s /q', 'drop database', 'shutdown'];

export const APP_START_COMMANDS: Readonly<Record<string, string>> = {
  excel: 'excel',
  word: 'winword',
  notepad: 'notepad',
  browser: 'chrome',
  chrome: 'chrome',
  firefox: 'firefox',
  explorer: 'explorer',
  terminal: 'wt',
  code: 'code',
  vscode: 'code',
};

export const AI_TASK_EVENT = 'morvik:ai-task';
export const START_BUILD_EVENT = 'morvik:start-build';
export const BROWSE_TEXT_CHARS = 3_000;

const ok = (output: string): IntentResult => ({ success: true, output });
const fail = (error: string): IntentResult => ({ success: false, output: '', error });
const cause = (err: unknown) => (err instanceof Error ? err.message : String(err));
const param = (c: IntentCommand, name: string) => {
  const v = c.params?.[name];
  return v === undefined || v === null ? '' : String(v);
};

/** The blocked check of a command's content. */
export function classifyCommand(content: string): 'blocked' | 'allowed' {
  const lower = (content ?? '').toLowerCase();
  return BLOCKED_COMMAND_PHRASES.some((p) => lower.includes(p)) ? 'blocked' : 'allowed';
}

const activeWorkspace = (): WorkspaceConfig | null => useWorkspaceStore.getState().activeWorkspace;
const firstProject = (): ProjectConfig | null => activeWorkspace()?.projects?.[0] ?? null;

/** The server of a command: the given id, else the workspace's first connected server. */
export function getServerId(command: IntentCommand): string | null {
  const given = param(command, 'server_id');
  if (given) return given;
  const connections = useSshStore.getState().connections;
  const server = activeWorkspace()?.servers?.find((s) => connections[s.id]?.status === 'connected');
  return server?.id ?? null;
}

// ---- parsing ----

const APP_PATTERN = /(?:oeffne|starte|open)\s+(excel|word|browser|chrome|notepad|vscode|code|terminal)/;
const SWITCH_PATTERN = /(?:wechsle|switch|wechsel)\s+(?:zu|to|auf)\s+(?:workspace\s+)?(.*)/;

function parsed(intent: string, target: string, content: string, params: IntentCommand['params'] = {}): IntentCommand {
  return { id: randomUuid(), intent, target, content, params, source_device: 'desktop' };
}

export function parseNaturalLanguage(text: string): IntentCommand | null {
  const lower = text.toLowerCase();
  const has = (...words: string[]) => words.some((w) => lower.includes(w));
  const app = APP_PATTERN.exec(lower);
  if (app) return parsed('local_app', 'local', text, { app: app[1] });
  if (has('am server', 'auf dem server')) {
    if (has('bearbeite', 'aendere', 'editiere')) {
      const named = /(?:datei|file)\s+(\S+)/i.exec(text);
      const dotted = /\S+\.\w{2,4}/.exec(text);
      const file = named?.[1] ?? dotted?.[0] ?? '';
      return parsed('server_edit', 'server', text, { file, instruction: text });
    }
    return parsed('server_command', 'server', text, { command: text });
  }
  if (has('brief', 'dokument', 'word')) return parsed('local_app', 'local', text, { app: 'word' });
  if (has('apk', 'mobile app', 'handy')) return parsed('apk_task', 'apk', text, { description: text });
  if (lower.startsWith('/build') || has('erstelle ein projekt', 'baue ein')) {
    return parsed('build_project', 'local', text.replace(/^\/build\s*/, ''));
  }
  if (has('was laeuft', 'was läuft', 'status', 'welcher workspace')) {
    const query = lower.includes('prozess') ? 'processes' : lower.includes('projekt') ? 'projects' : 'overview';
    return parsed('query_status', 'local', text, { query });
  }
  const sw = SWITCH_PATTERN.exec(lower);
  if (sw) return parsed('workspace_control', 'local', text, { action: 'switch', workspace_name: sw[1].trim() });
  if (has('workspaces', 'liste workspace', 'zeig workspace')) return parsed('workspace_control', 'local', text, { action: 'list' });
  return null;
}

// ---- handlers ----

async function handleLocalApp(c: IntentCommand): Promise<IntentResult> {
  const app = param(c, 'app').toLowerCase();
  const file = param(c, 'file');
  const program = APP_START_COMMANDS[app] ?? app;
  const local = APP_PROGRAMS[program] ?? program;
  try {
    const out = await invoke('execute_command', { command: appStartLine(local, file || undefined), cwd: null });
    if (out.exit_code === APP_NOT_FOUND_EXIT) return fail(`App starten fehlgeschlagen: Programm nicht gefunden: ${local}`);
    return ok(`${app} gestartet${file ? `: ${file}` : ''}`);
  } catch (err) {
    return fail(`App starten fehlgeschlagen: ${cause(err)}`);
  }
}

async function runTool(id: string, name: string, input: Record<string, unknown>, cut?: number): Promise<IntentResult> {
  const result = await executeTool({ id, name, input }, firstProject());
  const text = cut === undefined ? result.output : result.output.slice(0, cut);
  return result.isError ? fail(text) : ok(text);
}

async function handleLocalFile(c: IntentCommand): Promise<IntentResult> {
  const path = param(c, 'path') || param(c, 'file');
  if (!path) return fail('Kein Pfad angegeben');
  const action = (param(c, 'action') || 'read').toLowerCase();
  if (action === 'read') return runTool('file-read', 'read_file', { path });
  if (action === 'write' && param(c, 'content')) return runTool('file-write', 'write_file', { path, content: param(c, 'content') });
  if (action === 'edit') {
    const oldText = param(c, 'old_text');
    const newText = param(c, 'new_text');
    if (!oldText || !newText) return fail('old_text und new_text erforderlich fuer edit');
    return runTool('file-edit', 'edit_file', { path, old_string: oldText, new_string: newText });
  }
  return fail(`Unbekannte Aktion: ${action}`);
}

async function handleServerEdit(c: IntentCommand): Promise<IntentResult> {
  const server = getServerId(c);
  if (!server) return fail('Kein Server verbunden');
  const file = param(c, 'file');
  if (!file) return fail('Keine Datei angegeben');
  try {
    const text = await sshManager.readFile(server, file);
    const instruction = param(c, 'instruction') || 'Keine';
    return ok(
      `Datei gelesen: ${file} (${text.length} Zeichen)\n\nInstruktion: ${instruction}\n\nInhalt:\n${text.slice(0, 2000)}`,
    );
  } catch (err) {
    return fail(`SSH Fehler: ${cause(err)}`);
  }
}

async function handleServerCommand(c: IntentCommand): Promise<IntentResult> {
  const server = getServerId(c);
  if (!server) return fail('Kein Server verbunden');
  const command = param(c, 'command');
  if (!command) return fail('Kein Befehl angegeben');
  try {
    const out = await sshManager.executeCommand(server, command);
    return ok(out.stdout ?? '');
  } catch (err) {
    return fail(`SSH Befehl fehlgeschlagen: ${cause(err)}`);
  }
}

async function handleApkTask(c: IntentCommand): Promise<IntentResult> {
  const priority = Number(c.params?.priority);
  try {
    const { taskService } = await import('../../services/hub/taskService');
    // No source: the task is created by "morvik_desktop" and counts in the tasks panel.
    const task: NewTask = {
      title: c.content,
      description: param(c, 'description'),
      priority: (priority ? priority : 3) as TaskPriority,
    };
    if (param(c, 'due_date')) task.due_date = param(c, 'due_date');
    const created = await taskService.createTask(task);
    if (!created) throw new Error('keine Antwort vom Server');
    return ok(`Task erstellt: ${created.title} (ID: ${created.id})`);
  } catch (err) {
    return fail(`Task erstellen fehlgeschlagen: ${cause(err)}`);
  }
}

async function handleHubMessage(c: IntentCommand): Promise<IntentResult> {
  const channel = param(c, 'channel_id') || (c.channel_id !== undefined ? String(c.channel_id) : '');
  if (!channel) return fail('Keine Channel-ID angegeben');
  const text = param(c, 'message') || c.content;
  try {
    const { hubClient } = await import('../../services/hub/hubClient');
    await hubClient.sendMessage(channel, text);
    return ok(`Nachricht gesendet an Channel ${channel}`);
  } catch (err) {
    return fail(`Hub-Nachricht fehlgeschlagen: ${cause(err)}`);
  }
}

function handleBuildProject(c: IntentCommand): IntentResult {
  window.dispatchEvent(new CustomEvent(START_BUILD_EVENT, { detail: { task: c.content } }));
  return ok(`Build-Pipeline gestartet: ${c.content}`);
}

function timeOfDay(ms: number): string {
  return new Date(ms).toLocaleTimeString();
}

function handleQueryStatus(c: IntentCommand): IntentResult {
  const query = (param(c, 'query') || 'overview').toLowerCase();
  const ws = activeWorkspace();
  const processes = useProcessStore.getState().processes;
  if (query === 'overview' || query === 'workspace') {
    const connections = useSshStore.getState().connections;
    const servers = (ws?.servers ?? []).filter((s) => connections[s.id]?.status === 'connected').map((s) => s.name);
    const running = processes.filter((p) => p.status === 'running').map((p) => (p.port ? `${p.name}:${p.port}` : p.name));
    const ai = useProviderStore
      .getState()
      .connections.filter((k) => k.apiKey || k.authMethod === 'vscode_bridge')
      .map((k) => k.providerId);
    const diagnostics = useActivityStore.getState().diagnostics;
    const errors = diagnostics.filter((d) => d.severity === 'Error').length;
    const warnings = diagnostics.filter((d) => d.severity === 'Warning').length;
    const lines = [
      `📂 Workspace: ${ws?.name ?? 'Keiner aktiv'} (${ws?.type ?? '-'})`,
      `📁 Projekte: ${(ws?.projects ?? []).map((p) => p.name).join(', ') || 'Keine'}`,
      `🖥 Server: ${servers.join(', ') || 'Keine verbunden'}`,
      `⚡ Prozesse: ${running.join(', ') || 'Keine'}`,
      `🤖 KI: ${ws?.ki?.primary || 'claude'} (${ai.join(', ')})`,
      errors > 0 ? `❌ Fehler: ${errors}` : '✅ Keine Fehler',
    ];
    if (warnings > 0) lines.push(`⚠️ Warnungen: ${warnings}`);
    return ok(lines.join('\n'));
  }
  if (query === 'processes' || query === 'running') {
    if (processes.length === 0) return ok('Keine laufenden Prozesse.');
    return ok(
      processes
        .map((p) => `${p.name} [${p.status}]${p.port ? ` Port:${p.port}` : ''} seit ${timeOfDay(p.startedAt)}`)
        .join('\n'),
    );
  }
  if (query === 'projects') {
    const projects = ws?.projects ?? [];
    if (projects.length === 0) return ok('Keine Projekte im Workspace.');
    return ok(projects.map((p) => `${p.name} (${p.location.type}) ${(p.tech_stack ?? []).join(', ')}`).join('\n'));
  }
  return ok(`Unbekannte Abfrage: ${query}`);
}

function handleWorkspaceControl(c: IntentCommand): IntentResult {
  const action = (param(c, 'action') || 'list').toLowerCase();
  const store = useWorkspaceStore.getState();
  if (action === 'switch') {
    const name = param(c, 'workspace_name');
    if (!name) return fail('Kein Workspace-Name angegeben');
    const found = store.workspaces.find((w) => w.name.toLowerCase() === name.toLowerCase());
    if (!found) return fail(`Workspace "${name}" nicht gefunden. Verfuegbar: ${store.workspaces.map((w) => w.name).join(', ')}`);
    store.setActiveWorkspace(found);
    return ok(`Workspace gewechselt zu: ${found.name}`);
  }
  if (action === 'list') {
    const active = store.activeWorkspace?.name;
    return ok(
      store.workspaces
        .map((w) => `${w.name === active ? '▶ ' : '  '}${w.name} (${w.type})${w.group ? ` [${w.group}]` : ''}`)
        .join('\n'),
    );
  }
  return fail(`Unbekannte Aktion: ${action}`);
}

function browseFolder(c: IntentCommand): string {
  const project = firstProject();
  return param(c, 'path') || project?.location.path || activeWorkspace()?.local_paths?.[0] || '';
}

async function handleFileBrowse(c: IntentCommand): Promise<IntentResult> {
  const action = (param(c, 'action') || 'list').toLowerCase();
  if (action === 'list') {
    const folder = browseFolder(c);
    if (!folder) return fail('Kein Pfad angegeben und kein Projekt aktiv');
    return runTool('browse-list', 'list_directory', { path: folder }, BROWSE_TEXT_CHARS);
  }
  if (action === 'search') {
    const query = param(c, 'query');
    if (!query) return fail('Keine Suchanfrage angegeben');
    const folder = browseFolder(c) || '.';
    try {
      const out = await invoke('execute_command', {
        command: textSearchLine(query, folder),
        cwd: null,
        timeoutMs: (TEXT_SEARCH_SECONDS + 5) * 1000,
      });
      return ok((out.stdout ?? '').slice(0, BROWSE_TEXT_CHARS));
    } catch (err) {
      return fail(`Suche fehlgeschlagen: ${cause(err)}`);
    }
  }
  if (action === 'read') {
    const path = param(c, 'path');
    if (!path) return fail('Kein Pfad angegeben');
    return runTool('browse-read', 'read_file', { path }, BROWSE_TEXT_CHARS);
  }
  return fail(`Unbekannte Aktion: ${action}`);
}

function handleAiTask(c: IntentCommand): IntentResult {
  if (!c.content) return fail('Keine Aufgabe angegeben');
  const detail: Record<string, unknown> = { task: c.content, channelId: c.channel_id, commandId: c.id };
  if (param(c, 'provider')) detail.provider = param(c, 'provider');
  window.dispatchEvent(new CustomEvent(AI_TASK_EVENT, { detail }));
  return ok(`KI-Aufgabe gestartet: "${c.content.slice(0, 100)}"`);
}

async function handleRunTask(c: IntentCommand): Promise<IntentResult> {
  const path = param(c, 'project_path') || param(c, 'path');
  if (!path) return fail('Kein project_path angegeben');
  const task = param(c, 'task') || 'test';
  try {
    const { detectAppType, testingService } = await import('../../tools/apptesting/appTestingService');
    if (task === 'detect') return ok(`Erkannter App-Typ: ${await detectAppType(path)}\nPfad: ${path}`);
    const channel = param(c, 'channel_id') || (c.channel_id !== undefined ? String(c.channel_id) : '');
    const run = await testingService.runTask(task, path, channel || undefined, param(c, 'app_type_hint') || undefined);
    return ok(run.hub_report);
  } catch (err) {
    return fail(`Test-Task fehlgeschlagen: ${cause(err)}`);
  }
}

async function dispatch(c: IntentCommand): Promise<IntentResult> {
  switch (c.intent) {
    case 'local_app':
      return handleLocalApp(c);
    case 'local_file':
      return handleLocalFile(c);
    case 'server_edit':
      return handleServerEdit(c);
    case 'server_command':
      return handleServerCommand(c);
    case 'apk_task':
    case 'apk_feature':
      return handleApkTask(c);
    case 'hub_message':
      return handleHubMessage(c);
    case 'build_project':
      return handleBuildProject(c);
    case 'query_status':
      return handleQueryStatus(c);
    case 'workspace_control':
      return handleWorkspaceControl(c);
    case 'file_browse':
      return handleFileBrowse(c);
    case 'ai_task':
      return handleAiTask(c);
    case 'run_task':
      return handleRunTask(c);
    default:
      return fail(`Unbekannter Intent: ${c.intent}`);
  }
}

export class IntentRouter {
  private busy = false;

  get isProcessing(): boolean {
    return this.busy;
  }

  async parseNaturalLanguage(text: string): Promise<IntentCommand | null> {
    try {
      return parseNaturalLanguage(text);
    } catch {
      return null;
    }
  }

  async execute(command: IntentCommand): Promise<IntentResult> {
    if (this.busy) return fail('Ein Command wird bereits verarbeitet');
    this.busy = true;
    try {
      const activity = useActivityStore.getState();
      const title = `Command: ${command.intent}`;
      activity.addEntry({ type: 'tool_call', title, detail: command.content, status: 'active' });
      if (classifyCommand(command.content) === 'blocked') return fail('Command durch Heart-Modul blockiert');
      const result = await dispatch(command);
      activity.addEntry({
        type: 'tool_call',
        title,
        status: result.success ? 'completed' : 'error',
        detail: result.success ? result.output.slice(0, 200) : `Fehler: ${result.error}`,
      });
      return result;
    } catch (err) {
      return fail(cause(err));
    } finally {
      this.busy = false;
    }
  }
}

export const intentRouter = new IntentRouter();
