// @vitest-environment node
// The chat's agent loop with everything real behind it (command host in a
// temporary HOME, the real executor, policy, lessons store and custom tools):
// a file written through write_file, and a command the maker's policy grades
// red refused, sent back to the model, never run and audited as blocked.
import { existsSync, readFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAnthropicFake } from '../../tests/fakes/anthropic.mjs';
import { DEFAULT_POLICY, startMakerFake } from '../../tests/fakes/maker.mjs';
import type { FakeServer } from '../../tests/fakes/provider-fake-core.mjs';
import { auditLog } from '../services/audit';
import { setClock } from '../base/clock';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import type { ProjectConfig } from '../base/workspaceTypes';
import { chatAgentLoop } from './agentLoop';
import { heartService } from '../ai/heartService';
import { ANTHROPIC_KEY, connection, recorder, WaitClock } from './testing/agentLoopHarness';

let host: CommandHost;
let anthropic: FakeServer;
let maker: FakeServer;

beforeAll(async () => {
  [host, anthropic, maker] = await Promise.all([startCommandHost(), startAnthropicFake(), startMakerFake()]);
});
afterAll(async () => {
  await Promise.all([anthropic.stop(), maker.stop()]);
  await host.stop();
});
beforeEach(() => {
  anthropic.reset();
  setClock(new WaitClock());
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  setClock(null);
  resetSettingOverrides();
  heartService.toolCategories = {};
  heartService.securityLevels = {};
  vi.restoreAllMocks();
});

const project = (): ProjectConfig => ({ id: 'p1', name: 'Projekt', location: { type: 'local', path: host.home }, knowledge_generated: false });
const claude = () => connection('claude', anthropic.url, ANTHROPIC_KEY, 'claude-test');

/** The records of the audit file of the manual clock's day. */
function auditFile(): Array<Record<string, unknown>> {
  const file = `${host.dataHome}/com.morvik.desktop/audit/audit-2026-12-01.jsonl`;
  return readFileSync(file, 'utf8')
    .split('\n')
    .filter((l) => l.trim() !== '')
    .map((l) => JSON.parse(l));
}

describe('agent loop on the real back end', () => {
  it('writes a file through write_file', async () => {
    const path = `${host.home}/src/hallo.txt`;
    anthropic.script([{ toolCalls: [{ id: 'w1', name: 'write_file', input: { path, content: 'Hallo vom Agenten\n' } }] }, { text: 'Geschrieben.' }]);
    const rec = recorder();
    await chatAgentLoop.runClaude('Schreib die Datei', [], claude(), rec.callbacks, project());
    expect(rec.of('toolResult')).toEqual([{ toolCallId: 'w1', output: `Datei geschrieben: ${path}`, isError: false }]);
    expect(rec.of('done')).toEqual([{ totalText: 'OKGeschrieben.', iterations: 2, aborted: false }]);
    expect(readFileSync(path, 'utf8')).toBe('Hallo vom Agenten\n');
    await auditLog.idle();
    expect(auditFile().at(-1)).toMatchObject({ tool: 'write_file', status: 'ok' });
  });

  it('a command graded red by the policy is refused, sent back, never run and audited as blocked', async () => {
    maker.script({ document: DEFAULT_POLICY });
    setSettingOverrides({ SERVER_BASE_URL: maker.url });
    await heartService.refresh();
    expect(heartService.classifyTool('run_command')).toMatchObject({ level: 'red', requiresApproval: true });

    const sentinel = `${host.home}/sentinel-ran.txt`;
    anthropic.script([
      { toolCalls: [{ id: 'rc1', name: 'run_command', input: { command: `touch '${sentinel}'` } }] },
      { text: 'Verstanden, gesperrt.' },
    ]);
    const rec = recorder();
    await chatAgentLoop.runClaude('Leg die Datei an', [], claude(), rec.callbacks, project());

    const refusal = 'BLOCKIERT (GG: Owner-Genehmigung erforderlich): Tool "run_command" erfordert Owner-Genehmigung.';
    expect(rec.of('toolResult')).toEqual([{ toolCallId: 'rc1', output: refusal, isError: true }]);
    expect(anthropic.requests[1].body.messages.at(-1)).toEqual({
      role: 'user',
      content: [{ type: 'tool_result', tool_use_id: 'rc1', content: refusal, is_error: true }],
    });
    expect(rec.of('done')).toEqual([{ totalText: 'OKVerstanden, gesperrt.', iterations: 2, aborted: false }]);
    expect(existsSync(sentinel)).toBe(false);
    await auditLog.idle();
    expect(auditFile().at(-1)).toMatchObject({
      tool: 'run_command',
      status: 'blocked',
      securityLevel: 'red',
      securityRule: 'GG: Owner-Genehmigung erforderlich',
    });
  });
});
