// @vitest-environment node
// The self-bridge's waiting and its status reading, on the in-memory shell and
// the manual clock: nothing waits for real time.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../base/clock';
import { ManualClock } from '../base/testing/manualClock';
import { setTransport } from '../platform';
import { resetSettingOverrides } from '../platform/settings';
import { MemoryShell } from '../platform/testing/memoryShell';
import { selfBridgeService } from './selfBridgeService';

const HOME = '/home/tester';
const DIR = `${HOME}/.morvik/self-bridge`;
const RESPONSE = `${DIR}/response.json`;
const STATUS = `${DIR}/status.json`;

const TIMEOUT_TEXT =
  'Self-Bridge Timeout nach 3 Minuten.\n' +
  '\n' +
  'Claude Code Session nicht erreichbar oder hat nicht geantwortet.\n' +
  'Stelle sicher dass die Bridge aktiv ist:\n' +
  '  1. Oeffne VS Code mit dieser Claude Code Session\n' +
  '  2. Fuehre aus: /loop 3s check self-bridge\n' +
  '     oder aktiviere den Auto-Watcher in Claude Code Settings';

let shell: MemoryShell;
let clock: ManualClock;
let commands: string[];

beforeEach(() => {
  shell = new MemoryShell({ home: HOME });
  commands = [];
  setTransport(async (cmd, args) => {
    if (cmd === 'execute_command') {
      commands.push(String((args as { command: string }).command));
      return { stdout: '', stderr: '', exit_code: 0, timed_out: false };
    }
    return shell.transport(cmd, args);
  });
  clock = new ManualClock();
  setClock(clock);
  resetSettingOverrides();
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});

afterEach(() => {
  selfBridgeService.cancel();
  setClock(null);
  setTransport(null);
  resetSettingOverrides();
  vi.restoreAllMocks();
});

const responseReads = () => shell.calls.filter((c) => c.cmd === 'read_file_content' && c.args.path === RESPONSE).length;

describe('self-bridge waiting', () => {
  it('gives up after 3 minutes with the time-out text and stops polling', async () => {
    const answer = selfBridgeService.sendRequest('Frage', '/home/tester/projekt');
    const outcome = answer.then(
      (v) => ['resolved', v],
      (e: Error) => ['rejected', e.message],
    );
    await clock.advanceAsync(180_000);
    expect(selfBridgeService.pollingTimer).not.toBeNull();
    // one read every 500 ms, the one at exactly 3 minutes included
    expect(responseReads()).toBe(360);

    await clock.advanceAsync(500);
    expect(await outcome).toEqual(['rejected', TIMEOUT_TEXT]);
    expect(selfBridgeService.pollingTimer).toBeNull();
    const reads = responseReads();
    await clock.advanceAsync(5000);
    expect(responseReads()).toBe(reads);
  });

  it('waits past a half-written response and takes it at the next tick', async () => {
    const answer = selfBridgeService.sendRequest('Frage', '/home/tester/projekt');
    await clock.advanceAsync(500);
    const id = JSON.parse(shell.readFile(`${DIR}/request.json`)!).id;
    shell.writeFile(RESPONSE, '{"id": "');
    await clock.advanceAsync(500);
    shell.writeFile(RESPONSE, JSON.stringify({ id, content: 'fertig', timestamp: clock.now(), duration_ms: 12 }));
    await clock.advanceAsync(500);
    await expect(answer).resolves.toBe('fertig');
    expect(commands.at(-1)).toBe(`rm -f -- '${RESPONSE}'`);
  });

  it('cancel ends the wait and removes the request', async () => {
    const answer = selfBridgeService.sendRequest('Frage', '/home/tester/projekt');
    await clock.advanceAsync(500);
    selfBridgeService.cancel();
    await expect(answer).rejects.toThrow('Self-Bridge Anfrage abgebrochen.');
    await clock.advanceAsync(0);
    expect(commands.at(-1)).toBe(`rm -f -- '${DIR}/request.json'`);
    expect(selfBridgeService.pollingTimer).toBeNull();
  });

  it('cancel while the request is being written ends that call and removes the request after the write', async () => {
    const gate = shell.pause('write_file_content', { path: `${DIR}/request.json` });
    const answer = selfBridgeService.sendRequest('Frage', '/home/tester/projekt');
    await expect.poll(() => gate.held).toBe(1);
    selfBridgeService.cancel();
    gate.releaseAll();
    await expect(answer).rejects.toThrow('Self-Bridge Anfrage abgebrochen.');
    expect(commands.at(-1)).toBe(`rm -f -- '${DIR}/request.json'`);
    expect(selfBridgeService.pollingTimer).toBeNull();
  });
});

describe('self-bridge status', () => {
  const NOW = Date.parse('2026-12-01T10:00:00.000Z');
  const written = (ageMs: number) => ({ active: true, sessionId: 'sess-1', lastSeen: NOW - ageMs, pid: 4711, version: '1.0' });

  it.each([
    ['missing', null, { active: false, version: '1.0' }],
    ['empty', '', { active: false, version: '1.0' }],
    ['garbage', '{nicht json', { active: false, version: '1.0' }],
    ['not an object', '[1, 2]', { active: false, version: '1.0' }],
    ['seen 119 s ago', JSON.stringify(written(119_000)), written(119_000)],
    ['seen 121 s ago', JSON.stringify(written(121_000)), { ...written(121_000), active: false }],
    ['without lastSeen', JSON.stringify({ active: true, version: '1.0' }), { active: false, version: '1.0' }],
  ])('%s', async (_name, text, expected) => {
    clock.set(NOW);
    if (text !== null) shell.writeFile(STATUS, text);
    const status = await selfBridgeService.checkStatus();
    expect(status).toEqual(expected);
    expect(Object.keys(status)).toEqual(Object.keys(expected));
  });

  it('reads an unreadable status file as inactive', async () => {
    shell.writeFile(STATUS, JSON.stringify(written(0)));
    shell.fail('read_file_content', 'Permission denied (os error 13)', { path: STATUS });
    await expect(selfBridgeService.checkStatus()).resolves.toEqual({ active: false, version: '1.0' });
  });
});
