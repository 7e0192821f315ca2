// @vitest-environment node
// The bridge watcher run by node as Claude Code's Stop hook would run it, in a
// temporary HOME, with a scripted `claude` first on PATH that notes its
// arguments, working folder and standard input.
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { BRIDGE_WATCHER_SCRIPT } from './bridgeWatcherScript';

const NODE_DIR = dirname(process.execPath);

// FAKE_CLAUDE: "ok" answers the prompt, "fail" writes a long complaint and
// exits 3, "slow" waits 30 s, "flood" prints 11 MiB.
const FAKE_CLAUDE = `#!/usr/bin/env node
const fs = require('fs');
const path = require('path');
const input = fs.readFileSync(0, 'utf8');
fs.appendFileSync(path.join(process.env.HOME, 'claude-calls.jsonl'),
  JSON.stringify({ argv: process.argv.slice(2), cwd: process.cwd(), input }) + '\\n');
const mode = process.env.FAKE_CLAUDE || 'ok';
if (mode === 'fail') { process.stderr.write('kaputt: ' + 'x'.repeat(2000)); process.exit(3); }
if (mode === 'slow') setTimeout(() => {}, 30000);
if (mode === 'flood') { const chunk = 'y'.repeat(1 << 20); for (let i = 0; i < 11; i++) process.stdout.write(chunk); }
if (mode === 'ok') process.stdout.write('  Antwort auf: ' + input + '  \\n\\n');
`;

let home: string;
let dir: string;
let script: string;
let work: string;

interface Call {
  argv: string[];
  cwd: string;
  input: string;
}

function calls(): Call[] {
  const file = join(home, 'claude-calls.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
}

function writeRequest(fields: Record<string, unknown> = {}): void {
  const request = {
    id: 'req-1',
    prompt: 'Wie heisst die Hauptstadt?',
    workspacePath: work,
    timestamp: Date.now(),
    source: 'morvik-desktop',
    ...fields,
  };
  writeFileSync(join(dir, 'request.json'), JSON.stringify(request, null, 2), { mode: 0o600 });
}

function runWatcher(env: Record<string, string> = {}, source = BRIDGE_WATCHER_SCRIPT): { status: number | null } {
  writeFileSync(script, source);
  const result = spawnSync(process.execPath, [script], {
    cwd: home,
    env: { HOME: home, PATH: `${join(home, 'bin')}:${NODE_DIR}:/usr/bin:/bin`, ...env },
    input: '{"hook_event_name":"Stop"}',
    encoding: 'utf8',
    timeout: 60_000,
  });
  return { status: result.status };
}

const readJson = (name: string): any => JSON.parse(readFileSync(join(dir, name), 'utf8'));

beforeEach(() => {
  home = realpathSync(mkdtempSync(join(tmpdir(), 'morvik-watcher-')));
  dir = join(home, '.morvik', 'self-bridge');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  chmodSync(dir, 0o700);
  script = join(home, '.morvik', 'bridge-watcher.js');
  work = join(home, 'projekt');
  mkdirSync(work);
  mkdirSync(join(home, 'bin'));
  writeFileSync(join(home, 'bin', 'claude'), FAKE_CLAUDE, { mode: 0o755 });
});

afterEach(() => rmSync(home, { recursive: true, force: true }));

describe('bridge watcher', () => {
  it('opens with its two lines', () => {
    const [first, second] = BRIDGE_WATCHER_SCRIPT.split('\n');
    expect(first).toBe('#!/usr/bin/env node');
    expect(second).toBe('// Self-Bridge Watcher — laeuft als Claude Code Stop-Hook');
  });

  it.each([
    ['with a recorded session', 'sess-1234\n', ['--print', '--output-format', 'text', '--resume', 'sess-1234'], 'sess-1234'],
    ['without a session', null, ['--print', '--output-format', 'text'], ''],
  ])('answers a request %s: arguments, prompt on stdin, working folder, compact response', (_name, session, argv, sessionId) => {
    if (session !== null) writeFileSync(join(dir, 'session_id.txt'), session);
    writeRequest();
    const before = Date.now();
    expect(runWatcher().status).toBe(0);

    expect(calls()).toEqual([{ argv, cwd: work, input: 'Wie heisst die Hauptstadt?' }]);
    expect(existsSync(join(dir, 'request.json'))).toBe(false);
    const text = readFileSync(join(dir, 'response.json'), 'utf8');
    expect(text).not.toContain('\n');
    const response = JSON.parse(text);
    expect(Object.keys(response)).toEqual(['id', 'content', 'timestamp', 'duration_ms']);
    expect(response).toMatchObject({ id: 'req-1', content: 'Antwort auf: Wie heisst die Hauptstadt?' });
    expect(response.timestamp).toBeGreaterThanOrEqual(before);
    expect(response.duration_ms).toBeGreaterThanOrEqual(0);

    const statusText = readFileSync(join(dir, 'status.json'), 'utf8');
    expect(statusText).not.toContain('\n');
    const status = JSON.parse(statusText);
    expect(Object.keys(status)).toEqual(['active', 'sessionId', 'lastSeen', 'pid', 'version']);
    expect(status).toMatchObject({ active: true, sessionId, version: '1.0' });
    expect(status.pid).toEqual(expect.any(Number));
    expect(status.pid).not.toBe(process.pid);
    expect(status.lastSeen).toBeGreaterThanOrEqual(before);
  });

  it('runs in its own working folder when the request names none', () => {
    writeRequest({ workspacePath: '' });
    runWatcher();
    expect(calls().map((c) => c.cwd)).toEqual([home]);
  });

  it('creates a missing folder (private) and only refreshes the status when nothing waits', () => {
    rmSync(join(home, '.morvik'), { recursive: true });
    mkdirSync(join(home, '.morvik'));
    expect(runWatcher().status).toBe(0);
    expect(readJson('status.json')).toMatchObject({ active: true, sessionId: '' });
    expect(spawnSync('stat', ['-c', '%a', dir], { encoding: 'utf8' }).stdout.trim()).toBe('700');
    expect(calls()).toEqual([]);
    expect(existsSync(join(dir, 'response.json'))).toBe(false);
  });

  it('deletes a request older than 5 minutes without running the CLI', () => {
    writeRequest({ timestamp: Date.now() - 301_000 });
    expect(runWatcher().status).toBe(0);
    expect(existsSync(join(dir, 'request.json'))).toBe(false);
    expect(calls()).toEqual([]);
    expect(existsSync(join(dir, 'response.json'))).toBe(false);
  });

  it('leaves an unparsable request in place', () => {
    writeFileSync(join(dir, 'request.json'), '{"id": "req-1", "prompt": ', { mode: 0o600 });
    expect(runWatcher().status).toBe(0);
    expect(readFileSync(join(dir, 'request.json'), 'utf8')).toBe('{"id": "req-1", "prompt": ');
    expect(calls()).toEqual([]);
  });

  it.each([
    ['a request file others may write', () => chmodSync(join(dir, 'request.json'), 0o666)],
    ['a folder others may write', () => chmodSync(dir, 0o777)],
    ['a group-writable file in a folder the group may enter', () => {
      chmodSync(dir, 0o750);
      chmodSync(join(dir, 'request.json'), 0o660);
    }],
  ])('leaves %s alone and runs nothing', (_name, loosen) => {
    writeRequest();
    loosen();
    expect(runWatcher().status).toBe(0);
    expect(existsSync(join(dir, 'request.json'))).toBe(true);
    expect(calls()).toEqual([]);
    expect(existsSync(join(dir, 'response.json'))).toBe(false);
  });

  it('takes a group-writable request from a folder only the user may enter (umask 002)', () => {
    writeRequest();
    chmodSync(join(dir, 'request.json'), 0o664);
    runWatcher();
    expect(calls()).toHaveLength(1);
  });

  // The time limit is short only where running out of it is the case; the flood must reach its
  // 10 MiB first, which takes seconds on a busy machine.
  it.each([
    ['a failing CLI', { FAKE_CLAUDE: 'fail' }, /kaputt/, 1500],
    ['a CLI that outruns the limit', { FAKE_CLAUDE: 'slow' }, /ETIMEDOUT/, 1500],
    ['a CLI that prints more than 10 MiB', { FAKE_CLAUDE: 'flood' }, /ENOBUFS/, 100_000],
  ])('answers %s with an error of at most 500 characters', (_name, env, pattern, limitMs) => {
    writeRequest();
    const source = BRIDGE_WATCHER_SCRIPT.replace('const CLI_TIMEOUT_MS = 120000;', `const CLI_TIMEOUT_MS = ${limitMs};`);
    expect(source).not.toBe(BRIDGE_WATCHER_SCRIPT);
    expect(runWatcher(env, source).status).toBe(0);
    const response = readJson('response.json');
    expect(Object.keys(response)).toEqual(['id', 'content', 'error', 'timestamp', 'duration_ms']);
    expect(response).toMatchObject({ id: 'req-1', content: '' });
    expect(response.error).toMatch(pattern);
    expect(response.error.length).toBeLessThanOrEqual(500);
    expect(existsSync(join(dir, 'request.json'))).toBe(false);
  });

  it('answers with an error when no claude is on PATH', () => {
    rmSync(join(home, 'bin', 'claude'));
    writeRequest();
    expect(runWatcher().status).toBe(0);
    expect(readJson('response.json').error).toBe('Claude Code CLI nicht gefunden: kein ausfuehrbares "claude" in PATH');
  });

  it('keeps the output limit of 10,485,760 bytes', () => {
    expect(BRIDGE_WATCHER_SCRIPT).toContain('const CLI_MAX_OUTPUT_BYTES = 10485760;');
    expect(BRIDGE_WATCHER_SCRIPT).toContain('const REQUEST_MAX_AGE_MS = 300000;');
  });
});
