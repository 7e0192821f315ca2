// The tools through which an assistant acts on the program itself: a new
// workspace (switched to, with the chat moved over), a build of the
// multi-assistant pipeline, a question to the user in the chat, and the
// recurring tasks of the local scheduler.
import { getClock, isoUtc } from '../../base/clock';
import type { ProjectConfig, WorkspaceConfig } from '../../base/workspaceTypes';
import { invoke } from '../../platform';
import { ASK_USER_EVENT, attachedChatViews, START_BUILD_EVENT, USER_ANSWER_EVENT } from '../../services/chat/chatViews';
import { useChatStore } from '../../services/chat/chatStore';
import { debugLog } from '../../services/logger';
import { useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';
import { takenNameError } from '../../services/workspaces/takenName';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { ScheduledTask } from '../../ai/scheduledTasks';
import { triggerAutoKnowledge } from '../autoKnowledge';
import { refuseProgramFiles } from '../programFiles';
import { inputText, type ToolArm } from './armTypes';

export const MARKER_FILE = '.morvik-workspace';
export const WORKSPACE_MODEL = 'claude-sonnet-4-6';
export const TASK_PREVIEW_CHARS = 100;
export const LAST_ERROR_CHARS = 120;

export const NO_CHAT_VIEW_TEXT = 'Keine Chat-Ansicht geoeffnet - Frage kann nicht gestellt werden';
export const NO_CHAT_VIEW_BUILD_TEXT = 'Keine Chat-Ansicht geoeffnet - Build-Dialog kann nicht geoeffnet werden';
export const NO_SCHEDULED_TASKS = 'Keine wiederkehrenden Tasks eingerichtet.';
export const TASK_NOT_FOUND = 'Task nicht gefunden - id/name mit list_scheduled_tasks pruefen';

/** The record a new local workspace with one project is saved as. */
export function newWorkspaceRecord(name: string, projectPath: string, now: number): WorkspaceConfig {
  const project: ProjectConfig = {
    id: `proj-${now.toString(36)}`,
    name,
    location: { type: 'local', path: projectPath },
    knowledge_generated: false,
  };
  return {
    name,
    type: 'local',
    local_paths: [projectPath],
    servers: [],
    projects: [project],
    ki: { primary: 'claude', provider_config: { claude: { model: WORKSPACE_MODEL, mode: 'agent' } } },
    telegram: { enabled: false, notifications: [] },
  };
}

/**
 * Copies the chat of the workspace active until now to the new one. The old
 * chat (and its stored file) is cleared only once the copy is stored; on a
 * failure it stays where it was. Answers whether nothing was lost.
 */
async function moveChat(from: string | undefined, to: string): Promise<boolean> {
  if (!from || from === to) return true;
  const chat = useChatStore.getState();
  const messages = chat.messages[from] ?? [];
  if (messages.length === 0) return true;
  chat.setMessages(to, [...messages]);
  if (await chat.saveChat(to)) {
    useChatStore.getState().clearMessages(from);
    return true;
  }
  useChatStore.getState().setMessages(to, []);
  debugLog.warn('tool-exec', `Chat-Verlauf bleibt in ${from}: Speichern in ${to} fehlgeschlagen`);
  return false;
}

export const createWorkspace: ToolArm = async (input) => {
  const name = inputText(input, 'name');
  const rawPath = inputText(input, 'project_path');
  if (!name || !rawPath) throw new Error('name and project_path are required');
  const projectPath = rawPath.replace(/\\/g, '/');
  const taken = await takenNameError(name);
  if (taken) throw new Error(taken);

  const marker = `${projectPath}/${MARKER_FILE}`;
  await refuseProgramFiles([marker]);
  const now = getClock().now();
  await invoke('write_file_content', {
    path: marker,
    content: `Workspace: ${name}\nCreated: ${isoUtc(now)}`,
  });
  const record = newWorkspaceRecord(name, projectPath, now);
  await invoke('save_workspace', { config: record });
  const list = await invoke('list_workspaces');
  const store = useWorkspaceStore.getState();
  const previous = store.activeWorkspace?.name;
  store.setWorkspaces(list);
  const created = list.find((w) => w.name === name) ?? record;
  store.setActiveWorkspace(created);

  const moved = await moveChat(previous, name);
  const project = created.projects?.[0] ?? record.projects![0];
  triggerAutoKnowledge(created, project);
  const chatSentence = moved ? 'Chat-Verlauf wurde uebertragen.' : 'Chat-Verlauf konnte nicht uebertragen werden.';
  return `Workspace "${name}" erstellt und aktiviert. ${chatSentence} Projekt-Pfad: ${projectPath}`;
};

export const startBuild: ToolArm = async (input) => {
  const task = inputText(input, 'task');
  if (!task) throw new Error('task is required');
  const preview = task.slice(0, TASK_PREVIEW_CHARS);
  debugLog.info('tool-exec', `start_build aufgerufen: ${preview}`);
  if (useOrchestratorStore.getState().isRunning) {
    return 'Multi-Agent Pipeline laeuft bereits. Warte bis der aktuelle Build fertig ist.';
  }
  // The chat panel opens the start dialog; without one nothing would happen.
  if (attachedChatViews() === 0) throw new Error(NO_CHAT_VIEW_BUILD_TEXT);
  window.dispatchEvent(new CustomEvent(START_BUILD_EVENT, { detail: { task } }));
  return [
    `Build-Dialog geoeffnet fuer: "${preview}"`,
    '',
    'Der Benutzer prueft dort die Agenten-Zuordnung und startet die Pipeline selbst; bis dahin laeuft noch kein Build.',
  ].join('\n');
};

/**
 * Puts the question to the chat panel and waits, without a time limit, for
 * the answer with the question's id. Without a listening panel nobody could
 * answer, so the call fails at once.
 */
export const askUser: ToolArm = async (input) => {
  const question = inputText(input, 'question');
  if (!question) throw new Error('question is required');
  if (attachedChatViews() === 0) throw new Error(NO_CHAT_VIEW_TEXT);
  const id = `ask-${getClock().now()}`;
  const answer = new Promise<string>((resolve) => {
    const hear = (e: Event) => {
      const detail = ((e as CustomEvent).detail ?? {}) as Record<string, unknown>;
      if (detail.id !== id) return;
      window.removeEventListener(USER_ANSWER_EVENT, hear);
      resolve(inputText(detail, 'answer'));
    };
    window.addEventListener(USER_ANSWER_EVENT, hear);
  });
  window.dispatchEvent(
    new CustomEvent(ASK_USER_EVENT, {
      detail: { id, question, context: inputText(input, 'context'), placeholder: inputText(input, 'placeholder') },
    }),
  );
  return `Benutzer-Antwort: ${await answer}`;
};

/** The scheduler, loaded on first use and initialised. */
async function scheduler() {
  const { localSchedulerService } = await import('../../ai/localScheduler');
  await localSchedulerService.init();
  return localSchedulerService;
}

const isWholeHours = (minutes: number) => minutes >= 60 && minutes % 60 === 0;

export const scheduleTask: ToolArm = async (input, ctx) => {
  const service = await scheduler();
  const name = inputText(input, 'name').trim();
  const prompt = inputText(input, 'prompt').trim();
  if (!name) throw new Error('name is required');
  if (!prompt) throw new Error('prompt is required');
  const given = input.interval_minutes;
  const minutes = typeof given === 'number' ? given : typeof given === 'string' && given.trim() !== '' ? Number(given) : NaN;
  if (!Number.isFinite(minutes) || minutes < 1) throw new Error('interval_minutes muss >= 1 sein');
  const workspacePath = inputText(input, 'workspace') || ctx.activeProject?.location.path || '';
  if (!workspacePath) throw new Error('Kein Workspace angegeben und kein aktives Projekt gesetzt');
  const enabled = input.enabled !== false && input.enabled !== 'false';

  const task = await service.addTask({ name, prompt, workspacePath, intervalMinutes: minutes, enabled });
  const interval = isWholeHours(minutes) ? `${minutes / 60}h` : `${minutes} Min`;
  return (
    `Autonomer Task angelegt: "${task.name}" (alle ${interval}, ${task.enabled ? 'AKTIV' : 'pausiert'}, id ${task.id}). ` +
    `Laeuft ab jetzt selbststaendig im Workspace ${task.workspacePath} und fuehrt den prompt bei jedem Intervall aus - auch ohne dass der User da ist.`
  );
};

/** One line of the task list. */
export function scheduledTaskLine(task: ScheduledTask): string {
  const m = task.intervalMinutes;
  let line = `- [${task.enabled ? 'aktiv' : 'aus'}] "${task.name}" alle ${isWholeHours(m) ? `${m / 60}h` : `${m}min`}`;
  line += ` | Laeufe ${task.runCount}, Fehler ${task.errorCount}`;
  if (task.lastRun) line += `, zuletzt ${task.lastRun}`;
  if (task.lastError) line += ` | letzter Fehler: ${task.lastError.slice(0, LAST_ERROR_CHARS)}`;
  return `${line} (id ${task.id})`;
}

export const listScheduledTasks: ToolArm = async () => {
  const tasks = (await scheduler()).getTasks();
  if (tasks.length === 0) return NO_SCHEDULED_TASKS;
  return tasks.map(scheduledTaskLine).join('\n');
};

export const removeScheduledTask: ToolArm = async (input) => {
  const service = await scheduler();
  const id = inputText(input, 'id');
  const name = inputText(input, 'name');
  let task = id ? service.getTask(id) : undefined;
  if (!task && name) task = service.getTasks().find((t) => t.name === name);
  if (!task) throw new Error(TASK_NOT_FOUND);
  await service.removeTask(task.id);
  return `Autonomer Task entfernt: "${task.name}" (id ${task.id}).`;
};

export const WORKSPACE_AND_SCHEDULING_ARMS: Record<string, ToolArm> = {
  create_workspace: createWorkspace,
  start_build: startBuild,
  ask_user: askUser,
  schedule_task: scheduleTask,
  list_scheduled_tasks: listScheduledTasks,
  remove_scheduled_task: removeScheduledTask,
};
