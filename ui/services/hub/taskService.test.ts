// The task service against the maker's fake on loopback: each operation's
// request as the server sees it, the list shapes, empty answers, failures,
// the creator field, ids in their own path segment and no server set.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../../tests/fakes/maker.mjs';
import { useAuthStore } from '../auth';
import { NO_SERVER_TEXT } from '../makerServer';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { taskService, type Automation, type ServerTask } from './taskService';
import { useTaskStore } from './taskStore';

let fake: MakerFake;

const task7: ServerTask = {
  id: 7,
  title: 'Sieben',
  status: 'todo',
  priority: 2,
  position: 0,
  is_ai_executable: false,
  created_by: 'morvik_server',
  updated_at: '2026-12-01T10:00:00Z',
};
const automationA: Automation = {
  id: 'a-1',
  name: 'Backup',
  trigger_type: 'interval',
  interval_value: 30,
  interval_unit: 'minutes',
  action_type: 'ai_prompt',
  is_active: true,
  run_count: 0,
  error_count: 0,
};
const newAutomation = { name: 'Neu', trigger_type: 'cron', cron_expression: '*/5 * * * *', action_type: 'notification', is_active: true } as const;

beforeAll(async () => {
  fake = await startMakerFake();
});
afterAll(() => fake.stop());

beforeEach(() => {
  fake.reset();
  fake.taskService.seed({ tasks: [task7], automations: [automationA], lists: [{ id: 1, name: 'Inbox' }], nextId: 100 });
  setSettingOverrides({ SERVER_BASE_URL: fake.url });
  useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
});

afterEach(() => {
  resetSettingOverrides();
  useAuthStore.setState({ agentToken: null });
});

describe('the seventeen operations', () => {
  const cases: Array<{ op: string; call: () => Promise<unknown>; method: string; path: string; body?: unknown; result: (r: any) => void }> = [
    { op: 'getTasks', call: () => taskService.getTasks(), method: 'GET', path: '/api/v1/tasks/', result: (r) => expect(r).toEqual([task7]) },
    { op: 'getTask', call: () => taskService.getTask(7), method: 'GET', path: '/api/v1/tasks/7/', result: (r) => expect(r).toEqual(task7) },
    {
      op: 'createTask',
      call: () => taskService.createTask({ title: 'Neu', priority: 1, due_date: '2026-12-24', is_ai_executable: true }),
      method: 'POST',
      path: '/api/v1/tasks/',
      body: { title: 'Neu', priority: 1, due_date: '2026-12-24', is_ai_executable: true, created_by: 'morvik_desktop' },
      result: (r) => expect(r).toMatchObject({ id: 100, title: 'Neu', created_by: 'morvik_desktop', status: 'todo' }),
    },
    {
      op: 'updateTask',
      call: () => taskService.updateTask(7, { status: 'in_progress' }),
      method: 'PUT',
      path: '/api/v1/tasks/7/',
      body: { status: 'in_progress' },
      result: (r) => expect(r).toMatchObject({ id: 7, status: 'in_progress', title: 'Sieben' }),
    },
    { op: 'deleteTask', call: () => taskService.deleteTask(7), method: 'DELETE', path: '/api/v1/tasks/7/', result: (r) => expect(r).toBeUndefined() },
    { op: 'completeTask', call: () => taskService.completeTask(7), method: 'POST', path: '/api/v1/tasks/7/complete/', result: (r) => expect(r).toMatchObject({ id: 7, status: 'done' }) },
    { op: 'rejectTask', call: () => taskService.rejectTask(7), method: 'POST', path: '/api/v1/tasks/7/reject/', result: (r) => expect(r).toMatchObject({ id: 7, status: 'cancelled' }) },
    { op: 'getTaskLists', call: () => taskService.getTaskLists(), method: 'GET', path: '/api/v1/tasks/lists/', result: (r) => expect(r).toEqual([{ id: 1, name: 'Inbox' }]) },
    {
      op: 'createTaskList',
      call: () => taskService.createTaskList('Arbeit', 'Alles fuer die Arbeit'),
      method: 'POST',
      path: '/api/v1/tasks/lists/',
      body: { name: 'Arbeit', description: 'Alles fuer die Arbeit' },
      result: (r) => expect(r).toEqual({ id: 100, name: 'Arbeit', description: 'Alles fuer die Arbeit' }),
    },
    { op: 'getAutomations', call: () => taskService.getAutomations(), method: 'GET', path: '/api/v1/automations/', result: (r) => expect(r).toEqual([automationA]) },
    { op: 'getAutomation', call: () => taskService.getAutomation('a-1'), method: 'GET', path: '/api/v1/automations/a-1/', result: (r) => expect(r).toEqual(automationA) },
    {
      op: 'createAutomation',
      call: () => taskService.createAutomation(newAutomation),
      method: 'POST',
      path: '/api/v1/automations/',
      body: newAutomation,
      result: (r) => expect(r).toMatchObject({ ...newAutomation, id: 100, run_count: 0 }),
    },
    {
      op: 'updateAutomation',
      call: () => taskService.updateAutomation('a-1', { name: 'Sicherung' }),
      method: 'PUT',
      path: '/api/v1/automations/a-1/',
      body: { name: 'Sicherung' },
      result: (r) => expect(r).toEqual({ ...automationA, name: 'Sicherung' }),
    },
    { op: 'deleteAutomation', call: () => taskService.deleteAutomation('a-1'), method: 'DELETE', path: '/api/v1/automations/a-1/', result: (r) => expect(r).toBeUndefined() },
    {
      op: 'toggleAutomation',
      call: () => taskService.toggleAutomation('a-1'),
      method: 'POST',
      path: '/api/v1/automations/a-1/toggle/',
      result: (r) => expect(r).toEqual({ ...automationA, is_active: false }),
    },
    {
      op: 'runAutomation',
      call: () => taskService.runAutomation('a-1'),
      method: 'POST',
      path: '/api/v1/automations/a-1/run/',
      result: (r) => expect(r).toEqual({ ...automationA, run_count: 1 }),
    },
    { op: 'getAutomationRuns', call: () => taskService.getAutomationRuns('a-1'), method: 'GET', path: '/api/v1/automations/a-1/runs/', result: (r) => expect(r).toEqual([]) },
  ];

  it('covers every operation of the service', () => {
    const methods = Object.getOwnPropertyNames(Object.getPrototypeOf(taskService)).filter((n) => n !== 'constructor' && !['request', 'list', 'one'].includes(n));
    expect(cases.map((c) => c.op).sort()).toEqual(methods.sort());
  });

  for (const c of cases) {
    it(`${c.op}: ${c.method} ${c.path} with the agent token and the JSON content type`, async () => {
      c.result(await c.call());
      expect(fake.requests).toHaveLength(1);
      const [r] = fake.requests;
      expect({ method: r.method, path: r.path }).toEqual({ method: c.method, path: c.path });
      if (c.body === undefined) expect(r.rawBody).toBe('');
      else expect(r.body).toEqual(c.body);
      expect(r.headers.authorization).toBe(`Agent ${FAKE_TOKENS.agentToken}`);
      expect(r.headers['content-type']).toBe('application/json');
    });

    it(`${c.op} without a token: the empty Authorization, refused`, async () => {
      useAuthStore.setState({ agentToken: null });
      await expect(c.call()).rejects.toThrow(/^API Fehler 401: \{"detail":"Authentication credentials were not provided\."\}$/);
      const [r] = fake.requests;
      expect({ method: r.method, path: r.path, authorization: r.headers.authorization }).toEqual({ method: c.method, path: c.path, authorization: '' });
      expect(r.headers['content-type']).toBe('application/json');
    });
  }

  it('a task with a path-changing id stays in its own segment', async () => {
    fake.taskService.seed({ tasks: [{ ...task7, id: '1/../x' }, { ...task7, id: 'a?b=c' }], automations: [{ ...automationA, id: 'a?b=c' }] });
    expect(await taskService.completeTask('1/../x')).toMatchObject({ id: '1/../x', status: 'done' });
    expect(await taskService.getAutomationRuns('a?b=c')).toEqual([]);
    expect(await taskService.getTask('a?b=c')).toMatchObject({ id: 'a?b=c' });
    expect(fake.requests.map((r) => [r.path, r.query])).toEqual([
      ['/api/v1/tasks/1%2F..%2Fx/complete/', {}],
      ['/api/v1/automations/a%3Fb%3Dc/runs/', {}],
      ['/api/v1/tasks/a%3Fb%3Dc/', {}],
    ]);
  });
});

describe('answers', () => {
  const item = { id: 1, title: 'x' };
  const lists: Array<[string, () => Promise<unknown[]>, string]> = [
    ['getTasks', () => taskService.getTasks(), 'GET /api/v1/tasks/'],
    ['getTaskLists', () => taskService.getTaskLists(), 'GET /api/v1/tasks/lists/'],
    ['getAutomations', () => taskService.getAutomations(), 'GET /api/v1/automations/'],
    ['getAutomationRuns', () => taskService.getAutomationRuns(1), 'GET /api/v1/automations/1/runs/'],
  ];
  const shapes: Array<[string, Record<string, unknown>, unknown[]]> = [
    ['a plain array', { body: [item] }, [item]],
    ['a paged answer', { body: { count: 1, next: null, results: [item] } }, [item]],
    ['messages are not a list here', { body: { messages: [item] } }, []],
    ['an object without results', { body: { detail: 'leer' } }, []],
    ['results that are no array', { body: { results: { 0: item } } }, []],
    ['a JSON number', { body: '42', contentType: 'application/json' }, []],
    ['204', { status: 204, body: '' }, []],
  ];
  for (const [op, call, route] of lists) {
    it.each(shapes)(`${op}: %s`, async (_name, answer, expected) => {
      fake.script([answer], route);
      expect(await call()).toEqual(expected);
    });
  }

  it('a DELETE answered 200 with a body gives nothing; 204 gives nothing', async () => {
    fake.script([{ body: { deleted: true } }], 'DELETE /api/v1/tasks/7/');
    fake.script([{ body: { deleted: true } }], 'DELETE /api/v1/automations/a-1/');
    fake.script([{ status: 204, body: '' }], 'POST /api/v1/tasks/7/complete/');
    await expect(taskService.deleteTask(7)).resolves.toBeUndefined();
    await expect(taskService.deleteAutomation('a-1')).resolves.toBeUndefined();
    await expect(taskService.completeTask(7)).resolves.toBeUndefined();
  });

  it.each([
    [500, 'interner Fehler', 'API Fehler 500: interner Fehler'],
    [404, { detail: 'Nicht gefunden.' }, 'API Fehler 404: {"detail":"Nicht gefunden."}'],
    [302, '', 'API Fehler 302: '],
  ])('status %s fails with the body as text', async (status, body, text) => {
    fake.script([{ status, body }], 'PUT /api/v1/tasks/7/');
    await expect(taskService.updateTask(7, { title: 'x' })).rejects.toThrow(text);
    expect(fake.taskService.snapshot().tasks[0].title).toBe('Sieben');
  });

  it('createTask sends the source as created_by and never the source itself', async () => {
    await taskService.createTask({ title: 'KI', description: 'd', status: 'in_progress', priority: 3, source: 'ai' });
    await taskService.createTask({ title: 'Ohne' });
    expect(fake.requests.map((r) => r.body)).toEqual([
      { title: 'KI', description: 'd', status: 'in_progress', priority: 3, created_by: 'ai' },
      { title: 'Ohne', created_by: 'morvik_desktop' },
    ]);
    expect(fake.taskService.snapshot().tasks.map((t) => t.created_by)).toEqual(['morvik_server', 'ai', 'morvik_desktop']);
  });

  it('ids may be texts as the server gives them', async () => {
    fake.taskService.seed({ idStyle: 'text' });
    const created = await taskService.createTask({ title: 'Text-Id' });
    expect(created.id).toBe('task-100');
    expect(await taskService.completeTask(created.id)).toMatchObject({ id: 'task-100', status: 'done' });
    expect(fake.requests[1].path).toBe('/api/v1/tasks/task-100/complete/');
  });
});

describe('without a server', () => {
  it('sends nothing; the operation fails and the load keeps the text in error', async () => {
    setSettingOverrides({ SERVER_BASE_URL: '' });
    await expect(taskService.getTasks()).rejects.toThrow(NO_SERVER_TEXT);
    await expect(taskService.createTask({ title: 'x' })).rejects.toThrow(NO_SERVER_TEXT);
    useTaskStore.setState({ error: null, loading: false });
    await useTaskStore.getState().loadTasks();
    expect(useTaskStore.getState()).toMatchObject({ error: NO_SERVER_TEXT, loading: false });
    expect(fake.requests).toEqual([]);
  });
});
