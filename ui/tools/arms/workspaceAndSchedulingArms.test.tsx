// create_workspace, start_build, ask_user and the scheduling tools through
// executeTool on the command host (temporary HOME and XDG_DATA_HOME), with the
// real workspace and chat stores, the real chat panel answering a question,
// the real local scheduler on the manual clock, and one agent-loop run against
// the OpenAI-compatible fake.
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startOpenAIFake } from '../../../tests/fakes/openai.mjs';
import type { FakeServer } from '../../../tests/fakes/provider-fake-core.mjs';
import { localSchedulerService } from '../../ai/localScheduler';
import { resetProviderStore } from '../../ai/providerStore';
import type { ChatMessageData } from '../../base/chatTypes';
import { isoUtc, setClock } from '../../base/clock';
import { settle } from '../../base/testing/manualClock';
import type { ProjectConfig, WorkspaceConfig } from '../../base/workspaceTypes';
import { AgentLoop } from '../../agents/agentLoop';
import { resetChatSend } from '../../agents/chat/chatSend';
import { setChatServices } from '../../agents/chat/chatServices';
import { makeFakeChatServices } from '../../agents/chat/testing/fakeChatServices';
import { connection, OPENAI_KEY, recorder, WaitClock } from '../../agents/testing/agentLoopHarness';
import { invoke, setTransport } from '../../platform';
import type { CommandHost } from '../../platform/testing/commandHost';
import { resetActivityStore } from '../../services/chat/activityStore';
import { resetChatPanelStore, useChatPanelStore } from '../../services/chat/chatPanelStore';
import { ASK_USER_EVENT, START_BUILD_EVENT, USER_ANSWER_EVENT } from '../../services/chat/chatViews';
import { resetChatStore, useChatStore } from '../../services/chat/chatStore';
import { debugLog } from '../../services/logger';
import { useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { ChatPanel } from '../../views/chat/ChatPanel';
import { runTool, startToolHost } from '../testing/toolHost';

const T0 = Date.parse('2026-12-17T09:30:00.000Z');

let host: CommandHost;
let openai: FakeServer;
let clock: WaitClock;

beforeAll(async () => {
  [host, openai] = await Promise.all([startToolHost(), startOpenAIFake()]);
  clock = new WaitClock(T0);
  setClock(clock);
});
afterAll(async () => {
  setClock(null);
  await openai.stop();
  await host.stop();
});
beforeEach(() => {
  setTransport(host.transport);
  resetWorkspaceStore();
  resetChatStore();
  resetProviderStore();
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const workspaceFile = (name: string) => `${host.home}/.morvik/workspaces/${name}/workspace.json`;
const chatFile = (name: string) => `${host.home}/.morvik/workspaces/${name}/chats/current.json`;

/** Waits in real time (the back end answers on its own) until `check` holds. */
async function until(check: () => boolean, what: string): Promise<void> {
  const end = Date.now() + 30_000;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

const plainWorkspace = (name: string): WorkspaceConfig => ({
  name,
  type: 'local',
  local_paths: [],
  servers: [],
  projects: [],
  ki: { primary: 'claude', provider_config: {} },
  telegram: { enabled: false, notifications: [] },
});

const messages: ChatMessageData[] = [
  { id: 'm1', role: 'user', content: 'Leg mir ein neues Projekt an', timestamp: 1 },
  { id: 'm2', role: 'assistant', content: 'Mache ich.', timestamp: 2 },
];

/** A stored workspace with a stored chat, made the active one. */
async function activeWithChat(name: string): Promise<void> {
  const ws = plainWorkspace(name);
  await invoke('save_workspace', { config: ws });
  useWorkspaceStore.getState().setActiveWorkspace(ws);
  useChatStore.getState().setMessages(name, [...messages]);
  expect(await useChatStore.getState().saveChat(name)).toBe(true);
  expect(existsSync(chatFile(name))).toBe(true);
}

describe('create_workspace', () => {
  it('stores the record, writes the marker, activates the workspace and moves the chat (the copy stored before the old file goes)', async () => {
    await activeWithChat('Alt');
    let copyStoredAtDelete: boolean | null = null;
    setTransport((cmd, args) => {
      if (cmd === 'delete_chat' && (args as { workspace: string }).workspace === 'Alt') copyStoredAtDelete = existsSync(chatFile('Neu'));
      return host.transport(cmd, args);
    });
    clock.time = T0;
    const folder = `${host.home}/projekte/neu`;

    const result = await runTool('create_workspace', { name: 'Neu', project_path: folder.replace(/\//g, '\\') });

    expect(result).toMatchObject({
      isError: false,
      output: `Workspace "Neu" erstellt und aktiviert. Chat-Verlauf wurde uebertragen. Projekt-Pfad: ${folder}`,
    });
    expect(JSON.parse(readFileSync(workspaceFile('Neu'), 'utf8'))).toEqual({
      name: 'Neu',
      type: 'local',
      local_paths: [folder],
      servers: [],
      projects: [
        {
          id: `proj-${T0.toString(36)}`,
          name: 'Neu',
          location: { type: 'local', path: folder },
          tech_stack: null,
          knowledge_generated: false,
          last_scan: null,
        },
      ],
      ki: { primary: 'claude', provider_config: { claude: { model: 'claude-sonnet-4-6', mode: 'agent' } } },
      telegram: { enabled: false, bot: null, notifications: [] },
    });
    expect(readFileSync(`${folder}/.morvik-workspace`, 'utf8')).toBe(`Workspace: Neu\nCreated: ${isoUtc(T0)}`);
    const store = useWorkspaceStore.getState();
    expect(store.activeWorkspace?.name).toBe('Neu');
    expect(store.workspaces.map((w) => w.name)).toEqual(expect.arrayContaining(['Alt', 'Neu']));

    expect((JSON.parse(readFileSync(chatFile('Neu'), 'utf8')) as ChatMessageData[]).map((m) => m.content)).toEqual(messages.map((m) => m.content));
    await until(() => !existsSync(chatFile('Alt')), 'the old chat file to be deleted');
    expect(copyStoredAtDelete).toBe(true);
    expect(useChatStore.getState().messages.Alt).toEqual([]);
  });

  it('a chat copy that cannot be stored leaves the old chat where it was; the workspace is still created', async () => {
    await activeWithChat('Vorher');
    const before = readFileSync(chatFile('Vorher'), 'utf8');
    const calls: string[] = [];
    setTransport((cmd, args) => {
      calls.push(cmd);
      if (cmd === 'save_chat' && (args as { workspace: string }).workspace === 'Nachher') return Promise.reject('Speichern verweigert');
      return host.transport(cmd, args);
    });
    const folder = `${host.home}/projekte/nachher`;

    const result = await runTool('create_workspace', { name: 'Nachher', project_path: folder });

    expect(result).toMatchObject({
      isError: false,
      output: `Workspace "Nachher" erstellt und aktiviert. Chat-Verlauf konnte nicht uebertragen werden. Projekt-Pfad: ${folder}`,
    });
    expect(calls).not.toContain('delete_chat');
    expect(readFileSync(chatFile('Vorher'), 'utf8')).toBe(before);
    expect(useChatStore.getState().messages.Vorher).toEqual(messages);
    expect(existsSync(workspaceFile('Nachher'))).toBe(true);
    expect(useWorkspaceStore.getState().activeWorkspace?.name).toBe('Nachher');
  });

  it('with no active workspace moves nothing and still names the transfer', async () => {
    const folder = `${host.home}/projekte/solo`;
    const result = await runTool('create_workspace', { name: 'Solo', project_path: folder });
    expect(result.output).toBe(`Workspace "Solo" erstellt und aktiviert. Chat-Verlauf wurde uebertragen. Projekt-Pfad: ${folder}`);
    expect(useWorkspaceStore.getState().activeWorkspace?.name).toBe('Solo');
    expect(existsSync(chatFile('Solo'))).toBe(false);
  });

  it.each([
    ['an existing workspace', 'Bestand', 'save', (name: string) => `Fehler: Ein Workspace mit dem Namen "${name}" existiert bereits`],
    ['a folder whose workspace file cannot be read', 'Kaputt', 'damaged', (name: string) => `Fehler: Ein Workspace mit dem Namen "${name}" existiert bereits: `],
    ['a folder whose workspace file is a folder', 'Ordner', 'folder', (name: string) => `Fehler: Ein Workspace mit dem Namen "${name}" existiert bereits: `],
  ])('refuses %s before writing anything', async (_case, name, kind, expected) => {
    if (kind === 'save') await invoke('save_workspace', { config: { ...plainWorkspace(name), local_paths: ['/srv/bestand'] } });
    if (kind === 'damaged') {
      mkdirSync(`${host.home}/.morvik/workspaces/${name}`, { recursive: true });
      writeFileSync(workspaceFile(name), '{ kaputt');
    }
    if (kind === 'folder') mkdirSync(workspaceFile(name), { recursive: true });
    const before = kind === 'folder' ? null : readFileSync(workspaceFile(name));
    const folder = `${host.home}/projekte/abgelehnt-${kind}`;

    const result = await runTool('create_workspace', { name, project_path: folder });

    expect(result.isError, result.output).toBe(true);
    expect(result.output.startsWith(expected(name)), result.output).toBe(true);
    if (kind === 'save') expect(result.output).toBe(expected(name));
    if (before) expect(readFileSync(workspaceFile(name)).equals(before)).toBe(true);
    else expect(statSync(workspaceFile(name)).isDirectory()).toBe(true);
    expect(existsSync(`${folder}/.morvik-workspace`)).toBe(false);
    expect(useWorkspaceStore.getState().activeWorkspace).toBeNull();
  });
});

describe('start_build', () => {
  const task = `Baue einen Shop ${'x'.repeat(150)}`;
  const preview = task.slice(0, 100);
  let heard: unknown[];
  const hear = (e: Event) => void heard.push((e as CustomEvent).detail);
  beforeEach(() => {
    heard = [];
    window.addEventListener(START_BUILD_EVENT, hear);
    setChatServices(makeFakeChatServices());
    resetChatPanelStore();
    resetActivityStore();
    resetChatSend();
    Element.prototype.scrollIntoView = vi.fn();
  });
  afterEach(() => {
    window.removeEventListener(START_BUILD_EVENT, hear);
    cleanup();
    setChatServices(null);
    useOrchestratorStore.setState({ isRunning: false });
  });

  it.each([
    ['while a build runs: nothing is dispatched', true, true, false, 'Multi-Agent Pipeline laeuft bereits. Warte bis der aktuelle Build fertig ist.', []],
    [
      'without a chat panel: fails at once, nothing is dispatched',
      false,
      false,
      true,
      'Fehler: Keine Chat-Ansicht geoeffnet - Build-Dialog kann nicht geoeffnet werden',
      [],
    ],
    [
      'with the chat panel: its start dialog opens for the user to confirm; no build runs yet',
      false,
      true,
      false,
      `Build-Dialog geoeffnet fuer: "${preview}"\n\nDer Benutzer prueft dort die Agenten-Zuordnung und startet die Pipeline selbst; bis dahin laeuft noch kein Build.`,
      [{ task }],
    ],
  ])('%s', async (_case, running, panel, isError, output, events) => {
    useOrchestratorStore.setState({ isRunning: running });
    if (panel) {
      useWorkspaceStore.getState().setActiveWorkspace(plainWorkspace('Bauen'));
      render(<ChatPanel />);
      await act(async () => settle());
    }
    const info = vi.spyOn(debugLog, 'info');
    const result = await runTool('start_build', { task });
    expect(result).toMatchObject({ isError, output });
    expect(heard).toEqual(events);
    expect(info).toHaveBeenCalledWith('tool-exec', `start_build aufgerufen: ${preview}`);
    // The panel's build request is what opens its start dialog.
    expect(useChatPanelStore.getState().buildTask).toBe(events.length > 0 ? task : null);
  });
});

describe('ask_user', () => {
  const noPanel = 'Fehler: Keine Chat-Ansicht geoeffnet - Frage kann nicht gestellt werden';
  let asked: Array<Record<string, unknown>>;
  const hear = (e: Event) => void asked.push((e as CustomEvent).detail);
  beforeEach(() => {
    asked = [];
    window.addEventListener(ASK_USER_EVENT, hear);
    setChatServices(makeFakeChatServices());
    resetChatPanelStore();
    resetActivityStore();
    resetChatSend();
    Element.prototype.scrollIntoView = vi.fn();
  });
  afterEach(() => {
    window.removeEventListener(ASK_USER_EVENT, hear);
    cleanup();
    setChatServices(null);
  });

  it('fails at once while no chat panel is mounted', async () => {
    expect((await runTool('ask_user', { question: 'Welcher Port?' })).output).toBe(noPanel);
    expect(asked).toEqual([]);
  });

  it('the mounted panel shows the question; only the answer with its id ends the call; unmounted, it fails at once again', async () => {
    const ws = plainWorkspace('Fragen');
    useWorkspaceStore.getState().setActiveWorkspace(ws);
    render(<ChatPanel />);
    await act(async () => settle());
    clock.time = T0 + 5000;
    let done = false;
    const call = runTool('ask_user', { question: 'Welcher Port?' }).finally(() => {
      done = true;
    });
    await until(() => asked.length === 1, 'the question event');
    expect(asked[0]).toEqual({ id: `ask-${T0 + 5000}`, question: 'Welcher Port?', context: '', placeholder: '' });
    await act(async () => settle());
    expect(document.querySelector('.ask-user-question')?.textContent).toBe('Welcher Port?');

    window.dispatchEvent(new CustomEvent(USER_ANSWER_EVENT, { detail: { id: 'ask-1', answer: 'falsch' } }));
    await settle(10);
    expect(done).toBe(false);

    const textarea = document.querySelector('textarea')!;
    act(() => void fireEvent.change(textarea, { target: { value: '8080' } }));
    await act(async () => void fireEvent.click(document.querySelector<HTMLButtonElement>('.send-btn')!));
    expect(await call).toMatchObject({ isError: false, output: 'Benutzer-Antwort: 8080' });

    cleanup();
    expect((await runTool('ask_user', { question: 'Noch da?', context: 'Port' })).output).toBe(noPanel);
    expect(asked).toHaveLength(1);
  });

  it('sends context and placeholder when given', async () => {
    render(<ChatPanel />);
    await act(async () => settle());
    clock.time = T0 + 9000;
    const call = runTool('ask_user', { question: 'Farbe?', context: 'Logo', placeholder: 'z.B. Blau' });
    await until(() => asked.length === 1, 'the question event');
    expect(asked[0]).toEqual({ id: `ask-${T0 + 9000}`, question: 'Farbe?', context: 'Logo', placeholder: 'z.B. Blau' });
    window.dispatchEvent(new CustomEvent(USER_ANSWER_EVENT, { detail: { id: `ask-${T0 + 9000}`, answer: 'Blau' } }));
    expect((await call).output).toBe('Benutzer-Antwort: Blau');
  });
});

describe('scheduling tools', () => {
  const schedulerFile = () => `${host.dataHome}/com.morvik.desktop/.morvik/scheduled-tasks.json`;
  const project = (path: string): ProjectConfig => ({ id: 'p1', name: 'Projekt', location: { type: 'local', path }, knowledge_generated: false });
  const created = (name: string, interval: string, state: string, path: string) => {
    const task = localSchedulerService.getTasks().find((t) => t.name === name);
    return `Autonomer Task angelegt: "${name}" (alle ${interval}, ${state}, id ${task?.id}). Laeuft ab jetzt selbststaendig im Workspace ${path} und fuehrt den prompt bei jedem Intervall aus - auch ohne dass der User da ist.`;
  };
  const removeAll = async () => {
    for (const t of localSchedulerService.getTasks()) await localSchedulerService.removeTask(t.id);
  };
  beforeEach(removeAll);
  afterAll(removeAll);

  it.each([
    ['120 minutes read as hours', { name: ' Bericht ', prompt: ' Schreib den Bericht ', interval_minutes: 120, workspace: '/srv/app' }, null, ['Bericht', '2h', 'AKTIV', '/srv/app']],
    ['90 minutes read as minutes', { name: 'Kurz', prompt: 'p', interval_minutes: 90, workspace: '/srv/app' }, null, ['Kurz', '90 Min', 'AKTIV', '/srv/app']],
    ['a number as text', { name: 'Text', prompt: 'p', interval_minutes: '30', workspace: '/srv/app' }, null, ['Text', '30 Min', 'AKTIV', '/srv/app']],
    ['enabled "false" pauses it', { name: 'Pause', prompt: 'p', interval_minutes: 60, workspace: '/srv/app', enabled: 'false' }, null, ['Pause', '1h', 'pausiert', '/srv/app']],
    ['enabled false pauses it', { name: 'Aus', prompt: 'p', interval_minutes: 60, workspace: '/srv/app', enabled: false }, null, ['Aus', '1h', 'pausiert', '/srv/app']],
    ['the active project\'s folder without a workspace', { name: 'Projekt', prompt: 'p', interval_minutes: 5 }, '/home/dev/shop', ['Projekt', '5 Min', 'AKTIV', '/home/dev/shop']],
    ['interval 0', { name: 'n', prompt: 'p', interval_minutes: 0, workspace: '/w' }, null, 'interval_minutes muss >= 1 sein'],
    ['interval "abc"', { name: 'n', prompt: 'p', interval_minutes: 'abc', workspace: '/w' }, null, 'interval_minutes muss >= 1 sein'],
    ['no interval', { name: 'n', prompt: 'p', workspace: '/w' }, null, 'interval_minutes muss >= 1 sein'],
    ['no workspace and no project', { name: 'n', prompt: 'p', interval_minutes: 5 }, null, 'Kein Workspace angegeben und kein aktives Projekt gesetzt'],
    ['a blank name', { name: '  ', prompt: 'p', interval_minutes: 5, workspace: '/w' }, null, 'name is required'],
    ['a blank prompt', { name: 'n', prompt: ' ', interval_minutes: 5, workspace: '/w' }, null, 'prompt is required'],
  ])('schedule_task: %s', async (_case, input, projectPath, expected) => {
    const result = await runTool('schedule_task', input, projectPath ? project(projectPath) : null);
    if (typeof expected === 'string') {
      expect(result).toMatchObject({ isError: true, output: `Fehler: ${expected}` });
      expect(localSchedulerService.getTasks()).toEqual([]);
      return;
    }
    const [name, interval, state, path] = expected;
    expect(result).toMatchObject({ isError: false, output: created(name, interval, state, path) });
    expect(localSchedulerService.getTasks()).toMatchObject([{ name, workspacePath: path, enabled: state === 'AKTIV' }]);
  });

  it('lists the tasks with runs, errors, last run and the last error cut at 120; the file holds them', async () => {
    expect((await runTool('list_scheduled_tasks', {})).output).toBe('Keine wiederkehrenden Tasks eingerichtet.');
    await runTool('schedule_task', { name: 'Taeglich', prompt: 'p', interval_minutes: 1440, workspace: '/srv/a' });
    await runTool('schedule_task', { name: 'Oft', prompt: 'q', interval_minutes: 45, workspace: '/srv/b', enabled: false });
    const [daily, often] = localSchedulerService.getTasks();
    const error = `E${'r'.repeat(199)}`;
    await localSchedulerService.updateTask(often.id, { runCount: 7, errorCount: 2, lastRun: '2026-12-17T08:00:00.000Z', lastError: error });

    expect((await runTool('list_scheduled_tasks', {})).output).toBe(
      [
        `- [aktiv] "Taeglich" alle 24h | Laeufe 0, Fehler 0 (id ${daily.id})`,
        `- [aus] "Oft" alle 45min | Laeufe 7, Fehler 2, zuletzt 2026-12-17T08:00:00.000Z | letzter Fehler: ${error.slice(0, 120)} (id ${often.id})`,
      ].join('\n'),
    );
    const stored = () => {
      try {
        return JSON.parse(readFileSync(schedulerFile(), 'utf8')) as Array<Record<string, unknown>>;
      } catch {
        return [];
      }
    };
    await until(() => stored().some((t) => t.id === often.id && t.runCount === 7), 'the scheduler file');
    expect(stored()).toMatchObject([
      { name: 'Taeglich', workspacePath: '/srv/a', intervalMinutes: 1440, enabled: true },
      { name: 'Oft', workspacePath: '/srv/b', intervalMinutes: 45, enabled: false },
    ]);
  });

  it('removes by id, by name when the id is unknown, and names a task it cannot find', async () => {
    await runTool('schedule_task', { name: 'Eins', prompt: 'p', interval_minutes: 10, workspace: '/w' });
    await runTool('schedule_task', { name: 'Zwei', prompt: 'p', interval_minutes: 10, workspace: '/w' });
    const [one, two] = localSchedulerService.getTasks();

    expect((await runTool('remove_scheduled_task', { id: one.id })).output).toBe(`Autonomer Task entfernt: "Eins" (id ${one.id}).`);
    expect((await runTool('remove_scheduled_task', { id: 'unbekannt', name: 'Zwei' })).output).toBe(`Autonomer Task entfernt: "Zwei" (id ${two.id}).`);
    expect(localSchedulerService.getTasks()).toEqual([]);
    for (const input of [{ id: one.id }, { name: 'Eins' }, {}]) {
      expect((await runTool('remove_scheduled_task', input)).output).toBe('Fehler: Task nicht gefunden - id/name mit list_scheduled_tasks pruefen');
    }
  });

  it('an agent-loop run that calls schedule_task creates the task and gets no schedule nudge', async () => {
    openai.reset();
    openai.script([
      { toolCalls: [{ id: 'c1', name: 'schedule_task', input: { name: 'Morgenbericht', prompt: 'Fasse die Commits zusammen', interval_minutes: 1440 } }] },
      { text: 'Angelegt.' },
    ]);
    const loop = new AgentLoop({
      lessons: async () => ({ formatForPrompt: async () => '' }),
      customToolDefinitions: async () => [],
      liveDiagnostics: async () => ({ checkProject: async () => [] }),
    });
    const rec = recorder();
    const deepseek = connection('deepseek', `${openai.url}/v1`, OPENAI_KEY, 'deepseek-test');

    await loop.runOpenAI('Jeden Morgen um 8 den Bericht', [], deepseek, 'deepseek', rec.callbacks, project(host.home));

    expect(rec.of('toolResult')).toMatchObject([{ toolCallId: 'c1', isError: false, output: created('Morgenbericht', '24h', 'AKTIV', host.home) }]);
    expect(rec.of('done')).toEqual([{ totalText: 'OKAngelegt.', iterations: 2, aborted: false }]);
    expect(openai.requests).toHaveLength(2);
  });
});
