// The tasks panel in jsdom against the task store backed by the maker's fake:
// what it lists and how, the badges and counts, the forms' bodies and states,
// and the row actions.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../../tests/fakes/maker.mjs';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { useAuthStore } from '../../services/auth';
import type { Automation, ServerTask } from '../../services/hub/taskService';
import { useProviderStore } from '../../ai/providerStore';
import { useTaskStore } from '../../services/hub/taskStore';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import TasksPanelDefault, { TasksPanel } from './TasksPanel';

let fake: MakerFake;

const NOW = Date.parse('2026-12-10T12:00:00Z');

const task = (id: number | string, extra: Partial<ServerTask> = {}): ServerTask => ({
  id,
  title: `Aufgabe ${id}`,
  status: 'todo',
  priority: 3,
  position: 0,
  is_ai_executable: false,
  created_by: 'morvik_desktop',
  updated_at: '2026-12-01T10:00:00Z',
  ...extra,
});
const automation = (id: number | string, extra: Partial<Automation> = {}): Automation => ({
  id,
  name: `Automation ${id}`,
  trigger_type: 'event',
  action_type: 'ai_prompt',
  is_active: true,
  run_count: 0,
  error_count: 0,
  ...extra,
});

beforeAll(async () => {
  fake = await startMakerFake();
});
afterAll(() => fake.stop());

beforeEach(() => {
  fake.reset();
  setSettingOverrides({ SERVER_BASE_URL: fake.url });
  useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
  useTaskStore.setState({ tasks: [], automations: [], activeTab: 'tasks', loading: false, error: null });
  setClock(new ManualClock(NOW));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  setClock(null);
  resetSettingOverrides();
  useAuthStore.setState({ agentToken: null });
});

/** Seeds the fake, shows the panel and waits for both loads. */
async function show(state: { tasks?: ServerTask[]; automations?: Automation[] }, tab: 'tasks' | 'automations' = 'tasks') {
  fake.taskService.seed({ tasks: state.tasks ?? [], automations: state.automations ?? [], nextId: 50 });
  useTaskStore.setState({ activeTab: tab });
  render(<TasksPanel />);
  await waitFor(() => expect(fake.requests.filter((r) => r.method === 'GET')).toHaveLength(2));
  await waitFor(() => expect(useTaskStore.getState().loading).toBe(false));
}

const titles = (testid: string) => [...document.querySelectorAll(`[data-testid="${testid}"] [data-testid="task-title"]`)].map((e) => e.textContent);
const row = (id: string | number) => document.querySelector(`[data-task-id="${id}"]`) as HTMLElement;
const badgeOf = (id: string | number, testid: string) => within(row(id)).queryByTestId(testid);
const text = (testid: string) => screen.getByTestId(testid).textContent;
const tabBadge = (id: string) => screen.queryByTestId(`${id}-badge`)?.textContent ?? null;

describe('display', () => {
  const cases: Array<{ name: string; tasks?: ServerTask[]; automations?: Automation[]; tab?: 'tasks' | 'automations'; check: () => void }> = [
    {
      name: 'priority labels and badge colours; an unknown priority shows as 3',
      tasks: [
        task(1, { priority: 1, position: 0 }),
        task(2, { priority: 2 }),
        task(3, { priority: 3 }),
        task(4, { priority: 4 }),
        task(9, { priority: 9 as never, position: 1 }),
      ],
      check: () => {
        const badges = [1, 2, 3, 4, 9].map((id) => badgeOf(id, 'priority-badge') as HTMLElement);
        expect(badges.map((b) => b.textContent)).toEqual(['Kritisch', 'Hoch', 'Normal', 'Niedrig', 'Normal']);
        expect(badges.map((b) => b.style.background)).toEqual(['var(--red)', 'var(--yellow)', 'var(--accent)', 'var(--text-secondary)', 'var(--accent)']);
        expect(badges.map((b) => b.style.color)).toEqual(['rgb(26, 27, 38)', 'rgb(26, 27, 38)', 'rgb(192, 202, 245)', 'rgb(192, 202, 245)', 'rgb(192, 202, 245)']);
      },
    },
    {
      name: 'creator badges, a raw creator as itself; a "user" task listed nowhere; the tab badge counts only the four creators',
      tasks: [
        task('d', { created_by: 'morvik_desktop' }),
        task('s', { created_by: 'morvik_server' }),
        task('k', { created_by: 'ai' }),
        task('p', { created_by: 'proactive' }),
        task('r', { created_by: 'roboter' }),
        task('u', { created_by: 'user' }),
        task('x', { created_by: 'ai', status: 'done' }),
      ],
      check: () => {
        expect(['d', 's', 'k', 'p', 'r'].map((id) => badgeOf(id, 'creator-badge')?.textContent)).toEqual(['🖥 Desktop', '🌐 Server', '🤖 KI', 'proactive', 'roboter']);
        expect((badgeOf('d', 'creator-badge') as HTMLElement).style.background).toBe('var(--green)');
        expect((badgeOf('r', 'creator-badge') as HTMLElement).style.background).toBe('var(--magenta)');
        expect(row('u')).toBeNull();
        expect(text('open-count')).toBe('5 offene Aufgaben');
        expect(tabBadge('tasks')).toBe('4');
      },
    },
    {
      name: 'open tasks by priority then position; finished ones by updated_at, newest first',
      tasks: [
        task('b', { priority: 2, position: 5 }),
        task('a', { priority: 2, position: 1 }),
        task('c', { priority: 1, position: 9 }),
        task('w', { priority: 4, position: 0, status: 'in_progress' }),
        task('f1', { status: 'done', updated_at: '2026-12-02T08:00:00Z' }),
        task('f2', { status: 'cancelled', updated_at: '2026-12-05T08:00:00Z' }),
        task('f3', { status: 'done', updated_at: '2026-12-03T08:00:00Z' }),
      ],
      check: () => {
        expect(titles('open-tasks')).toEqual(['Aufgabe c', 'Aufgabe a', 'Aufgabe b', 'Aufgabe w']);
        expect(text('finished-toggle')).toContain('3 erledigte Aufgaben');
        fireEvent.click(screen.getByTestId('finished-toggle'));
        expect(titles('finished-tasks')).toEqual(['Aufgabe f2', 'Aufgabe f3', 'Aufgabe f1']);
        const done = within(row('f1')).getByTitle('Erledigt') as HTMLButtonElement;
        expect(done.disabled).toBe(true);
        expect((within(row('f2')).getByTitle('Abgebrochen') as HTMLButtonElement).disabled).toBe(true);
        expect(within(row('w')).getByText('In Arbeit')).toBeTruthy();
      },
    },
    {
      name: 'one open task: "1 offene Aufgabe"',
      tasks: [task(1), task(2, { status: 'done' })],
      check: () => {
        expect(text('open-count')).toBe('1 offene Aufgabe');
        expect(text('finished-toggle')).toContain('1 erledigte Aufgabe');
        expect(tabBadge('tasks')).toBe('1');
      },
    },
    {
      name: 'none open: "0 offene Aufgaben", the empty state and no tab badge',
      tasks: [task(1, { created_by: 'user' })],
      check: () => {
        expect(text('open-count')).toBe('0 offene Aufgaben');
        expect(screen.getByText('Keine offenen Aufgaben')).toBeTruthy();
        expect(tabBadge('tasks')).toBeNull();
      },
    },
    {
      name: 'a past due date is red only on an open task',
      tasks: [task('alt', { due_date: '2026-12-09' }), task('neu', { due_date: '2026-12-24' }), task('fertig', { due_date: '2026-12-09', status: 'done' })],
      check: () => {
        fireEvent.click(screen.getByTestId('finished-toggle'));
        const due = (id: string) => badgeOf(id, 'due-date') as HTMLElement;
        expect(['alt', 'neu', 'fertig'].map((id) => due(id).textContent?.trim())).toEqual(['09.12.26', '24.12.26', '09.12.26']);
        expect(['alt', 'neu', 'fertig'].map((id) => due(id).style.color)).toEqual(['var(--red)', 'var(--text-muted)', 'var(--text-muted)']);
      },
    },
    {
      name: 'automations: active first, then by name; badge texts of interval, cron and event; counts and next run',
      tab: 'automations',
      automations: [
        automation(1, { name: 'Zeta', is_active: false, trigger_type: 'cron', cron_expression: '*/5 * * * *', action_type: 'tool_call' }),
        automation(2, { name: 'beta', trigger_type: 'interval', interval_value: 30, interval_unit: 'minutes', action_type: 'notification', run_count: 3 }),
        automation(3, { name: 'Alpha', trigger_type: 'event', trigger_event: 'deploy', action_type: 'workflow', error_count: 2 }),
        automation(4, { name: 'Ärger', is_active: false, trigger_type: 'webhook' as never, action_type: 'custom' as never, next_run_at: '2026-12-11T08:05:00' }),
        automation(5, { name: 'Gamma', is_active: true, trigger_type: 'interval', interval_value: 2, interval_unit: 'days' }),
      ],
      check: () => {
        const rows = screen.getAllByTestId('automation-row');
        expect(rows.map((r) => within(r).getByTestId('automation-name').textContent)).toEqual(['Alpha', 'beta', 'Gamma', 'Ärger', 'Zeta']);
        expect(rows.map((r) => within(r).getByTestId('trigger-badge').textContent)).toEqual(['Event', 'Intervall — 30 Min', 'Intervall — 2 Tage', 'webhook', 'Zeitplan — */5 * * * *']);
        expect(rows.map((r) => within(r).getByTestId('action-badge').textContent)).toEqual(['Workflow', 'Benachrichtigung', 'KI-Prompt', 'custom', 'Tool-Aufruf']);
        expect(within(rows[1]).getByTestId('run-count').textContent?.trim()).toBe('3x');
        expect(within(rows[0]).getByTestId('error-count').textContent?.trim()).toBe('2 Fehler');
        expect(within(rows[3]).getByTestId('next-run').textContent?.trim()).toBe('Naechster: 11.12., 08:05');
        expect(rows.map((r) => within(r).getByRole('switch').title)).toEqual(['Deaktivieren', 'Deaktivieren', 'Deaktivieren', 'Aktivieren', 'Aktivieren']);
        expect(text('automation-count')).toBe('5 Automationen (3 aktiv)');
        expect(tabBadge('automations')).toBe('3');
      },
    },
    {
      name: 'one automation: "1 Automation"',
      tab: 'automations',
      automations: [automation(1, { is_active: false })],
      check: () => {
        expect(text('automation-count')).toBe('1 Automation');
        expect(tabBadge('automations')).toBeNull();
      },
    },
    {
      name: 'two automations, one active: "2 Automationen (1 aktiv)"',
      tab: 'automations',
      automations: [automation(1), automation(2, { is_active: false })],
      check: () => expect(text('automation-count')).toBe('2 Automationen (1 aktiv)'),
    },
    {
      name: 'no automations: the empty state',
      tab: 'automations',
      check: () => expect(screen.getByText('Keine Automationen konfiguriert')).toBeTruthy(),
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      await show({ tasks: c.tasks, automations: c.automations }, c.tab);
      c.check();
    });
  }
});

describe('frame', () => {
  it('loads both lists once, shows "Laden..." meanwhile, keeps the default export and switches tabs through the store', async () => {
    fake.taskService.seed({ tasks: [task(1)], automations: [automation(1)] });
    fake.script([{ waitMs: 200 }], 'GET /api/v1/tasks/');
    render(<TasksPanelDefault />);
    expect(screen.getByText('Laden...')).toBeTruthy();
    await screen.findByTestId('tasks-tab');
    expect(fake.requests.map((r) => `${r.method} ${r.path}`).sort()).toEqual(['GET /api/v1/automations/', 'GET /api/v1/tasks/']);
    fireEvent.click(screen.getByText('Automationen'));
    expect(useTaskStore.getState().activeTab).toBe('automations');
    expect(screen.getByTestId('automations-tab')).toBeTruthy();
    fireEvent.click(screen.getByText('Loops'));
    expect(screen.getByTestId('loops-tab')).toBeTruthy();
    expect(fake.requests).toHaveLength(2);
  });

  it('shows the load error in the error bar', async () => {
    fake.script([{ status: 500, body: 'kaputt' }], 'GET /api/v1/automations/');
    render(<TasksPanel />);
    expect((await screen.findByTestId('tasks-error')).textContent?.trim()).toBe('API Fehler 500: kaputt');
  });

  it('without a server address shows the quiet set-up state, no error bar, and leads to the settings', async () => {
    setSettingOverrides({ SERVER_BASE_URL: '' });
    render(<TasksPanel />);
    const quiet = await screen.findByTestId('tasks-no-server');
    expect(quiet.textContent).toBe('Kein Server eingerichtetDie Server-Adresse steht in den Einstellungen unter Konto.Server einrichten');
    expect(screen.queryByTestId('tasks-error')).toBeNull();
    expect(fake.requests).toEqual([]);
    fireEvent.click(within(quiet).getByText('Server einrichten'));
    expect(useProviderStore.getState()).toMatchObject({ settingsPanelOpen: true, settingsTab: 'account' });
  });
});

describe('task form', () => {
  const open = async () => {
    await show({});
    fireEvent.click(screen.getByTitle('Neue Aufgabe'));
    return screen.getByTestId('task-form');
  };
  const field = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
  const create = () => screen.getByRole('button', { name: /Erstellen/ }) as HTMLButtonElement;

  it('sends the trimmed title with priority and flag, then closes and resets', async () => {
    const form = await open();
    expect(document.activeElement).toBe(field('Aufgabentitel...'));
    expect(create().disabled).toBe(true);
    fireEvent.change(field('Aufgabentitel...'), { target: { value: '   ' } });
    expect(create().disabled).toBe(true);
    fireEvent.change(field('Aufgabentitel...'), { target: { value: '  Dach decken  ' } });
    fireEvent.change(field('Beschreibung (optional)'), { target: { value: '  mit Ziegeln ' } });
    fireEvent.change(within(form).getByDisplayValue('Normal'), { target: { value: '2' } });
    fireEvent.change(form.querySelector('input[type="date"]')!, { target: { value: '2026-12-24' } });
    fireEvent.click(within(form).getByRole('checkbox'));
    fireEvent.click(create());
    await waitFor(() => expect(screen.queryByTestId('task-form')).toBeNull());
    const post = fake.requests.find((r) => r.method === 'POST')!;
    expect(post.body).toEqual({ title: 'Dach decken', priority: 2, is_ai_executable: true, description: 'mit Ziegeln', due_date: '2026-12-24', created_by: 'morvik_desktop' });
    expect(titles('open-tasks')).toEqual(['Dach decken']);
    fireEvent.click(screen.getByTitle('Neue Aufgabe'));
    expect(field('Aufgabentitel...').value).toBe('');
    expect((within(screen.getByTestId('task-form')).getByDisplayValue('Normal') as HTMLSelectElement).value).toBe('3');
  });

  it('Enter submits the minimal body; Shift+Enter does not', async () => {
    await open();
    fireEvent.change(field('Aufgabentitel...'), { target: { value: 'Kurz' } });
    fireEvent.keyDown(field('Aufgabentitel...'), { key: 'Enter', shiftKey: true });
    expect(fake.requests.filter((r) => r.method === 'POST')).toHaveLength(0);
    fireEvent.keyDown(field('Aufgabentitel...'), { key: 'Enter' });
    await waitFor(() => expect(screen.queryByTestId('task-form')).toBeNull());
    expect(fake.requests.find((r) => r.method === 'POST')!.body).toEqual({ title: 'Kurz', priority: 3, is_ai_executable: false, created_by: 'morvik_desktop' });
  });

  it('is disabled while submitting and stays as it was after a failure', async () => {
    await open();
    fake.script([{ status: 500, body: 'nein', waitMs: 200 }], 'POST /api/v1/tasks/');
    fireEvent.change(field('Aufgabentitel...'), { target: { value: 'Bleibt' } });
    fireEvent.change(field('Beschreibung (optional)'), { target: { value: 'auch' } });
    fireEvent.click(create());
    await waitFor(() => expect(create().disabled).toBe(true));
    await waitFor(() => expect(create().disabled).toBe(false));
    expect(field('Aufgabentitel...').value).toBe('Bleibt');
    expect(field('Beschreibung (optional)').value).toBe('auch');
    expect(useTaskStore.getState().tasks).toEqual([]);
  });
});

describe('automation form', () => {
  const open = async () => {
    await show({}, 'automations');
    fireEvent.click(screen.getByTitle('Neue Automation'));
    return screen.getByTestId('automation-form');
  };
  const create = () => screen.getByRole('button', { name: /Erstellen/ }) as HTMLButtonElement;

  it.each<[string, (form: HTMLElement) => void, Record<string, unknown>]>([
    ['interval with its defaults', () => {}, { trigger_type: 'interval', interval_value: 30, interval_unit: 'minutes' }],
    [
      'interval of 2 hours',
      (form) => {
        fireEvent.change(form.querySelector('input[type="number"]')!, { target: { value: '2' } });
        fireEvent.change(within(form).getByDisplayValue('Minuten'), { target: { value: 'hours' } });
      },
      { trigger_type: 'interval', interval_value: 2, interval_unit: 'hours' },
    ],
    [
      'cron',
      (form) => {
        fireEvent.change(within(form).getByDisplayValue('Intervall'), { target: { value: 'cron' } });
        fireEvent.change(screen.getByPlaceholderText('*/5 * * * *'), { target: { value: '0 7 * * 1' } });
      },
      { trigger_type: 'cron', cron_expression: '0 7 * * 1' },
    ],
    [
      'event with another action and a description',
      (form) => {
        fireEvent.change(within(form).getByDisplayValue('Intervall'), { target: { value: 'event' } });
        fireEvent.change(screen.getByPlaceholderText('z.B. deploy_complete'), { target: { value: 'deploy_complete' } });
        fireEvent.change(within(form).getByDisplayValue('KI-Prompt'), { target: { value: 'workflow' } });
        fireEvent.change(screen.getByPlaceholderText('Beschreibung (optional)'), { target: { value: 'nach dem Deploy' } });
      },
      { trigger_type: 'event', trigger_event: 'deploy_complete', action_type: 'workflow', description: 'nach dem Deploy' },
    ],
  ])('%s: the body sent', async (_name, fill, expected) => {
    const form = await open();
    expect(create().disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('Automations-Name...'), { target: { value: '  Nachtlauf ' } });
    fill(form);
    fireEvent.click(create());
    await waitFor(() => expect(screen.queryByTestId('automation-form')).toBeNull());
    expect(fake.requests.find((r) => r.method === 'POST')!.body).toEqual({ name: 'Nachtlauf', action_type: 'ai_prompt', is_active: true, ...expected });
    expect(screen.getAllByTestId('automation-row')).toHaveLength(1);
  });

  it('stays as it was after a failed submit', async () => {
    const form = await open();
    fake.script([{ status: 400, body: { name: ['x'] } }], 'POST /api/v1/automations/');
    fireEvent.change(within(form).getByDisplayValue('Intervall'), { target: { value: 'cron' } });
    fireEvent.change(screen.getByPlaceholderText('Automations-Name...'), { target: { value: 'Fehlschlag' } });
    fireEvent.click(create());
    await waitFor(() => expect(fake.requests.some((r) => r.method === 'POST')).toBe(true));
    await waitFor(() => expect(create().disabled).toBe(false));
    expect((screen.getByPlaceholderText('Automations-Name...') as HTMLInputElement).value).toBe('Fehlschlag');
    expect(screen.getByPlaceholderText('*/5 * * * *')).toBeTruthy();
  });
});

describe('row actions', () => {
  it('complete, reject and delete a task; a failure changes nothing', async () => {
    await show({ tasks: [task(1), task(2), task(3)] });
    fireEvent.click(within(row(1)).getByTitle('Als erledigt markieren'));
    await waitFor(() => expect(titles('open-tasks')).toEqual(['Aufgabe 2', 'Aufgabe 3']));
    fireEvent.mouseEnter(row(2));
    fireEvent.click(within(row(2)).getByTitle('Ablehnen'));
    await waitFor(() => expect(titles('open-tasks')).toEqual(['Aufgabe 3']));
    fake.script([{ status: 500, body: 'nein' }], 'DELETE /api/v1/tasks/3/');
    fireEvent.mouseEnter(row(3));
    fireEvent.click(within(row(3)).getByTitle('Loeschen'));
    await waitFor(() => expect(fake.requests.some((r) => r.method === 'DELETE')).toBe(true));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(titles('open-tasks')).toEqual(['Aufgabe 3']);
    fireEvent.click(within(row(3)).getByTitle('Loeschen'));
    await waitFor(() => expect(row(3)).toBeNull());
    expect(fake.taskService.snapshot().tasks.map((t) => [t.id, t.status])).toEqual([
      [1, 'done'],
      [2, 'cancelled'],
    ]);
  });

  it('toggle, run (pending while under way) and delete an automation', async () => {
    await show({ automations: [automation(1, { name: 'A' })] }, 'automations');
    fireEvent.click(screen.getByRole('switch'));
    await waitFor(() => expect(screen.getByRole('switch').title).toBe('Aktivieren'));
    fake.script([{ waitMs: 200 }], 'POST /api/v1/automations/1/run/');
    fireEvent.click(screen.getByTitle('Jetzt ausfuehren'));
    await waitFor(() => expect((screen.getByTitle('Jetzt ausfuehren') as HTMLButtonElement).disabled).toBe(true));
    await waitFor(() => expect(screen.getByTestId('run-count').textContent?.trim()).toBe('1x'));
    expect((screen.getByTitle('Jetzt ausfuehren') as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByTitle('Loeschen'));
    await screen.findByText('Keine Automationen konfiguriert');
    expect(fake.taskService.snapshot().automations).toEqual([]);
  });
});
