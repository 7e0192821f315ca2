// The task store against the maker's fake: each action's effect once the
// server has answered, and on failure the list untouched, the console line and
// the error passed on; the loads and their error field.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../../tests/fakes/maker.mjs';
import { useAuthStore } from '../auth';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { taskService, type Automation, type ServerTask } from './taskService';
import { useTaskStore, type TaskState } from './taskStore';

let fake: MakerFake;
let consoleLines: unknown[][];

const task = (id: number, extra: Partial<ServerTask> = {}): ServerTask => ({
  id,
  title: `Aufgabe ${id}`,
  status: 'todo',
  priority: 3,
  position: id,
  is_ai_executable: false,
  created_by: 'morvik_desktop',
  updated_at: '2026-12-01T10:00:00Z',
  ...extra,
});
const automation = (id: number, extra: Partial<Automation> = {}): Automation => ({
  id,
  name: `Automation ${id}`,
  trigger_type: 'event',
  trigger_event: 'deploy_complete',
  action_type: 'workflow',
  is_active: true,
  run_count: 0,
  error_count: 0,
  ...extra,
});
const initial = () => ({ tasks: [task(1), task(2)], automations: [automation(1), automation(2, { is_active: false })] });

async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < 1000 && !check(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(check()).toBe(true);
}

beforeAll(async () => {
  fake = await startMakerFake();
});
afterAll(() => fake.stop());

beforeEach(() => {
  fake.reset();
  const state = initial();
  fake.taskService.seed({ ...state, nextId: 10 });
  useTaskStore.setState({ ...state, activeTab: 'tasks', loading: false, error: null });
  setSettingOverrides({ SERVER_BASE_URL: fake.url });
  useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
  consoleLines = [];
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void consoleLines.push(args));
});

afterEach(() => {
  vi.restoreAllMocks();
  resetSettingOverrides();
  useAuthStore.setState({ agentToken: null });
});

type Lists = Pick<TaskState, 'tasks' | 'automations'>;

describe('actions', () => {
  const cases: Array<{
    action: string;
    route: string;
    run: (s: TaskState) => Promise<unknown>;
    words: string;
    after: (lists: Lists) => void;
  }> = [
    {
      action: 'createTask',
      route: 'POST /api/v1/tasks/',
      run: (s) => s.createTask({ title: 'Neu', source: 'ai' }),
      words: 'Task erstellen',
      after: ({ tasks }) => expect(tasks.map((t) => [t.id, t.title, t.created_by])).toEqual([[1, 'Aufgabe 1', 'morvik_desktop'], [2, 'Aufgabe 2', 'morvik_desktop'], [10, 'Neu', 'ai']]),
    },
    {
      action: 'updateTask',
      route: 'PUT /api/v1/tasks/2/',
      run: (s) => s.updateTask(2, { status: 'todo', description: 'Fehler: x' }),
      words: 'Task aktualisieren',
      after: ({ tasks }) => expect(tasks.map((t) => t.description ?? null)).toEqual([null, 'Fehler: x']),
    },
    {
      action: 'deleteTask',
      route: 'DELETE /api/v1/tasks/1/',
      run: (s) => s.deleteTask(1),
      words: 'Task loeschen',
      after: ({ tasks }) => expect(tasks.map((t) => t.id)).toEqual([2]),
    },
    {
      action: 'completeTask',
      route: 'POST /api/v1/tasks/2/complete/',
      run: (s) => s.completeTask(2),
      words: 'Task abschliessen',
      after: ({ tasks }) => expect(tasks.map((t) => t.status)).toEqual(['todo', 'done']),
    },
    {
      action: 'rejectTask',
      route: 'POST /api/v1/tasks/1/reject/',
      run: (s) => s.rejectTask(1),
      words: 'Task ablehnen',
      after: ({ tasks }) => expect(tasks.map((t) => t.status)).toEqual(['cancelled', 'todo']),
    },
    {
      action: 'createAutomation',
      route: 'POST /api/v1/automations/',
      run: (s) => s.createAutomation({ name: 'Neu', trigger_type: 'interval', interval_value: 5, interval_unit: 'hours', action_type: 'ai_prompt', is_active: true }),
      words: 'Automation erstellen',
      after: ({ automations }) => expect(automations.map((a) => [a.id, a.name])).toEqual([[1, 'Automation 1'], [2, 'Automation 2'], [10, 'Neu']]),
    },
    {
      action: 'deleteAutomation',
      route: 'DELETE /api/v1/automations/2/',
      run: (s) => s.deleteAutomation(2),
      words: 'Automation loeschen',
      after: ({ automations }) => expect(automations.map((a) => a.id)).toEqual([1]),
    },
    {
      action: 'toggleAutomation',
      route: 'POST /api/v1/automations/2/toggle/',
      run: (s) => s.toggleAutomation(2),
      words: 'Automation umschalten',
      after: ({ automations }) => expect(automations.map((a) => a.is_active)).toEqual([true, true]),
    },
    {
      action: 'runAutomation',
      route: 'POST /api/v1/automations/1/run/',
      run: (s) => s.runAutomation(1),
      words: 'Automation ausfuehren',
      after: ({ automations }) => expect(automations.map((a) => a.run_count)).toEqual([1, 0]),
    },
  ];

  const lists = (): Lists => {
    const { tasks, automations } = useTaskStore.getState();
    return { tasks, automations };
  };

  for (const c of cases) {
    it(`${c.action}: the list changes once the server has answered`, async () => {
      fake.script([{ waitMs: 150 }], c.route);
      const before = lists();
      const pending = c.run(useTaskStore.getState());
      await until(() => fake.requests.length === 1);
      expect(lists()).toEqual(before);
      await pending;
      c.after(lists());
      expect(consoleLines).toEqual([]);
    });

    it(`${c.action}: a failure leaves the list, logs "[TaskStore] ${c.words} fehlgeschlagen:" and is passed on`, async () => {
      fake.script([{ status: 500, body: 'kaputt', waitMs: 50 }], c.route);
      const before = lists();
      const pending = c.run(useTaskStore.getState());
      await until(() => fake.requests.length === 1);
      expect(lists()).toEqual(before);
      await expect(pending).rejects.toThrow('API Fehler 500: kaputt');
      expect(lists()).toEqual(before);
      expect(consoleLines).toHaveLength(1);
      expect(consoleLines[0][0]).toBe(`[TaskStore] ${c.words} fehlgeschlagen:`);
      expect(String(consoleLines[0][1])).toBe('Error: API Fehler 500: kaputt');
    });
  }

  it('setActiveTab chooses the inner tab', () => {
    useTaskStore.getState().setActiveTab('scheduler');
    expect(useTaskStore.getState().activeTab).toBe('scheduler');
  });
});

describe('loads', () => {
  const loads: Array<[string, 'loadTasks' | 'loadAutomations', 'tasks' | 'automations', 'getTasks' | 'getAutomations', string]> = [
    ['tasks', 'loadTasks', 'tasks', 'getTasks', 'Tasks laden fehlgeschlagen'],
    ['automations', 'loadAutomations', 'automations', 'getAutomations', 'Automations laden fehlgeschlagen'],
  ];

  it.each(loads)('%s: loading and no error while under way, then the server list', async (_n, load, field) => {
    useTaskStore.setState({ tasks: [], automations: [], error: 'alt' });
    fake.taskService.seed({ tasks: [task(5)], automations: [automation(6)] });
    fake.script([{ waitMs: 100 }], `GET /api/v1/${field}/`);
    const pending = useTaskStore.getState()[load]();
    expect(useTaskStore.getState()).toMatchObject({ loading: true, error: null });
    await pending;
    expect(useTaskStore.getState()).toMatchObject({ loading: false, error: null });
    expect(useTaskStore.getState()[field].map((x) => x.id)).toEqual([field === 'tasks' ? 5 : 6]);
  });

  it.each(loads)('%s: a failure keeps the list and puts its message into error', async (_n, load, field) => {
    const before = useTaskStore.getState()[field];
    fake.script([{ status: 503, body: 'wartung' }], `GET /api/v1/${field}/`);
    await useTaskStore.getState()[load]();
    expect(useTaskStore.getState()).toMatchObject({ loading: false, error: 'API Fehler 503: wartung' });
    expect(useTaskStore.getState()[field]).toBe(before);
    expect(consoleLines).toEqual([]);
  });

  it.each(loads)('%s: a failure that is no error object gives the fixed text', async (_n, load, _field, method, text) => {
    vi.spyOn(taskService, method).mockRejectedValue('kein Error-Objekt');
    await useTaskStore.getState()[load]();
    expect(useTaskStore.getState()).toMatchObject({ loading: false, error: text });
  });

  it('one loading flag: the first load to finish clears it', async () => {
    fake.script([{ waitMs: 300 }], 'GET /api/v1/automations/');
    const automations = useTaskStore.getState().loadAutomations();
    await useTaskStore.getState().loadTasks();
    expect(useTaskStore.getState().loading).toBe(false);
    await automations;
    expect(useTaskStore.getState().loading).toBe(false);
  });
});
