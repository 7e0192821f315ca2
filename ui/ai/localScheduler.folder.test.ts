// @vitest-environment node
// A loop's working folder on the real disk (the command host in a temporary
// HOME), the manual clock and a scripted Claude Code: a loop never runs
// outside its folder. The program's own bot folder is created when a loop
// uses it; any other folder that is gone refuses the run.
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../base/clock';
import { ManualClock } from '../base/testing/manualClock';
import { setTransport } from '../platform';
import { getSetting, loadSettings } from '../platform/settings';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { debugLog } from '../services/logger';
import type { ClaudeCliCallbacks } from './claudeCodeService';
import { LocalSchedulerService, type ClaudeRunner } from './localScheduler';

const MIN = 60_000;

class ScriptedClaude implements ClaudeRunner {
  readonly isBusy = false;
  folders: string[] = [];
  async run(_prompt: string, workspacePath: string, callbacks: ClaudeCliCallbacks): Promise<void> {
    this.folders.push(workspacePath);
    callbacks.onDone({ content: 'ok', sessionId: null, cost: undefined, usage: { inputTokens: 0, outputTokens: 0 } });
  }
}

let host: CommandHost;
let clock: ManualClock;
let claude: ScriptedClaude;
let scheduler: LocalSchedulerService;
let warnings: string[];

beforeAll(async () => {
  host = await startCommandHost();
  setTransport(host.transport);
  await loadSettings();
}, 60_000);
afterAll(async () => {
  setTransport(null);
  await host.stop();
});
beforeEach(() => {
  setTransport(host.transport);
  clock = new ManualClock();
  setClock(clock);
  claude = new ScriptedClaude();
  scheduler = new LocalSchedulerService(claude);
  warnings = [];
  vi.spyOn(debugLog, 'warn').mockImplementation((_category: string, message: string) => void warnings.push(message));
  rmSync(`${host.home}/morvik-bot`, { recursive: true, force: true });
});
afterEach(async () => {
  for (const task of scheduler.getTasks()) await scheduler.removeTask(task.id);
  setClock(null);
  vi.restoreAllMocks();
});

describe("a loop's working folder", () => {
  it.each([
    {
      name: 'present: the loop runs there',
      folder: () => `${host.home}/projekt`,
      prepare: (folder: string) => mkdirSync(folder, { recursive: true }),
      runs: 2,
      error: () => null,
    },
    {
      name: "the program's bot folder, missing: created, then the loop runs there",
      folder: () => getSetting('DEFAULT_BOT_FOLDER'),
      prepare: () => undefined,
      runs: 2,
      error: () => null,
    },
    {
      name: 'another folder that is gone: refused with the error state, every time, nothing runs',
      folder: () => `${host.home}/geloescht`,
      prepare: () => undefined,
      runs: 0,
      error: () => `Error: Arbeitsordner nicht gefunden: ${host.home}/geloescht`,
    },
  ])('$name', async ({ folder, prepare, runs, error }) => {
    const path = folder();
    expect(path.startsWith(host.home)).toBe(true);
    prepare(path);
    await scheduler.init();
    const task = await scheduler.addTask({ name: 'Pruefen', prompt: 'Pruefe', workspacePath: path, intervalMinutes: 5, enabled: true });
    // One interval at a time: the next run is put on the clock only when the last one is over
    // (its folder check and save go through the command host, slow on a loaded machine).
    const waiting = clock.pending;
    const runOver = () => vi.waitFor(() => expect(clock.pending).toBe(waiting), { timeout: 30000 });
    for (const count of [1, 2]) {
      await runOver();
      await clock.advanceAsync(5 * MIN);
      await vi.waitFor(() => expect(scheduler.getTask(task.id)?.runCount).toBe(count), { timeout: 30000 });
    }
    await runOver();
    await scheduler.idle();

    expect(claude.folders).toEqual(Array(runs).fill(path));
    expect(existsSync(path)).toBe(runs > 0);
    const after = scheduler.getTask(task.id)!;
    expect(after.lastError).toBe(error());
    expect(after.errorCount).toBe(runs > 0 ? 0 : 2);
    expect(after.enabled).toBe(true);
    if (runs === 0) expect(warnings).toEqual([`Arbeitsordner fehlt, Lauf verweigert: Pruefen (${path})`, `Arbeitsordner fehlt, Lauf verweigert: Pruefen (${path})`]);
  }, 60000);
});
