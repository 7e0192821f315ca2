// Client of the maker's task service: tasks, task lists and automations under
// SERVER_BASE_URL + "/api/v1", authenticated with the account session's agent
// token. Every request carries "Content-Type: application/json", also those
// without a body. An answer outside 200..299 fails with
// "API Fehler {status}: {body}"; 204 and every successful DELETE give nothing.
//
// Ids come from the server and go back into their own path segment
// percent-encoded, so an id holding "/" or "?" cannot reach another path.
import { MAKER_PATHS, makerRequest } from '../makerServer';

/** A task's or automation's id, as the server gives it. */
export type TaskId = string | number;

export type TaskStatus = 'todo' | 'in_progress' | 'done' | 'cancelled';
export type TaskPriority = 1 | 2 | 3 | 4;

/** A task as the server returns it. */
export interface ServerTask {
  id: TaskId;
  title: string;
  description?: string;
  status: TaskStatus;
  priority: TaskPriority;
  /** Order among tasks of the same priority. */
  position: number;
  /** Year-month-day, as entered in a date field. */
  due_date?: string;
  is_ai_executable: boolean;
  /** "morvik_desktop", "morvik_server", "ai", "proactive", "user" or another value. */
  created_by: string;
  /** ISO time. */
  updated_at: string;
}

/**
 * The argument of `createTask`. `source` names the creator: it is sent as
 * `created_by` ("morvik_desktop" when absent) and never itself.
 */
export interface NewTask {
  title: string;
  description?: string;
  priority?: TaskPriority;
  due_date?: string;
  is_ai_executable?: boolean;
  status?: TaskStatus;
  source?: string;
}

export type TriggerType = 'interval' | 'cron' | 'event';
export type IntervalUnit = 'minutes' | 'hours' | 'days';
export type ActionType = 'ai_prompt' | 'tool_call' | 'notification' | 'workflow';

/** An automation as the server returns it. */
export interface Automation {
  id: TaskId;
  name: string;
  description?: string;
  trigger_type: TriggerType;
  /** For "interval". */
  interval_value?: number;
  /** For "interval". */
  interval_unit?: IntervalUnit;
  /** For "cron", for example "*\/5 * * * *". */
  cron_expression?: string;
  /** For "event": the event's name. */
  trigger_event?: string;
  action_type: ActionType;
  is_active: boolean;
  next_run_at?: string;
  run_count: number;
  error_count: number;
}

/** The fields sent when creating an automation. */
export type NewAutomation = Omit<Automation, 'id' | 'next_run_at' | 'run_count' | 'error_count'>;

/** Task lists and automation runs are passed through unread. */
export type TaskList = Record<string, unknown>;
export type AutomationRun = Record<string, unknown>;

/** An id as one path segment. */
function segment(id: TaskId): string {
  return encodeURIComponent(String(id));
}

const taskPath = (id: TaskId) => `${MAKER_PATHS.tasks}${segment(id)}/`;
const automationPath = (id: TaskId) => `${MAKER_PATHS.automations}${segment(id)}/`;

/** A list answer: a JSON array, or a paged object holding it under `results`; anything else is empty. */
function listOf<T>(data: unknown): T[] {
  if (Array.isArray(data)) return data as T[];
  if (typeof data === 'object' && data !== null && Array.isArray((data as { results?: unknown }).results)) {
    return (data as { results: T[] }).results;
  }
  return [];
}

export class TaskService {
  /** One request below the root; the parsed answer, or undefined for 204 and DELETE. */
  private async request<T>(method: string, path: string, body?: unknown): Promise<T | undefined> {
    const res = await makerRequest(path, { method, auth: { kind: 'agent' }, body, jsonContentType: true });
    if (res.status < 200 || res.status > 299) throw new Error(`API Fehler ${res.status}: ${res.text}`);
    if (res.status === 204 || method === 'DELETE') return undefined;
    return JSON.parse(res.text) as T;
  }

  private async list<T>(path: string): Promise<T[]> {
    return listOf<T>(await this.request<unknown>('GET', path));
  }

  private async one<T>(method: string, path: string, body?: unknown): Promise<T> {
    return (await this.request<T>(method, path, body)) as T;
  }

  getTasks(): Promise<ServerTask[]> {
    return this.list<ServerTask>(MAKER_PATHS.tasks);
  }

  getTask(id: TaskId): Promise<ServerTask> {
    return this.one('GET', taskPath(id));
  }

  createTask(task: NewTask): Promise<ServerTask> {
    const { source, ...fields } = task;
    return this.one('POST', MAKER_PATHS.tasks, { ...fields, created_by: source ?? 'morvik_desktop' });
  }

  updateTask(id: TaskId, changes: Partial<Omit<ServerTask, 'id'>>): Promise<ServerTask> {
    return this.one('PUT', taskPath(id), changes);
  }

  async deleteTask(id: TaskId): Promise<void> {
    await this.request('DELETE', taskPath(id));
  }

  completeTask(id: TaskId): Promise<ServerTask> {
    return this.one('POST', `${taskPath(id)}complete/`);
  }

  rejectTask(id: TaskId): Promise<ServerTask> {
    return this.one('POST', `${taskPath(id)}reject/`);
  }

  getTaskLists(): Promise<TaskList[]> {
    return this.list<TaskList>(MAKER_PATHS.taskLists);
  }

  createTaskList(name: string, description?: string): Promise<TaskList> {
    return this.one('POST', MAKER_PATHS.taskLists, { name, description });
  }

  getAutomations(): Promise<Automation[]> {
    return this.list<Automation>(MAKER_PATHS.automations);
  }

  getAutomation(id: TaskId): Promise<Automation> {
    return this.one('GET', automationPath(id));
  }

  createAutomation(automation: NewAutomation): Promise<Automation> {
    return this.one('POST', MAKER_PATHS.automations, automation);
  }

  updateAutomation(id: TaskId, changes: Partial<Omit<Automation, 'id'>>): Promise<Automation> {
    return this.one('PUT', automationPath(id), changes);
  }

  async deleteAutomation(id: TaskId): Promise<void> {
    await this.request('DELETE', automationPath(id));
  }

  toggleAutomation(id: TaskId): Promise<Automation> {
    return this.one('POST', `${automationPath(id)}toggle/`);
  }

  runAutomation(id: TaskId): Promise<Automation> {
    return this.one('POST', `${automationPath(id)}run/`);
  }

  getAutomationRuns(id: TaskId): Promise<AutomationRun[]> {
    return this.list<AutomationRun>(`${automationPath(id)}runs/`);
  }
}

export const taskService = new TaskService();
