// The tasks that the chat and the direct commands create at the maker's task
// service, against its fake: an agent run's task is created by "ai" and
// completed or set back; an apk_task command's task is created by
// "morvik_desktop".
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../../tests/fakes/maker.mjs';
import type { ProviderConnection } from '../../ai/providers';
import { resetProviderStore, useProviderStore } from '../../ai/providerStore';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { setTransport } from '../../platform';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { MemoryShell } from '../../platform/testing/memoryShell';
import { useAuthStore } from '../../services/auth';
import { resetActivityStore } from '../../services/chat/activityStore';
import { resetChatPanelStore, useChatPanelStore } from '../../services/chat/chatPanelStore';
import { resetChatStore } from '../../services/chat/chatStore';
import { useTaskStore } from '../../services/hub/taskStore';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { handleSend, resetChatSend } from './chatSend';
import { defaultChatServices, setChatServices } from './chatServices';
import { IntentRouter } from './intentRouter';
import { makeFakeChatServices, type FakeChatServices } from './testing/fakeChatServices';

let maker: MakerFake;
let services: FakeChatServices;

const workspace = {
  name: 'web',
  local_paths: ['/home/tester/web'],
  servers: [],
  projects: [],
  ki: { primary: 'openai', provider_config: { openai: { model: '', mode: 'agent' } } },
  telegram: { enabled: false },
} as unknown as WorkspaceConfig;
const connection: ProviderConnection = { providerId: 'openai', authMethod: 'api_key', apiKey: 'k', selectedModel: '', isConnected: true };

async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < 1000 && !check(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(check()).toBe(true);
}

beforeAll(async () => {
  maker = await startMakerFake();
});
afterAll(() => maker.stop());

beforeEach(() => {
  maker.reset();
  maker.taskService.seed({ nextId: 40 });
  setClock(new ManualClock());
  setTransport(new MemoryShell().transport);
  services = makeFakeChatServices();
  Object.assign(services, { tasks: defaultChatServices.tasks });
  setChatServices(services);
  resetChatStore();
  resetActivityStore();
  resetChatPanelStore();
  resetWorkspaceStore();
  resetProviderStore();
  resetChatSend();
  useTaskStore.setState({ tasks: [], error: null, loading: false });
  setSettingOverrides({ SERVER_BASE_URL: maker.url });
  useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
});

afterEach(() => {
  resetChatStore();
  setChatServices(null);
  setClock(null);
  setTransport(null);
  resetSettingOverrides();
  useAuthStore.setState({ agentToken: null });
});

const serverTasks = () => maker.taskService.snapshot().tasks;

async function startRun() {
  useWorkspaceStore.getState().setActiveWorkspace(workspace);
  useProviderStore.setState({ connections: [connection] });
  useChatPanelStore.getState().setInput('Baue die Seite');
  await handleSend();
  const { callbacks } = services.loopRuns[0];
  callbacks.onToolStart({ id: 't1', name: 'read_file', input: {} });
  await until(() => serverTasks().length === 1 && useTaskStore.getState().tasks.length === 1);
  return callbacks;
}

describe('the chat\'s task of an agent run', () => {
  it('is created by "ai", listed in the store and completed at the end', async () => {
    const cb = await startRun();
    expect(maker.requests.find((r) => r.method === 'POST')!.body).toEqual({
      title: 'web: Baue die Seite',
      description: 'Baue die Seite',
      status: 'in_progress',
      priority: 3,
      created_by: 'ai',
    });
    expect(useTaskStore.getState().tasks[0]).toMatchObject({ id: 40, created_by: 'ai', status: 'in_progress' });
    cb.onDone({ totalText: '', iterations: 1, aborted: false });
    await until(() => serverTasks()[0].status === 'done');
    await until(() => useTaskStore.getState().tasks[0].status === 'done');
    expect(maker.requests.at(-1)).toMatchObject({ method: 'POST', path: '/api/v1/tasks/40/complete/' });
  });

  it('is set back to "todo" with the error after a failed run', async () => {
    const cb = await startRun();
    cb.onError(new Error('kaputt'));
    await until(() => serverTasks()[0].status === 'todo');
    expect(maker.requests.at(-1)).toMatchObject({ method: 'PUT', path: '/api/v1/tasks/40/', body: { status: 'todo', description: 'Fehler: kaputt' } });
    await until(() => useTaskStore.getState().tasks[0].description === 'Fehler: kaputt');
  });
});

describe('apk_task', () => {
  const router = new IntentRouter();

  it('creates the task as "morvik_desktop" with the command\'s fields', async () => {
    const result = await router.execute({
      id: 'c1',
      intent: 'apk_task',
      target: 'apk',
      content: 'App-Icon tauschen',
      params: { description: 'neues Logo', priority: '2', due_date: '2026-12-24' },
      source_device: 'handy',
    });
    expect(result.output).toBe('Task erstellt: App-Icon tauschen (ID: 40)');
    expect(maker.requests[0]).toMatchObject({ method: 'POST', path: '/api/v1/tasks/' });
    expect(maker.requests[0].body).toEqual({ title: 'App-Icon tauschen', description: 'neues Logo', priority: 2, due_date: '2026-12-24', created_by: 'morvik_desktop' });
  });

  it('reports the server\'s refusal', async () => {
    maker.script([{ status: 400, body: 'titel fehlt' }], 'POST /api/v1/tasks/');
    const result = await router.execute({ id: 'c2', intent: 'apk_task', target: 'apk', content: '', params: {}, source_device: 'handy' });
    expect(result.error).toBe('Task erstellen fehlgeschlagen: API Fehler 400: titel fehlt');
  });
});
