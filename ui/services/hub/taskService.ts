// Tasks of the maker's task service. Not built yet: nothing is sent, a task
// that should be created answers null.

export interface NewTask {
  title: string;
  description: string;
  priority: number;
  source: string;
}

export interface ServerTask extends NewTask {
  id: string;
  status: string;
}

export class TaskService {
  async createTask(_task: NewTask): Promise<ServerTask | null> {
    return null;
  }
}

export const taskService = new TaskService();
