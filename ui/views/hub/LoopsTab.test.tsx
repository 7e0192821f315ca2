// The "Loops" tab in jsdom against a real scheduler over the in-memory shell:
// the interval texts, the interval field, the working folder of a new task,
// the cards and their actions, and the 5-second refresh while shown.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { LocalSchedulerService, type ClaudeRunner } from '../../ai/localScheduler';
import type { ScheduledTask } from '../../ai/scheduledTasks';
import { setTransport } from '../../platform';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { MemoryShell } from '../../platform/testing/memoryShell';
import { debugLog } from '../../services/logger';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { LoopsTab } from './LoopsTab';
import { lastRunText, loopIntervalText } from './loopDisplay';

const T0 = Date.parse('2026-12-01T10:00:00.000Z');
const BOT = '/home/tester/morvik-bot';

/** Answers every prompt at once with a fixed text. */
const claude: ClaudeRunner = {
  isBusy: false,
  run: async (_prompt, _folder, callbacks) => {
    callbacks.onDone({ content: 'Zwei neue Mails von Anna', sessionId: null, cost: undefined, usage: { inputTokens: 0, outputTokens: 0 } });
  },
};

let clock: ManualClock;
let scheduler: LocalSchedulerService;

beforeEach(() => {
  const shell = new MemoryShell({ home: '/home/tester' });
  setTransport(shell.transport);
  clock = new ManualClock(T0);
  setClock(clock);
  scheduler = new LocalSchedulerService(claude);
  setSettingOverrides({ DEFAULT_BOT_FOLDER: BOT });
  useWorkspaceStore.setState({ activeWorkspace: null });
  for (const level of ['debug', 'info', 'warn'] as const) vi.spyOn(debugLog, level).mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  setClock(null);
  resetSettingOverrides();
  useWorkspaceStore.setState({ activeWorkspace: null });
});

async function show() {
  const view = render(<LoopsTab scheduler={scheduler} />);
  await waitFor(() => expect(scheduler.isInitialized).toBe(true));
  return view;
}

/** Opens the form, fills it and creates the task; answers the stored task. */
async function create(name: string, value: string, unit: 'Minuten' | 'Stunden' = 'Minuten'): Promise<ScheduledTask> {
  fireEvent.click(screen.getByText('Neuer Task'));
  fireEvent.change(screen.getByPlaceholderText('Task-Name (z.B. E-Mail pruefen)'), { target: { value: `  ${name}  ` } });
  fireEvent.change(screen.getByPlaceholderText(/^Prompt fuer Claude/), { target: { value: ' Pruefe die Mails ' } });
  fireEvent.change(screen.getByLabelText('Intervall'), { target: { value } });
  fireEvent.change(screen.getByLabelText('Einheit'), { target: { value: unit === 'Stunden' ? 'hours' : 'minutes' } });
  fireEvent.click(screen.getByText('Task erstellen'));
  await waitFor(() => expect(screen.queryByTestId('loop-form')).toBeNull());
  await waitFor(() => expect(scheduler.getTasks().find((t) => t.name === name)).toBeTruthy());
  return scheduler.getTasks().find((t) => t.name === name)!;
}

const card = (id: string) => document.querySelector(`[data-loop-id="${id}"]`) as HTMLElement;

describe('texts', () => {
  it.each([
    [45, '45 Min'],
    [59, '59 Min'],
    [60, '1 Stunde(n)'],
    [90, '2 Stunde(n)'],
    [120, '2 Stunde(n)'],
    [1439, '24 Stunde(n)'],
    [1440, '1 Tag(e)'],
    [2160, '2 Tag(e)'],
  ])('%i minutes read "Alle %s"', (minutes, text) => {
    expect(loopIntervalText(minutes)).toBe(text);
  });

  it('the last run in the Austrian German form, "-" without one', () => {
    expect(lastRunText('2026-12-01T08:05:00.000Z')).toMatch(/^01\.12\., \d\d:05$/);
    expect(lastRunText(null)).toBe('-');
  });
});

describe('creating', () => {
  it.each([
    { typed: '2', unit: 'Stunden' as const, minutes: 120, line: 'Alle 2 Stunde(n)' },
    { typed: '90', unit: 'Minuten' as const, minutes: 90, line: 'Alle 2 Stunde(n)' },
    { typed: '36', unit: 'Stunden' as const, minutes: 2160, line: 'Alle 2 Tag(e)' },
    { typed: '45', unit: 'Minuten' as const, minutes: 45, line: 'Alle 45 Min' },
    { typed: '0', unit: 'Minuten' as const, minutes: 1, line: 'Alle 1 Min' },
    { typed: 'x', unit: 'Stunden' as const, minutes: 60, line: 'Alle 1 Stunde(n)' },
    { typed: '-3', unit: 'Minuten' as const, minutes: 1, line: 'Alle 1 Min' },
    { typed: '2.5', unit: 'Minuten' as const, minutes: 1, line: 'Alle 1 Min' },
  ])('$typed $unit is stored as $minutes minutes and shown "$line"', async ({ typed, unit, minutes, line }) => {
    await show();
    const task = await create('Mails', typed, unit);
    expect(task).toMatchObject({ name: 'Mails', prompt: 'Pruefe die Mails', intervalMinutes: minutes, enabled: true, workspacePath: BOT });
    await waitFor(() => expect(within(card(task.id)).getByTestId('loop-line').textContent).toBe(line));
  });

  it('the interval field takes an empty text while typing; the number is checked when the task is created', async () => {
    await show();
    fireEvent.click(screen.getByText('Neuer Task'));
    const field = screen.getByLabelText('Intervall') as HTMLInputElement;
    for (const [typed, shown] of [
      ['', ''],
      ['3', '3'],
      ['30', '30'],
    ]) {
      fireEvent.change(field, { target: { value: typed } });
      expect(field.value).toBe(shown);
    }
    fireEvent.change(screen.getByPlaceholderText('Task-Name (z.B. E-Mail pruefen)'), { target: { value: 'Mails' } });
    fireEvent.change(screen.getByPlaceholderText(/^Prompt fuer Claude/), { target: { value: 'Pruefe' } });
    fireEvent.click(screen.getByText('Task erstellen'));
    await waitFor(() => expect(scheduler.getTasks()).toHaveLength(1));
    expect(scheduler.getTasks()[0].intervalMinutes).toBe(30);
  });

  it('an interval left empty is saved as 1', async () => {
    await show();
    expect((await create('Leer', '')).intervalMinutes).toBe(1);
  });

  it('the form starts at 60 minutes and creates nothing while name or prompt is blank', async () => {
    await show();
    fireEvent.click(screen.getByText('Neuer Task'));
    expect((screen.getByLabelText('Intervall') as HTMLInputElement).value).toBe('60');
    expect(screen.getByText('Abbrechen')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Task-Name (z.B. E-Mail pruefen)'), { target: { value: 'Mails' } });
    fireEvent.change(screen.getByPlaceholderText(/^Prompt fuer Claude/), { target: { value: '   ' } });
    expect((screen.getByText('Task erstellen') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText('Abbrechen'));
    expect(screen.queryByTestId('loop-form')).toBeNull();
  });

  it.each([
    { name: 'the active workspace first local path', workspace: { name: 'W', local_paths: ['/home/tester/proj', '/home/tester/b'] }, folder: '/home/tester/proj' },
    { name: 'DEFAULT_BOT_FOLDER without a local path', workspace: { name: 'W', local_paths: [] }, folder: BOT },
    { name: 'DEFAULT_BOT_FOLDER without a workspace', workspace: null, folder: BOT },
  ])('a new task runs in $name', async ({ workspace, folder }) => {
    useWorkspaceStore.setState({ activeWorkspace: workspace as unknown as WorkspaceConfig | null });
    await show();
    expect((await create('Mails', '5')).workspacePath).toBe(folder);
  });
});

describe('cards', () => {
  it('shows the empty texts, then a card whose buttons run, pause, activate and delete it', async () => {
    await show();
    expect(screen.getByText('Keine autonomen Tasks konfiguriert.')).toBeTruthy();
    expect(screen.getByText('Erstelle einen Task der regelmaessig ausgefuehrt wird.')).toBeTruthy();
    const task = await create('Mails', '5');
    await waitFor(() => expect(screen.getByTestId('loops-counts').textContent).toBe('1 aktiv | 0 Laeufe'));
    expect(within(card(task.id)).getByText('Pausieren')).toBeTruthy();

    fireEvent.click(within(card(task.id)).getByText('Jetzt ausfuehren'));
    await waitFor(() => expect(within(card(task.id)).getByTestId('loop-result').textContent).toBe('Zwei neue Mails von Anna'));
    expect(within(card(task.id)).getByTestId('loop-line').textContent).toBe(`Alle 5 Min | Letzter Lauf: ${lastRunText(new Date(T0).toISOString())} | 1x ausgefuehrt`);
    expect(screen.getByTestId('loops-counts').textContent).toBe('1 aktiv | 1 Lauf');

    fireEvent.click(within(card(task.id)).getByText('Pausieren'));
    await waitFor(() => expect(within(card(task.id)).getByText('Aktivieren')).toBeTruthy());
    expect(screen.getByTestId('loops-counts').textContent).toBe('0 aktiv | 1 Lauf');
    expect(card(task.id).style.opacity).toBe('0.6');
    fireEvent.click(within(card(task.id)).getByText('Aktivieren'));
    await waitFor(() => expect(within(card(task.id)).getByText('Pausieren')).toBeTruthy());

    fireEvent.click(within(card(task.id)).getByText('Loeschen'));
    await waitFor(() => expect(screen.queryByTestId('loop-card')).toBeNull());
    expect(scheduler.getTasks()).toEqual([]);
  });

  it.each([
    { runs: [], counts: '0 aktiv | 0 Laeufe' },
    { runs: [1], counts: '0 aktiv | 1 Lauf' },
    { runs: [4], counts: '0 aktiv | 4 Laeufe' },
    { runs: [4, 1], counts: '0 aktiv | 5 Laeufe' },
  ])('the header counts the runs the cards show: $runs gives "$counts"', async ({ runs, counts }) => {
    // Runs from before this start: the stored counts, none of them in this session.
    await scheduler.init();
    for (const [i, runCount] of runs.entries()) {
      const task = await scheduler.addTask({ name: `T${i}`, prompt: 'p', workspacePath: BOT, intervalMinutes: 5, enabled: false });
      await scheduler.updateTask(task.id, { runCount });
    }
    await show();
    await waitFor(() => expect(screen.queryAllByTestId('loop-card')).toHaveLength(runs.length));
    expect(screen.getByTestId('loops-counts').textContent).toBe(counts);
  });

  it('cuts the result to 100 and the error to 80 characters', async () => {
    await scheduler.init();
    const task = await scheduler.addTask({ name: 'Lang', prompt: 'p', workspacePath: BOT, intervalMinutes: 5, enabled: false });
    await scheduler.updateTask(task.id, { lastResult: 'r'.repeat(300), lastError: `Error: ${'e'.repeat(200)}` });
    await show();
    await waitFor(() => expect(card(task.id)).toBeTruthy());
    expect(within(card(task.id)).getByTestId('loop-result').textContent).toBe('r'.repeat(100));
    expect(within(card(task.id)).getByTestId('loop-error').textContent?.trim()).toBe(`Error: ${'e'.repeat(73)}`);
    expect(within(card(task.id)).getByTestId('loop-line').textContent).toBe('Alle 5 Min');
  });
});

describe('refresh', () => {
  it('reads the list every 5 s while shown and stops when the tab goes away', async () => {
    const view = await show();
    await scheduler.addTask({ name: 'Von aussen', prompt: 'p', workspacePath: BOT, intervalMinutes: 60, enabled: true });
    await act(async () => clock.advanceAsync(4_999));
    expect(screen.queryByTestId('loop-card')).toBeNull();
    await act(async () => clock.advanceAsync(1));
    expect(screen.getByTestId('loop-name').textContent).toBe('Von aussen');

    const reads = vi.spyOn(scheduler, 'getTasks');
    const timers = clock.pending;
    view.unmount();
    expect(clock.pending).toBe(timers - 1);
    await clock.advanceAsync(20_000);
    expect(reads).not.toHaveBeenCalled();
  });
});
