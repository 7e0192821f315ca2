// @vitest-environment node
// The memory files of the session sync as the pinned Claude Code CLI
// (tests/tools) sees them: written by the real back end (command host) into
// the tool's memory folder of a project, then a CLI run in that project
// against the Messages API fake on 127.0.0.1 carries both files in its
// auto-memory.
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startAnthropicFake } from '../../tests/fakes/anthropic.mjs';
import type { FakeServer } from '../../tests/fakes/provider-fake-core.mjs';
import { resetChatStore, useChatStore } from '../services/chat/chatStore';
import { setTransport } from '../platform';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { REPO_ROOT, startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import type { WorkspaceConfig } from '../base/workspaceTypes';
import { resetWorkspaceStore, useWorkspaceStore } from '../services/workspaces/workspaceStore';
import { SessionSyncService } from './sessionSync';

const CLI = join(REPO_ROOT, 'tests', 'tools', 'node_modules', '.bin', 'claude');

function runCli(cwd: string, home: string, apiUrl: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const child = execFile(
      CLI,
      ['--print', 'hallo'],
      {
        cwd,
        timeout: 60000,
        env: {
          PATH: process.env.PATH ?? '/usr/bin:/bin',
          HOME: home,
          ANTHROPIC_BASE_URL: apiUrl,
          ANTHROPIC_API_KEY: 'sk-test-morvik',
          CLAUDE_CODE_MAX_RETRIES: '1',
          DISABLE_TELEMETRY: '1',
          DISABLE_ERROR_REPORTING: '1',
          CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
          DISABLE_AUTOUPDATER: '1',
        },
      },
      (err, _out, errOut) => (err ? reject(new Error(`${err.message}\n${errOut}`)) : resolve()),
    );
    child.stdin?.end();
  });
}

describe.skipIf(!existsSync(CLI))('session files in the Claude Code CLI\'s memory folder', () => {
  let host: CommandHost;
  let fake: FakeServer;

  beforeAll(async () => {
    [host, fake] = await Promise.all([startCommandHost(), startAnthropicFake()]);
  }, 30000);
  afterAll(async () => {
    resetChatStore();
    resetWorkspaceStore();
    resetSettingOverrides();
    setTransport(null);
    await Promise.all([host?.stop(), fake?.stop()]);
  });

  it('are read by the CLI when it works in the project', async () => {
    const project = join(host.home, 'projekt');
    mkdirSync(project);
    // the tool names a project's folder after its path
    const memoryDir = join(host.home, '.claude', 'projects', project.replace(/[^A-Za-z0-9]/g, '-'), 'memory');
    setSettingOverrides({ CLAUDE_MEMORY_DIR: memoryDir });
    const workspace = { name: 'Web', type: 'local', local_paths: [project], servers: [] } as unknown as WorkspaceConfig;
    useWorkspaceStore.getState().setActiveWorkspace(workspace);
    const service = new SessionSyncService();
    service.start();
    useChatStore.getState().setMessages('Web', [
      { id: 'u1', role: 'user', content: 'Bau den Export', timestamp: 0 },
      { id: 'a1', role: 'assistant', content: 'Export gebaut', timestamp: 0 },
    ]);
    useChatStore.getState().addMessage('Web', { id: 'u2', role: 'user', content: 'das war falsch', timestamp: 0 });
    await service.idle();
    service.stop();
    expect(existsSync(join(memoryDir, 'current_session.md'))).toBe(true);
    expect(existsSync(join(memoryDir, 'feedback_auto.md'))).toBe(true);

    fake.script({ text: 'ok' });
    await runCli(project, host.home, fake.url);
    const body = fake.requests.map((r) => r.rawBody).join('\n');
    expect(body).toContain(memoryDir);
    expect(body).toContain('current_session.md');
    expect(body).toContain('Aktueller Session-Stand — wird automatisch aktualisiert');
    expect(body).toContain('feedback_auto.md');
    expect(body).toContain('Automatisch erkannte Korrekturen vom User');
  }, 90000);
});
