// @vitest-environment node
// Hub replies on the shared hub loop, against the fake services, the real
// tool executor and the command host, on the manual clock.
import { writeFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAnthropicFake } from '../../tests/fakes/anthropic.mjs';
import { startOpenAIFake } from '../../tests/fakes/openai.mjs';
import type { FakeServer } from '../../tests/fakes/provider-fake-core.mjs';
import { setClock } from '../base/clock';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { executeTool } from '../tools/toolExecutor';
import { defaultAgentLoopDeps, hubAgentLoop, TIME_LIMIT_ERROR, type HubAgentRequest } from './agentLoop';
import { runHubAgentLoop } from './hubAgentLoop';
import { ANTHROPIC_KEY, anthropicEvents as ev, connection, OPENAI_KEY, WaitClock } from './testing/agentLoopHarness';

let host: CommandHost;
let anthropic: FakeServer;
let openai: FakeServer;
let clock: WaitClock;
let logged: string[];

beforeAll(async () => {
  [host, anthropic, openai] = await Promise.all([startCommandHost(), startAnthropicFake(), startOpenAIFake()]);
});
afterAll(async () => {
  await Promise.all([anthropic.stop(), openai.stop()]);
  await host.stop();
});
beforeEach(() => {
  anthropic.reset();
  openai.reset();
  clock = new WaitClock();
  setClock(clock);
  logged = [];
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')));
  }
  hubAgentLoop.deps = {
    ...defaultAgentLoopDeps,
    lessons: async () => ({ formatForPrompt: async () => '' }),
    customToolDefinitions: async () => [],
  };
});
afterEach(() => {
  hubAgentLoop.deps = { ...defaultAgentLoopDeps };
  setClock(null);
  vi.restoreAllMocks();
});

function request(providerId: string, extra: Partial<HubAgentRequest> = {}): HubAgentRequest {
  const anthropicSide = providerId === 'claude' || providerId.includes('claude') || providerId.includes('anthropic');
  return {
    systemPrompt: 'Du antwortest im Hub.',
    conversationHistory: [{ role: 'user', content: 'vorher' }],
    userMessage: 'Was gibt es?',
    providerId,
    connection: anthropicSide
      ? connection(providerId, anthropic.url, ANTHROPIC_KEY)
      : connection(providerId, `${openai.url}/v1`, OPENAI_KEY),
    ...extra,
  };
}

function file(name: string, content: string): string {
  const path = `${host.home}/${name}`;
  writeFileSync(path, content);
  return path;
}

describe('runHubAgentLoop', () => {
  it.each([
    ['claude', 'anthropic'],
    ['my-anthropic-proxy', 'anthropic'],
    ['claude-sonnet-eu', 'anthropic'],
    ['openai', 'openai'],
    ['deepseek', 'openai'],
  ])('provider id %s speaks the %s protocol', async (providerId, side) => {
    const fake = side === 'anthropic' ? anthropic : openai;
    const other = side === 'anthropic' ? openai : anthropic;
    fake.script({ text: ['  Hallo ', 'Hub  '] });
    const result = await runHubAgentLoop(request(providerId));
    expect(result).toEqual({ text: 'Hallo Hub', toolsUsed: [], iterations: 1, aborted: false });
    expect(fake.requests).toHaveLength(1);
    expect(other.requests).toHaveLength(0);
    const body = fake.requests[0].body;
    if (side === 'anthropic') expect(body.system).toBe('Du antwortest im Hub.');
    else expect(body.messages[0]).toEqual({ role: 'system', content: 'Du antwortest im Hub.' });
  });

  it('reports activity: a label per tool, "{name}..." without one, "denkt weiter nach..." and the empty text at the end', async () => {
    const a = file('a.txt', 'AAA');
    anthropic.script([
      { toolCalls: [{ id: 't1', name: 'read_file', input: { path: a } }, { id: 't2', name: 'zauber_tool', input: {} }, { id: 't3', name: 'read_file', input: { path: a } }] },
      { text: 'Fertig.' },
    ]);
    const activity: string[] = [];
    const results: string[] = [];
    const result = await runHubAgentLoop(
      request('claude', { onActivity: (s) => activity.push(s), onToolResult: (r) => results.push(r.output) }),
    );
    expect(activity).toEqual(['liest Datei...', 'zauber_tool...', 'liest Datei...', 'denkt weiter nach...', '']);
    expect(result).toEqual({ text: 'OKFertig.', toolsUsed: ['read_file', 'zauber_tool'], iterations: 2, aborted: false });
    expect(results).toEqual(['AAA', 'Fehler: Unbekanntes Tool: zauber_tool', 'AAA']);
    expect(logged.join('\n')).toContain('Tool Fehler: Fehler: Unbekanntes Tool: zauber_tool');
  });

  it('replaces a stuck run; the old run ending later leaves the new run running', async () => {
    const a = file('a.txt', 'AAA');
    anthropic.script({ toolCalls: [{ id: 'stuck', name: 'read_file', input: { path: a } }] });
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    const started: string[] = [];
    hubAgentLoop.deps.executeTool = async (call, project) => {
      started.push(call.id);
      if (call.id === 'stuck') await held;
      return executeTool(call, project);
    };
    const old = runHubAgentLoop(request('claude'));
    await expect.poll(() => started).toEqual(['stuck']);

    openai.script({ raw: `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: 'Neu' }, finish_reason: null }] })}\n\n`, hold: true });
    const fresh = runHubAgentLoop(request('openai'));
    expect(await clock.nextWait()).toBe(2000);
    await clock.advanceAsync(2000);
    await expect.poll(() => openai.requests.length).toBe(1);
    const freshController = hubAgentLoop.abortController;
    expect(freshController).not.toBeNull();

    release();
    expect(await old).toEqual({ text: 'OK', toolsUsed: ['read_file'], iterations: 1, aborted: true });
    expect(hubAgentLoop.isRunning).toBe(true);
    expect(hubAgentLoop.abortController).toBe(freshController);
    expect(freshController?.signal.aborted).toBe(false);

    openai.releaseHeld();
    expect(await fresh).toEqual({ text: 'Neu', toolsUsed: [], iterations: 1, aborted: false });
    expect(hubAgentLoop.isRunning).toBe(false);
    const text = logged.join('\n');
    expect(text).toContain('Hub Agent Loop laeuft bereits - breche alten ab');
    expect(text).toContain('Force-Reset: isRunning war stuck');
  });

  it('after the time limit the result carries the error', async () => {
    const a = file('a.txt', 'AAA');
    anthropic.script([{ text: 'Lese', toolCalls: [{ id: 't1', name: 'read_file', input: { path: a } }] }, { text: 'nie' }]);
    const result = await runHubAgentLoop(request('claude', { timeoutMs: 1000, onToolStart: () => clock.set(clock.now() + 1001) }));
    expect(result).toEqual({ text: 'Lese', toolsUsed: ['read_file'], iterations: 1, aborted: false, error: TIME_LIMIT_ERROR });
    expect(logged.join('\n')).toContain(`Hub Agent Loop Fehler: ${TIME_LIMIT_ERROR}`);
  });

  it('a refused request gives the provider\'s message and the text so far', async () => {
    anthropic.script({ status: 401, message: 'invalid x-api-key' });
    expect(await runHubAgentLoop(request('claude'))).toEqual({ text: '', toolsUsed: [], iterations: 1, aborted: false, error: 'invalid x-api-key' });
  });

  it('an Anthropic stream shows tool starts while the answer still streams', async () => {
    const a = file('a.txt', 'AAA');
    anthropic.script([
      { events: [ev.start(), ...ev.tool(0, 't1', 'read_file', { path: a }), ...ev.text(1, 'danach'), ...ev.stop('tool_use')] },
      { text: 'ok' },
    ]);
    const order: string[] = [];
    await runHubAgentLoop(request('claude', { onToolStart: (c) => order.push(`start ${c.id}`), onTextDelta: (t) => order.push(`text ${t}`), onToolResult: (r) => order.push(`result ${r.toolCallId}`) }));
    expect(order).toEqual(['start t1', 'text danach', 'result t1', 'text ok']);
  });
});
