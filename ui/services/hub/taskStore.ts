// Tasks and automations of the maker's task service as the tasks panel, the
// chat and the tool guards see them. Lists change only after the server has
// answered. The loads keep their failure in `error` for the panel's error bar;
// the other actions log theirs and pass them on, and the caller decides.
import { create } from 'zustand';
import { taskService, type Automation, type NewAutomation, type NewTask, type ServerTask, type TaskId } from './taskService';

export type TasksPanelTab = 'tasks' | 'automations' | 'scheduler';

export interface TaskState {
  tasks: ServerTask[];
  automations: Automation[];
  activeTab: TasksPanelTab;
  /** One flag for both loads: when both run at once, the first to finish clears it. */
  loading: boolean;
  error: string | null;
  setActiveTab: (tab: TasksPanelTab) => void;
  loadTasks: () => Promise<void>;
  loadAutomations: () => Promise<void>;
  createTask: (task: NewTask) => Promise<ServerTask>;
  updateTask: (id: TaskId, changes: Partial<Omit<ServerTask, 'id'>>) => Promise<ServerTask>;
  deleteTask: (id: TaskId) => Promise<void>;
  completeTask: (id: TaskId) => Promise<ServerTask>;
  rejectTask: (id: TaskId) => Promise<ServerTask>;
  createAutomation: (automation: NewAutomation) => Promise<Automation>;
  deleteAutomation: (id: TaskId) => Promise<void>;
  toggleAutomation: (id: TaskId) => Promise<Automation>;
  runAutomation: (id: TaskId) => Promise<Automation>;
}

function messageOf(err: unknown, fallback: string): string {
  return err instanceof Error && err.message ? err.message : fallback;
}

/** Runs a mutation; a failure is logged under the given words and passed on. */
async function logged<T>(what: string, run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (err) {
    console.error(`[TaskStore] ${what} fehlgeschlagen:`, err);
    throw err;
  }
}

/** The list with the entry of that id replaced by the answer (an empty answer leaves it). */
function replaced<T extends { id: TaskId }>(list: T[], id: TaskId, answer: T | undefined): T[] {
  if (!answer) return list;
  return list.map((x) => (x.id === id ? answer : x));
}

export const useTaskStore = create<TaskState>()((set) => ({
  tasks: [],
  automations: [],
  activeTab: 'tasks',
  loading: false,
  error: null,

  setActiveTab: (tab) => set({ activeTab: tab }),

  loadTasks: async () => {
    set({ loading: true, error: null });
    try {
      const tasks = await taskService.getTasks();
      set({ tasks, loading: false });
    } catch (err) {
      set({ loading: false, error: messageOf(err, 'Tasks laden fehlgeschlagen') });
    }
  },

  loadAutomations: async () => {
    set({ loading: true, error: null });
    try {
      const automations = await taskService.getAutomations();
      set({ automations, loading: false });
    } catch (err) {
      set({ loading: false, error: messageOf(err, 'Automations laden fehlgeschlagen') });
    }
  },

  createTask: (task) =>
    logged('Task erstellen', async () => {
      const created = await taskService.createTask(task);
      if (created) set((s) => ({ tasks: [...s.tasks, created] }));
      return created;
    }),

  updateTask: (id, changes) =>
    logged('Task aktualisieren', async () => {
      const task = await taskService.updateTask(id, changes);
      set((s) => ({ tasks: replaced(s.tasks, id, task) }));
      return task;
    }),

  deleteTask: (id) =>
    logged('Task loeschen', async () => {
      await taskService.deleteTask(id);
      set((s) => ({ tasks: s.tasks.filter((t) => t.id !== id) }));
    }),

  completeTask: (id) =>
    logged('Task abschliessen', async () => {
      const task = await taskService.completeTask(id);
      set((s) => ({ tasks: replaced(s.tasks, id, task) }));
      return task;
    }),

  rejectTask: (id) =>
    logged('Task ablehnen', async () => {
      const task = await taskService.rejectTask(id);
      set((s) => ({ tasks: replaced(s.tasks, id, task) }));
      return task;
    }),

  createAutomation: (automation) =>
    logged('Automation erstellen', async () => {
      const created = await taskService.createAutomation(automation);
      if (created) set((s) => ({ automations: [...s.automations, created] }));
      return created;
    }),

  deleteAutomation: (id) =>
    logged('Automation loeschen', async () => {
      await taskService.deleteAutomation(id);
      set((s) => ({ automations: s.automations.filter((a) => a.id !== id) }));
    }),

  toggleAutomation: (id) =>
    logged('Automation umschalten', async () => {
      const automation = await taskService.toggleAutomation(id);
      set((s) => ({ automations: replaced(s.automations, id, automation) }));
      return automation;
    }),

  runAutomation: (id) =>
    logged('Automation ausfuehren', async () => {
      const automation = await taskService.runAutomation(id);
      set((s) => ({ automations: replaced(s.automations, id, automation) }));
      return automation;
    }),
}));
