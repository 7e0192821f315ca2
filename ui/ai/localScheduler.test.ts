// The local scheduler over the in-memory shell, the manual clock and a
// scripted Claude Code: when runs start, what a run records, what the file
// holds and what the 8-second reload takes over, and the races between a
// reload and the saves of an add or a removal.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../base/clock';
import { ManualClock, settle } from '../base/testing/manualClock';
import { setTransport } from '../platform';
import { MemoryShell } from '../platform/testing/memoryShell';
import { resetDamagedFileReports } from '../services/damagedFiles';
import { debugLog } from '../services/logger';
import type { ClaudeCliCallbacks } from './claudeCodeService';
import { LocalSchedulerService, type ClaudeRunner, type NewScheduledTask, type ScheduledTask } from './localScheduler';

const T0 = Date.parse('2026-12-01T10:00:00.000Z');
const MIN = 60_000;
const HOME = '/home/tester';
const DIR = `${HOME}/.local/share/com.morvik.desktop/.morvik`;
const FILE = `${DIR}/scheduled-tasks.json`;
const WRITE = 'plugin:fs|write_text_file';
const READ = 'plugin:fs|read_text_file';

/** One scripted answer: how long the run takes, what it streams and how it ends. */
interface Step {
  ms?: number;
  pieces?: string[];
  content?: string;
  error?: string;
}

/** Claude Code as the scheduler sees it: busy while a run is under way or while `busy` is set (the user's chat). */
class ScriptedClaude implements ClaudeRunner {
  busy = false;
  script: Step[] = [];
  runs: Array<{ prompt: string; workspacePath: string; at: number }> = [];
  private running = 0;

  get isBusy(): boolean {
    return this.busy || this.running > 0;
  }

  async run(prompt: string, workspacePath: string, callbacks: ClaudeCliCallbacks): Promise<void> {
    this.runs.push({ prompt, workspacePath, at: clock.now() });
    const step = this.script.shift() ?? { content: 'ok' };
    this.running += 1;
    await new Promise<void>((resolve) => clock.setTimeout(resolve, step.ms ?? 0));
    this.running -= 1;
    for (const piece of step.pieces ?? []) callbacks.onText(piece);
    if (step.error !== undefined) callbacks.onError(new Error(step.error));
    else callbacks.onDone({ content: step.content ?? '', sessionId: null, cost: undefined, usage: { inputTokens: 0, outputTokens: 0 } });
  }
}

let shell: MemoryShell;
let clock: ManualClock;
let claude: ScriptedClaude;
let scheduler: LocalSchedulerService;
let logLines: string[];

beforeEach(() => {
  shell = new MemoryShell({ home: HOME });
  setTransport(shell.transport);
  clock = new ManualClock(T0);
  setClock(clock);
  // The loops' working folder (a run needs it).
  shell.writeFile(`${HOME}/morvik-bot/.keep`, '');
  claude = new ScriptedClaude();
  scheduler = new LocalSchedulerService(claude);
  resetDamagedFileReports();
  logLines = [];
  for (const level of ['debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(debugLog, level).mockImplementation((category: string, message: string) => {
      logLines.push(`${level} ${category} ${message}`);
    });
  }
});

afterEach(() => {
  vi.restoreAllMocks();
  setClock(null);
});

const fields = (over: Partial<NewScheduledTask> = {}): NewScheduledTask => ({
  name: 'Mails',
  prompt: 'Pruefe die Mails',
  workspacePath: '/home/tester/morvik-bot',
  intervalMinutes: 10,
  enabled: true,
  ...over,
});

const stored = (over: Partial<ScheduledTask> = {}): ScheduledTask => ({
  ...fields(),
  id: 'aussen-1',
  lastRun: null,
  lastResult: null,
  lastError: null,
  runCount: 0,
  errorCount: 0,
  createdAt: '2026-11-30T08:00:00.000Z',
  ...over,
});

function writeList(list: unknown): void {
  shell.writeFile(FILE, JSON.stringify(list, null, 2));
}

function fileList(): Array<Record<string, unknown>> {
  return JSON.parse(shell.readFile(FILE) ?? 'null');
}

async function started(list?: unknown): Promise<void> {
  if (list !== undefined) writeList(list);
  await scheduler.init();
}

const runTimes = () => claude.runs.map((r) => (r.at - T0) / MIN);

describe('timers', () => {
  const cases: Array<{ name: string; run: () => Promise<void> }> = [
    {
      name: 'interval 1 runs first one minute after adding, not at once',
      run: async () => {
        await started();
        await scheduler.addTask(fields({ intervalMinutes: 1 }));
        await clock.advanceAsync(MIN - 1);
        expect(claude.runs).toHaveLength(0);
        await clock.advanceAsync(1);
        expect(runTimes()).toEqual([1]);
      },
    },
    ...[35_792, 43_200].map((minutes) => ({
      name: `interval ${minutes} (beyond one platform timer) runs after the whole interval, and again only after the next`,
      run: async () => {
        await started();
        await scheduler.addTask(fields({ intervalMinutes: minutes }));
        clock.advance(minutes * MIN - 1);
        await settle();
        expect(claude.runs).toHaveLength(0);
        await clock.advanceAsync(1);
        expect(runTimes()).toEqual([minutes]);
        await clock.advanceAsync(1000);
        clock.advance(minutes * MIN - 1001);
        await settle();
        expect(runTimes()).toEqual([minutes]);
        await clock.advanceAsync(1);
        expect(runTimes()).toEqual([minutes, 2 * minutes]);
      },
    })),
    {
      name: 'the next run comes one interval after the end of a run',
      run: async () => {
        await started();
        claude.script = [{ ms: 3 * MIN, content: 'lang' }, { content: 'kurz' }];
        await scheduler.addTask(fields({ intervalMinutes: 10 }));
        await clock.advanceAsync(23 * MIN - 1);
        expect(runTimes()).toEqual([10]);
        await clock.advanceAsync(1);
        expect(runTimes()).toEqual([10, 23]);
      },
    },
    {
      name: 'a disabled task has no timer',
      run: async () => {
        await started();
        const task = await scheduler.addTask(fields({ enabled: false, intervalMinutes: 1 }));
        expect(scheduler.hasTimer(task.id)).toBe(false);
        await clock.advanceAsync(3 * MIN);
        expect(claude.runs).toHaveLength(0);
      },
    },
    {
      name: 'runNow runs a disabled task and leaves it disabled without a timer',
      run: async () => {
        await started();
        const task = await scheduler.addTask(fields({ enabled: false }));
        await Promise.all([scheduler.runNow(task.id), clock.advanceAsync(0)]);
        expect(runTimes()).toEqual([0]);
        expect(scheduler.getTask(task.id)).toMatchObject({ enabled: false, runCount: 1, lastResult: 'ok' });
        expect(scheduler.hasTimer(task.id)).toBe(false);
      },
    },
    {
      name: 'toggling stops the timer and starts it anew, one interval after enabling',
      run: async () => {
        await started();
        const task = await scheduler.addTask(fields({ intervalMinutes: 5 }));
        await clock.advanceAsync(4 * MIN);
        await scheduler.toggleTask(task.id);
        expect(scheduler.hasTimer(task.id)).toBe(false);
        await clock.advanceAsync(6 * MIN);
        expect(claude.runs).toHaveLength(0);
        await scheduler.toggleTask(task.id);
        await clock.advanceAsync(5 * MIN);
        expect(runTimes()).toEqual([15]);
        expect(logLines).toEqual(expect.arrayContaining(['info Scheduler Task Mails: deaktiviert', 'info Scheduler Task Mails: aktiviert']));
      },
    },
    {
      name: 'removing stops the timer, also during a run',
      run: async () => {
        await started();
        claude.script = [{ ms: 2 * MIN }];
        const task = await scheduler.addTask(fields({ intervalMinutes: 1 }));
        await clock.advanceAsync(2 * MIN);
        await scheduler.removeTask(task.id);
        await clock.advanceAsync(10 * MIN);
        expect(runTimes()).toEqual([1]);
        expect(scheduler.getTasks()).toEqual([]);
        expect(fileList()).toEqual([]);
      },
    },
    {
      name: 'a new interval counts from the change; a disabled task stays without a timer',
      run: async () => {
        await started();
        const task = await scheduler.addTask(fields({ intervalMinutes: 10 }));
        await clock.advanceAsync(12 * MIN);
        await scheduler.updateTask(task.id, { intervalMinutes: 30 });
        await clock.advanceAsync(30 * MIN - 1);
        expect(runTimes()).toEqual([10]);
        await clock.advanceAsync(1);
        expect(runTimes()).toEqual([10, 42]);
        await scheduler.updateTask(task.id, { enabled: false, intervalMinutes: 1 });
        await clock.advanceAsync(5 * MIN);
        expect(runTimes()).toEqual([10, 42]);
        expect(scheduler.stats.activeCount).toBe(0);
      },
    },
    {
      name: 'stopAll and startAll',
      run: async () => {
        await started([stored({ id: 'a', intervalMinutes: 2 }), stored({ id: 'b', enabled: false, intervalMinutes: 2 })]);
        scheduler.stopAll();
        await clock.advanceAsync(5 * MIN);
        expect(claude.runs).toHaveLength(0);
        scheduler.startAll();
        expect([scheduler.hasTimer('a'), scheduler.hasTimer('b')]).toEqual([true, false]);
        await clock.advanceAsync(2 * MIN);
        expect(runTimes()).toEqual([7]);
        expect(logLines).toEqual(expect.arrayContaining(['info Scheduler Alle Tasks gestoppt', 'info Scheduler Alle aktiven Tasks gestartet']));
      },
    },
    {
      name: 'a second init starts nothing and answers the same promise',
      run: async () => {
        writeList([stored({ intervalMinutes: 1 })]);
        const first = scheduler.init();
        const second = scheduler.init();
        expect(second).toBe(first);
        await first;
        expect(scheduler.init()).toBe(first);
        await scheduler.init();
        expect(shell.callsOf('plugin:path|resolve_directory')).toHaveLength(1);
        await clock.advanceAsync(MIN);
        expect(claude.runs).toHaveLength(1);
        expect(logLines.filter((l) => l.startsWith('info Scheduler Initialisiert'))).toEqual(['info Scheduler Initialisiert: 1 Tasks']);
      },
    },
    {
      name: 'an interval of 0 gets no timer rather than runs without a pause',
      run: async () => {
        await started([stored({ intervalMinutes: 0 })]);
        expect(scheduler.hasTimer('aussen-1')).toBe(false);
        await clock.advanceAsync(MIN);
        expect(claude.runs).toHaveLength(0);
        expect(logLines).toContain('warn Scheduler Ungueltiges Intervall bei Mails: 0');
      },
    },
  ];
  it.each(cases)('$name', async ({ run }) => run());

  it('a new task has its fields, its place at the end and the statistics', async () => {
    await started([stored()]);
    const task = await scheduler.addTask(fields({ name: 'Neu', intervalMinutes: 5 }));
    expect(task).toEqual({
      ...fields({ name: 'Neu', intervalMinutes: 5 }),
      id: expect.stringMatching(/^[0-9a-f-]{36}$/),
      lastRun: null,
      lastResult: null,
      lastError: null,
      runCount: 0,
      errorCount: 0,
      createdAt: '2026-12-01T10:00:00.000Z',
    });
    expect(scheduler.getTasks().map((t) => t.name)).toEqual(['Mails', 'Neu']);
    expect(scheduler.stats).toMatchObject({ activeCount: 2, totalRuns: 0 });
    expect(logLines).toContain('info Scheduler Task hinzugefuegt: Neu (alle 5 Min)');
  });

  it('ids it does not hold change nothing', async () => {
    await started([stored()]);
    await scheduler.updateTask('fremd', { name: 'x' });
    await scheduler.toggleTask('fremd');
    await scheduler.runNow('fremd');
    await scheduler.removeTask('fremd');
    expect(claude.runs).toHaveLength(0);
    expect(shell.callsOf(WRITE)).toHaveLength(0);
    expect(scheduler.getTasks()).toEqual([stored()]);
  });
});

describe('outcomes of a run', () => {
  const cases: Array<{ name: string; busy?: boolean; step?: Step; before?: Partial<ScheduledTask>; expected: Partial<ScheduledTask>; line: string }> = [
    {
      name: 'busy: skipped and recorded, the error left as it was',
      busy: true,
      before: { lastError: 'Error: alt', lastResult: 'alt' },
      expected: { lastResult: '[Uebersprungen - Claude beschaeftigt]', lastError: 'Error: alt', runCount: 1, errorCount: 0, lastRun: '2026-12-01T10:00:00.000Z' },
      line: 'info Scheduler Uebersprungen (Claude beschaeftigt): Mails',
    },
    {
      name: 'success: the first 500 characters, the error cleared',
      step: { content: 'a'.repeat(600) },
      before: { lastError: 'Error: alt' },
      expected: { lastResult: 'a'.repeat(500), lastError: null, runCount: 1 },
      line: 'info Scheduler Erledigt: Mails (500 Zeichen)',
    },
    {
      name: 'an empty result text gives the collected pieces',
      step: { pieces: ['Zwei ', 'Mails'], content: '' },
      expected: { lastResult: 'Zwei Mails', lastError: null },
      line: 'info Scheduler Erledigt: Mails (10 Zeichen)',
    },
    {
      name: 'an error is recorded, the result kept',
      step: { error: 'CLI fehlt' },
      before: { lastResult: 'alt' },
      expected: { lastResult: 'alt', lastError: 'Error: CLI fehlt', runCount: 1, errorCount: 1 },
      line: 'warn Scheduler Fehler bei Mails: CLI fehlt',
    },
  ];
  it.each(cases)('$name', async ({ busy, step, before, expected, line }) => {
    await started([stored({ enabled: false, ...before })]);
    claude.busy = busy ?? false;
    if (step) claude.script = [step];
    await Promise.all([scheduler.runNow('aussen-1'), clock.advanceAsync(0)]);
    expect(scheduler.getTask('aussen-1')).toMatchObject(expected);
    expect(fileList()[0]).toMatchObject(expected);
    expect(logLines).toContain('info Scheduler Ausfuehren: Mails');
    expect(logLines).toContain(line);
    expect(claude.runs).toHaveLength(busy ? 0 : 1);
    expect(scheduler.stats).toMatchObject({ totalRuns: 1, totalErrors: expected.errorCount ?? 0, lastActivity: T0 });
  });

  it('after 5 minutes the run counts as failed and its late answer is ignored', async () => {
    await started([stored({ enabled: false })]);
    claude.script = [{ ms: 7 * MIN, content: 'zu spaet' }];
    const done = scheduler.runNow('aussen-1');
    await clock.advanceAsync(5 * MIN - 1);
    expect(scheduler.getTask('aussen-1')!.errorCount).toBe(0);
    await clock.advanceAsync(1);
    await done;
    const timedOut = { lastError: 'Error: Timeout nach 5 Minuten', errorCount: 1, lastResult: null };
    expect(scheduler.getTask('aussen-1')).toMatchObject(timedOut);
    expect(scheduler.stats.totalErrors).toBe(1);
    expect(claude.isBusy).toBe(true);
    await clock.advanceAsync(3 * MIN);
    expect(claude.isBusy).toBe(false);
    expect(scheduler.getTask('aussen-1')).toMatchObject(timedOut);
    expect(fileList()[0]).toMatchObject(timedOut);
  });
});

describe('the file', () => {
  it('is written whole, two-space indented, keys in order, in a folder for the user alone', async () => {
    await started();
    await scheduler.addTask(fields());
    const text = shell.readFile(FILE)!;
    expect(text).toBe(JSON.stringify(JSON.parse(text), null, 2));
    expect(Object.keys(fileList()[0])).toEqual([
      'name', 'prompt', 'workspacePath', 'intervalMinutes', 'enabled', 'id',
      'lastRun', 'lastResult', 'lastError', 'runCount', 'errorCount', 'createdAt',
    ]);
    expect(shell.dirMode(DIR)).toBe(0o700);
  });

  it('keeps the key order of a task read in another order, and its other keys behind', async () => {
    const { name, ...rest } = stored();
    await started([{ extra: 1, ...rest, name }]);
    await scheduler.toggleTask('aussen-1');
    expect(Object.keys(fileList()[0])).toEqual([...Object.keys(stored()), 'extra']);
  });

  it('is not written before init', async () => {
    await scheduler.addTask(fields());
    expect(shell.callsOf(WRITE)).toHaveLength(0);
  });

  it('takes over tasks another writer added within 8 s, ignores entries without an id and edits of known ones', async () => {
    await started([stored()]);
    writeList([stored({ prompt: 'anders' }), { ...stored({ id: 'neu', intervalMinutes: 1 }) }, { name: 'ohne id', enabled: true }]);
    await clock.advanceAsync(8_000);
    expect(scheduler.getTasks().map((t) => [t.id, t.prompt])).toEqual([
      ['aussen-1', 'Pruefe die Mails'],
      ['neu', 'Pruefe die Mails'],
    ]);
    expect(scheduler.hasTimer('neu')).toBe(true);
    expect(scheduler.stats.activeCount).toBe(2);
    expect(logLines).toContain('info Scheduler 1 extern hinzugefuegte Task(s) nachgeladen');
    await clock.advanceAsync(MIN);
    expect(claude.runs.map((r) => (r.at - T0) / 1000)).toEqual([68]);
    // the run's save writes the list's own values back
    expect(fileList().map((t) => t.prompt)).toEqual(['Pruefe die Mails', 'Pruefe die Mails']);
  });

  it('drops tasks another writer removed within 8 s and stops their timers', async () => {
    await started([stored({ id: 'a', intervalMinutes: 1 }), stored({ id: 'b' })]);
    writeList([stored({ id: 'b' })]);
    await clock.advanceAsync(8_000);
    expect(scheduler.getTasks().map((t) => t.id)).toEqual(['b']);
    expect(scheduler.hasTimer('a')).toBe(false);
    expect(scheduler.stats.activeCount).toBe(1);
    await clock.advanceAsync(2 * MIN);
    expect(claude.runs).toHaveLength(0);
  });

  it('fills run fields an outside writer left away and ignores entries without an id at start', async () => {
    await started([{ id: 'x', name: 'Kurz', prompt: 'p', workspacePath: `${HOME}/morvik-bot`, intervalMinutes: 1, enabled: true }, { name: 'ohne id' }]);
    await clock.advanceAsync(MIN);
    expect(scheduler.getTasks()).toEqual([
      expect.objectContaining({ id: 'x', runCount: 1, errorCount: 0, lastError: null, lastResult: 'ok' }),
    ]);
  });

  const damaged: Array<{ name: string; text: string }> = [
    { name: 'no JSON', text: '[{"id": "a", ' },
    { name: 'no list', text: '{"id": "a"}' },
  ];
  it.each(damaged)('a file with $name starts empty and is kept beside itself before the first save', async ({ text }) => {
    shell.writeFile(FILE, text);
    await scheduler.init();
    expect(scheduler.getTasks()).toEqual([]);
    expect(logLines.some((l) => l.startsWith('warn Scheduler Load Fehler: '))).toBe(true);
    await clock.advanceAsync(8_000);
    expect(shell.readFile(FILE)).toBe(text);
    await scheduler.addTask(fields());
    expect(shell.readFile(`${FILE}.defekt-${T0 + 8_000}`)).toBe(text);
    expect(fileList().map((t) => t.name)).toEqual(['Mails']);
  });

  it('a damaged file whose copy fails is not overwritten', async () => {
    shell.writeFile(FILE, 'kaputt');
    await scheduler.init();
    shell.fail(WRITE, 'No space left on device (os error 28)', { path: /defekt/ });
    await scheduler.addTask(fields());
    expect(shell.readFile(FILE)).toBe('kaputt');
    expect(logLines.some((l) => l.startsWith('warn Scheduler Save Fehler: Kopie') && l.includes('wird nicht ueberschrieben'))).toBe(true);
  });

  it('a failed save keeps the list, the reload does not undo it, and the next save writes it', async () => {
    await started([]);
    shell.fail(WRITE, 'No space left on device (os error 28)', { path: FILE });
    const task = await scheduler.addTask(fields());
    expect(logLines).toContain('warn Scheduler Save Fehler: No space left on device (os error 28)');
    await clock.advanceAsync(8_000);
    expect(scheduler.hasTimer(task.id)).toBe(true);
    await scheduler.toggleTask(task.id);
    expect(fileList().map((t) => t.id)).toEqual([task.id]);
  });

  it('init never rejects: a failure is a warning', async () => {
    shell.fail('plugin:path|resolve_directory', 'kein Ordner');
    await expect(scheduler.init()).resolves.toBeUndefined();
    expect(logLines).toContain('warn Scheduler Init Fehler: kein Ordner');
    expect(scheduler.isInitialized).toBe(false);
  });

  it('a reload of an unreadable file is skipped with a debug line', async () => {
    await started([stored()]);
    shell.writeFile(FILE, '[');
    await clock.advanceAsync(8_000);
    expect(scheduler.getTasks().map((t) => t.id)).toEqual(['aussen-1']);
    expect(logLines.some((l) => l.startsWith('debug Scheduler Reload uebersprungen: '))).toBe(true);
  });
});

describe('a save merges with what another writer put in the file meanwhile', () => {
  const at = (minutes: number) => new Date(T0 + minutes * MIN).toISOString();
  type Row = {
    name: string;
    start: ScheduledTask[];
    outside: ScheduledTask[];
    change: (s: LocalSchedulerService) => Promise<unknown>;
    file: Array<Partial<ScheduledTask>>;
  };
  const rows: Row[] = [
    {
      name: 'a task added outside is kept and taken over, with its timer',
      start: [stored({ id: 'a' })],
      outside: [stored({ id: 'a' }), stored({ id: 'b', name: 'Von aussen' })],
      change: (s) => s.toggleTask('a'),
      file: [{ id: 'a', enabled: false }, { id: 'b', name: 'Von aussen', enabled: true }],
    },
    {
      name: 'the newer run of the other writer wins, the own edit stays',
      start: [stored({ id: 'a', lastRun: at(-10), runCount: 2 })],
      outside: [stored({ id: 'a', prompt: 'fremd', lastRun: at(-1), lastResult: 'fremdes Ergebnis', runCount: 5, errorCount: 1 })],
      change: (s) => s.toggleTask('a'),
      file: [{ id: 'a', enabled: false, prompt: 'Pruefe die Mails', lastRun: at(-1), lastResult: 'fremdes Ergebnis', runCount: 5, errorCount: 1 }],
    },
    {
      name: 'the own newer run wins over an older one in the file',
      start: [stored({ id: 'a', lastRun: at(-30), runCount: 1 })],
      outside: [stored({ id: 'a', lastRun: at(-20), lastResult: 'alt', runCount: 2 })],
      change: (s) => Promise.all([s.runNow('a'), clock.advanceAsync(0)]),
      file: [{ id: 'a', lastRun: at(0), lastResult: 'ok', runCount: 2 }],
    },
    {
      name: 'a task removed here stays removed, one added outside stays',
      start: [stored({ id: 'a' })],
      outside: [stored({ id: 'a' }), stored({ id: 'b' })],
      change: (s) => s.removeTask('a'),
      file: [{ id: 'b' }],
    },
    {
      name: 'a task removed outside does not come back',
      start: [stored({ id: 'a' }), stored({ id: 'b' })],
      outside: [stored({ id: 'b' })],
      change: (s) => s.addTask(fields({ name: 'Neu' })),
      file: [{ id: 'b' }, { name: 'Neu' }],
    },
  ];
  it.each(rows)('$name', async ({ start, outside, change, file }) => {
    await started(start);
    writeList(outside);
    await change(scheduler);
    const inFile = fileList();
    expect(inFile).toEqual(file.map((f) => expect.objectContaining(f)));
    // the list in memory is what the file holds
    expect(scheduler.getTasks()).toEqual(inFile);
    for (const task of scheduler.getTasks()) expect(scheduler.hasTimer(task.id)).toBe(task.enabled);
  });
});

describe('a reload racing with a save', () => {
  type Change = 'add' | 'remove';
  const cases: Array<{ name: string; change: Change; readFirst: boolean }> = [
    { name: 'a reload while the save of an add is held keeps the task and its timer', change: 'add', readFirst: false },
    { name: 'a reload that read the file before an add keeps the task and its timer', change: 'add', readFirst: true },
    { name: 'a reload while the save of a removal is held does not bring the task back', change: 'remove', readFirst: false },
    { name: 'a reload that read the file before a removal does not bring the task back', change: 'remove', readFirst: true },
  ];
  it.each(cases)('$name', async ({ change, readFirst }) => {
    await started([stored({ id: 'alt' })]);
    const reads = readFirst ? shell.pause(READ, { path: FILE }) : null;
    if (reads) {
      await clock.advanceAsync(8_000);
      expect(reads.held).toBe(1);
    }
    const writes = shell.pause(WRITE, { path: FILE });
    let id = 'alt';
    const done =
      change === 'add'
        ? scheduler.addTask(fields({ name: 'Neu' })).then((t) => {
            id = t.id;
          })
        : scheduler.removeTask('alt');
    await settle();
    if (reads) reads.releaseAll();
    else await clock.advanceAsync(8_000);
    await settle();
    writes.releaseAll();
    await done;
    if (change === 'add') id = scheduler.getTasks().find((t) => t.name === 'Neu')!.id;
    await clock.advanceAsync(8_000);
    const ids = scheduler.getTasks().map((t) => t.id);
    if (change === 'add') {
      expect(ids).toEqual(['alt', id]);
      expect(scheduler.hasTimer(id)).toBe(true);
    } else {
      expect(ids).toEqual([]);
      expect(scheduler.hasTimer('alt')).toBe(false);
    }
    expect(fileList().map((t) => t.id)).toEqual(ids);
    expect(logLines.some((l) => l.startsWith('debug Scheduler Reload uebersprungen: Speichern laeuft'))).toBe(true);
  });
});
