// @vitest-environment node
// A whole run on the real parts: the command host in a temporary HOME, the
// real agent loop and tool executor, the architect on "claude" against the
// Messages API fake and the other roles on an OpenAI-compatible fake that
// scripts their tool calls and answers. The agents write a small project into
// the build folder, the tester runs its test for real.
import { readFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAnthropicFake } from '../../../tests/fakes/anthropic.mjs';
import { startOpenAIFake } from '../../../tests/fakes/openai.mjs';
import type { FakeServer } from '../../../tests/fakes/provider-fake-core.mjs';
import { generateBuildDirName } from '../../base/buildFolders';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { heartService } from '../../ai/heartService';
import { useProviderStore } from '../../ai/providerStore';
import { invoke } from '../../platform';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';
import { liveDiagnostics } from '../../services/panels/liveDiagnostics';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { SCHEDULE_NUDGE } from '../agentLoop';
import { AGENT_ROLES, getToolsForRole } from '../agentRoles';
import { ANTHROPIC_KEY, connection, OPENAI_KEY } from '../testing/agentLoopHarness';
import { orchestratorPipeline } from './orchestratorPipeline';

// "stündlich" would make a loop ask for schedule_task, which no role is offered.
const TASK = 'Summen-Modul, das stündlich zwei Zahlen addiert';
const PLAN = { project_name: 'summe', tech_stack: ['node'], files: [{ path: 'sum.js' }, { path: 'sum.test.js' }] };
const PASS = { total_tests: 1, passed: 1, failed: 0, all_passed: true, failures: [] };

let host: CommandHost;
let anthropic: FakeServer;
let openai: FakeServer;

beforeAll(async () => {
  [host, anthropic, openai] = await Promise.all([startCommandHost(), startAnthropicFake({ idleMs: 300_000 }), startOpenAIFake({ idleMs: 300_000 })]);
});
afterAll(async () => {
  await Promise.all([anthropic.stop(), openai.stop()]);
  await host.stop();
});
beforeEach(() => {
  setClock(new ManualClock());
  heartService.herz = null;
  for (const level of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  // The executor's syntax check of a written file would start a linter; the run does not read it.
  vi.spyOn(liveDiagnostics, 'checkFile').mockResolvedValue([]);
});
afterEach(() => {
  setClock(null);
  vi.restoreAllMocks();
});

/** Waits (in real time) until a file of the temporary HOME satisfies the check. */
async function fileWhere<T>(path: string, check: (parsed: T) => boolean): Promise<T> {
  const end = Date.now() + 60_000;
  for (;;) {
    try {
      const parsed = JSON.parse(readFileSync(path, 'utf8')) as T;
      if (check(parsed)) return parsed;
    } catch {
      // not there or half written yet
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${path}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

describe('a pipeline run on the real back end', () => {
  it('writes and tests a small project in its build folder; builds.json, the workspace and the test registry show it', async () => {
    const dir = `${host.home}/morvik-builds/${generateBuildDirName(TASK)}`;
    const workspace: WorkspaceConfig = {
      name: 'Werkstatt',
      type: 'local',
      local_paths: [host.home],
      servers: [],
      projects: [],
      ki: { primary: 'claude', provider_config: {} },
      telegram: { enabled: false, notifications: [] },
    };
    await invoke('save_workspace', { config: workspace });
    useWorkspaceStore.setState({ workspaces: [workspace], activeWorkspace: workspace });
    useProviderStore.setState({
      connections: [connection('claude', anthropic.url, ANTHROPIC_KEY, 'claude-test'), connection('deepseek', `${openai.url}/v1`, OPENAI_KEY, 'deepseek-test')],
    });

    anthropic.script([{ text: `Plan:\n\`\`\`json\n${JSON.stringify(PLAN)}\n\`\`\`` }]);
    openai.script([
      // coder
      {
        toolCalls: [
          { id: 'c1', name: 'write_file', input: { path: `${dir}/sum.js`, content: 'module.exports = (a, b) => a - b;\n' } },
          {
            id: 'c2',
            name: 'write_file',
            input: {
              path: `${dir}/sum.test.js`,
              content: "const sum = require('./sum');\nif (sum(1, 2) !== 3) { console.log('0 passed, 1 failed'); process.exit(1); }\nconsole.log('1 passed');\n",
            },
          },
        ],
      },
      { toolCalls: [{ id: 'c3', name: 'edit_file', input: { path: `${dir}/sum.js`, old_string: 'a - b', new_string: 'a + b' } }] },
      { text: 'Implementiert.' },
      // reviewer
      { text: JSON.stringify({ summary: 'passt', issues: [], approval: true }) },
      // tester
      { toolCalls: [{ id: 't1', name: 'run_command', input: { command: 'node sum.test.js', cwd: dir } }] },
      { text: JSON.stringify(PASS) },
      // quality checker
      { text: JSON.stringify({ overall_score: 95, blocking_issues: [] }) },
    ]);

    await orchestratorPipeline.run({
      task: TASK,
      workspace,
      activeProject: null,
      agentProviders: { architect: 'claude', coder: 'deepseek', reviewer: 'deepseek', tester: 'deepseek', debugger: 'deepseek', quality_checker: 'deepseek' },
      maxRetries: 2,
    });

    const store = useOrchestratorStore.getState();
    expect(store.steps.map((s) => `${s.role}:${s.status}`)).toEqual(['architect:done', 'coder:done', 'reviewer:done', 'tester:done', 'quality_checker:done']);
    expect(store.pipelinePhase).toBe('done');
    expect(readFileSync(`${dir}/sum.js`, 'utf8')).toBe('module.exports = (a, b) => a + b;\n');
    // The test really ran, and its report went back to the tester.
    const toolResult = openai.requests[5].body.messages.at(-1);
    expect(toolResult).toMatchObject({ role: 'tool', tool_call_id: 't1' });
    expect(String(toolResult.content)).toContain('1 passed');

    const builds = await fileWhere<Array<Record<string, unknown>>>(`${host.home}/.morvik/builds.json`, (list) => list.length === 1 && list[0].status !== 'running');
    expect(builds[0]).toMatchObject({
      task: TASK,
      directory: dir,
      locationType: 'local',
      status: 'success',
      createdFiles: [`${dir}/sum.js`, `${dir}/sum.test.js`],
      modifiedFiles: [`${dir}/sum.js`],
      retryCount: 0,
    });
    const saved = await fileWhere<WorkspaceConfig>(`${host.home}/.morvik/workspaces/Werkstatt/workspace.json`, (w) => (w.projects ?? []).length === 1);
    expect(saved.projects?.[0]).toMatchObject({ id: builds[0].id, name: `Build: ${TASK}`, location: { type: 'local', path: dir }, knowledge_generated: false });
    const registry = await fileWhere<Array<Record<string, unknown>>>(`${host.home}/.morvik/test-registry/index.json`, (list) => list.length === 1);
    expect(registry[0]).toMatchObject({ name: 'Auto: sum.test.js', framework: 'jest', category: 'unit', tech_stack: ['node'], tags: ['auto-generated', 'pipeline'] });

    // Every request was scripted: no step was sent back for a schedule nudge.
    expect(anthropic.requests).toHaveLength(1);
    expect(openai.requests).toHaveLength(7);
    for (const request of [...anthropic.requests, ...openai.requests]) expect(request.rawBody).not.toContain(SCHEDULE_NUDGE.slice(0, 60));
    expect(anthropic.requests[0].body.system).toContain('=== AGENT-ROLLE: ARCHITEKT ===');
    expect(anthropic.requests[0].body.tools.map((t: { name: string }) => t.name)).toEqual(getToolsForRole(AGENT_ROLES.architect).map((t) => t.name));
  });
});
