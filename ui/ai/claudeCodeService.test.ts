// The Claude Code service against an in-memory back end: the test answers the
// commands and delivers the "claude:*" events itself, on a manual clock.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../base/clock';
import { ManualClock, settle } from '../base/testing/manualClock';
import { deliver, setTransport } from '../platform/bridge';
import {
  CLAUDE_CLI_ALLOWED_TOOLS,
  CLAUDE_CLI_APPEND_PROMPT,
  CLI_IDLE_TIMEOUT_MS,
  ClaudeCodeService,
  type ClaudeCliCallbacks,
} from './claudeCodeService';

interface Call {
  cmd: string;
  args: any;
}

let clock: ManualClock;
let calls: Call[];
let backend: {
  spawn: (args: any) => unknown;
  binary: () => unknown;
  kill: () => unknown;
};
let consoleLines: string[];
let service: ClaudeCodeService;

const spawns = () => calls.filter((c) => c.cmd === 'spawn_claude');
const countOf = (cmd: string) => calls.filter((c) => c.cmd === cmd).length;
const claudeLog = () => consoleLines.filter((l) => l.includes('[claude-cli]'));

function emit(name: string, payload: unknown): void {
  deliver([[name, payload]]);
}
function stdout(line: unknown): void {
  emit('claude:stdout', { stream: 'stdout', data: typeof line === 'string' ? line : JSON.stringify(line) });
}
function stderr(data: string): void {
  emit('claude:stderr', { stream: 'stderr', data });
}
function exit(code: number | null): void {
  emit('claude:exit', { code });
}
const assistant = (...content: unknown[]) => ({ type: 'assistant', message: { type: 'message', role: 'assistant', content } });
const text = (t: string) => assistant({ type: 'text', text: t });
const toolUse = (id: string, name: string, input: unknown) => assistant({ type: 'tool_use', id, name, input });
const toolResult = (id: string, content: unknown, isError = false) => ({
  type: 'user',
  message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: id, content, is_error: isError }] },
});
const result = (fields: Record<string, unknown> = {}) => ({
  type: 'result',
  subtype: 'success',
  is_error: false,
  result: 'Fertig.',
  session_id: 'sess-1',
  total_cost_usd: 0.25,
  usage: { input_tokens: 11, output_tokens: 7 },
  ...fields,
});

function recorder() {
  const seen: Array<[string, unknown]> = [];
  const callbacks: ClaudeCliCallbacks = {
    onText: (t) => seen.push(['text', t]),
    onToolStart: (t) => seen.push(['toolStart', t]),
    onToolResult: (r) => seen.push(['toolResult', r]),
    onDone: (d) => seen.push(['done', d]),
    onError: (e) => seen.push(['error', e.message]),
  };
  return { seen, callbacks, kinds: () => seen.map(([k]) => k) };
}

/** Starts a run and lets its start complete. */
async function started(prompt = 'Hallo', workspace = '/ws/projekt') {
  const r = recorder();
  const runDone = service.run(prompt, workspace, r.callbacks);
  await settle();
  return { ...r, runDone };
}

beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
  calls = [];
  backend = { spawn: () => null, binary: () => '/usr/bin/claude', kill: () => null };
  setTransport(async (cmd, args) => {
    calls.push({ cmd, args });
    switch (cmd) {
      case 'spawn_claude':
        return backend.spawn(args);
      case 'get_claude_binary_path':
        return backend.binary();
      case 'kill_claude':
        return backend.kill();
      case 'plugin:path|resolve_directory':
        return '/tmp/morvik-test-appdata';
      case 'read_file_content':
        throw 'Datei existiert nicht: log';
      default:
        return null;
    }
  });
  consoleLines = [];
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...parts: unknown[]) => {
      consoleLines.push(parts.map((p) => (typeof p === 'string' ? p : JSON.stringify(p))).join(' '));
    });
  }
  service = new ClaudeCodeService();
});

afterEach(() => {
  service.cleanup();
  setTransport(null);
  setClock(null);
  vi.restoreAllMocks();
});

describe('starting the CLI', () => {
  it('passes the arguments in order, the add-on as one argument and the prompt only on standard input', async () => {
    await started('Bau mir eine Seite', '/ws/projekt');
    expect(spawns()).toHaveLength(1);
    const { args, cwd, stdinText } = spawns()[0].args;
    expect(args.slice(0, 10)).toEqual([
      '--print',
      '--verbose',
      '--output-format',
      'stream-json',
      '--model',
      'claude-sonnet-4-6',
      '--allowedTools',
      CLAUDE_CLI_ALLOWED_TOOLS,
      '--append-system-prompt',
      CLAUDE_CLI_APPEND_PROMPT,
    ]);
    // A new conversation starts with an id of its own.
    expect(args.slice(10, 11)).toEqual(['--session-id']);
    expect(args[11]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    expect(args).toHaveLength(12);
    expect(args).not.toContain('Bau mir eine Seite');
    expect(cwd).toBe('/ws/projekt');
    expect(stdinText).toBe('Bau mir eine Seite');
    expect(CLAUDE_CLI_ALLOWED_TOOLS.split(',')).toHaveLength(28);
    expect(service.isBusy).toBe(true);
    expect(consoleLines.some((l) => l.startsWith('[ClaudeCode] Starte mit args:'))).toBe(true);
    expect(claudeLog().some((l) => l.includes('Claude Code CLI gestartet') && l.includes('"promptLength":18'))).toBe(true);
    expect(consoleLines.some((l) => l.includes('=== Session gestartet:'))).toBe(true);
  });

  it('sends cwd null for an empty workspace path and takes another model', async () => {
    const r = recorder();
    await service.run('x', '', r.callbacks, 'claude-opus-4-1');
    expect(spawns()[0].args.cwd).toBeNull();
    expect(spawns()[0].args.args.slice(4, 6)).toEqual(['--model', 'claude-opus-4-1']);
  });

  it('answers a second run with "Claude Code laeuft bereits" and leaves the first alone', async () => {
    const first = await started();
    const second = recorder();
    await service.run('zweiter', '/ws', second.callbacks);
    expect(second.seen).toEqual([['error', 'Claude Code laeuft bereits']]);
    expect(spawns()).toHaveLength(1);
    stdout(text('noch da'));
    stdout(result());
    expect(first.kinds()).toEqual(['text', 'done']);
    expect(second.seen).toHaveLength(1);
  });

  it('gives up on a missing CLI after about 15 s with one spawn_claude call', async () => {
    backend.spawn = () => {
      throw 'Claude Code CLI nicht gefunden';
    };
    backend.binary = () => {
      throw 'Claude Code CLI nicht gefunden';
    };
    const r = recorder();
    let settled = false;
    void service.run('x', '/ws', r.callbacks).then(() => (settled = true));
    await clock.advanceAsync(14_999);
    expect(r.seen).toEqual([]);
    expect(settled).toBe(false);
    await clock.advanceAsync(1);
    expect(r.seen).toEqual([['error', 'Claude Code konnte nicht gestartet werden: Claude Code CLI nicht gefunden']]);
    expect(settled).toBe(true);
    expect(countOf('spawn_claude')).toBe(1);
    expect(countOf('get_claude_binary_path')).toBe(4);
    expect(service.isBusy).toBe(false);
    const log = claudeLog().join('\n');
    expect(log).toContain('spawn_claude Versuch 1/5 fehlgeschlagen: Claude Code CLI nicht gefunden, retry in 1000ms');
    for (const [k, w] of [[2, 2000], [3, 3000], [4, 4000], [5, 5000]]) {
      expect(log).toContain(`IPC nicht bereit (Versuch ${k}), warte ${w}ms`);
    }
    expect(log).toContain('Start-Fehler: Claude Code konnte nicht gestartet werden: Claude Code CLI nicht gefunden');
    expect(consoleLines.some((l) => l.includes('=== Session Ende: Start-Fehler ==='))).toBe(true);
  });

  it('tries spawn_claude five times, waiting 1 to 4 s, and reports the last failure', async () => {
    let n = 0;
    backend.spawn = () => {
      throw `belegt ${++n}`;
    };
    const r = recorder();
    void service.run('x', '/ws', r.callbacks);
    await clock.advanceAsync(9_999);
    expect(countOf('spawn_claude')).toBe(4);
    expect(r.seen).toEqual([]);
    await clock.advanceAsync(1);
    expect(countOf('spawn_claude')).toBe(5);
    expect(r.seen).toEqual([['error', 'Claude Code konnte nicht gestartet werden: belegt 5']]);
  });

  it('goes on after a failed attempt when a later one starts the CLI', async () => {
    let n = 0;
    backend.spawn = () => {
      if (++n < 3) throw 'noch nicht';
      return null;
    };
    const r = recorder();
    void service.run('x', '/ws', r.callbacks);
    await clock.advanceAsync(3_000);
    expect(countOf('spawn_claude')).toBe(3);
    expect(claudeLog().some((l) => l.includes('spawn_claude gestartet (Versuch 3)'))).toBe(true);
    await clock.advanceAsync(60_000);
    stdout(result());
    expect(r.kinds()).toEqual(['done']);
  });

  it('reports a CLI that cannot be started', async () => {
    const r = await started();
    emit('claude:error', 'Spawn fehlgeschlagen: Permission denied (os error 13)');
    expect(r.seen).toEqual([['error', 'Spawn fehlgeschlagen: Permission denied (os error 13)']]);
    expect(service.isBusy).toBe(false);
  });
});

describe('reading the output', () => {
  it('reports text, tool starts, tool results and the result', async () => {
    const r = await started();
    stdout({ type: 'system', subtype: 'init', session_id: 'sess-1' });
    stdout(
      assistant(
        { type: 'text', text: 'Ich lese zwei Dateien. ' },
        { type: 'tool_use', id: 't1', name: 'Read', input: { file_path: '/ws/projekt/a.ts' } },
        { type: 'tool_use', id: 't2', name: 'Bash', input: { command: 'npm test' } },
      ),
    );
    stdout(toolResult('t1', [{ type: 'text', text: 'inhalt' }]));
    stdout(toolResult('t2', 'Fehler!', true));
    stdout('kein json');
    stdout(text('Alles gut.'));
    expect(service.currentToolCallCount).toBe(2);
    stdout(result({ result: '' }));
    expect(r.seen).toEqual([
      ['text', 'Ich lese zwei Dateien. '],
      ['toolStart', { id: 't1', name: 'Read', input: { file_path: '/ws/projekt/a.ts' }, inputPreview: 'a.ts' }],
      ['toolStart', { id: 't2', name: 'Bash', input: { command: 'npm test' }, inputPreview: 'npm test' }],
      ['toolResult', { toolId: 't1', output: '[{"type":"text","text":"inhalt"}]', isError: false }],
      ['toolResult', { toolId: 't2', output: 'Fehler!', isError: true }],
      ['text', 'Alles gut.'],
      [
        'done',
        {
          content: 'Ich lese zwei Dateien. Alles gut.',
          sessionId: 'sess-1',
          cost: 0.25,
          usage: { inputTokens: 11, outputTokens: 7 },
        },
      ],
    ]);
    expect(service.getSessionId()).toBe('sess-1');
    const log = claudeLog().join('\n');
    expect(log).toContain('Tool-Call #2: Bash');
    expect(log).toContain('Tool-Result: FEHLER');
    expect(log).toContain('CLI fertig nach 0s');
  });

  it.each([
    ['cost_usd before total_cost_usd, usage given', { cost_usd: 0.5, total_cost_usd: 0.9 }, 0.5, { inputTokens: 11, outputTokens: 7 }],
    ['no usage gives zero tokens', { usage: undefined }, 0.25, { inputTokens: 0, outputTokens: 0 }],
    ['no cost at all', { total_cost_usd: undefined }, undefined, { inputTokens: 11, outputTokens: 7 }],
  ])('result line: %s', async (_name, fields, cost, usage) => {
    const r = await started();
    stdout(result(fields));
    expect(r.seen).toEqual([['done', { content: 'Fertig.', sessionId: 'sess-1', cost, usage }]]);
  });
});

describe('idle guard', () => {
  it('never times out a running tool and starts again with the next output', async () => {
    const r = await started();
    // Two starts and three results: the count stays at 0, so the next start counts.
    stdout(toolUse('t1', 'Bash', { command: 'a' }));
    stdout(toolUse('t2', 'Bash', { command: 'b' }));
    stdout(toolResult('t1', 'ok'));
    stdout(toolResult('t2', 'ok'));
    stdout(toolResult('t2', 'doppelt'));
    stdout(toolUse('t3', 'Bash', { command: 'sleep 600' }));
    await clock.advanceAsync(10 * 60_000);
    expect(countOf('kill_claude')).toBe(0);
    expect(r.kinds()).not.toContain('error');
    stdout(toolResult('t3', 'ok'));
    await clock.advanceAsync(CLI_IDLE_TIMEOUT_MS - 1);
    expect(countOf('kill_claude')).toBe(0);
    await clock.advanceAsync(1);
    expect(countOf('kill_claude')).toBe(1);
    expect(r.seen.at(-1)).toEqual([
      'error',
      'Claude Code Idle-Timeout: 5 Minuten ohne Aktivitaet. 3 Tool-Calls ausgefuehrt, gesamt 15 Min. Abgebrochen.',
    ]);
    expect(service.isBusy).toBe(false);
    expect(claudeLog().some((l) => l.includes('Idle-Timeout: 5 Min ohne Aktivitaet - CLI wird abgebrochen'))).toBe(true);
  });

  it('stops a silent CLI after five minutes; a result line is no activity', async () => {
    const r = await started();
    await clock.advanceAsync(60_000);
    stdout(text('Ein Anfang'));
    await clock.advanceAsync(CLI_IDLE_TIMEOUT_MS - 1);
    stdout({ type: 'system', subtype: 'status' });
    await clock.advanceAsync(1);
    expect(countOf('kill_claude')).toBe(1);
    expect(r.seen).toEqual([
      ['text', 'Ein Anfang'],
      ['error', 'Claude Code Idle-Timeout: 5 Minuten ohne Aktivitaet. 0 Tool-Calls ausgefuehrt, gesamt 6 Min. Abgebrochen.'],
    ]);
    // Lines of the stopped CLI no longer reach the callbacks.
    stdout(text('zu spaet'));
    exit(null);
    expect(r.seen).toHaveLength(2);
  });
});

describe('end of the CLI', () => {
  const rows: Array<[string, () => void, Array<[string, unknown]>]> = [
    ['non-zero with standard error', () => (stderr('Error: kaputt'), stderr('  Details  '), exit(1)), [['error', 'Error: kaputt\n  Details']]],
    ['non-zero without standard error', () => exit(2), [['error', 'Claude CLI beendet mit Code 2']]],
    [
      '0 with a result line',
      () => (stdout(result()), exit(0)),
      [['done', { content: 'Fertig.', sessionId: 'sess-1', cost: 0.25, usage: { inputTokens: 11, outputTokens: 7 } }]],
    ],
    [
      '0 without a result line, with text',
      () => (stdout(text('Teilantwort')), exit(0)),
      [
        ['text', 'Teilantwort'],
        ['done', { content: 'Teilantwort', sessionId: null, cost: undefined, usage: { inputTokens: 0, outputTokens: 0 } }],
      ],
    ],
    ['0 without a result line or text', () => exit(0), [['error', 'Claude CLI ohne Antwort beendet (Code 0)']]],
    ['null without a result line', () => exit(null), [['error', 'Claude CLI ohne Antwort beendet (Code unbekannt)']]],
  ];
  it.each(rows)('%s', async (_name, events, expected) => {
    const r = await started();
    events();
    expect(r.seen).toEqual(expected);
    expect(service.isBusy).toBe(false);
    expect(service.elapsedSeconds).toBe(0);
    expect(claudeLog().some((l) => l.includes('CLI Prozess beendet'))).toBe(true);
    // Nothing after the end reaches this run.
    stdout(text('danach'));
    exit(0);
    expect(r.seen).toEqual(expected);
  });
});

describe('sessions', () => {
  async function firstTurn() {
    const r = await started('erste');
    stdout(text('eins'));
    stdout(result({ session_id: 'sess-1' }));
    exit(0);
    return r;
  }

  it('resumes the stored session on the next prompt', async () => {
    await firstTurn();
    expect(service.getSessionId()).toBe('sess-1');
    await started('zweite');
    const args: string[] = spawns()[1].args.args;
    expect(args.slice(10)).toEqual(['--resume', 'sess-1']);
    expect(args).not.toContain('--session-id');
    service.cleanup();
    service.resetSession();
    expect(service.getSessionId()).toBeNull();
    await started('dritte');
    expect(spawns()[2].args.args[10]).toBe('--session-id');
  });

  it('retries once without an id when the CLI refuses to resume, through the same callbacks', async () => {
    await firstTurn();
    const r = await started('zweite');
    stderr('No conversation found with session ID: sess-1');
    stdout(result({ subtype: 'error_during_execution', is_error: true, result: undefined, startup_failure_reason: 'resume_target_not_found' }));
    exit(1);
    expect(service.getSessionId()).toBeNull();
    await settle();
    expect(spawns()).toHaveLength(3);
    const retry: string[] = spawns()[2].args.args;
    expect(retry.slice(0, 10)).toEqual(spawns()[1].args.args.slice(0, 10));
    expect(retry).toHaveLength(10);
    expect(spawns()[2].args.stdinText).toBe('zweite');
    expect(service.getSessionId()).toBeNull();
    stdout(text('neu'));
    stdout(result({ session_id: 'sess-2', result: 'neu' }));
    exit(0);
    expect(r.seen).toEqual([
      ['text', 'neu'],
      ['done', { content: 'neu', sessionId: 'sess-2', cost: 0.25, usage: { inputTokens: 11, outputTokens: 7 } }],
    ]);
    expect(service.getSessionId()).toBe('sess-2');
    expect(consoleLines).toContain('[ClaudeCode] Session ID veraltet, starte ohne Session ID neu...');
  });

  it('reports a retry that is refused as well', async () => {
    const r = await started();
    stderr('Error: Session ID 1b0f is already in use.');
    exit(1);
    await settle();
    expect(spawns()).toHaveLength(2);
    expect(spawns()[1].args.args).toHaveLength(10);
    stderr('Error: Session ID 1b0f is already in use.');
    exit(1);
    await settle();
    expect(spawns()).toHaveLength(2);
    expect(r.seen).toEqual([['error', 'Error: Session ID 1b0f is already in use.']]);
  });
});

describe('abort', () => {
  it('stops the CLI without a callback', async () => {
    const r = await started();
    clock.advance(4_000);
    expect(service.elapsedSeconds).toBe(4);
    await service.abort();
    expect(countOf('kill_claude')).toBe(1);
    expect(service.isBusy).toBe(false);
    expect(r.seen).toEqual([]);
    expect(claudeLog().some((l) => l.includes('Abort angefordert nach 4s'))).toBe(true);
  });

  it('keeps the stopped CLI late lines and exit away from a run started at once', async () => {
    const old = await started('alt');
    await service.abort();
    const next = recorder();
    void service.run('neu', '/ws', next.callbacks);
    await settle();
    // The new run waits for the stopped CLI to end before it subscribes and spawns.
    expect(spawns()).toHaveLength(1);
    stdout(text('spaete Zeile'));
    stderr('Error: spaet');
    exit(null);
    await settle();
    expect(spawns()).toHaveLength(2);
    expect(service.isBusy).toBe(true);
    stdout(text('frisch'));
    stdout(result({ result: 'frisch' }));
    exit(0);
    expect(old.seen).toEqual([]);
    expect(next.kinds()).toEqual(['text', 'done']);
    expect(next.seen[0]).toEqual(['text', 'frisch']);
  });

  it('starts anyway when the stopped CLI never reports its end within 30 s', async () => {
    await started('alt');
    await service.abort();
    const next = recorder();
    void service.run('neu', '/ws', next.callbacks);
    await clock.advanceAsync(29_999);
    expect(spawns()).toHaveLength(1);
    await clock.advanceAsync(1);
    expect(spawns()).toHaveLength(2);
  });

  it('does not wait for an exit after the stopped start has failed', async () => {
    await started('alt');
    await service.abort();
    emit('claude:error', 'Spawn fehlgeschlagen: No such file or directory (os error 2)');
    const next = recorder();
    void service.run('neu', '/ws', next.callbacks);
    await settle();
    expect(spawns()).toHaveLength(2);
    expect(next.seen).toEqual([]);
  });

  it('does not wait when nothing was running', async () => {
    backend.kill = () => {
      throw 'Kein laufender Claude-Prozess';
    };
    await service.abort();
    await started();
    expect(spawns()).toHaveLength(1);
  });
});
