// @vitest-environment node
// The knowledge scan of a remote project: tree and key files read over SSH
// from a real OpenSSH server on 127.0.0.1, through the real back end.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startSshd, type TestSshd } from '../../tests/support/sshd.mjs';
import { setTransport } from '../platform';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { sshManager } from '../services/panels/sshManager';
import type { ProjectConfig, WorkspaceConfig } from '../base/workspaceTypes';
import { knowledgeService } from './knowledgeService';

let sshd: TestSshd;
let host: CommandHost;
const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];

beforeAll(async () => {
  sshd = await startSshd();
  host = await startCommandHost({ env: { PATH: sshd.path }, install: false });
  setTransport(async (cmd, args) => {
    calls.push({ cmd, args: (args ?? {}) as Record<string, unknown> });
    return host.transport(cmd, args);
  });
  await sshManager.connect({ id: 'srv', name: 'srv', host: '127.0.0.1', user: sshd.user, key: sshd.userKey, port: sshd.port, paths: [] });
}, 30000);
afterAll(async () => {
  await sshManager.disconnectAll();
  setTransport(null);
  await host?.stop();
  await sshd?.stop();
});

describe('scanProject on a remote project', () => {
  it('lists the tree and reads the key files on the server, joined with "/"', async () => {
    const base = join(sshd.home, 'app');
    const files: Record<string, string> = {
      'package.json': '{"name":"fern"}',
      'README.md': '# Fern',
      '.env.example': 'PORT=1',
      'api/requirements.txt': 'flask==3.1\n',
      'api/app.py': 'app = 1\n',
    };
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(base, path)), { recursive: true });
      writeFileSync(join(base, path), text);
    }
    const project: ProjectConfig = { id: 'fern', name: 'Fern', location: { type: 'remote', server_id: 'srv', path: base }, knowledge_generated: false };
    const workspace = { name: 'Fern', projects: [project] } as unknown as WorkspaceConfig;
    const prompts: string[] = [];
    const result = await knowledgeService.scanProject(workspace, project, async (p) => {
      prompts.push(p);
      return `Teil ${prompts.length}`;
    });

    expect(result).toMatchObject({ projectId: 'fern', success: true, files: ['overview.md', 'architecture.md', 'dependencies.md', 'key_files.md'] });
    expect(readFileSync(join(host.home, '.morvik', 'workspaces', 'Fern', 'knowledge', 'fern', 'overview.md'), 'utf8')).toBe('Teil 1');
    // the server's listing leaves out every dot name; requirements.txt lies in a subfolder only
    const tree = ['api/', '  app.py', '  requirements.txt', 'package.json', 'README.md'].join('\n');
    const context =
      `=== PROJEKT: Fern ===\nPfad: ${base}\nTyp: remote\n\n=== VERZEICHNISBAUM ===\n${tree}\n\n=== SCHLUESSEL-DATEIEN ===\n` +
      `\n--- package.json ---\n{"name":"fern"}\n\n--- README.md ---\n# Fern`;
    expect(prompts).toHaveLength(4);
    for (const p of prompts) expect(p.endsWith(`\n\n${context}`)).toBe(true);

    expect(calls.filter((c) => c.cmd === 'ssh_read_directory').map((c) => c.args)).toEqual([
      { serverId: 'srv', path: base },
      { serverId: 'srv', path: `${base}/api` },
    ]);
    expect(calls.filter((c) => c.cmd === 'ssh_read_file').map((c) => c.args)).toEqual([
      { serverId: 'srv', path: `${base}/package.json` },
      { serverId: 'srv', path: `${base}/requirements.txt` },
      { serverId: 'srv', path: `${base}/README.md` },
    ]);
    expect(calls.some((c) => c.cmd === 'read_directory' || c.cmd === 'read_file_content')).toBe(false);
  });
});
