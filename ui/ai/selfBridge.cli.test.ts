// @vitest-environment node
// The whole self-bridge with the pinned Claude Code CLI (tests/tools): the
// service on the real back end (the command host) in a temporary HOME, the
// Messages API fake (tests/fakes/anthropic_messages.py) on 127.0.0.1 echoing
// each prompt. A print run stands in for the user's own session: its Stop hook
// runs the installed watcher, which resumes that session with the request.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../platform';
import { loadSettings, resetSettingOverrides } from '../platform/settings';
import { REPO_ROOT, startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { selfBridgeService } from './selfBridgeService';

const CLI = join(REPO_ROOT, 'tests', 'tools', 'node_modules', '.bin', 'claude');
const FAKE = join(REPO_ROOT, 'tests', 'fakes', 'anthropic_messages.py');

let bin: string;
let fake: ChildProcess;
let fakeLog: string;
let host: CommandHost;
let env: Record<string, string>;

async function startFake(): Promise<string> {
  fakeLog = join(bin, 'fake-requests.jsonl');
  fake = spawn('python3', [FAKE, '--prefix', 'Echo: ', '--idle-timeout', '120', '--log', fakeLog], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise<string>((resolve, reject) => {
    createInterface({ input: fake.stdout! }).once('line', resolve);
    fake.once('exit', () => reject(new Error('the fake API ended before it named its port')));
  });
  return `http://127.0.0.1:${port.trim()}`;
}

/** A print run of the CLI as the user's session would make it; answers its parsed JSON result. */
function printRun(prompt: string, args: string[], cwd: string): { session_id: string; result: string } {
  const run = spawnSync('claude', ['--print', '--output-format', 'json', ...args], {
    cwd,
    env,
    input: prompt,
    encoding: 'utf8',
    timeout: 150_000,
  });
  if (run.status !== 0) throw new Error(`claude ended with ${run.status}: ${run.stderr}${run.stdout}`);
  return JSON.parse(run.stdout);
}

describe.skipIf(!existsSync(CLI))('self-bridge with the real CLI', () => {
  beforeEach(async () => {
    bin = realpathSync(mkdtempSync(join(tmpdir(), 'morvik-bridge-bin-')));
    symlinkSync(CLI, join(bin, 'claude'));
    const url = await startFake();
    env = {
      PATH: `${bin}:${dirname(process.execPath)}:/usr/bin:/bin`,
      LANG: 'C.UTF-8',
      ANTHROPIC_BASE_URL: url,
      ANTHROPIC_API_KEY: 'sk-test-morvik',
      CLAUDE_CODE_MAX_RETRIES: '1',
      DISABLE_TELEMETRY: '1',
      DISABLE_ERROR_REPORTING: '1',
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
      DISABLE_AUTOUPDATER: '1',
    };
    host = await startCommandHost({ env });
    env.HOME = host.home;
    setTransport(host.transport);
    resetSettingOverrides();
    await loadSettings();
    for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  });

  afterEach(async () => {
    selfBridgeService.cancel();
    await host.stop();
    fake.kill();
    rmSync(bin, { recursive: true, force: true });
    resetSettingOverrides();
    vi.restoreAllMocks();
  });

  it("answers a request through the session's Stop hook", async () => {
    const work = join(host.home, 'projekt');
    mkdirSync(work);
    const first = printRun('erste Frage', [], work);
    expect(first.result).toBe('Echo: erste Frage');
    expect(first.session_id).toMatch(/^[0-9a-f-]{36}$/);

    await expect(selfBridgeService.activate(first.session_id)).resolves.toEqual({ ok: true });
    const answer = selfBridgeService.sendRequest('Bridge-Frage 42', work);
    const request = join(host.home, '.morvik', 'self-bridge', 'request.json');
    await expect.poll(() => existsSync(request), { timeout: 10_000 }).toBe(true);

    // The user's session answers something else; after that answer its Stop hook runs the watcher.
    const second = printRun('zweite Frage', ['--resume', first.session_id], work);
    expect(second.result).toBe('Echo: zweite Frage');
    await expect(answer).resolves.toBe('Echo: Bridge-Frage 42');
    expect(existsSync(request)).toBe(false);

    // The watcher resumed the session: its request carried the earlier turns.
    const asks = readFileSync(fakeLog, 'utf8')
      .trim()
      .split('\n')
      .map((l) => JSON.parse(l))
      .filter((r) => r.path.startsWith('/v1/messages'));
    const bridged = asks.find((r) => JSON.stringify(r.body.messages).includes('Bridge-Frage 42'));
    expect(bridged).toBeDefined();
    expect(JSON.stringify(bridged.body.messages)).toContain('erste Frage');
    const status = await selfBridgeService.checkStatus();
    expect(status).toMatchObject({ active: true, sessionId: first.session_id, version: '1.0' });
    expect(status.pid).toEqual(expect.any(Number));
  }, 240_000);
});
