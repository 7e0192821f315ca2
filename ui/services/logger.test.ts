import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { setTransport } from '../platform';
import { MemoryShell } from '../platform/testing/memoryShell';
import { DebugLog, formatLogLine, ROTATION_MARKER, type LogEntry } from './logger';
import { ManualClock, settle } from '../base/testing/manualClock';

const LOGS = '/home/tester/.local/share/com.morvik.desktop/logs';
let shell: MemoryShell;
let clock: ManualClock;
type Fn = (...args: unknown[]) => void;
let out: { log: Mock<Fn>; warn: Mock<Fn>; error: Mock<Fn> };
let log: DebugLog;

beforeEach(() => {
  shell = new MemoryShell();
  setTransport(shell.transport);
  clock = new ManualClock(Date.parse('2026-12-01T10:00:00.000Z'));
  out = { log: vi.fn<Fn>(), warn: vi.fn<Fn>(), error: vi.fn<Fn>() };
  log = new DebugLog({ clock, console: out });
});

afterEach(() => setTransport(null));

const fileLines = (name: string) => (shell.readFile(`${LOGS}/${name}`) ?? '').split('\n').filter((l) => l !== '');
const entry = (data?: unknown): LogEntry => ({
  timestamp: '2026-12-01T10:00:00.000Z',
  level: 'INFO',
  category: 'test',
  message: 'Hallo',
  ...(data === undefined ? {} : { data }),
});

describe('log line', () => {
  it.each<[string, unknown, string]>([
    ['data absent', undefined, ''],
    ['data null', null, ''],
    ['data 0', 0, ''],
    ['data false', false, ''],
    ['data empty text', '', ''],
    ['data {}', {}, ' | {}'],
    ['members in order, undefined left out', { b: 1, a: 'x', gone: undefined, n: null }, ' | {"b":1,"a":"x","n":null}'],
    ['a token in the data', { key: 'sk-abcdefghijklmnopqrstuvwxyz' }, ' | {"key":"***REDACTED***"}'],
  ])('%s', (_name, data, tail) => {
    expect(formatLogLine(entry(data))).toBe(`[2026-12-01T10:00:00.000Z] [INFO] [test] Hallo${tail}`);
  });

  it('prints by level, DEBUG only into the file', async () => {
    log.debug('c', 'd');
    log.info('c', 'i');
    log.warn('c', 'w');
    log.error('c', 'e');
    expect(out.log).toHaveBeenCalledWith('[2026-12-01T10:00:00.000Z] [INFO] [c] i');
    expect(out.warn).toHaveBeenCalledWith('[2026-12-01T10:00:00.000Z] [WARN] [c] w');
    expect(out.error).toHaveBeenCalledWith('[2026-12-01T10:00:00.000Z] [ERROR] [c] e');
    expect(out.log).toHaveBeenCalledTimes(1);
    await log.flush();
    expect(fileLines('agent-.log')).toEqual([
      '[2026-12-01T10:00:00.000Z] [DEBUG] [c] d',
      '[2026-12-01T10:00:00.000Z] [INFO] [c] i',
      '[2026-12-01T10:00:00.000Z] [WARN] [c] w',
      '[2026-12-01T10:00:00.000Z] [ERROR] [c] e',
    ]);
  });
});

describe('helpers', () => {
  const lastLine = () => formatLogLine((log as unknown as { buffer: LogEntry[] }).buffer.at(-1)!).slice(27);

  it.each<[string, (l: DebugLog) => void, string]>([
    ['agentIteration', (l) => l.agentIteration(3, 25, 'claude'), '[INFO] [agent-loop] Iteration 3/25 | {"provider":"claude"}'],
    ['apiRequest', (l) => l.apiRequest('openai', 'gpt-x', 4), '[DEBUG] [api] Request an openai | {"model":"gpt-x","messageCount":4}'],
    ['apiResponse 399', (l) => l.apiResponse(399, 'openai'), '[DEBUG] [api] Response: HTTP 399 | {"provider":"openai"}'],
    ['apiResponse 400', (l) => l.apiResponse(400, 'openai'), '[ERROR] [api] Response: HTTP 400 | {"provider":"openai"}'],
    ['apiRetry', (l) => l.apiRetry(2, 5, 429, 1500), '[WARN] [api] Retry 2/5 nach HTTP 429, warte 1500ms'],
    ['streamError without raw', (l) => l.streamError('kaputt', ''), '[ERROR] [stream] Stream-Fehler: kaputt'],
    ['streamError with raw', (l) => l.streamError('kaputt', 'x'.repeat(600)), `[ERROR] [stream] Stream-Fehler: kaputt | {"rawData":"${'x'.repeat(500)}"}`],
    ['toolEnd ok without output', (l) => l.toolEnd('read_file', 12, false), '[INFO] [tool-exec] Tool Ende: read_file (12ms) | {"durationMs":12,"isError":false}'],
    ['toolEnd error with empty output', (l) => l.toolEnd('run', 7, true, ''), '[WARN] [tool-exec] Tool Ende: run (7ms) [FEHLER] | {"durationMs":7,"isError":true,"outputPreview":""}'],
    ['toolEnd output cut at 200', (l) => l.toolEnd('run', 1, false, 'y'.repeat(201)), `[INFO] [tool-exec] Tool Ende: run (1ms) | {"durationMs":1,"isError":false,"outputPreview":"${'y'.repeat(200)}"}`],
    ['securityBlock', (l) => l.securityBlock('no-rm', 'run_command', 'gefaehrlich'), '[WARN] [security] Blockiert: no-rm - run_command | {"reason":"gefaehrlich"}'],
    ['endSession without note', (l) => void l.endSession(''), '[INFO] [session] === Session Ende ==='],
    ['endSession with note', (l) => void l.endSession('fertig'), '[INFO] [session] === Session Ende: fertig ==='],
  ])('%s', (_name, call, expected) => {
    call(log);
    expect(lastLine()).toBe(expected);
  });

  it.each([
    ['content of 200 stays whole', { content: 'c'.repeat(200) }, 'write_file', { content: 'c'.repeat(200) }],
    ['content of 201 is cut', { content: 'c'.repeat(201) }, 'write_file', { content: `${'c'.repeat(200)}...` }],
    ['password of set_auto_login', { username: 'u', password: 'geheim' }, 'set_auto_login', { username: 'u', password: '***REDACTED***' }],
    ['pfx_password of manage_certificate', { pfx_password: 'p', operation: 'import_pfx' }, 'manage_certificate', { pfx_password: '***REDACTED***', operation: 'import_pfx' }],
    ['value of env_secret', { action: 'set', key: 'K', value: 'v' }, 'env_secret', { action: 'set', key: 'K', value: '***REDACTED***' }],
    ['value of another tool stays', { value: 'v' }, 'set_value', { value: 'v' }],
  ])('toolStart: %s, the caller object unchanged', (_name, input, tool, logged) => {
    const before = JSON.stringify(input);
    log.toolStart(tool, input);
    expect(lastLine()).toBe(`[INFO] [tool-exec] Tool Start: ${tool} | ${JSON.stringify(logged)}`);
    expect(JSON.stringify(input)).toBe(before);
  });
});

describe('flushing', () => {
  it('an empty buffer touches no file', async () => {
    await log.flush();
    expect(shell.calls).toHaveLength(0);
  });

  it('before a session only an ERROR, the 50th entry or flush writes, into agent-.log', async () => {
    for (let i = 1; i <= 48; i++) log.info('c', `n${i}`);
    await clock.advanceAsync(10_000);
    expect(shell.readFile(`${LOGS}/agent-.log`)).toBeUndefined();
    log.info('c', 'n49');
    log.info('c', 'n50');
    await settle();
    expect(fileLines('agent-.log')).toHaveLength(50);
    log.warn('c', 'w');
    log.error('c', 'e');
    await settle();
    expect(fileLines('agent-.log')).toHaveLength(52);
    expect(shell.readFile(`${LOGS}/.logdir`)).toBe('Morvik Debug Logs');
  });

  it('a session flushes every 3 s into its own file; the next start stops the old timer', async () => {
    clock.set('2026-12-01T09:08:07.654Z');
    expect(log.startSession()).toBe('2026-12-01_09-08-07');
    log.info('c', 'eins');
    await clock.advanceAsync(2999);
    expect(shell.readFile(`${LOGS}/agent-2026-12-01_09-08-07.log`)).toBeUndefined();
    await clock.advanceAsync(1);
    expect(fileLines('agent-2026-12-01_09-08-07.log')).toEqual([
      '[2026-12-01T09:08:07.654Z] [INFO] [session] === Session gestartet: 2026-12-01_09-08-07 ===',
      '[2026-12-01T09:08:07.654Z] [INFO] [c] eins',
    ]);
    log.info('c', 'noch gepuffert');
    expect(log.startSession('run-demo')).toBe('run-demo');
    expect(clock.pending).toBe(1);
    await clock.advanceAsync(3000);
    // lines still buffered at the new start go to the new session's file
    expect(fileLines('agent-run-demo.log').map((l) => l.slice(27))).toEqual([
      '[INFO] [c] noch gepuffert',
      '[INFO] [session] === Session gestartet: run-demo ===',
    ]);
  });

  it('endSession stops the timer and completes after its flush', async () => {
    log.startSession('s1');
    log.info('c', 'x');
    await log.endSession('ok');
    expect(clock.pending).toBe(0);
    expect(fileLines('agent-s1.log')).toHaveLength(3);
  });

  it('flushes never overlap: the next one reads what the previous wrote', async () => {
    log.startSession('s');
    const gate = shell.pause('write_file_content', { path: `${LOGS}/agent-s.log` });
    log.error('c', 'eins');
    await settle();
    expect(gate.held).toBe(1);
    log.error('c', 'zwei');
    log.error('c', 'drei');
    await settle();
    expect(gate.held).toBe(1);
    gate.releaseAll();
    await log.flush();
    expect(fileLines('agent-s.log').map((l) => l.slice(27))).toEqual([
      '[INFO] [session] === Session gestartet: s ===',
      '[ERROR] [c] eins',
      '[ERROR] [c] zwei',
      '[ERROR] [c] drei',
    ]);
  });

  it.each([
    [4998, 4999, false],
    [4999, 4000, true],
    [6000, 4000, true],
  ])('old file of %i lines plus one gives %i lines (cut: %s)', async (oldLines, expected, cut) => {
    const old = Array.from({ length: oldLines }, (_, i) => `old ${i + 1}`).join('\n') + '\n';
    shell.writeFile(`${LOGS}/agent-.log`, old);
    log.error('c', 'neu');
    await log.flush();
    const text = shell.readFile(`${LOGS}/agent-.log`)!;
    expect(text.endsWith('\n')).toBe(true);
    const lines = text.slice(0, -1).split('\n');
    expect(lines).toHaveLength(expected);
    expect(lines[0] === ROTATION_MARKER).toBe(cut);
    expect(lines.at(-1)).toContain('[ERROR] [c] neu');
    if (cut) expect(lines[1]).toBe(`old ${oldLines - 3997}`);
  });

  it('after the first flush of a file, a flush appends its lines and reads nothing; the limit still cuts', async () => {
    const old = Array.from({ length: 4980 }, (_, i) => `old ${i + 1}`).join('\n') + '\n';
    shell.writeFile(`${LOGS}/agent-.log`, old);
    log.error('c', 'eins');
    await log.flush();
    const reads = () => shell.callsOf('read_file_content').length;
    const rewrites = () => shell.callsOf('write_file_content').filter((c) => String((c.args as { path?: unknown }).path).endsWith('agent-.log')).length;
    expect([reads(), rewrites()]).toEqual([1, 1]);
    for (let i = 0; i < 7; i++) {
      log.error('c', `zeile ${i}\nmit Umbruch`);
      await log.flush();
    }
    // 4980 + 1 + 7 x 2 lines: the appends alone wrote them, byte for byte
    expect([reads(), rewrites()]).toEqual([1, 1]);
    const text = shell.readFile(`${LOGS}/agent-.log`)!;
    expect(text.startsWith(old)).toBe(true);
    expect(text.slice(0, -1).split('\n')).toHaveLength(4980 + 1 + 14);
    expect(text.endsWith('zeile 6\nmit Umbruch\n')).toBe(true);
    // the next flush reaches the limit: read and cut as before
    for (const n of [1, 2]) log.info('c', `davor ${n}\nzweite Zeile`);
    log.error('c', 'ueber die Grenze');
    await log.flush();
    expect([reads(), rewrites()]).toEqual([2, 2]);
    const lines = shell.readFile(`${LOGS}/agent-.log`)!.slice(0, -1).split('\n');
    expect(lines[0]).toBe(ROTATION_MARKER);
    expect(lines.at(-1)).toContain('[ERROR] [c] ueber die Grenze');
  });

  it('a failed write is reported and its entries are not retried', async () => {
    shell.fail('write_file_content', 'No space left on device (os error 28)', { path: `${LOGS}/agent-.log` });
    log.error('c', 'verloren');
    await log.flush();
    expect(out.error).toHaveBeenCalledWith('[DebugLog] Flush fehlgeschlagen:', 'No space left on device (os error 28)');
    log.error('c', 'danach');
    await log.flush();
    expect(fileLines('agent-.log').map((l) => l.slice(27))).toEqual(['[ERROR] [c] danach']);
  });

  it('a log file that exists but cannot be read is not overwritten', async () => {
    shell.writeFile(`${LOGS}/agent-.log`, 'alt\n');
    shell.fail('read_file_content', 'stream did not contain valid UTF-8', { path: `${LOGS}/agent-.log` });
    log.error('c', 'neu');
    await log.flush();
    expect(shell.readFile(`${LOGS}/agent-.log`)).toBe('alt\n');
    expect(out.error).toHaveBeenCalledWith('[DebugLog] Flush fehlgeschlagen:', 'stream did not contain valid UTF-8');
  });

  it('falls back to ./logs when the marker cannot be written, for the whole run', async () => {
    shell.fail('write_file_content', 'Permission denied (os error 13)', { path: `${LOGS}/.logdir` });
    log.error('c', 'eins');
    await log.flush();
    log.error('c', 'zwei');
    await log.flush();
    expect(shell.readFile('./logs/agent-.log')?.split('\n')).toHaveLength(3);
    expect(shell.callsOf('plugin:path|resolve_directory')).toHaveLength(1);
  });
});
