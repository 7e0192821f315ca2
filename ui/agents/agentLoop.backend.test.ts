// @vitest-environment node
// The chat's agent loop with everything real behind it (command host in a
// temporary HOME, the real executor, policy, lessons store and custom tools):
// a file written through write_file; a command the maker's policy grades red,
// and a write by a role that was not offered write_file, refused, sent back
// to the model, never run and audited as blocked.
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
import { notOfferedText } from '../tools/toolExecutor';
import { chatAgentLoop } from './agentLoop';
import { AGENT_ROLES, getToolsForRole } from './agentRoles';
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

  it('a tool the role was not offered is refused, sent back, never run and audited as blocked', async () => {
    const reviewer = getToolsForRole(AGENT_ROLES.reviewer);
    expect(reviewer.map((t) => t.name)).not.toContain('write_file');
    const path = `${host.home}/src/vom-reviewer.txt`;
    anthropic.script([
      { toolCalls: [{ id: 'w2', name: 'write_file', input: { path, content: 'darf nicht sein\n' } }] },
      { text: 'Dann nicht.' },
    ]);
    const rec = recorder();
    await chatAgentLoop.runClaude('Schreib die Datei', [], claude(), rec.callbacks, project(), { toolDefinitions: reviewer });

    const refusal = notOfferedText('write_file');
    expect(refusal).toContain('"write_file"');
    expect(rec.of('toolResult')).toEqual([{ toolCallId: 'w2', output: refusal, isError: true }]);
    expect(anthropic.requests[0].body.tools.map((t: { name: string }) => t.name)).not.toContain('write_file');
    expect(anthropic.requests[1].body.messages.at(-1)).toEqual({
      role: 'user',
      content: [{ type: 'tool_result', tool_use_id: 'w2', content: refusal, is_error: true }],
    });
    expect(existsSync(path)).toBe(false);
    await auditLog.idle();
    expect(auditFile().at(-1)).toMatchObject({ tool: 'write_file', status: 'blocked' });
  });

  it('keeps a secret of the vault out of its log lines, as the executor does', async () => {
    const value = 'Vault-Wert-7Q2xZ';
    const lines: string[] = [];
    for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation((...a) => void lines.push(a.join(' ')));
    anthropic.script([
      {
        toolCalls: [
          { id: 's1', name: 'env_secret', input: { action: 'set', key: 'agent_key', value, workspace: 'loop' } },
          { id: 's2', name: 'env_secret', input: { action: 'get', key: 'agent_key', workspace: 'loop' } },
          { id: 's3', name: 'env_secret', input: { action: 'inject', command: 'printf %s "$AGENT_KEY"', workspace: 'loop' } },
        ],
      },
      { text: 'Erledigt.' },
    ]);
    const rec = recorder();
    await chatAgentLoop.runClaude('Merk dir den Schluessel', [], claude(), rec.callbacks, project());
    const results = rec.of('toolResult') as Array<{ output: string; isError: boolean }>;
    expect(results.map((r) => r.isError)).toEqual([false, false, false]);
    expect(results[1].output).toBe(`AGENT_KEY=${value}`);
    expect(results[2].output).toContain(value);
    expect(lines.filter((l) => l.includes('Tool Ende: env_secret'))).toHaveLength(6);
    expect(lines.join('\n')).not.toContain(value);
  });
});
