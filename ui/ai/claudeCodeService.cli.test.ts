// @vitest-environment node
// The Claude Code service with the real back end (the command host) and the
// pinned Claude Code CLI (tests/tools), talking to the Messages API fake on
// 127.0.0.1 in a temporary HOME.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAnthropicFake } from '../../tests/fakes/anthropic.mjs';
import type { FakeServer } from '../../tests/fakes/provider-fake-core.mjs';
import { REPO_ROOT, startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { CLAUDE_CLI_APPEND_PROMPT, ClaudeCodeService, type ClaudeCliCallbacks, type CliDone } from './claudeCodeService';

const CLI = join(REPO_ROOT, 'tests', 'tools', 'node_modules', '.bin', 'claude');

let bin: string;
let fake: FakeServer;
let host: CommandHost;
let service: ClaudeCodeService;

/** Puts `claude` first on PATH: a launcher that notes its process group and starts the pinned CLI as its child. */
function installLauncher(): void {
  const launcher = join(bin, 'claude');
  writeFileSync(launcher, `#!/bin/sh\necho $$ > "$HOME/claude-group"\n"${CLI}" "$@"\n`);
  chmodSync(launcher, 0o755);
}

async function startHost(): Promise<void> {
  host = await startCommandHost({
    env: {
      PATH: `${bin}:/usr/bin:/bin`,
      ANTHROPIC_BASE_URL: fake.url,
      ANTHROPIC_API_KEY: 'sk-test-morvik',
      CLAUDE_CODE_MAX_RETRIES: '1',
      DISABLE_TELEMETRY: '1',
      DISABLE_ERROR_REPORTING: '1',
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
      DISABLE_AUTOUPDATER: '1',
      // As when the program itself runs inside the tool: the back end removes it.
      CLAUDECODE: '1',
    },
  });
}

interface Turn {
  seen: Array<[string, unknown]>;
  callbacks: ClaudeCliCallbacks;
  /** Resolves at onDone, rejects at onError. */
  finished: Promise<CliDone>;
}

function turn(): Turn {
  const seen: Array<[string, unknown]> = [];
  let resolve!: (d: CliDone) => void;
  let reject!: (e: Error) => void;
  const finished = new Promise<CliDone>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  finished.catch(() => undefined);
  return {
    seen,
    finished,
    callbacks: {
      onText: (t) => seen.push(['text', t]),
      onToolStart: (t) => seen.push(['toolStart', t]),
      onToolResult: (r) => seen.push(['toolResult', r]),
      onDone: (d) => {
        seen.push(['done', d]);
        resolve(d);
      },
      onError: (e) => {
        seen.push(['error', e.message]);
        reject(e);
      },
    },
  };
}

function systemText(body: any): string {
  const system = body?.system;
  if (typeof system === 'string') return system;
  return (system ?? []).map((b: any) => b.text ?? '').join('\n');
}

function messagesText(body: any): string {
  return JSON.stringify(body?.messages ?? []);
}

/** Live (not zombie) processes of a process group, read from /proc. */
function groupMembers(group: number): number[] {
  const out: number[] = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat: string;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(pgrp) === group && state !== 'Z') out.push(Number(name));
  }
  return out;
}

describe.skipIf(!existsSync(CLI))('Claude Code service with the real CLI', () => {
  beforeEach(async () => {
    bin = mkdtempSync(join(tmpdir(), 'morvik-claude-bin-'));
    installLauncher();
    fake = await startAnthropicFake({ idleMs: 120_000 });
    await startHost();
    service = new ClaudeCodeService();
    // The service's console lines (its whole argument list among them) stay out of the test output.
    for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  });

  afterEach(async () => {
    service.cleanup();
    await host.stop();
    await fake.stop();
    rmSync(bin, { recursive: true, force: true });
    vi.restoreAllMocks();
  });

  /** The answer is in; the run ends when the CLI has exited. */
  async function ended(): Promise<void> {
    await expect.poll(() => service.isBusy, { timeout: 20_000 }).toBe(false);
  }

  it('answers a plain prompt with session id and cost, the add-on in the system text', async () => {
    fake.script({ text: ['Hallo ', 'aus dem Fake'] });
    const t = turn();
    await service.run('sag hallo', host.home, t.callbacks);
    const done = await t.finished;
    expect(t.seen.filter(([k]) => k === 'text').map(([, v]) => v).join('')).toBe('Hallo aus dem Fake');
    expect(done.content).toBe('Hallo aus dem Fake');
    expect(done.sessionId).toMatch(/^[0-9a-f-]{36}$/);
    expect(service.getSessionId()).toBe(done.sessionId);
    expect(done.cost).toBeGreaterThan(0);
    expect(done.usage.outputTokens).toBeGreaterThan(0);

    const asks = fake.requests.filter((r) => r.path === '/v1/messages');
    expect(asks).toHaveLength(1);
    expect(asks[0].body.model).toBe('claude-sonnet-4-6');
    expect(systemText(asks[0].body)).toContain(CLAUDE_CLI_APPEND_PROMPT);
    expect(messagesText(asks[0].body)).toContain('sag hallo');
  }, 60_000);

  it('reports a Read of a workspace file and sends its result back', async () => {
    const workspace = join(host.home, 'projekt');
    mkdirSync(workspace);
    const file = join(workspace, 'notiz.txt');
    writeFileSync(file, 'Inhalt der Notiz: Apfelbaum\n');
    fake.script([
      { text: 'Ich lese die Notiz.', toolCalls: [{ id: 'toolu_read_1', name: 'Read', input: { file_path: file } }] },
      { text: 'Die Notiz nennt einen Apfelbaum.' },
    ]);
    const t = turn();
    await service.run('Was steht in notiz.txt?', workspace, t.callbacks);
    const done = await t.finished;

    const start = t.seen.find(([k]) => k === 'toolStart')?.[1] as any;
    expect(start).toMatchObject({ id: 'toolu_read_1', name: 'Read', inputPreview: 'notiz.txt' });
    const result = t.seen.find(([k]) => k === 'toolResult')?.[1] as any;
    expect(result).toMatchObject({ toolId: 'toolu_read_1', isError: false });
    expect(result.output).toContain('Inhalt der Notiz: Apfelbaum');
    expect(t.seen.map(([k]) => k)).toEqual(['text', 'toolStart', 'toolResult', 'text', 'done']);
    expect(done.content).toBe('Die Notiz nennt einen Apfelbaum.');
    expect(service.currentToolCallCount).toBe(1);

    const asks = fake.requests.filter((r) => r.path === '/v1/messages');
    expect(asks).toHaveLength(2);
    expect(messagesText(asks[1].body)).toContain('tool_result');
    expect(messagesText(asks[1].body)).toContain('Inhalt der Notiz: Apfelbaum');
  }, 60_000);

  it('resumes the stored session, and retries without an id when the CLI no longer knows it', async () => {
    const first = turn();
    await service.run('erste Frage', host.home, first.callbacks);
    const one = await first.finished;
    await ended();

    const second = turn();
    await service.run('zweite Frage', host.home, second.callbacks);
    const two = await second.finished;
    await ended();
    expect(two.sessionId).toBe(one.sessionId);
    const resumed = fake.requests.filter((r) => r.path === '/v1/messages')[1];
    expect(messagesText(resumed.body)).toContain('erste Frage');
    expect(messagesText(resumed.body)).toContain('zweite Frage');

    // The CLI's transcripts are gone: the stored id is refused, the retry answers.
    rmSync(join(host.home, '.claude', 'projects'), { recursive: true, force: true });
    fake.script({ text: 'frisch begonnen' });
    const third = turn();
    await service.run('dritte Frage', host.home, third.callbacks);
    const three = await third.finished;
    await ended();
    expect(three.content).toBe('frisch begonnen');
    expect(three.sessionId).not.toBe(one.sessionId);
    expect(third.seen.filter(([k]) => k === 'error' || k === 'done')).toHaveLength(1);
    // Four CLI runs: two turns, the refused resume and its retry.
    const exits = host.events.filter(([name]) => name === 'claude:exit').map(([, p]) => (p as any).code);
    expect(exits).toEqual([0, 0, 1, 0]);
    const refusal = host.events.find(([name, p]) => name === 'claude:stderr' && String((p as any).data).includes(one.sessionId!));
    expect(refusal).toBeDefined();
    const fresh = fake.requests.filter((r) => r.path === '/v1/messages').at(-1)!;
    expect(messagesText(fresh.body)).not.toContain('erste Frage');
    expect(messagesText(fresh.body)).toContain('dritte Frage');
  }, 90_000);

  it('ends a CLI waiting on a slow answer with its children; a run started at once completes', async () => {
    // The first answer trickles out over minutes.
    fake.script({ text: 'sehr langsam', splitAt: [1], delayMs: 600_000 });
    const slow = turn();
    await service.run('warte', host.home, slow.callbacks);
    await expect.poll(() => fake.requests.length, { timeout: 30_000 }).toBeGreaterThan(0);
    await expect.poll(() => existsSync(join(host.home, 'claude-group')), { timeout: 10_000 }).toBe(true);
    const group = Number(readFileSync(join(host.home, 'claude-group'), 'utf8').trim());
    expect(groupMembers(group).length).toBeGreaterThanOrEqual(2);

    await service.abort();
    fake.script({ text: 'danach' });
    const next = turn();
    await service.run('neu', host.home, next.callbacks);
    const done = await next.finished;
    await ended();
    expect(done.content).toBe('danach');
    expect(groupMembers(group)).toEqual([]);
    expect(slow.seen).toEqual([]);
    // The stopped CLI's end came before anything of the new run.
    const names = host.events.map(([name, p]) =>
      name === 'claude:exit' ? `exit:${(p as any).code}` : String((p as any).data).includes('danach') ? 'new' : name,
    );
    expect(names.filter((n) => n.startsWith('exit:'))).toEqual(['exit:null', 'exit:0']);
    expect(names.indexOf('new')).toBeGreaterThan(names.indexOf('exit:null'));
  }, 90_000);
});
