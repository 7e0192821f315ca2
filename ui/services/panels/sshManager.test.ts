// The SSH manager, the connection store, the server connection helper and
// the file tools of a remote project, against a real OpenSSH server on
// 127.0.0.1 through the real back end (command host).
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startSshd, type TestSshd } from '../../../tests/support/sshd.mjs';
import { setTransport } from '../../platform';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { executeTool } from '../../tools/toolExecutor';
import { serverConnection } from './serverConnection';
import type { ProjectConfig, ProjectLocation, ServerConfig } from '../../base/workspaceTypes';
import { liveDiagnostics } from './liveDiagnostics';
import { sshManager } from './sshManager';
import { useSshStore } from './sshStore';

let sshd: TestSshd;
let host: CommandHost;
let calls: Array<{ cmd: string; args: Record<string, unknown> }>;
let failDisconnectOf: string | null = null;

const server = (id: string, extra: Partial<ServerConfig> = {}): ServerConfig => ({
  id,
  name: id,
  host: '127.0.0.1',
  user: sshd.user,
  key: sshd.userKey,
  port: sshd.port,
  paths: [],
  ...extra,
});

beforeAll(async () => {
  sshd = await startSshd();
  host = await startCommandHost({ env: { PATH: sshd.path } });
}, 30000);
afterAll(async () => {
  await sshManager.disconnectAll();
  await host?.stop();
  await sshd?.stop();
});
beforeEach(() => {
  calls = [];
  failDisconnectOf = null;
  setTransport(async (cmd, args) => {
    const a = (args ?? {}) as Record<string, unknown>;
    calls.push({ cmd, args: a });
    if (cmd === 'ssh_disconnect' && a.serverId === failDisconnectOf) throw 'Trennen fehlgeschlagen';
    return host.transport(cmd, args);
  });
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('sshManager', () => {
  it('maps a server record to ssh_connect: port 22 when absent, an empty key as null', async () => {
    const bare = { ...server('bare', { key: '' }) };
    delete bare.port;
    await expect(sshManager.connect(bare)).rejects.toEqual(expect.any(String));
    expect(calls[0]).toEqual({
      cmd: 'ssh_connect',
      args: { serverId: 'bare', host: '127.0.0.1', port: 22, user: sshd.user, keyPath: null },
    });
    expect(sshManager.isConnected('bare')).toBe(false);
  });

  it('connects once per id, runs commands with empty options as null, and checks status', async () => {
    await sshManager.connect(server('s1'));
    await sshManager.connect(server('s1'));
    expect([...sshManager.connectedServers].filter((id) => id === 's1')).toHaveLength(1);
    const out = await sshManager.executeCommand('s1', 'echo remote-$((6*7))', '', 0);
    expect(out).toMatchObject({ stdout: 'remote-42\n', exit_code: 0, timed_out: false });
    expect(calls.at(-1)!.args).toEqual({ serverId: 's1', command: 'echo remote-$((6*7))', cwd: null, timeoutMs: null });
    expect(await sshManager.checkStatus('s1')).toBe(true);
  });

  it('drops a stale id when the back end holds no connection', async () => {
    sshManager.connectedServers.add('stale');
    expect(await sshManager.checkStatus('stale')).toBe(false);
    expect(sshManager.isConnected('stale')).toBe(false);
  });

  it('passes the back end\'s rejection unchanged', async () => {
    const expected = await host.transport('ssh_read_file', { serverId: 'nie', path: '/x' }).catch((e) => e);
    await expect(sshManager.readFile('nie', '/x')).rejects.toBe(expected);
    expect(String(expected)).toContain('nie');
  });

  it('disconnectAll goes on after a failing id', async () => {
    await sshManager.connect(server('d1'));
    await sshManager.connect(server('d2'));
    failDisconnectOf = 'd1';
    await sshManager.disconnectAll();
    expect(calls.filter((c) => c.cmd === 'ssh_disconnect').map((c) => c.args.serverId)).toEqual(
      expect.arrayContaining(['d1', 'd2']),
    );
    expect(sshManager.isConnected('d1')).toBe(true);
    expect(sshManager.isConnected('d2')).toBe(false);
    expect(await sshManager.checkStatus('d2')).toBe(false);
    failDisconnectOf = null;
    await sshManager.disconnect('d1');
  });
});

describe('remote project file tools', () => {
  const remote = (path: string): ProjectConfig => ({
    id: 'r',
    name: 'r',
    location: { type: 'remote', server_id: 'files', path },
    knowledge_generated: false,
  });

  it('read, write, edit and list reach the server and get no syntax note', async () => {
    await sshManager.connect(server('files'));
    const dir = `${sshd.home}/proj`;
    mkdirSync(dir, { recursive: true });
    writeFileSync(`${dir}/a.txt`, 'hallo server');
    const checkable = vi.spyOn(liveDiagnostics, 'isCheckable').mockReturnValue(true);
    const check = vi.spyOn(liveDiagnostics, 'checkFile').mockResolvedValue([]);
    const project = remote(dir);
    const run = (name: string, input: Record<string, unknown>) => executeTool({ id: name, name, input }, project);

    expect((await run('read_file', { path: `${dir}/a.txt` })).output).toBe('hallo server');
    expect((await run('write_file', { path: `${dir}/neu/b.ts`, content: 'let a = 1; let a = 1;' })).output).toBe(
      `Datei geschrieben: ${dir}/neu/b.ts`,
    );
    expect(readFileSync(`${dir}/neu/b.ts`, 'utf8')).toBe('let a = 1; let a = 1;');
    expect((await run('edit_file', { path: `${dir}/neu/b.ts`, old_string: 'a', new_string: '$&$$' })).output).toBe(
      `Datei bearbeitet: ${dir}/neu/b.ts`,
    );
    expect(readFileSync(`${dir}/neu/b.ts`, 'utf8')).toBe('let $&$$ = 1; let a = 1;');
    expect((await run('list_directory', { path: dir })).output).toBe('[DIR] neu\n      a.txt (12 bytes)');
    expect(checkable).not.toHaveBeenCalled();
    expect(check).not.toHaveBeenCalled();
    expect(calls.map((c) => c.cmd)).toEqual(
      expect.arrayContaining(['ssh_read_file', 'ssh_write_file', 'ssh_read_directory']),
    );
    const localFileCalls = calls.filter((c) => c.cmd.endsWith('_file_content') || c.cmd === 'read_directory');
    expect(localFileCalls.filter((c) => String(c.args.path).startsWith(dir))).toEqual([]);
  });
});

describe('serverConnection', () => {
  it('goes local and remote by the location', async () => {
    await sshManager.connect(server('sc'));
    const remoteDir = `${sshd.home}/sc`;
    mkdirSync(remoteDir, { recursive: true });
    const remote: ProjectLocation = { type: 'remote', server_id: 'sc', path: remoteDir };
    const local: ProjectLocation = { type: 'local', path: host.home };

    await serverConnection.writeFile(remote, `${remoteDir}/r.txt`, 'R');
    await serverConnection.writeFile(local, `${host.home}/l.txt`, 'L');
    expect(await serverConnection.readFile(remote, `${remoteDir}/r.txt`)).toBe('R');
    expect(await serverConnection.readFile(local, `${host.home}/l.txt`)).toBe('L');
    expect((await serverConnection.listDirectory(remote, remoteDir)).map((e) => e.name)).toEqual(['r.txt']);
    expect((await serverConnection.listDirectory(local, host.home)).map((e) => e.name)).toContain('l.txt');
    expect((await serverConnection.executeCommand(remote, 'pwd', remoteDir)).stdout.trim()).toBe(remoteDir);
    expect((await serverConnection.executeCommand(local, 'pwd', host.home)).stdout.trim()).toBe(host.home);
    expect(calls.filter((c) => c.cmd === 'execute_command').map((c) => c.args)).toEqual([
      { command: 'pwd', cwd: host.home, timeoutMs: null },
    ]);
    expect(existsSync(`${remoteDir}/r.txt`)).toBe(true);
  });

  it.each([
    [{ type: 'local', path: 'C:/work' }, 'src', 'C:/work/src'],
    [{ type: 'local', path: '/home/u/app' }, 'src/main.ts', '/home/u/app/src/main.ts'],
    [{ type: 'remote', server_id: 's', path: '/srv/app' }, 'src', '/srv/app/src'],
    [{ type: 'remote', server_id: 's', path: '/srv/app' }, '', '/srv/app'],
  ] as Array<[ProjectLocation, string, string]>)('getFullPath %j + %j', (location, rel, full) => {
    expect(serverConnection.getFullPath(location, rel)).toBe(full);
    expect(serverConnection.getBasePath(location)).toBe(location.path);
  });
});

describe('useSshStore', () => {
  beforeEach(() => useSshStore.setState({ connections: {}, activeShellServerId: null }));

  it('merges a partial state over the defaults and the existing entry', () => {
    const { setConnection } = useSshStore.getState();
    setConnection('a', { error: 'Zeitueberschreitung' });
    expect(useSshStore.getState().connections.a).toEqual({
      serverId: 'a',
      serverName: 'a',
      status: 'disconnected',
      error: 'Zeitueberschreitung',
    });
    setConnection('a', { serverName: 'Web', status: 'connected', lastConnected: 5 });
    setConnection('a', { error: 'weg' });
    expect(useSshStore.getState().connections.a).toEqual({
      serverId: 'a',
      serverName: 'Web',
      status: 'disconnected',
      lastConnected: 5,
      error: 'weg',
    });
  });

  it('counts connected entries apart from all entries', () => {
    const s = useSshStore.getState();
    s.setConnection('a', { status: 'connected' });
    s.setConnection('b', { status: 'connecting' });
    s.setConnection('c', { status: 'error' });
    s.setConnection('d', { status: 'connected' });
    s.removeConnection('d');
    s.setActiveShellServer('a');
    const now = useSshStore.getState();
    expect([now.getConnectedCount(), now.getTotalCount(), now.activeShellServerId]).toEqual([1, 3, 'a']);
  });
});
