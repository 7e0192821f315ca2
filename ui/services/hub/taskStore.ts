// The task list of the maker's task service as the front end holds it.
import { create } from 'zustand';
import { taskService, type NewTask, type ServerTask } from './taskService';

export interface TaskState {
  tasks: ServerTask[];
  createTask: (task: NewTask) => Promise<ServerTask | null>;
}

export const useTaskStore = create<TaskState>()((set) => ({
  tasks: [],
  createTask: async (task) => {
    const created = await taskService.createTask(task);
    if (created) set((s) => ({ tasks: [...s.tasks, created] }));
    return created;
  },
}));
